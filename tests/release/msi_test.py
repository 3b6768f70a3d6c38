#!/usr/bin/env python3
"""The release's MSI under Wine's own msiexec, in a prefix made for this
test: installed over an older version, refused while a change is pending,
and removed with what the guard left, back to the registry and the files of
the prefix before. Usage: msi_test.py REPOSITORY MESSAGE_BOX_READER"""
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile

from checks import check, failures, package_msi, version_of

root, reader = sys.argv[1], sys.argv[2]


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def parse_reg(text):
    """One of Wine's registry files as {key: [value lines]}: the key's
    name unescaped, without its time of change, continued lines joined."""
    keys, key, pending = {}, None, ""
    for line in text.splitlines():
        if pending:
            line, pending = pending + line.lstrip(), ""
        if line.endswith("\\") and key is not None and not line.startswith("["):
            pending = line[:-1]
            continue
        if line.startswith("["):
            key = line[1:line.rindex("]")].replace("\\\\", "\\")
            keys[key] = []
        elif key is not None and line and not line.startswith("#time="):
            keys[key].append(line)
    return keys


# Wine's own, not Tavik's: what its display driver, its devices and its
# network cards write at every start, and what it writes of the user's
# locale, fonts and code pages when a program starts under another locale
# (the refusal is read under en_US and zh_CN).
def wine_noise(key, value=None):
    return key.startswith(("System\\CurrentControlSet\\Control\\Video\\",
                           "System\\CurrentControlSet\\Control\\Class\\",
                           "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards",
                           "Control Panel\\International", "Keyboard Layout\\", "Software\\Wine\\Fonts",
                           "Software\\Microsoft\\Windows NT\\CurrentVersion\\Font",
                           "Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Fonts",
                           "System\\CurrentControlSet\\Control\\FontAssoc",
                           "System\\CurrentControlSet\\Control\\Nls\\Codepage",
                           "System\\CurrentControlSet\\Control\\TimeZoneInformation",
                           "System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts")) or \
        (value is not None and value.startswith('"DriverDateData"='))


v = version_of(root)
older = "0.9.0"
assert tuple(map(int, v.split("."))) > (0, 9, 0)

