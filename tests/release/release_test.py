#!/usr/bin/env python3
"""The release, made twice from the commit checked out, in different folders
and time zones: the same bytes both times, and a zip and package manifests
that say what they must. Then signed, with a throwaway code-signing
certificate and timestamp authority. Usage: release_test.py REPOSITORY"""
import hashlib
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from checks import check, failures, package_msi, version_of

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import stamp_image  # noqa: E402

import yaml

root = sys.argv[1]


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
        made = subprocess.run([os.path.join(root, "scripts", "release.sh"), out], check=True,
                              env=dict(os.environ, TMPDIR=work, **zone), stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
        check("release: unsigned (" in made.stderr, "an unsigned release says so: " + made.stderr)
        outs.append(files_of(out))
    check(outs[0] == outs[1], "two builds of the same commit differ: " +
          ", ".join(k for k in sorted(set(outs[0]) | set(outs[1])) if outs[0].get(k) != outs[1].get(k)))
    dist = outs[0]

v = version_of(root)
zip_name = "tavik-%s-win32.zip" % v
check(zip_name in dist, "the zip is named " + zip_name)
zip_bytes = dist.get(zip_name, b"")
sha = hashlib.sha256(zip_bytes).hexdigest()

# The zip: the two programs, the README and the pages of the manual that an
# administrator needs, for Windows, and the licence.
TEXTS = ["README.txt", "docs/enterprise.txt", "docs/guard.txt", "docs/languages.txt", "docs/tavikctl.txt"]
with tempfile.TemporaryFile() as f:
    f.write(zip_bytes)
    f.seek(0)
    z = zipfile.ZipFile(f)
    names = z.namelist()
    check(sorted(names) == sorted(["LICENSE", "Tavik.exe", "tavikctl.exe"] + TEXTS), "zip holds " + repr(names))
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
    for name in TEXTS:
        text = z.read(name) if name in names else b""
        check(text.startswith(b"\xef\xbb\xbf"), name + " starts with a UTF-8 byte order mark")
        check(b"\n" in text and text.count(b"\n") == text.count(b"\r\n"), name + " has Windows line ends only")
        source = os.path.join(root, name[:-4] + ".md")
        check(text[3:].replace(b"\r\n", b"\n") == open(source, "rb").read(), name + " is " + source + " as committed")
    for exe in ("Tavik.exe", "tavikctl.exe"):
        check(z.read(exe)[:2] == b"MZ", exe + " is a program")

def program(zip_data, name):
    with tempfile.TemporaryFile() as f:
        f.write(zip_data)
        f.seek(0)
        return zipfile.ZipFile(f).read(name)


def digest(data):
    return hashlib.sha256(data).hexdigest()


msi_name = "tavik-%s-x64.msi" % v
check(msi_name in dist, "the MSI is named " + msi_name)
msi_bytes = dist.get(msi_name, b"")
msi_sha = digest(msi_bytes)
sums = dist.get("SHA256SUMS", b"").decode()
unsigned_programs = {n: program(zip_bytes, n) for n in ("Tavik.exe", "tavikctl.exe")}
check(sums == "%s  %s\n%s  %s\n%s  Tavik.exe\n%s  tavikctl.exe\n" % (
    sha, zip_name, msi_sha, msi_name, digest(unsigned_programs["Tavik.exe"]), digest(unsigned_programs["tavikctl.exe"])),
      "SHA256SUMS names the zip, the MSI and the programs with their hashes: " + sums)


def msi_table(path, table):
    """The rows of one of the MSI's tables, as lists of texts."""
    text = subprocess.run(["msiinfo", "export", path, table], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in text.replace("\r\n", "\n").split("\n")[3:] if line]


def package_code(data):
    """The package code (the summary's revision number) of an MSI's bytes."""
    with tempfile.TemporaryDirectory() as into:
        path = os.path.join(into, "package.msi")
        open(path, "wb").write(data)
        summary = subprocess.run(["msiinfo", "suminfo", path], capture_output=True, text=True, check=True).stdout
    found = re.search(r"^Revision number \(UUID\): (\{[0-9A-F-]{36}\})$", summary, re.M)
    return found.group(1) if found else None


def msi_programs(path):
    with tempfile.TemporaryDirectory() as into:
        subprocess.run(["msiextract", "-C", into, path], check=True, capture_output=True)
        found = files_of(into)
        return {os.path.basename(k): found[k] for k in found}


# The MSI: per machine, for 64-bit Windows, both programs as in the zip, and
# the summary's times the commit's, as the zip's are.
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, msi_name)
    open(path, "wb").write(msi_bytes)
    props = dict((r[0], r[1]) for r in msi_table(path, "Property"))
    check(props.get("ALLUSERS") == "1", "MSI: ALLUSERS=1")
    check(props.get("ProductVersion") == v, "MSI: ProductVersion")
    check(re.match(r"^\{[0-9A-F-]{36}\}$", props.get("ProductCode", "")) is not None, "MSI: a ProductCode")
    check(props.get("UpgradeCode") == "{5DCC555E-B8B4-495D-96E4-CBFF396B0688}", "MSI: the upgrade code never changes")
    summary = subprocess.run(["msiinfo", "suminfo", path], capture_output=True, text=True, check=True,
                             env=dict(os.environ, TZ="UTC")).stdout
    check("Template: x64;1033\n" in summary, "MSI: an x64 package: " + summary)
    # msiinfo writes the times as C's asctime does: the day padded with a
    # blank, not a zero ("Sat Jan  2 09:17:23 2027").
    when = time.asctime(time.gmtime(commit))
    check("Created: %s\n" % when in summary and "Last saved: %s\n" % when in summary,
          "MSI: the summary's times are the commit's (%s): %s" % (when, summary))
    dirs = dict((r[0], r) for r in msi_table(path, "Directory"))
    check(dirs.get("INSTALLDIR", [None, None])[1] == "ProgramFiles64Folder", "MSI: into Program Files, not (x86)")
    comps = msi_table(path, "Component")
    check(len(comps) == 1 and int(comps[0][3]) & 256, "MSI: its component is 64-bit (its registry search, too)")
    check(msi_programs(path) == unsigned_programs, "MSI: holds the zip's programs")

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
installers = inst.get("Installers") or [{}]
check([i.get("InstallerType") for i in installers] == ["zip", "msi"], "installer: the zip and the MSI")
check(installers[0].get("NestedInstallerType") == "portable", "installer: a zip of portables")
nested = installers[0].get("NestedInstallerFiles") or []
check({"RelativeFilePath": "tavikctl.exe", "PortableCommandAlias": "tavikctl"} in nested, "installer: tavikctl's alias")
check(any(n.get("RelativeFilePath") == "Tavik.exe" for n in nested), "installer: Tavik.exe")
check(all(n.get("RelativeFilePath") in names for n in nested), "installer: every nested file is in the zip")
check(all("ElevationRequirement" not in i for i in [inst] + installers),
      "installer: no ElevationRequirement, which a zip of portables cannot honour")
