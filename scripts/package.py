#!/usr/bin/env python3
"""Packs a built Tavik into its release: the zip, SHA256SUMS, and the
package manifests for winget and Scoop, all made from the version in
res/Version.h and the zip's hash. Deterministic: the same inputs give the
same bytes. Called by scripts/release.sh. Standard library only.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import zipfile

# Where a release would be downloaded from: a placeholder until Tavik has a
# home for its releases. The one place that names it.
DOWNLOAD_BASE = "https://tavik.test/releases"
HOMEPAGE = "https://tavik.test"
LICENSE_NAME = "MIT"
PUBLISHER = "Tavik 开发组"
DESCRIPTION_ZH = "修改远程桌面服务监听的端口，并在新端口确认之前随时可以自动改回。"
DESCRIPTION_EN = "Changes the port Remote Desktop listens on, and goes back by itself unless the new port is confirmed."


def version_of(source):
    text = open(os.path.join(source, "res", "Version.h"), encoding="utf-8").read()
    parts = [re.search(r"#define TAVIK_VERSION_%s (\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def readme_txt(source):
    # For Notepad and friends: UTF-8 with a byte order mark, Windows line ends.
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    return "\ufeff".encode("utf-8") + text.replace("\r\n", "\n").replace("\n", "\r\n").encode("utf-8")


def make_zip(path, files, epoch):
    when = datetime.datetime.fromtimestamp(max(epoch, 315532800), datetime.timezone.utc).timetuple()[:6]
    with zipfile.ZipFile(path, "w") as z:
        for name in sorted(files):
            info = zipfile.ZipInfo(name, date_time=when)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            z.writestr(info, files[name], compresslevel=9)
            # writestr gives the Unix permissions 0o600 to an entry whose
            # attributes are 0. Only the central directory, written at the
            # close, carries them: taken back, so that the zip says nothing
            # of the machine that made it.
            info.external_attr = 0


def yaml_text(value):
    return '"' + value.replace("\\", "\\\\").replace('"', '\\"') + '"'


def winget(out, version, url, sha):
    folder = os.path.join(out, "winget")
    os.makedirs(folder, exist_ok=True)
    head = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.1.6.0.schema.json\n\n"
    common = "PackageIdentifier: Tavik.Tavik\nPackageVersion: %s\n" % version
    files = {
        "Tavik.Tavik.yaml": head % "version" + common +
        "DefaultLocale: zh-CN\nManifestType: version\nManifestVersion: 1.6.0\n",
        "Tavik.Tavik.installer.yaml": head % "installer" + common +
        "InstallerType: zip\n"
        "NestedInstallerType: portable\n"
        "NestedInstallerFiles:\n"
        "  - RelativeFilePath: tavikctl.exe\n"
        "    PortableCommandAlias: tavikctl\n"
        "  - RelativeFilePath: Tavik.exe\n"
        # No ElevationRequirement: it tells how an installer elevates, and a
        # zip of portables runs none. The programs ask for an administrator
        # themselves (Tavik.exe) or say that they need one (tavikctl).
        "Installers:\n"
        "  - Architecture: x86\n"
        "    InstallerUrl: %s\n"
        "    InstallerSha256: %s\n"
        "ManifestType: installer\nManifestVersion: 1.6.0\n" % (url, sha.upper()),
        "Tavik.Tavik.locale.zh-CN.yaml": head % "defaultLocale" + common +
        "PackageLocale: zh-CN\n"
        "Publisher: %s\n"
        "PackageName: Tavik\n"
        "License: %s\n"
        "ShortDescription: %s\n"
        "ManifestType: defaultLocale\nManifestVersion: 1.6.0\n" % (yaml_text(PUBLISHER), LICENSE_NAME, yaml_text(DESCRIPTION_ZH)),
    }
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(text)


def scoop(out, version, url, sha):
    folder = os.path.join(out, "scoop")
    os.makedirs(folder, exist_ok=True)
    manifest = {
        "version": version,
        "description": DESCRIPTION_EN,
        "homepage": HOMEPAGE,
        "license": LICENSE_NAME,
        "url": url,
        "hash": sha,
        "bin": ["Tavik.exe", "tavikctl.exe"],
        "checkver": {"url": DOWNLOAD_BASE + "/", "regex": r"tavik-([\d.]+)-win32\.zip"},
        # Scoop's own tools fill in $version and fetch the new hash.
        "autoupdate": {"url": "%s/$version/tavik-$version-win32.zip" % DOWNLOAD_BASE},
    }
    # Scoop's buckets keep their manifests with Windows line ends.
    with open(os.path.join(folder, "tavik.json"), "w", encoding="utf-8", newline="\r\n") as f:
        f.write(json.dumps(manifest, indent=4, ensure_ascii=False) + "\n")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--source", required=True)
    p.add_argument("--build", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--epoch", type=int, required=True)
    a = p.parse_args()
    version = version_of(a.source)
    name = "tavik-%s-win32.zip" % version
    files = {
        "Tavik.exe": open(os.path.join(a.build, "ui", "Tavik.exe"), "rb").read(),
        "tavikctl.exe": open(os.path.join(a.build, "cli", "tavikctl.exe"), "rb").read(),
        "README.txt": readme_txt(a.source),
        "LICENSE": open(os.path.join(a.source, "LICENSE"), "rb").read(),
    }
    os.makedirs(a.out, exist_ok=True)
    zip_path = os.path.join(a.out, name)
    make_zip(zip_path, files, a.epoch)
    sha = hashlib.sha256(open(zip_path, "rb").read()).hexdigest()
    # The zip and the programs in it; for a signed release also the
    # programs before signing, which an unsigned build of the same commit
    # matches byte for byte.
    sums = [(sha, name)]
    for exe, built in (("Tavik.exe", ("ui", "Tavik.exe")), ("tavikctl.exe", ("cli", "tavikctl.exe"))):
        sums.append((hashlib.sha256(files[exe]).hexdigest(), exe))
        unsigned = os.path.join(a.build, *built) + ".unsigned"
        if os.path.exists(unsigned):
            sums.append((hashlib.sha256(open(unsigned, "rb").read()).hexdigest(), "unsigned/" + exe))
    with open(os.path.join(a.out, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("".join("%s  %s\n" % line for line in sums))
    url = "%s/%s/%s" % (DOWNLOAD_BASE, version, name)
    winget(a.out, version, url, sha)
    scoop(a.out, version, url, sha)
    print(zip_path)


if __name__ == "__main__":
    main()