with tempfile.TemporaryDirectory() as tmp:
    dist = os.path.join(tmp, "dist")
    subprocess.run([os.path.join(root, "scripts", "release.sh"), dist], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=tmp))
    msi = os.path.join(dist, "tavik-%s-x64.msi" % v)
    programs = {n: zipfile.ZipFile(os.path.join(dist, "tavik-%s-win32.zip" % v)).read(n) for n in ("Tavik.exe", "tavikctl.exe")}

    # An older version of the same programs, to upgrade from.
    source = os.path.join(tmp, "older")
    os.makedirs(os.path.join(source, "res"))
    text = open(os.path.join(root, "res", "Version.h"), encoding="utf-8").read()
    for part, number in zip(("MAJOR", "MINOR", "PATCH"), older.split(".")):
        text = re.sub(r"(#define TAVIK_VERSION_%s) \d+" % part, r"\g<1> " + number, text)
    open(os.path.join(source, "res", "Version.h"), "w", encoding="utf-8").write(text)
    old_msi = os.path.join(tmp, "tavik-%s-x64.msi" % older)
    package_msi(root, source, programs, 1700000000, old_msi)

    # A machine of its own, on which nothing was ever installed. No menu
    # entries on this machine's own desktop for the shortcut. And a screen of
    # its own: its windows come from another wineserver, which the tests
    # beside this one cannot put beneath their own, and msiexec's progress
    # window would lie over the message boxes whose icons they read.
    read_end, write_end = os.pipe()
    screen = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as shown:
        display = shown.readline().strip()
    assert display, "Xvfb did not start"
    prefix = os.path.join(tmp, "prefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all", DISPLAY=":" + display,
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")

    def run(command, timeout):
        """The command's result with its output read from files, not pipes.
        The first program of a wineserver starts the prefix's own programs
        (services, the desktop), which inherit its output and keep it open
        until the wineserver ends: a pipe would not close before then. The
        command is waited for as a process, for at most timeout seconds."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            try:
                ran = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     timeout=timeout)
            except subprocess.TimeoutExpired:
                raise AssertionError("%r did not end within %d s" % (command, timeout)) from None
            out.seek(0)
            err.seek(0)
            ran.stdout, ran.stderr = out.read(), err.read()
        return ran

    def wine(*args, timeout=300):
        return run(["wine"] + list(args), timeout)

    def servers():
        """The prefix's wineserver processes that have not ended."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if not open("/proc/%s/comm" % pid).read().startswith("wineserver"):
                    continue
                if open("/proc/%s/stat" % pid).read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
                environ = open("/proc/%s/environ" % pid, "rb").read().split(b"\0")
            except OSError:
                continue
            if ("WINEPREFIX=" + prefix).encode() in environ:
                found.append(int(pid))
        return found

    def end_prefix(bound=120):
        """Every program of the prefix ended, and its wineserver with them,
        which writes the registry out as it ends: asked for, not waited for
        (the services that an MSI's programs started would keep a wait for
        the wineserver going for as long as they like). Only the server's
        own end is waited for, as its process."""
        run(["wineserver", "-k"], bound)
        deadline = time.monotonic() + bound
        while servers():
            if time.monotonic() > deadline:
                raise AssertionError("the wineserver of %s (process %s) did not end within %d s of wineserver -k" %
                                     (prefix, servers(), bound))
            time.sleep(0.05)

    try:
        run(["wineboot", "-i"], 300)
        drive = os.path.join(prefix, "drive_c")
        folder = os.path.join(drive, "Program Files", "Tavik")

        def snapshot():
            # The registry as Wine keeps it, written out once its server has
            # ended: every view, HKLM and HKCU.
            end_prefix()
            reg = {}
            for hive in ("system", "user"):
                for k, values in parse_reg(open(os.path.join(prefix, hive + ".reg"), encoding="latin-1").read()).items():
                    if not wine_noise(k):
                        reg[hive + ":" + k] = [x for x in values if not wine_noise(k, x)]
            files = {}
            for base, dirs, names in os.walk(drive):
                rel = os.path.relpath(base, drive)
                files[rel + "/"] = None
                for n in names:
                    path = os.path.join(base, n)
                    files[os.path.join(rel, n)] = open(path, "rb").read() if os.path.isfile(path) else None
            return reg, files

        def differences(a, b):
            out = []
            for name, (x, y) in (("key", (a[0], b[0])), ("file", (a[1], b[1]))):
                for k in sorted(set(x) | set(y)):
                    if x.get(k) != y.get(k):
                        out.append("%s %s: %s -> %s" % (name, k, "absent" if k not in x else "there" if name == "file" else x[k],
                                                       "absent" if k not in y else "there" if name == "file" else y[k]))
            return out

        environment = "system:System\\CurrentControlSet\\Control\\Session Manager\\Environment"

        def as_windows_leaves_it(text):
            """A PATH as Windows leaves it: Wine takes an entry that was
            appended away without the ';' before it, once for every removal
            (an upgrade's of the older version too)."""
            return re.sub(r";+$", "", text) if text else text

        def wine_path(before_values, after_values):
            old = [v for v in before_values if v.startswith('"PATH"=')]
            return [v[:-1].rstrip(";") + '"' if v.startswith('"PATH"=') and old and v[:-1].rstrip(";") == old[0][:-1] else v
                    for v in after_values]

        def left_behind(a, b):
            # Windows has these on any machine that ever ran an MSI: the
            # Installer's empty keys, and its folder.
            installer = ("system:Software\\Classes\\Installer", "system:Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\")
            reg = {k: x for k, x in b[0].items() if not (k.startswith(installer) and k not in a[0] and x == [])}
            if environment in reg and environment in a[0]:
                reg[environment] = wine_path(a[0][environment], reg[environment])
            # Wine's Application log holds no other source, so the removal of
            # Tavik's takes its empty key too; Windows' holds many.
            for k, x in a[0].items():
                if k.lower().endswith("\\services\\eventlog\\application") and x == [] and k not in reg:
                    reg[k] = []
            files = {k: x for k, x in b[1].items() if not (k == "windows/Installer/" and k not in a[1])}
            return differences(a, (reg, files))

        def path_variable():
            q = wine("reg", "query", "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment", "/v", "PATH")
            m = re.search(r"PATH\s+REG_\w+\s+(.*)", q.stdout.decode("latin-1"))
            return m.group(1).strip() if m else None

        def entries(reg):
            uninstall = "system:Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
            return {k[len(uninstall):]: values for k, values in reg.items()
                    if k.startswith(uninstall) and '"DisplayName"="Tavik"' in values}

        def msiexec(*args):
            return wine("msiexec", *args).returncode

        def refusal_box(action, package, *properties, locale=None):
            """msiexec with its basic UI, for a user of locale (the test's
            own by default): the lines of the box it shows (past the caption),
            as the reader reads and answers it, and its code."""
            user = dict(env, LC_ALL=locale) if locale else env
            box = subprocess.Popen(["wine", "msiexec", action, package, "/qb"] + list(properties), env=user,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            shown = wine(reader, "120000", timeout=180)
            try:
                code = box.wait(timeout=120)
            except subprocess.TimeoutExpired:
                raise AssertionError("msiexec %s with its box did not end within 120 s of the box's answer" % action) from None
            return shown.stdout.decode("utf-8").splitlines()[1:], code

        # Wine's process ends with msiexec's code modulo 256: 1603 (the
        # installation failed) is 67.
        failed = 1603 % 256

        before = snapshot()
        path_before = path_variable()

        # A folder outside Program Files, where every user may write on
        # Windows, is refused before anything is written; so is one that
        # steps back out of Program Files. Silently by its code, and with
        # its message in a box.
        for where in ("C:\\Tools\\Tavik\\", "C:\\Program Files\\..\\Tools\\Tavik\\", "C:\\Program Files\\"):
            check(msiexec("/i", windows_path(msi), "/qn", "INSTALLDIR=" + where) == failed, "no installation in %s" % where)
            left = left_behind(before, snapshot())
            check(left == [], "a refused installation changes nothing: %r" % left[:10])
        # In the installing user's language: Chinese for a Chinese user
        # (2052), English for everyone else.
        shown, code = refusal_box("/i", windows_path(msi), "INSTALLDIR=C:\\Tools\\Tavik\\", locale="zh_CN.UTF-8")
        check(shown == [
            "Tavik 只能安装在 Program Files 下的文件夹中：这个文件夹会加入系统的 PATH，系统账户会从其中运行 tavikctl.exe，"
            "所以只能允许管理员修改它。请不带 INSTALLDIR 安装，或者让 INSTALLDIR 位于 Program Files 下。"],
              "the refusal says why, in Chinese: %r" % shown)
        check(code == failed, "the refused installation ends as failed, with its box: %d" % code)
        left = left_behind(before, snapshot())
        check(left == [], "a refused installation with its box changes nothing: %r" % left[:10])

        # The folder's permissions, cut from what it would inherit: the
        # table that sets them (Wine keeps no file DACLs of its own to read).
        locks = subprocess.run(["msiinfo", "export", msi, "MsiLockPermissionsEx"], capture_output=True, text=True).stdout
        check("LockInstallDir\tINSTALLDIR\tCreateFolder\tD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)\t"
              in locks, "the MSI locks INSTALLDIR's permissions: %r" % locks)
        folders = subprocess.run(["msiinfo", "export", msi, "CreateFolder"], capture_output=True, text=True).stdout
        check("INSTALLDIR\tPrograms" in folders, "INSTALLDIR is made as a folder of its own: %r" % folders)

        check(msiexec("/i", windows_path(old_msi), "/qn") == 0, "the older version installs")
        check(path_variable() == path_before + ";C:\\Program Files\\Tavik\\",
              "the folder at the end of the system's PATH: %r" % path_variable())
        # Wine's cmd stops at an empty entry of the PATH, which its removal of
        # an older version leaves: asked while there is none.
        ran = wine("cmd", "/c", "tavikctl --help")
        check(ran.returncode == 0 and b"tavikctl status" in ran.stdout, "a new cmd finds tavikctl by its name")
        old_entries = entries(snapshot()[0])
        check(len(old_entries) == 1 and '"DisplayVersion"="%s"' % older in list(old_entries.values())[0],
              "the older version's entry: %r" % old_entries)

        check(msiexec("/i", windows_path(msi), "/qn") == 0, "the release installs over it")
        installed = snapshot()
        new_entries = entries(installed[0])
        check(len(new_entries) == 1 and '"DisplayVersion"="%s"' % v in list(new_entries.values())[0] and
              set(new_entries) != set(old_entries), "one entry, the new version's, after the upgrade: %r" % new_entries)
        entry = list(new_entries.values())[0] if new_entries else []
        check('"Publisher"="Tavik developers"' in entry and '"InstallLocation"="C:\\\\Program Files\\\\Tavik\\\\"' in entry,
              "the entry names its publisher and where it is: %r" % entry)
        check(sorted(os.listdir(folder)) == ["Tavik.exe", "tavikctl.exe"] if os.path.isdir(folder) else False,
              "both programs in C:\\Program Files\\Tavik")
        for name, data in programs.items():
            check(installed[1].get(os.path.join("Program Files", "Tavik", name)) == data, name + " as released")
        # After the upgrade Wine has left the older version's ';' in front.
        check(re.sub(r";+", ";", path_variable() or "") == path_before + ";C:\\Program Files\\Tavik\\",
              "the folder at the end of the system's PATH, once: %r" % path_variable())
        # The events' source, whose messages the installed tavikctl.exe holds.
        source = [x for k, x in installed[0].items()
                  if k.lower() == "system:system\\currentcontrolset\\services\\eventlog\\application\\tavik"]
        check(source and '"EventMessageFile"=str(2):"C:\\\\Program Files\\\\Tavik\\\\tavikctl.exe"' in source[0] and
              '"ParameterMessageFile"=str(2):"C:\\\\Program Files\\\\Tavik\\\\tavikctl.exe"' in source[0] and
              '"TypesSupported"=dword:00000007' in source[0], "the event log's source Tavik: %r" % source)
        shortcuts = [k for k in installed[1] if k.endswith("Start Menu/Programs/Tavik.lnk")]
        check(len(shortcuts) == 1, "one shortcut in a Start menu: %r" % shortcuts)

        # A change armed, as tavikctl records one, with its guard: the service
        # and the copy that it runs.
        pending = "HKLM\\SOFTWARE\\Tavik\\Pending"
        for name, kind, value in (("Port", "REG_DWORD", "3390"), ("PreviousPort", "REG_DWORD", "3389"),
                                  ("TimeLeft", "REG_QWORD", "600000"), ("Phase", "REG_DWORD", "1")):
            wine("reg", "add", pending, "/v", name, "/t", kind, "/d", value, "/f", "/reg:64")
        wine("sc", "create", "TavikGuard", "binPath=", '"C:\\Program Files\\Tavik\\Guard\\tavik-guard.exe" --guard')
        copy = os.path.join("Program Files", "Tavik", "Guard", "tavik-guard.exe")
        os.makedirs(os.path.dirname(os.path.join(drive, copy)), exist_ok=True)
        open(os.path.join(drive, copy), "wb").write(programs["tavikctl.exe"])

        def guard_of(state):
            mine = ("system:Software\\Tavik\\Pending", "system:System\\CurrentControlSet\\Services\\TavikGuard")
            return sorted((k, x) for k, x in state[0].items() if k.startswith(mine)), state[1].get(copy)

        armed = snapshot()
        check(len(guard_of(armed)[0]) == 2 and guard_of(armed)[1], "the pending change and its guard are there: %r" % (
            guard_of(armed)[0],))
        # A newer version's upgrade removes this one with UPGRADINGPRODUCTCODE
        # set, and leaves the change and its guard alone. Wine's own upgrade
        # does not set it, so the removal is run here as Windows runs it.
        check(msiexec("/x", windows_path(msi), "/qn", "UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000000}") == 0,
              "removed by an upgrade while a change is pending")
        check(guard_of(snapshot()) == guard_of(armed), "the upgrade's removal keeps the pending change and its guard")
        check(msiexec("/i", windows_path(msi), "/qn") == 0, "and the newer version installs")
        installed = snapshot()
        check(guard_of(installed) == guard_of(armed), "the upgrade keeps the pending change and its guard")

        # The uninstall refuses while the change is pending, silently by its
        # code, and with its message in a box.
        check(msiexec("/x", windows_path(msi), "/qn") == failed, "no uninstall while a change is pending")
        left = differences(installed, snapshot())
        check(left == [], "a refused uninstall changes nothing: %r" % left)
        for locale, text in (("zh_CN.UTF-8", "端口修改还在等待确认，不能删除 Tavik：删除它也会删除把端口改回来的服务。请先运行 "
                                              "tavikctl confirm 保留新端口，或运行 tavikctl revert 改回，然后再删除 Tavik。"),
                             ("en_US.UTF-8", "Tavik cannot be removed while a port change is waiting for confirmation: "
                                             "removing it would also remove the service that changes the port back. Run "
                                             "tavikctl confirm to keep the new port, or tavikctl revert to change back, then "
                                             "remove Tavik.")):
            shown, code = refusal_box("/x", windows_path(msi), locale=locale)
            check(shown == [text], "the refusal says why, and what to do, under %s: %r" % (locale, shown))
            check(code == failed, "the refused uninstall ends as failed, with its box: %d" % code)
        left = differences(installed, snapshot())
        check(left == [], "a refused uninstall with its box changes nothing: %r" % left)

        # Confirmed since, and a restart had cut the guard's removal short: its
        # service, its copy and its key with the outcome stay behind. The
        # uninstall takes them.
        wine("reg", "delete", pending, "/f", "/reg:64")
        wine("reg", "add", "HKLM\\SOFTWARE\\Tavik", "/v", "LastOutcome", "/t", "REG_DWORD", "/d", "1", "/f", "/reg:64")
        check(msiexec("/x", windows_path(msi), "/qn") == 0, "the uninstall runs")
        after = snapshot()
        left = left_behind(before, after)
        check(left == [], "nothing is left after the uninstall: %r" % left[:20])
        check(as_windows_leaves_it(path_variable()) == path_before, "PATH as it was: %r" % path_variable())
    finally:
        # Its programs end with it, also when a check above went wrong.
        end_prefix()
        screen.terminate()
        screen.wait()

print("msi: %d problems" % len(failures))
sys.exit(1 if failures else 0)
