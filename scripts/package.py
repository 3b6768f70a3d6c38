#!/usr/bin/env python3
"""Packs a built Tavik into its release, in two steps that scripts/release.sh
runs with the signing between them:
  package.py msi ...      the MSI, from the programs as built (or signed)
  package.py release ...  the zip, SHA256SUMS, and the package manifests for
                          winget and Scoop, with the hashes of the zip and
                          the MSI (as signed, when it is)
All made from the version in res/Version.h. Deterministic: the same inputs
give the same bytes. Standard library only, besides Debian's wixl and
msibuild for the MSI.
"""
import argparse
import datetime
import hashlib
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import uuid
import zipfile

# Where a release would be downloaded from: a placeholder until Tavik has a
# home for its releases. The one place that names it.
DOWNLOAD_BASE = "https://tavik.test/releases"
HOMEPAGE = "https://tavik.test"
LICENSE_NAME = "MIT"
PUBLISHER = "Tavik 开发组"
DESCRIPTION_ZH = "修改远程桌面服务监听的端口，并在新端口确认之前随时可以自动改回。"
DESCRIPTION_EN = "Changes the port Remote Desktop listens on, and goes back by itself unless the new port is confirmed."

# The MSI's. The upgrade code never changes: it is how Windows Installer
# knows that a newer Tavik replaces an older one. The product code is made
# from the version, so that the same version is the same product wherever
# it is built; the component's stays while its files keep their names.
UPGRADE_CODE = "5DCC555E-B8B4-495D-96E4-CBFF396B0688"
COMPONENT_CODE = "26F7604A-57D5-4485-812D-4283A88DD077"
# wixl stores no text beyond ASCII (it crashes on any), so what it writes is
# English. The refusals are in the installing user's language: Chinese for
# a Chinese user (2052), English for everyone else, each set into a property
# by its own action and shown by the refusal; their rows are imported into
# a database whose code page is 936, which msibuild -q would drop.
MANUFACTURER_MSI = "Tavik developers"
REFUSE_PENDING = {
    "en": ("Tavik cannot be removed while a port change is waiting for confirmation: removing it would also "
           "remove the service that changes the port back. Run tavikctl confirm to keep the new port, or "
           "tavikctl revert to change back, then remove Tavik."),
    "zh": ("端口修改还在等待确认，不能删除 Tavik：删除它也会删除把端口改回来的服务。请先运行 tavikctl confirm 保留新端口，"
           "或运行 tavikctl revert 改回，然后再删除 Tavik。"),
}
REFUSE_FOLDER = {
    "en": ("Tavik installs only in a folder under Program Files: that folder goes on the system PATH, and the "
           "system account runs tavikctl.exe from it, so only administrators may be able to change it. Install "
           "without INSTALLDIR, or with one under Program Files."),
    "zh": ("Tavik 只能安装在 Program Files 下的文件夹中：这个文件夹会加入系统的 PATH，系统账户会从其中运行 tavikctl.exe，"
           "所以只能允许管理员修改它。请不带 INSTALLDIR 安装，或者让 INSTALLDIR 位于 Program Files 下。"),
}
CHINESE_USER = "UserLanguageID = 2052"


