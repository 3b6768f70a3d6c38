"""What the release's tests share: checks that count their failures, and
the version the sources hold."""
import os
import re

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED:", what)


def version_of(source):
    text = open(os.path.join(source, "res", "Version.h"), encoding="utf-8").read()
    return ".".join(re.search(r"TAVIK_VERSION_%s\s+(\d+)" % p, text).group(1) for p in ("MAJOR", "MINOR", "PATCH"))