url = installers[0].get("InstallerUrl", "")
check(installers[0].get("Architecture") == "x86", "installer: x86")
check(re.match(r"^https://[^\s]+/" + re.escape(zip_name) + "$", url) is not None, "installer: InstallerUrl " + url)
sha_field = installers[0].get("InstallerSha256", "")
check(re.match(r"^[A-F0-9]{64}$", sha_field) is not None and sha_field == sha.upper(), "installer: InstallerSha256 is the zip's")
msi_entry = installers[-1]
check(msi_entry.get("Architecture") == "x64" and msi_entry.get("Scope") == "machine", "installer: the MSI, x64, per machine")
check(msi_entry.get("InstallerUrl") == url[:-len(zip_name)] + msi_name, "installer: the MSI's address, beside the zip")
check(msi_entry.get("InstallerSha256") == msi_sha.upper(), "installer: InstallerSha256 is the MSI's")
check(msi_entry.get("ProductCode") == props.get("ProductCode"), "installer: the MSI's ProductCode")
check(msi_entry.get("UpgradeBehavior") == "install", "installer: an upgrade installs over the older version")
arp = (msi_entry.get("AppsAndFeaturesEntries") or [{}])[0]
check(arp.get("ProductCode") == props.get("ProductCode") and arp.get("UpgradeCode") == props.get("UpgradeCode") and
      arp.get("Publisher") == props.get("Manufacturer") and arp.get("DisplayName") == props.get("ProductName"),
      "installer: the entry in Apps & Features is the MSI's: %r" % arp)