def version_of(source):
    text = open(os.path.join(source, "res", "Version.h"), encoding="utf-8").read()
    parts = [re.search(r"#define TAVIK_VERSION_%s (\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


# The README and the pages of the manual that an administrator needs; the
# development pages stay in the source.
TEXTS = ["README.md", "docs/guard.md", "docs/tavikctl.md", "docs/enterprise.md", "docs/languages.md"]


def text_txt(source, name):
    # For Notepad and friends: UTF-8 with a byte order mark, Windows line ends.
    text = open(os.path.join(source, name), encoding="utf-8").read()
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


def winget(out, version, url, sha, msi_url, msi_sha):
    folder = os.path.join(out, "winget")
    os.makedirs(folder, exist_ok=True)
    head = "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%s.1.6.0.schema.json\n\n"
    common = "PackageIdentifier: Tavik.Tavik\nPackageVersion: %s\n" % version
    files = {
        "Tavik.Tavik.yaml": head % "version" + common +
        "DefaultLocale: zh-CN\nManifestType: version\nManifestVersion: 1.6.0\n",
        "Tavik.Tavik.installer.yaml": head % "installer" + common +
        "Installers:\n"
        # The portable programs, for any Windows. No ElevationRequirement:
        # it tells how an installer elevates, and a zip of portables runs
        # none. The programs ask for an administrator themselves (Tavik.exe)
        # or say that they need one (tavikctl).
        "  - Architecture: x86\n"
        "    InstallerType: zip\n"
        "    NestedInstallerType: portable\n"
        "    NestedInstallerFiles:\n"
        "      - RelativeFilePath: tavikctl.exe\n"
        "        PortableCommandAlias: tavikctl\n"
        "      - RelativeFilePath: Tavik.exe\n"
        "    InstallerUrl: %s\n"
        "    InstallerSha256: %s\n"
        # The MSI, for 64-bit Windows, per machine: winget finds it installed
        # by its product code, and an upgrade installs over it, which
        # replaces the older version (its MajorUpgrade).
        "  - Architecture: x64\n"
        "    InstallerType: msi\n"
        "    Scope: machine\n"
        "    InstallerUrl: %s\n"
        "    InstallerSha256: %s\n"
        "    ProductCode: \"{%s}\"\n"
        "    UpgradeBehavior: install\n"
        "    AppsAndFeaturesEntries:\n"
        "      - DisplayName: Tavik\n"
        "        Publisher: %s\n"
        "        ProductCode: \"{%s}\"\n"
        "        UpgradeCode: \"{%s}\"\n"
        "ManifestType: installer\nManifestVersion: 1.6.0\n" % (url, sha.upper(), msi_url, msi_sha.upper(), product_code(version),
                                                              MANUFACTURER_MSI, product_code(version), UPGRADE_CODE),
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


def product_code(version):
    return str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), "product " + version)).upper()


def msi_name(version):
    return "tavik-%s-x64.msi" % version


WXS = """<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="{product}" Name="Tavik" Language="1033" Version="{version}" Manufacturer="{manufacturer}"
           UpgradeCode="{upgrade}">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine" Description="Tavik {version}"
             Comments="{description}"/>
    <Media Id="1" Cabinet="tavik.cab" EmbedCab="yes"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of Tavik is installed already."/>
    <Property Id="ARPURLINFOABOUT" Value="{homepage}"/>
    <Property Id="ARPNOMODIFY" Value="1"/>
    <!-- A change waiting for confirmation: its state, in the 64-bit view. -->
    <Property Id="TAVIKPENDING">
      <RegistrySearch Id="PendingPhase" Root="HKLM" Key="SOFTWARE\\Tavik\\Pending" Name="Phase" Type="raw" Win64="yes"/>
    </Property>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="INSTALLDIR" Name="Tavik">
          <Component Id="Programs" Guid="{component}" Win64="yes">
            <File Id="Tavik.exe" Name="Tavik.exe" Source="files/Tavik.exe" KeyPath="yes">
              <Shortcut Id="StartMenu" Directory="ProgramMenuFolder" Name="Tavik" WorkingDirectory="INSTALLDIR"
                        Description="{description}"/>
            </File>
            <File Id="tavikctl.exe" Name="tavikctl.exe" Source="files/tavikctl.exe"/>
          </Component>
        </Directory>
      </Directory>
      <Directory Id="ProgramMenuFolder"/>
    </Directory>
    <Feature Id="Tavik" Title="Tavik" Level="1">
      <ComponentRef Id="Programs"/>
    </Feature>
  </Product>
</Wix>
"""

# What wixl cannot say, added with msibuild:
# - the folder on the system's PATH, after everything that is there already,
#   so that it never stands in front of the system's own folders for any
#   command (Wine takes such an entry away without the ';' before it);
# - the folder's own permissions, cut from what it would inherit: SYSTEM and
#   Administrators may change it, users may read and run it;
# - an uninstall refuses, with its message, while a change is pending;
# - it removes what the guard left, as the system's account, before the
#   programs go. Neither runs for the removal of an older version by an
#   upgrade, which leaves a pending change and its guard alone;
# - the event log's source Tavik, whose messages and the reasons they give
#   are in the installed tavikctl.exe for as long as Tavik is installed, and
#   which goes with it;
# - an installation into a folder outside Program Files refuses, with its
#   message: INSTALLDIR is public, and a folder made under C:\ lets every
#   user change what the PATH finds first and the system's account runs.
# SYSTEM and Administrators: full control; Users: read and run; for the
# folder and everything made in it, and nothing inherited from above.
EVENT_SOURCE = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Tavik"
INSTALLDIR_SDDL = "D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"


