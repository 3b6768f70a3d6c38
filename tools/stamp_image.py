#!/usr/bin/env python3
"""Writes the digest of a program file into the program, after the link.

The digest covers every byte from the file's start to the end of its last
section's data (all that the loader maps) except the checksum, the
certificate table's directory entry and the digest field itself, so that
signing the program later leaves it as it was. The field follows the mark
"TavikImageDigest" in the program's data; core/proof/ImageDigest.cpp computes the
same digest at run time.

stamp_image.py FILE [--if-marked]: with --if-marked, a program without the
mark is left alone; without it, that is an error.
"""
import hashlib
import struct
import sys

MARK = b"TavikImageDigest"
DIGEST = 32


def layout(data):
    if data[:2] != b"MZ":
        raise ValueError("no MZ header")
    nt = struct.unpack_from("<I", data, 0x3C)[0]
    if data[nt:nt + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, = struct.unpack_from("<H", data, nt + 6)
    optional_size, = struct.unpack_from("<H", data, nt + 20)
    optional = nt + 24
    magic, = struct.unpack_from("<H", data, optional)
    if magic == 0x10B:
        count, directories = struct.unpack_from("<I", data, optional + 92)[0], optional + 96
    elif magic == 0x20B:
        count, directories = struct.unpack_from("<I", data, optional + 108)[0], optional + 112
    else:
        raise ValueError("unknown optional header")
    headers, = struct.unpack_from("<I", data, optional + 60)
    table = optional + optional_size
    end = headers
    spans = []
    for i in range(sections):
        _, address, raw_size, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
        if raw_size:
            end = max(end, raw + raw_size)
            spans.append((address, raw, raw_size))
    if end > len(data):
        raise ValueError("sections beyond the file")
    skips = [(optional + 64, 4)]
    if count > 4:
        skips.append((directories + 32, 8))
    return headers, end, skips, spans


def digest_of(data, field):
    headers, end, skips, spans = layout(data)
    if not any(raw <= field and field + DIGEST <= raw + size for _, raw, size in spans):
        raise ValueError("the digest field is in no section's data")
    if field < headers or field + DIGEST > end:
        raise ValueError("the digest field is outside the digested range")
    sha = hashlib.sha256()
    at = 0
    for offset, size in skips + [(field, DIGEST)]:
        sha.update(data[at:offset])
        at = offset + size
    sha.update(data[at:end])
    return sha.digest()


def pe_checksum(data, at):
    """The PE checksum: 16-bit words added with their carries, the field at
    `at` left out, plus the file's length."""
    total = 0
    padded = data + b"\0" * (len(data) % 2)
    for i in range(0, len(padded), 2):
        if at <= i < at + 4:
            continue
        total += padded[i] | (padded[i + 1] << 8)
        total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return (total + len(data)) & 0xFFFFFFFF


def main(argv):
    path = argv[1]
    optional = "--if-marked" in argv[2:]
    data = bytearray(open(path, "rb").read())
    first = data.find(MARK)
    if first < 0:
        if optional:
            return 0
        print(f"stamp_image: {path} has no digest field", file=sys.stderr)
        return 1
    if data.find(MARK, first + 1) >= 0:
        print(f"stamp_image: {path} has the mark more than once", file=sys.stderr)
        return 1
    field = first + len(MARK)
    data[field:field + DIGEST] = digest_of(bytes(data), field)
    # The linker's checksum no longer holds once the digest is in: made
    # again, as the system and the signing tools compute it.
    checksum_at = layout(bytes(data))[2][0][0]
    struct.pack_into("<I", data, checksum_at, pe_checksum(bytes(data), checksum_at))
    with open(path, "r+b") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