loc = manifests["defaultLocale"]
check(loc.get("PackageLocale") == "zh-CN", "locale: PackageLocale")
for field in ("Publisher", "PackageName", "License", "ShortDescription"):
    check(isinstance(loc.get(field), str) and 0 < len(loc[field]) <= 256, "locale: " + field)

# Scoop, with Windows line ends as its buckets keep them.
scoop_bytes = dist.get(os.path.join("scoop", "tavik.json"), b"{}")
check(b"\n" in scoop_bytes and scoop_bytes.count(b"\n") == scoop_bytes.count(b"\r\n"), "scoop: CRLF line ends only")
s = json.loads(scoop_bytes.decode("utf-8"))
for field in ("version", "description", "homepage", "license", "url", "hash", "bin", "checkver", "autoupdate"):
    check(field in s, "scoop: " + field)
check(s.get("version") == v, "scoop: version")
check(s.get("url") == url, "scoop: the same download as winget's")
check(s.get("hash") == sha, "scoop: hash is the zip's")
check(s.get("bin") == ["Tavik.exe", "tavikctl.exe"] and all(b in names for b in s.get("bin", [])), "scoop: bin")
check(str(s.get("homepage", "")).startswith("https://"), "scoop: homepage")
cv = s.get("checkver") or {}
m = re.search(cv.get("regex", "^$"), zip_name)
check(bool(cv.get("url")) and m is not None and m.group(1) == v, "scoop: checkver finds the version in the zip's name")
check((s.get("autoupdate") or {}).get("url", "").replace("$version", v) == url, "scoop: autoupdate's address, filled in, is the download")