def msi_queries():
    uninstall = 'REMOVE~="ALL" AND NOT UPGRADINGPRODUCTCODE'
    # Below Program Files, not Program Files itself, and no step back out.
    outside = ('NOT REMOVE~="ALL" AND (NOT (INSTALLDIR ~<< ProgramFiles64Folder) OR INSTALLDIR ~= ProgramFiles64Folder '
               'OR INSTALLDIR >< "..")')
    q = lambda text: text.replace("'", "''")
    return [
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, `Name` CHAR(255) NOT NULL LOCALIZABLE, "
        "`Value` CHAR(255) LOCALIZABLE, `Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
        # = set at install, - removed at uninstall, * the system's variable.
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
        "VALUES ('PATH', '=-*PATH', '[~];[INSTALLDIR]', 'Programs')",
        # The folder made with its permissions, inheriting none (P), by the
        # standard actions that make and remove folders (wixl adds neither).
        "INSERT INTO `CreateFolder` (`Directory_`, `Component_`) VALUES ('INSTALLDIR', 'Programs')",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveFolders', 3600)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CreateFolders', 3700)",
        "CREATE TABLE `MsiLockPermissionsEx` (`MsiLockPermissionsEx` CHAR(72) NOT NULL, `LockObject` CHAR(72) NOT NULL, "
        "`Table` CHAR(32) NOT NULL, `SDDL` LONGCHAR NOT NULL, `Condition` CHAR(255) PRIMARY KEY `MsiLockPermissionsEx`)",
        "INSERT INTO `MsiLockPermissionsEx` (`MsiLockPermissionsEx`, `LockObject`, `Table`, `SDDL`) "
        "VALUES ('LockInstallDir', 'INSTALLDIR', 'CreateFolder', '%s')" % q(INSTALLDIR_SDDL),
        # #% a REG_EXPAND_SZ, # a REG_DWORD; "-" the key itself, removed with
        # everything in it when Tavik goes.
        "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
        "VALUES ('EventSourceFile', 2, '%s', 'EventMessageFile', '#%%[INSTALLDIR]tavikctl.exe', 'Programs')" % EVENT_SOURCE,
        # The reasons the events give by reference are messages of the same table.
        "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
        "VALUES ('EventSourceParameters', 2, '%s', 'ParameterMessageFile', '#%%[INSTALLDIR]tavikctl.exe', 'Programs')"
        % EVENT_SOURCE,
        "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Value`, `Component_`) "
        "VALUES ('EventSourceTypes', 2, '%s', 'TypesSupported', '#7', 'Programs')" % EVENT_SOURCE,
        "INSERT INTO `Registry` (`Registry`, `Root`, `Key`, `Name`, `Component_`) "
        "VALUES ('EventSourceKey', 2, '%s', '-', 'Programs')" % EVENT_SOURCE,
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveRegistryValues', 2600)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteRegistryValues', 5000)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)",
        # The custom actions are custom_actions_idt()'s. Each refusal's text,
        # in the user's language, first.
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefuseFolderText', '%s', 1001)" % q(CHINESE_USER),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefuseFolderTextEn', 'NOT (%s)', 1002)" % q(CHINESE_USER),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefusePendingText', '%s', 1003)" % q(CHINESE_USER),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefusePendingTextEn', 'NOT (%s)', 1004)" % q(CHINESE_USER),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('SetInstallLocation', 1010)",
        # After CostFinalize has resolved the folders, before anything is written;
        # wixl makes no UI sequence, and the execute sequence runs under every UI level.
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefuseOutsideProgramFiles', '%s', 1020)" % q(outside),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RefuseWhilePending', '%s AND TAVIKPENDING', 1390)" % q(uninstall),
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
        "VALUES ('RemoveGuardLeftovers', '%s', 1550)" % q(uninstall),
    ]


