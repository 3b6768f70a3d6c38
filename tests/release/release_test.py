#!/usr/bin/env python3
"""The release, made twice from the commit checked out, in different folders
and time zones: the same bytes both times, and a zip and package manifests
that say what they must. Usage: release_test.py REPOSITORY"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

import yaml

root = sys.argv[1]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def version():
    text = open(os.path.join(root, "res", "Version.h"), encoding="utf-8").read()
    return ".".join(re.search(r"TAVIK_VERSION_%s\s+(\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH"))


def files_of(folder):
    out = {}
    for base, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(base, n)
            out[os.path.relpath(path, folder)] = open(path, "rb").read()
    return out


with tempfile.TemporaryDirectory() as tmp:
    outs = []
    for i in (1, 2):
        work = os.path.join(tmp, "work%d" % i, "deeper" * i)
        os.makedirs(work)
        out = os.path.join(tmp, "dist%d" % i)
        # The second in another time zone: a zip whose times came from local
        # time would differ.
        zone = {"TZ": "Asia/Shanghai"} if i == 2 else {"TZ": "UTC"}
        subprocess.run([os.path.join(root, "scripts", "release.sh"), out], check=True,
                       env=dict(os.environ, TMPDIR=work, **zone), stdout=subprocess.DEVNULL)
        outs.append(files_of(out))
    check(outs[0] == outs[1], "two builds of the same commit differ: " +
          ", ".join(k for k in sorted(set(outs[0]) | set(outs[1])) if outs[0].get(k) != outs[1].get(k)))
    dist = outs[0]

v = version()
zip_name = "tavik-%s-win32.zip" % v
check(zip_name in dist, "the zip is named " + zip_name)
zip_bytes = dist.get(zip_name, b"")
sha = hashlib.sha256(zip_bytes).hexdigest()

# The zip: the two programs, the README for Windows, the licence.
with tempfile.TemporaryFile() as f:
    f.write(zip_bytes)
    f.seek(0)
    z = zipfile.ZipFile(f)
    names = z.namelist()
    check(sorted(names) == ["LICENSE", "README.txt", "Tavik.exe", "tavikctl.exe"], "zip holds " + repr(names))
    commit = int(subprocess.run(["git", "-C", root, "log", "-1", "--format=%ct"], capture_output=True, text=True).stdout)
    # Zip keeps times to two seconds.
    when = list(time.gmtime(commit)[:6])
    when[5] -= when[5] % 2
    for info in z.infolist():
        check(list(info.date_time) == when, info.filename + " carries the commit's time")
        # Made as on Windows (MS-DOS), with no Unix permissions: the same
        # wherever it was built.
        check(info.create_system == 0, info.filename + " is made by system 0, not %d" % info.create_system)
        check(info.external_attr == 0, info.filename + " has no external attributes, not %#x" % info.external_attr)
    readme = z.read("README.txt") if "README.txt" in names else b""
    check(readme.startswith(b"\xef\xbb\xbf"), "README.txt starts with a UTF-8 byte order mark")
    check(b"\n" in readme and readme.count(b"\n") == readme.count(b"\r\n"), "README.txt has Windows line ends only")
    readme.decode("utf-8")
    for exe in ("Tavik.exe", "tavikctl.exe"):
        check(z.read(exe)[:2] == b"MZ", exe + " is a program")

sums = dist.get("SHA256SUMS", b"").decode()
check(sums == "%s  %s\n" % (sha, zip_name), "SHA256SUMS names the zip with its hash: " + sums)

# winget, multi-file, manifest version 1.6.0.
identifier = re.compile(r'^[^.\s\\/:*?"<>|\x01-\x1f]{1,32}(\.[^.\s\\/:*?"<>|\x01-\x1f]{1,32}){1,7}$')
manifests = {}
for kind, name in (("version", "Tavik.Tavik.yaml"), ("installer", "Tavik.Tavik.installer.yaml"),
                   ("defaultLocale", "Tavik.Tavik.locale.zh-CN.yaml")):
    path = os.path.join("winget", name)
    check(path in dist, "winget's %s file %s" % (kind, name))
    m = yaml.safe_load(dist.get(path, b"{}").decode("utf-8")) or {}
    manifests[kind] = m
    check(m.get("PackageIdentifier") == "Tavik.Tavik" and identifier.match(m["PackageIdentifier"]), kind + ": PackageIdentifier")
    check(m.get("PackageVersion") == v, kind + ": PackageVersion " + repr(m.get("PackageVersion")))
    check(m.get("ManifestType") == kind, kind + ": ManifestType")
    check(m.get("ManifestVersion") == "1.6.0", kind + ": ManifestVersion")
check(manifests["version"].get("DefaultLocale") == "zh-CN", "version: DefaultLocale")
inst = manifests["installer"]
check(inst.get("InstallerType") == "zip" and inst.get("NestedInstallerType") == "portable", "installer: a zip of portables")
nested = inst.get("NestedInstallerFiles") or []
check({"RelativeFilePath": "tavikctl.exe", "PortableCommandAlias": "tavikctl"} in nested, "installer: tavikctl's alias")
check(any(n.get("RelativeFilePath") == "Tavik.exe" for n in nested), "installer: Tavik.exe")
check(all(n.get("RelativeFilePath") in names for n in nested), "installer: every nested file is in the zip")
check(inst.get("ElevationRequirement") in ("elevationRequired", "elevationProhibited", "elevatesSelf"),
      "installer: ElevationRequirement")
installers = inst.get("Installers") or [{}]
url = installers[0].get("InstallerUrl", "")
check(installers[0].get("Architecture") == "x86", "installer: x86")
check(re.match(r"^https://[^\s]+/" + re.escape(zip_name) + "$", url) is not None, "installer: InstallerUrl " + url)
sha_field = installers[0].get("InstallerSha256", "")
check(re.match(r"^[A-F0-9]{64}$", sha_field) is not None and sha_field == sha.upper(), "installer: InstallerSha256 is the zip's")
loc = manifests["defaultLocale"]
check(loc.get("PackageLocale") == "zh-CN", "locale: PackageLocale")
for field in ("Publisher", "PackageName", "License", "ShortDescription"):
    check(isinstance(loc.get(field), str) and 0 < len(loc[field]) <= 256, "locale: " + field)

# Scoop.
s = json.loads(dist.get(os.path.join("scoop", "tavik.json"), b"{}").decode("utf-8"))
for field in ("version", "description", "homepage", "license", "url", "hash", "bin", "checkver"):
    check(field in s, "scoop: " + field)
check(s.get("version") == v, "scoop: version")
check(s.get("url") == url, "scoop: the same download as winget's")
check(s.get("hash") == sha, "scoop: hash is the zip's")
check(s.get("bin") == ["Tavik.exe", "tavikctl.exe"] and all(b in names for b in s.get("bin", [])), "scoop: bin")
check(str(s.get("homepage", "")).startswith("https://"), "scoop: homepage")
cv = s.get("checkver") or {}
m = re.search(cv.get("regex", "^$"), zip_name)
check(bool(cv.get("url")) and m is not None and m.group(1) == v, "scoop: checkver finds the version in the zip's name")

print("release: %d problems" % len(failures))
sys.exit(1 if failures else 0)
