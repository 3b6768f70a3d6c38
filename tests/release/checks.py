"""What the release's tests share: checks that count their failures, the
version the sources hold, and the MSI that package.py makes of programs."""
import os
import re
import subprocess
import tempfile

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def version_of(source):
    text = open(os.path.join(source, "res", "Version.h"), encoding="utf-8").read()
    return ".".join(re.search(r"TAVIK_VERSION_%s\s+(\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH"))


def package_msi(root, source, programs, epoch, out):
    """The MSI of programs ({name: bytes}) and the sources in source, as
    package.py makes it from a build laid out as CMake lays it out."""
    with tempfile.TemporaryDirectory() as build:
        for name, folder in (("Tavik.exe", "ui"), ("tavikctl.exe", "cli")):
            os.makedirs(os.path.join(build, folder))
            open(os.path.join(build, folder, name), "wb").write(programs[name])
        subprocess.run(["python3", os.path.join(root, "scripts", "package.py"), "msi", "--source", source, "--build",
                        build, "--epoch", str(epoch), "--out", out], check=True, stdout=subprocess.DEVNULL)