def custom_actions_idt():
    """The CustomAction table, whole, as an archive file (UTF-8, which
    msibuild stores in the database's code page): the texts beyond ASCII go
    in this way, as -q would drop them."""
    rows = [
        # 51: where it is, for its entry in Apps & Features.
        ("SetInstallLocation", 51, "ARPINSTALLLOCATION", "[INSTALLDIR]"),
        # 51: a refusal's text, as a property, in the user's language.
        ("RefuseFolderText", 51, "TavikRefuseFolder", REFUSE_FOLDER["zh"]),
        ("RefuseFolderTextEn", 51, "TavikRefuseFolder", REFUSE_FOLDER["en"]),
        ("RefusePendingText", 51, "TavikRefusePending", REFUSE_PENDING["zh"]),
        ("RefusePendingTextEn", 51, "TavikRefusePending", REFUSE_PENDING["en"]),
        # 19: an error with this (formatted) text, which ends the installation.
        ("RefuseOutsideProgramFiles", 19, "", "[TavikRefuseFolder]"),
        ("RefuseWhilePending", 19, "", "[TavikRefusePending]"),
        # 18 (an installed program) + 1024 (deferred) + 2048 (as the system's
        # account). It refuses too, by its exit code, should a change be
        # armed after the check above.
        ("RemoveGuardLeftovers", 3090, "tavikctl.exe", "--remove-leftovers"),
    ]
    lines = ["Action\tType\tSource\tTarget\tExtendedType", "s72\ti2\tS72\tS255\tI4", "CustomAction\tAction"]
    for action, kind, source, target in rows:
        if any(c in "\t\r\n" for c in action + source + target):
            raise SystemExit("package: a custom action's text holds a tab or a line end: %s" % action)
        lines.append("%s\t%d\t%s\t%s\t" % (action, kind, source, target))
    return "\r\n".join(lines) + "\r\n"


def filetime(epoch):
    return (epoch + 11644473600) * 10000000


def make_msi(out, source, programs, epoch):
    version = version_of(source)
    with tempfile.TemporaryDirectory() as work:
        files = os.path.join(work, "files")
        os.makedirs(files)
        digests = []
        for name in ("Tavik.exe", "tavikctl.exe"):
            shutil.copyfile(programs[name], os.path.join(files, name))
            # The cabinet keeps each file's time; wixl takes the files by paths relative to its folder.
            os.utime(os.path.join(files, name), (epoch, epoch))
            digests.append(hashlib.sha256(open(programs[name], "rb").read()).hexdigest())
        wxs = os.path.join(work, "tavik.wxs")
        with open(wxs, "w", encoding="ascii", newline="\n") as f:
            f.write(WXS.format(product="{%s}" % product_code(version), version=version, manufacturer=MANUFACTURER_MSI,
                               upgrade="{%s}" % UPGRADE_CODE, component="{%s}" % COMPONENT_CODE,
                               description=DESCRIPTION_EN, homepage=HOMEPAGE))
        msi = os.path.join(work, "tavik.msi")
        began = time.time()
        subprocess.run(["wixl", "-a", "x64", "-o", msi, wxs], check=True, cwd=work)
        build = ["msibuild", msi]
        # Code page 936 holds both languages; Windows Installer reads the
        # database's strings in it whatever the machine's own code page.
        for table, text in (("_ForceCodepage", "\r\n\r\n936\t_ForceCodepage\r\n"),
                            ("CustomAction", custom_actions_idt())):
            idt = os.path.join(work, table + ".idt")
            with open(idt, "w", encoding="utf-8", newline="") as f:
                f.write(text)
            build += ["-i", idt]
        for query in msi_queries():
            build += ["-q", query]
        # The package code names these bytes: another build of other
        # programs is another package, of the same product.
        package = str(uuid.uuid5(uuid.UUID(UPGRADE_CODE), "package %s %s" % (version, " ".join(digests)))).upper()
        build += ["-s", "Tavik %s" % version, MANUFACTURER_MSI, "x64;1033", "{%s}" % package]
        subprocess.run(build, check=True)
        ended = time.time()
        # wixl stamps the summary's times (created, last saved) with the
        # clock: they get the commit's, as the zip's files do. Each is a
        # VT_FILETIME (0x40) with a time from the build's own seconds.
        data = bytearray(open(msi, "rb").read())
        low, high = filetime(int(began) - 2), filetime(int(ended) + 2)
        stamped, at = [], data.find(b"\x40\x00\x00\x00")
        while 0 <= at <= len(data) - 12:
            if low <= struct.unpack_from("<Q", data, at + 4)[0] <= high:
                stamped.append(at)
            at = data.find(b"\x40\x00\x00\x00", at + 1)
        if len(stamped) != 2:
            raise SystemExit("package: found %d times in the MSI's summary, not 2" % len(stamped))
        for at in stamped:
            struct.pack_into("<Q", data, at + 4, filetime(epoch))
        with open(out, "wb") as f:
            f.write(data)


