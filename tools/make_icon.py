#!/usr/bin/env python3
"""Draws Tavik's icon from res/icon/tavik-icon.json into res/icon/tavik.ico.

Four images: 16, 24 and 32 pixels at 32 bits per pixel, and 65 pixels at
8 bits per pixel with a fixed palette. Each is stored PNG-compressed, as
icons may be since Windows Vista: the same pixels in a fifth of the room
(--bmp stores them as device-independent bitmaps instead). Standard
library only.
Usage: tools/make_icon.py [--bmp] [SOURCE.json] [OUT.ico]
"""
import json
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLES = 4  # per axis, for smooth edges


def parse_color(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def inside_rect(s, x, y):
    if not (s["x"] <= x < s["x"] + s["w"] and s["y"] <= y < s["y"] + s["h"]):
        return False
    r = s.get("r", 0)
    if r <= 0:
        return True
    # Rounded corners: distance from the nearest corner centre.
    cx = min(max(x, s["x"] + r), s["x"] + s["w"] - r)
    cy = min(max(y, s["y"] + r), s["y"] + s["h"] - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(s, y):
    top = parse_color(s["color"])
    if "to" not in s:
        return top
    bottom = parse_color(s["to"])
    f = (y - s["y"]) / max(s["h"], 1)
    return tuple(round(a + (b - a) * f) for a, b in zip(top, bottom))


def render(source, size):
    """RGBA rows, top row first."""
    scale = source["size"] / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    color = None
                    for s in source["shapes"]:
                        if inside_rect(s, x, y):
                            color = shade(s, y)
                    if color:
                        acc[0] += color[0]
                        acc[1] += color[1]
                        acc[2] += color[2]
                        acc[3] += 1
            n = acc[3]
            if n == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append((acc[0] // n, acc[1] // n, acc[2] // n, n * 255 // (SAMPLES * SAMPLES)))
        rows.append(row)
    return rows


def and_mask(rows, size):
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def dib_32(rows, size):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    return header + bytes(pixels) + and_mask(rows, size)


def palette():
    colors = [(r * 51, g * 51, b * 51) for r in range(6) for g in range(6) for b in range(6)]
    colors += [(round(i * 255 / 39),) * 3 for i in range(40)]
    return colors


def dib_8(rows, size):
    pal = palette()
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 8, 0, 0, 0, 0, 256, 0)
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in pal)
    stride = (size + 3) // 4 * 4
    cache = {}
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(stride)
        for x, (r, g, b, a) in enumerate(row):
            if a < 128:
                continue
            key = (r, g, b)
            if key not in cache:
                cache[key] = min(range(len(pal)),
                                 key=lambda i: (pal[i][0] - r) ** 2 + (pal[i][1] - g) ** 2 + (pal[i][2] - b) ** 2)
            line[x] = cache[key]
        pixels += line
    return header + table + bytes(pixels) + and_mask(rows, size)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(size, lines, color_type, extra=b""):
    """A PNG of 8 bits per channel or palette index, top row first."""
    header = struct.pack(">IIBBBBB", size, size, 8, color_type, 0, 0, 0)
    raw = b"".join(b"\0" + line for line in lines)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) + extra +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def png_32(rows, size):
    return png(size, [bytes(v for pixel in row for v in pixel) for row in rows], 6)


# The palette's second black (the first grey) stands for transparency: the
# nearest colour of any pixel is always the first black.
TRANSPARENT = 216


def png_8(rows, size):
    pal = palette()
    cache = {}
    lines = []
    for row in rows:
        line = bytearray()
        for r, g, b, a in row:
            if a < 128:
                line.append(TRANSPARENT)
                continue
            key = (r, g, b)
            if key not in cache:
                cache[key] = min(range(len(pal)),
                                 key=lambda i: (pal[i][0] - r) ** 2 + (pal[i][1] - g) ** 2 + (pal[i][2] - b) ** 2)
            line.append(cache[key])
        lines.append(bytes(line))
    extra = png_chunk(b"PLTE", b"".join(bytes(c) for c in pal))
    extra += png_chunk(b"tRNS", bytes([255] * TRANSPARENT + [0]))
    return png(size, lines, 3, extra)


def main():
    args = [a for a in sys.argv[1:] if a != "--bmp"]
    bmp = len(args) != len(sys.argv) - 1
    src = args[0] if args else os.path.join(ROOT, "res", "icon", "tavik-icon.json")
    out = args[1] if len(args) > 1 else os.path.join(ROOT, "res", "icon", "tavik.ico")
    with open(src, encoding="utf-8") as f:
        source = json.load(f)
    big, small = (dib_32, dib_8) if bmp else (png_32, png_8)
    images = [(s, 32, big(render(source, s), s)) for s in (16, 24, 32)]
    images.append((65, 8, small(render(source, 65), 65)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, bpp, dib in images:
        data += struct.pack("<BBBBHHII", size, size, 0, 0, 1, bpp, len(dib), offset)
        offset += len(dib)
    data += b"".join(dib for _, _, dib in images)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