# BUILDINFO: the commit and the tools; this machine's are the same.
info = dist.get("BUILDINFO", b"").decode()
head = subprocess.run(["git", "-C", root, "rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
check("commit %s\n" % head in info, "BUILDINFO names the commit")
for tool in ("deb g++-mingw-w64-i686-posix ", "deb binutils-mingw-w64-i686 ", "deb mingw-w64-i686-dev ", "python ", "zlib "):
    check(("\n" + tool) in info, "BUILDINFO: " + tool.strip())
with tempfile.TemporaryDirectory() as tmp:
    path = os.path.join(tmp, "BUILDINFO")
    open(path, "w").write(info)
    same = subprocess.run([os.path.join(root, "scripts", "release.sh"), "--check", path], capture_output=True, text=True)
    check(same.returncode == 0 and "same bytes" in same.stdout, "--check: this machine's tools match: " + same.stdout)
    open(path, "w").write(re.sub(r"^deb binutils-mingw-w64-i686 .*$", "deb binutils-mingw-w64-i686 2.38-1", info, flags=re.M))
    other = subprocess.run([os.path.join(root, "scripts", "release.sh"), "--check", path], capture_output=True, text=True)
    check(other.returncode == 1 and "differs: deb binutils-mingw-w64-i686: 2.38-1 in the release" in other.stdout,
          "--check: another binutils is named: " + other.stdout)

# Signed: a throwaway root, a code-signing certificate and a timestamp
# authority under it, the authority served over HTTP on this machine.
PKI = """[req]
distinguished_name = dn
prompt = no
[dn]
CN = Tavik Test Root
[ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[leaf]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa_section]
default_tsa = tsa_config
[tsa_config]
serial = ./tsaserial
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def openssl(pki, *args):
    subprocess.run(["openssl"] + list(args), cwd=pki, check=True, capture_output=True)


def make_pki(pki):
    open(os.path.join(pki, "pki.cnf"), "w").write(PKI)
    open(os.path.join(pki, "tsaserial"), "w").write("01\n")
    openssl(pki, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30",
            "-config", "pki.cnf", "-extensions", "ca")
    for n in ("leaf", "tsa"):
        openssl(pki, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", n + ".key", "-out", n + ".csr", "-subj",
                "/CN=Tavik Test " + n)
        openssl(pki, "x509", "-req", "-in", n + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                "-out", n + ".pem", "-days", "30", "-extfile", "pki.cnf", "-extensions", n)
    open(os.path.join(pki, "password"), "w").write("throwaway\n")
    openssl(pki, "pkcs12", "-export", "-inkey", "leaf.key", "-in", "leaf.pem", "-out", "leaf.p12",
            "-passout", "file:password")


def timestamp_authority(pki):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = os.path.join(pki, "query.tsq")
            open(query, "wb").write(self.rfile.read(int(self.headers["Content-Length"])))
            openssl(pki, "ts", "-reply", "-config", "pki.cnf", "-section", "tsa_config", "-queryfile", query,
                    "-inkey", "tsa.key", "-signer", "tsa.pem", "-chain", "ca.pem", "-out", "reply.tsr")
            reply = open(os.path.join(pki, "reply.tsr"), "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def verify(pki, path):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", os.path.join(pki, "ca.pem"),
                           "-TSA-CAfile", os.path.join(pki, "ca.pem"), "-in", path], capture_output=True, text=True)


def check_signature(pki, path, what, part):
    """The signed file at path verifies with its timestamp, and fails with
    a byte changed: the one at its length divided by part."""
    verified = verify(pki, path)
    check(verified.returncode == 0 and "Timestamp Server Signature verification: ok" in verified.stdout and
          "Signature verification: ok" in verified.stdout,
          what + ": signature and timestamp verify: " + verified.stdout[-400:])
    broken = bytearray(open(path, "rb").read())
    broken[len(broken) // part] ^= 1
    open(path + ".broken", "wb").write(broken)
    check(verify(pki, path + ".broken").returncode != 0, what + ": a byte changed fails verification")


with tempfile.TemporaryDirectory() as tmp:
    pki = os.path.join(tmp, "pki")
    os.makedirs(pki)
    make_pki(pki)
    tsa = timestamp_authority(pki)
    signed_env = {"TAVIK_SIGN_PKCS12": os.path.join(pki, "leaf.p12"),
                  "TAVIK_SIGN_PASSWORD_FILE": os.path.join(pki, "password"),
                  "TAVIK_SIGN_TIMESTAMP_URL": "http://127.0.0.1:%d/" % tsa.server_address[1]}
    out = os.path.join(tmp, "signed")
    subprocess.run([os.path.join(root, "scripts", "release.sh"), out], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp, **signed_env))
    tsa.shutdown()
    signed = files_of(out)
    signed_zip = signed.get(zip_name, b"")
    lines = signed.get("SHA256SUMS", b"").decode().splitlines()
    check(lines[:1] == ["%s  %s" % (digest(signed_zip), zip_name)], "signed SHA256SUMS: the zip")
    for name, unsigned in unsigned_programs.items():
        data = program(signed_zip, name)
        check("%s  %s" % (digest(data), name) in lines, "signed SHA256SUMS: " + name + " as signed")
        check("%s  unsigned/%s" % (digest(unsigned), name) in lines,
              "signed SHA256SUMS: " + name + " before signing, as the unsigned release has it")
        path = os.path.join(tmp, name)
        open(path, "wb").write(data)
        check_signature(pki, path, name, 3)
        bare = path + ".bare"
        subprocess.run(["osslsigncode", "remove-signature", "-in", path, "-out", bare], check=True,
                       capture_output=True)
        check(open(bare, "rb").read() == unsigned, name + ": the signature is the only difference")
        # The digest the program carries of itself still holds once signed:
        # a signed guard proves its copy as an unsigned one does.
        field = data.find(stamp_image.MARK) + len(stamp_image.MARK)
        check(field >= len(stamp_image.MARK) and data[field:field + 32] != bytes(32) and
              stamp_image.digest_of(data, field) == data[field:field + 32], name + ": its own digest holds, signed")
    # The MSI: signed after the programs in it were, its signature verifies
    # with its timestamp, and a changed byte fails.
    signed_msi = signed.get(msi_name, b"")
    check("%s  %s" % (digest(signed_msi), msi_name) in lines, "signed SHA256SUMS: the MSI as signed")
    # Before signing, it is the MSI that the signed programs make, which
    # anyone can make again from them.
    again = os.path.join(tmp, "again.msi")
    package_msi(root, root, {n: program(signed_zip, n) for n in unsigned_programs}, commit, again)
    remade = digest(open(again, "rb").read())
    check("%s  unsigned/%s" % (remade, msi_name) in lines and remade != msi_sha,
          "signed SHA256SUMS: the MSI before signing, as the signed programs make it again")
    signed_msi_path = os.path.join(tmp, msi_name)
    open(signed_msi_path, "wb").write(signed_msi)
    check_signature(pki, signed_msi_path, "MSI", 2)
    # Other programs in it make it another package, of the same product:
    # Windows Installer tells two packages apart by this code alone.
    check(package_code(signed_msi) is not None and package_code(signed_msi) != package_code(msi_bytes),
          "the signed and the unsigned MSI carry different package codes")
    check(msi_programs(signed_msi_path) == {n: program(signed_zip, n) for n in unsigned_programs},
          "MSI: holds the signed programs")
    # The manifests differ where they name the zip's and the MSI's hashes,
    # and nowhere else.
    for k in signed:
        if k in (zip_name, msi_name, "SHA256SUMS"):
            continue
        text = signed[k]
        for now, was in ((digest(signed_zip), sha), (digest(signed_msi), msi_sha)):
            text = text.replace(now.encode(), was.encode()).replace(now.upper().encode(), was.upper().encode())
        check(text == dist.get(k), "a signed release's %s differs only in the zip's and the MSI's hashes" % k)

    # The PEM form, and no timestamp: said.
    out = os.path.join(tmp, "signed-pem")
    made = subprocess.run([os.path.join(root, "scripts", "release.sh"), out], check=True, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True,
                          env=dict(os.environ, TMPDIR=tmp, TAVIK_SIGN_CERT=os.path.join(pki, "leaf.pem"),
                                   TAVIK_SIGN_KEY=os.path.join(pki, "leaf.key")))
    check("signed without a timestamp" in made.stderr, "a signature without a timestamp is said: " + made.stderr)
    pem = os.path.join(tmp, "pem-tavikctl.exe")
    open(pem, "wb").write(program(files_of(out).get(zip_name, b""), "tavikctl.exe"))
    v = verify(pki, pem)
    check(v.returncode == 0 and "Signature verification: ok" in v.stdout, "PEM-signed tavikctl verifies")

    # Under Wine: the signed programs run, and WinVerifyTrust finds them
    # intact (0), a changed byte a bad digest (0x80096010) and the unsigned
    # program no signature (0x800b0100). Wine does not judge whom to trust.
    if os.environ.get("WINEPREFIX") and shutil.which("wine"):
        helper = os.path.join(tmp, "verify_trust.exe")
        subprocess.run(["i686-w64-mingw32-gcc", "-municode", "-O1", "-o", helper,
                        os.path.join(root, "tests", "release", "verify_trust.c"), "-lwintrust"], check=True)
        ctl = os.path.join(tmp, "tavikctl.exe")
        open(ctl + ".unsigned", "wb").write(unsigned_programs["tavikctl.exe"])

        def trust(path):
            r = subprocess.run(["wine", helper, "Z:" + path.replace("/", "\\")], capture_output=True, text=True)
            return r.stdout.strip()

        check(trust(ctl) == "0x00000000", "WinVerifyTrust: signed tavikctl is intact: " + trust(ctl))
        check(trust(ctl + ".broken") == "0x80096010", "WinVerifyTrust: a changed byte is a bad digest")
        check(trust(ctl + ".unsigned") == "0x800b0100", "WinVerifyTrust: the unsigned program has no signature")
        check(trust(signed_msi_path) == "0x00000000", "WinVerifyTrust: the signed MSI is intact: " + trust(signed_msi_path))
        ran = subprocess.run(["wine", ctl, "--help"], capture_output=True)
        check(ran.returncode == 0 and len(ran.stdout) > 100, "the signed tavikctl runs under Wine")
    else:
        check(False, "Wine is needed for the signed programs' checks (run this test from scripts/test.sh)")

print("release: %d problems" % len(failures))
sys.exit(1 if failures else 0)