def programs_of(build):
    return {"Tavik.exe": os.path.join(build, "ui", "Tavik.exe"), "tavikctl.exe": os.path.join(build, "cli", "tavikctl.exe")}


def release(a):
    version = version_of(a.source)
    name = "tavik-%s-win32.zip" % version
    programs = programs_of(a.build)
    files = {
        "Tavik.exe": open(programs["Tavik.exe"], "rb").read(),
        "tavikctl.exe": open(programs["tavikctl.exe"], "rb").read(),
        "LICENSE": open(os.path.join(a.source, "LICENSE"), "rb").read(),
    }
    for text in TEXTS:
        files[text[:-3] + ".txt"] = text_txt(a.source, text)
    os.makedirs(a.out, exist_ok=True)
    zip_path = os.path.join(a.out, name)
    make_zip(zip_path, files, a.epoch)
    sha = hashlib.sha256(open(zip_path, "rb").read()).hexdigest()
    msi = open(a.msi, "rb").read()
    with open(os.path.join(a.out, msi_name(version)), "wb") as f:
        f.write(msi)
    msi_sha = hashlib.sha256(msi).hexdigest()
    # The zip, the MSI and the programs in them; for a signed release also
    # the MSI and the programs before signing. Those programs are byte for
    # byte an unsigned build's of the same commit; that MSI holds the
    # signed programs, and is what "package.py msi" makes of them.
    sums = [(sha, name), (msi_sha, msi_name(version))]
    for exe in ("Tavik.exe", "tavikctl.exe"):
        sums.append((hashlib.sha256(files[exe]).hexdigest(), exe))
    for unsigned, shown in ((a.msi + ".unsigned", msi_name(version)), (programs["Tavik.exe"] + ".unsigned", "Tavik.exe"),
                            (programs["tavikctl.exe"] + ".unsigned", "tavikctl.exe")):
        if os.path.exists(unsigned):
            sums.append((hashlib.sha256(open(unsigned, "rb").read()).hexdigest(), "unsigned/" + shown))
    with open(os.path.join(a.out, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("".join("%s  %s\n" % line for line in sums))
    base = "%s/%s/" % (DOWNLOAD_BASE, version)
    winget(a.out, version, base + name, sha, base + msi_name(version), msi_sha)
    scoop(a.out, version, base + name, sha)
    print(zip_path)


def main():
    p = argparse.ArgumentParser()
    steps = p.add_subparsers(dest="step", required=True)
    m = steps.add_parser("msi", help="the MSI, from the programs in --build")
    r = steps.add_parser("release", help="the zip, SHA256SUMS and the manifests, into --out")
    for q in (m, r):
        q.add_argument("--source", required=True)
        q.add_argument("--build", required=True)
        q.add_argument("--epoch", type=int, required=True)
    m.add_argument("--out", required=True, help="the MSI's path")
    r.add_argument("--out", required=True, help="the release's folder")
    r.add_argument("--msi", required=True, help="the MSI, and beside it FILE.unsigned when it was signed")
    a = p.parse_args()
    if a.step == "msi":
        make_msi(a.out, a.source, programs_of(a.build), a.epoch)
        print(a.out)
    else:
        release(a)


if __name__ == "__main__":
    main()
