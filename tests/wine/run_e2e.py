#!/usr/bin/env python3
"""Runs the Windows programs under Wine beside the Linux programs of the same
tree, on the same generated data, and checks that a sysop gets the same from
both: the transfer file and the TBBS files byte for byte, the exit codes, the
screen and standard output, for normal runs, lower-case names, the errors a
sysop meets, a full disk, the command line as a Windows prompt gives it (a
name with a blank, slash switches, -q), and keys typed on a terminal (Esc and
Ctrl-C abort; cursor, function and Alt keys do not). Text the programs write
to standard output (the help, userview's list, --check's report) ends its
lines in CR LF on Windows and is compared with that taken into account.

Usage: run_e2e.py --linux build/release --windows build/windows
Needs wine (without it the run fails) and, for the full-disk case, the right to mount a small tmpfs
(skipped with a reason where that is not allowed). Exit status 0 when every
case passed.
"""

import argparse
import errno
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

TIMEOUT = 120


class Report:
    def __init__(self):
        self.passed = 0
        self.failed = []
        self.skipped = []

    def check(self, case, ok, detail=""):
        if ok:
            self.passed += 1
            print(f"PASS {case}")
        else:
            self.failed.append(case)
            print(f"FAIL {case}: {detail}")
        return ok

    def skip(self, case, reason):
        self.skipped.append(case)
        print(f"SKIP {case}: {reason}")


# ---------------------------------------------------------------- screen

def screen_lines(raw):
    """What stays visible after raw screen bytes are drawn: backspaces and
    carriage returns move back, escape sequences move and clear, colours draw
    nothing. Trailing blanks and empty lines are dropped."""
    lines = [[]]
    row = col = 0
    i = 0
    text = raw.decode("latin-1")

    def put(ch):
        nonlocal col
        while len(lines) <= row:
            lines.append([])
        line = lines[row]
        while len(line) < col:
            line.append(" ")
        if col < len(line):
            line[col] = ch
        else:
            line.append(ch)
        col += 1

    while i < len(text):
        c = text[i]
        if c == "\x1b":
            m = re.match(r"\x1b\[([0-9;?]*)([@-~])", text[i:])
            if not m:
                i += 2
                continue
            params, final = m.group(1), m.group(2)
            numbers = [int(p) if p.isdigit() else 0
                       for p in params.lstrip("?").split(";")]
            n = max(numbers[0], 1)
            if final == "J" and numbers[0] == 2:
                lines = [[]]
            elif final == "H":
                row = max(numbers[0], 1) - 1
                col = (max(numbers[1], 1) - 1) if len(numbers) > 1 else 0
            elif final == "K":
                if row < len(lines):
                    del lines[row][col:]
            elif final == "C":
                col += n
            elif final == "D":
                col = max(col - n, 0)
            elif final == "A":
                row = max(row - n, 0)
            elif final == "B":
                row += n
            i += m.end()
            continue
        if c == "\b":
            col = max(col - 1, 0)
        elif c == "\r":
            col = 0
        elif c == "\n":
            row += 1
            col = 0
        elif c == "\t":
            col = (col // 8 + 1) * 8
        elif c >= " " or ord(c) >= 128:
            put(c)
        i += 1
    result = ["".join(line).rstrip() for line in lines]
    while result and not result[-1]:
        result.pop()
    return result


# ---------------------------------------------------------------- programs

class Kit:
    def __init__(self, linux, windows, work):
        self.linux = linux
        self.windows = windows
        self.work = work
        self.env = dict(os.environ)
        self.env["WINEDEBUG"] = "-all"
        self.env["WINEPREFIX"] = str(windows / "wineprefix")
        self.wine = shutil.which("wine") or shutil.which("wine64")

    FOLDERS = {"userexp": "exporter", "userimp": "importer",
               "userview": "viewer"}

    def program(self, name, side):
        folder = self.FOLDERS[name]
        if side == "linux":
            return [str(self.linux / folder / name)]
        return [self.wine, str(self.windows / folder / (name + ".exe"))]

    def tool(self, name, *args):
        subprocess.run([str(self.linux / "tools" / name), *map(str, args)],
                       check=True, stdout=subprocess.DEVNULL)

    def start_wine(self):
        # Wine's helpers inherit the output of whatever starts the server, so
        # it is started here with its output sent nowhere.
        for command in (["wineserver", "-p"], ["wineboot", "-i"]):
            subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=300)

    def stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def run(self, name, side, cwd, args=(), close=()):
        """Runs without a terminal (a session of its own), so the screen comes
        to standard error. close: standard descriptors to start closed."""
        def prepare():
            for fd in close:
                os.close(fd)
        # A Linux program at a UTF-8 locale writes texts in UTF-8, where the
        # Windows one, with no UTF-8 console, keeps the \xHH form: both are
        # compared in that form.
        env = dict(self.env, LC_ALL="C") if side == "linux" else self.env
        result = subprocess.run(
            self.program(name, side) + list(args), cwd=cwd, env=env,
            stdin=subprocess.DEVNULL,
            stdout=None if 1 in close else subprocess.PIPE,
            stderr=None if 2 in close else subprocess.PIPE,
            start_new_session=True, preexec_fn=prepare if close else None,
            timeout=TIMEOUT)
        return result.returncode, result.stdout or b"", result.stderr or b""

    def run_on_terminal(self, name, side, cwd, args=(), trigger=b"#",
                        keys=b"\x1b"):
        """Runs on a pseudo-terminal and types keys as soon as the trigger
        shows on the screen. Returns the exit code, the screen bytes and
        whether the keys went out before the program ended."""
        command = self.program(name, side) + list(args)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(cwd)
            os.execve(command[0], command, self.env)
        output = b""
        sent = False
        hung_up = False
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.02)
            if ready:
                try:
                    data = os.read(fd, 65536)
                except OSError as error:
                    # EIO once no process holds the terminal. The kernel
                    # checks for waiting output and for the closed terminal
                    # in two steps, so the last lines can still be waiting
                    # behind the first EIO; the read after it finds them.
                    if error.errno == errno.EIO and not hung_up:
                        hung_up = True
                        continue
                    break
                if not data:
                    break
                output += data
            if not sent and trigger in output:
                os.write(fd, keys)
                sent = True
        else:
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        return os.waitstatus_to_exitcode(status), output, sent


# ---------------------------------------------------------------- files

def tree(directory):
    """Every file in the directory: name and bytes."""
    return {p.name: p.read_bytes() for p in sorted(Path(directory).iterdir())
            if p.is_file()}


def mask_passwords(transfer):
    """The transfer file with column 3 (the password) of every user line
    blanked: the version line and the line ends stay as they are."""
    lines = transfer.split(b"\r\n")
    for i in range(1, len(lines)):
        columns = lines[i].split(b",")
        if len(columns) > 2:
            columns[2] = b"*"
            lines[i] = b",".join(columns)
    return b"\r\n".join(lines)


def describe_difference(a, b):
    if set(a) != set(b):
        return f"names differ: {sorted(a)} vs {sorted(b)}"
    for name in a:
        if a[name] != b[name]:
            first = next((i for i, (x, y) in enumerate(zip(a[name], b[name]))
                          if x != y), min(len(a[name]), len(b[name])))
            return (f"{name} differs at byte {first} "
                    f"(sizes {len(a[name])} and {len(b[name])})")
    return ""


class Sides:
    """One directory per side with the same starting files."""

    def __init__(self, kit, case):
        self.kit = kit
        self.root = kit.work / case
        shutil.rmtree(self.root, ignore_errors=True)
        self.dirs = {side: self.root / side for side in ("linux", "windows")}
        for d in self.dirs.values():
            d.mkdir(parents=True)

    def put(self, name, data, mode=None):
        for d in self.dirs.values():
            (d / name).write_bytes(data)
            if mode is not None:
                os.chmod(d / name, mode)

    def copy_tree(self, source):
        for d in self.dirs.values():
            for p in Path(source).iterdir():
                shutil.copy(p, d / p.name)

    def run(self, name, args=(), close=(), windows_args=None):
        """windows_args: the Windows side's own words, when they differ."""
        return {side: self.kit.run(
                    name, side, self.dirs[side],
                    windows_args if side == "windows" and windows_args
                    is not None else args, close)
                for side in self.dirs}

    def trees(self):
        return {side: tree(d) for side, d in self.dirs.items()}

    def remove(self):
        for d in self.dirs.values():
            for p in d.iterdir():
                os.chmod(p, 0o644)
        shutil.rmtree(self.root, ignore_errors=True)


def first_difference(linux, windows):
    """The first line where two outputs part, each side's."""
    linux_lines = linux.split(b"\n")
    windows_lines = windows.split(b"\n")
    for number, (a, b) in enumerate(zip(linux_lines, windows_lines), 1):
        if a != b:
            return f"line {number}: linux {a!r}, windows {b!r}"
    return (f"linux has {len(linux_lines)} lines, "
            f"windows {len(windows_lines)}")


def compare_runs(report, case, trees, results, expected_code=None,
                 text_output=False):
    """Same exit code, screen, standard output and files on both sides.
    text_output: standard output is text, in CR LF line ends on Windows."""
    linux, windows = results["linux"], results["windows"]
    if text_output:
        ok = report.check(f"{case}: CR LF line ends on Windows",
                          windows[1].count(b"\n") == windows[1].count(b"\r\n"),
                          f"windows {windows[1][:200]!r}")
        windows = (windows[0], windows[1].replace(b"\r\n", b"\n"), windows[2])
        # CSV ends its rows in CR LF everywhere.
        linux = (linux[0], linux[1].replace(b"\r\n", b"\n"), linux[2])
        if not ok:
            return False
    ok = True
    if expected_code is not None:
        ok &= report.check(f"{case}: exit code {expected_code}",
                           linux[0] == expected_code
                           and windows[0] == expected_code,
                           f"linux {linux[0]}, windows {windows[0]}")
    else:
        ok &= report.check(f"{case}: same exit code", linux[0] == windows[0],
                           f"linux {linux[0]}, windows {windows[0]}")
    ok &= report.check(f"{case}: same standard output", linux[1] == windows[1],
                       first_difference(linux[1], windows[1]))
    linux_screen = screen_lines(linux[2])
    windows_screen = screen_lines(windows[2])
    ok &= report.check(f"{case}: same screen", linux_screen == windows_screen,
                       f"\n  linux:   {linux_screen}\n  windows: {windows_screen}")
    difference = describe_difference(trees["linux"], trees["windows"])
    ok &= report.check(f"{case}: same files", not difference, difference)
    return ok


# ---------------------------------------------------------------- cases

def make_samples(kit):
    samples = kit.work / "samples"
    shutil.rmtree(samples, ignore_errors=True)
    samples.mkdir(parents=True)
    kit.tool("genusers", 300, 262, "realistic", samples / "REAL.BBS")
    kit.tool("genusers", 300, 99, "any", samples / "ANY.BBS")
    kit.tool("genusers", "--maximus3", 300, 31, "realistic",
             samples / "MAX3.BBS")
    kit.tool("makelog", 3, 7, samples / "tbbs")
    transfer = {}
    for shape in ("REAL", "ANY"):
        d = samples / f"export_{shape}"
        d.mkdir()
        shutil.copy(samples / f"{shape}.BBS", d / "USER.BBS")
        code, _, err = kit.run("userexp", "linux", d, ["users.txt"])
        if code != 0:
            raise RuntimeError(f"linux userexp failed: {err!r}")
        transfer[shape] = (d / "users.txt").read_bytes()
    return samples, transfer


def normal_runs(kit, report, samples, transfer):
    for shape in ("REAL", "ANY"):
        sides = Sides(kit, f"export_{shape.lower()}")
        sides.put("USER.BBS", (samples / f"{shape}.BBS").read_bytes())
        compare_runs(report, f"userexp users.txt ({shape.lower()} users)",
                     sides.trees(), sides.run("userexp", ["users.txt"]), 0)
        sides.remove()

        sides = Sides(kit, f"export_stdout_{shape.lower()}")
        sides.put("USER.BBS", (samples / f"{shape}.BBS").read_bytes())
        results = sides.run("userexp")
        compare_runs(report, f"userexp to standard output ({shape.lower()})",
                     sides.trees(), results, 0)
        report.check(f"userexp to standard output ({shape.lower()}): "
                     "the transfer file's bytes",
                     results["windows"][1] == transfer[shape],
                     "standard output is not the transfer file")
        sides.remove()

        sides = Sides(kit, f"import_{shape.lower()}")
        sides.copy_tree(samples / "tbbs")
        sides.put("input.txt", transfer[shape])
        compare_runs(report, f"userimp ({shape.lower()} users)", sides.trees(),
                     sides.run("userimp"), 0)
        sides.remove()


def sysop_tools(kit, report, samples, transfer):
    """The Maximus 3.x reading, the dry run and the listing tool."""
    sides = Sides(kit, "export_maximus3")
    sides.put("USER.BBS", (samples / "MAX3.BBS").read_bytes())
    results = sides.run("userexp", ["users.txt"])
    # Users whose password is a digest get a new random one, so the files
    # are compared with the password column masked; every other byte, the
    # exit code and the screen must agree.
    linux, windows = results["linux"], results["windows"]
    report.check("userexp on a Maximus 3.x file: exit code 0",
                 linux[0] == 0 and windows[0] == 0,
                 f"linux {linux[0]}, windows {windows[0]}")
    report.check("userexp on a Maximus 3.x file: same screen",
                 screen_lines(linux[2]) == screen_lines(windows[2]),
                 f"\n  linux:   {screen_lines(linux[2])}"
                 f"\n  windows: {screen_lines(windows[2])}")
    trees = sides.trees()
    for side in trees:
        if "users.txt" in trees[side]:
            trees[side]["users.txt"] = mask_passwords(trees[side]["users.txt"])
    difference = describe_difference(trees["linux"], trees["windows"])
    report.check("userexp on a Maximus 3.x file: same files, passwords "
                 "masked", "users.txt" in trees["windows"] and not difference,
                 difference or "no users.txt")
    sides.remove()

    sides = Sides(kit, "check")
    sides.copy_tree(samples / "tbbs")
    sides.put("input.txt", transfer["REAL"])
    compare_runs(report, "userimp --check", sides.trees(),
                 sides.run("userimp", ["--check"]), text_output=True)
    sides.remove()

    sides = Sides(kit, "userview")
    sides.put("USER.BBS", (samples / "REAL.BBS").read_bytes())
    sides.put("MAX3.BBS", (samples / "MAX3.BBS").read_bytes())
    sides.put("users.txt", transfer["REAL"])
    sides.put("USERLOG.BBS", (samples / "tbbs" / "USERLOG.BBS").read_bytes())
    for args in (["USER.BBS"], ["MAX3.BBS"], ["users.txt"], ["USERLOG.BBS"],
                 ["--csv", "users.txt"], ["--version"]):
        compare_runs(report, "userview " + " ".join(args), sides.trees(),
                     sides.run("userview", args), 0, text_output=True)
    sides.remove()


def command_words(kit, report, samples, transfer):
    """The words as a Windows command prompt gives them: a name with a blank
    is one name, a slash word is an option (the long options, /? and /h; any
    other refused before anything is touched), -q as on Linux."""
    user_bbs = (samples / "REAL.BBS").read_bytes()
    tbbs = samples / "tbbs"

    sides = Sides(kit, "name_with_blank")
    sides.put("USER.BBS", user_bbs)
    compare_runs(report, "userexp \"My Users.txt\"", sides.trees(),
                 sides.run("userexp", ["My Users.txt"]), 0)
    sides.remove()

    sides = Sides(kit, "import_name_with_blank")
    sides.copy_tree(tbbs)
    sides.put("My Users.txt", transfer["REAL"])
    compare_runs(report, "userimp \"My Users.txt\" -q", sides.trees(),
                 sides.run("userimp", ["My Users.txt", "-q"]), 0)
    sides.remove()

    sides = Sides(kit, "slash_check")
    sides.copy_tree(tbbs)
    sides.put("users.txt", transfer["REAL"])
    compare_runs(report, "userimp /check beside userimp --check",
                 sides.trees(),
                 sides.run("userimp", ["--check", "users.txt"],
                           windows_args=["/Check", "users.txt"]),
                 text_output=True)
    sides.remove()

    sides = Sides(kit, "slash_quiet")
    sides.put("USER.BBS", user_bbs)
    compare_runs(report, "userexp /quiet beside userexp --quiet",
                 sides.trees(),
                 sides.run("userexp", ["--quiet", "users.txt"],
                           windows_args=["/quiet", "users.txt"]), 0)
    sides.remove()

    for program, word in (("userexp", "/V"), ("userimp", "/force"),
                          ("userview", "/x")):
        case = f"{program}.exe {word}"
        sides = Sides(kit, f"slash_unknown_{program}")
        sides.put("USER.BBS", user_bbs)
        sides.copy_tree(tbbs)
        sides.put("input.txt", transfer["REAL"])
        before = sides.trees()["windows"]
        code, out, screen = sides.run(program, [word])["windows"]
        expected = [f'{program}: unknown option "{word}"; see "{program} /?"']
        report.check(f"{case}: exit code 1", code == 1, f"exit code {code}")
        report.check(f"{case}: one line", screen_lines(screen) == expected
                     and out == b"", f"{screen_lines(screen)}, {out[:80]!r}")
        report.check(f"{case}: nothing touched",
                     sides.trees()["windows"] == before,
                     describe_difference(before, sides.trees()["windows"]))
        sides.remove()

    for program in ("userexp", "userimp", "userview"):
        sides = Sides(kit, f"slash_help_{program}")
        code, out, _ = sides.run(program, ["/h"])["windows"]
        report.check(f"{program}.exe /h: help in CR LF, pointing to the "
                     "README", code == 0 and b"README.txt" in out
                     and b"man " not in out
                     and out.count(b"\n") == out.count(b"\r\n"),
                     f"exit code {code}, {out[-120:]!r}")
        sides.remove()


def lower_case_names(kit, report, samples, transfer):
    sides = Sides(kit, "lower_case_export")
    sides.put("user.bbs", (samples / "REAL.BBS").read_bytes())
    compare_runs(report, "userexp with user.bbs in lower case", sides.trees(),
                 sides.run("userexp", ["users.txt"]), 0)
    sides.remove()

    sides = Sides(kit, "lower_case_import")
    for p in (samples / "tbbs").iterdir():
        sides.put(p.name.lower(), p.read_bytes())
    sides.put("users.txt", transfer["REAL"])
    compare_runs(report, "userimp USERS.TXT with every name in lower case",
                 sides.trees(), sides.run("userimp", ["USERS.TXT"]), 0)
    sides.remove()


def error_runs(kit, report, samples, transfer):
    user_bbs = (samples / "REAL.BBS").read_bytes()
    tbbs = samples / "tbbs"
    good = transfer["REAL"]
    cases = [
        # (case, program, args, setup, expected exit code)
        ("userexp: USER.BBS missing", "userexp", ["out.txt"],
         lambda s: None, 4),
        ("userexp: too many parameters", "userexp", ["a.txt", "b.txt"],
         lambda s: s.put("USER.BBS", user_bbs), 1),
        ("userexp: output named user.bbs", "userexp", ["user.bbs"],
         lambda s: s.put("USER.BBS", user_bbs), 1),
        ("userexp: output in a missing directory", "userexp",
         ["NODIR/OUT.TXT"], lambda s: s.put("USER.BBS", user_bbs), 4),
        ("userimp: transfer file missing", "userimp", [],
         lambda s: s.copy_tree(tbbs), 2),
        ("userimp: USERLOG.BBS missing", "userimp", [],
         lambda s: s.put("input.txt", good), 2),
        ("userimp: unsupported version", "userimp", [],
         lambda s: (s.copy_tree(tbbs),
                    s.put("input.txt", b"2.0\r\n" + good[5:])), 3),
        ("userimp: too many parameters", "userimp", ["a.txt", "b.txt"],
         lambda s: (s.copy_tree(tbbs), s.put("input.txt", good)), 1),
        ("userimp: read-only backup", "userimp", [],
         lambda s: (s.copy_tree(tbbs), s.put("input.txt", good),
                    s.put("ULOGBBS.BAK", b"old backup", 0o444)), 5),
        ("userimp: read-only USERLOG.BBS", "userimp", [],
         lambda s: (s.copy_tree(tbbs), s.put("input.txt", good),
                    [os.chmod(d / "USERLOG.BBS", 0o444)
                     for d in s.dirs.values()]), 4),
    ]
    for number, (case, program, args, setup, code) in enumerate(cases):
        sides = Sides(kit, f"error_{number}")
        setup(sides)
        compare_runs(report, case, sides.trees(), sides.run(program, args), code)
        sides.remove()


def full_disk(kit, report, samples, transfer):
    """Each side on a small tmpfs of its own that the run fills."""
    mount_point = kit.work / "small_disk"
    mount_point.mkdir(parents=True, exist_ok=True)
    user_bbs = (samples / "REAL.BBS").read_bytes()[:240 * 200]

    def export_setup(d):
        (d / "USER.BBS").write_bytes(user_bbs)

    def import_setup(d):
        for p in (samples / "tbbs").iterdir():
            shutil.copy(p, d / p.name)
        (d / "input.txt").write_bytes(transfer["REAL"][:20000])

    for case, program, args, setup in (
            ("userexp on a full disk", "userexp", ["users.txt"], export_setup),
            ("userimp on a full disk", "userimp", [], import_setup)):
        results = {}
        trees = {}
        for side in ("linux", "windows"):
            if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k",
                               "tmpfs", str(mount_point)],
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                break
            try:
                setup(mount_point)
                results[side] = kit.run(program, side, mount_point, args)
                trees[side] = tree(mount_point)
            finally:
                subprocess.run(["umount", str(mount_point)])
        if len(results) < 2:
            report.skip(case, "a small tmpfs cannot be mounted here (needs "
                        "root and a system that allows it)")
            continue
        compare_runs(report, case, trees, results)
        report.check(f"{case}: ends with an error",
                     results["windows"][0] != 0,
                     f"exit code {results['windows'][0]}")


def terminal_keys(kit, report, samples, transfer):
    """Keys typed on a terminal: Esc and Ctrl-C abort with whole lines and
    records; cursor, function and Alt keys are swallowed. A run that ended
    before the key reached it is tried once more. A million users: an
    export of 300,000, about a tenth of a second under Wine, ended twice in
    a row before the Esc typed on Wine's console reached it."""
    big = kit.work / "big"
    shutil.rmtree(big, ignore_errors=True)
    big.mkdir(parents=True)
    kit.tool("genusers", 1000000, 5, "realistic", big / "USER.BBS")
    if kit.run("userexp", "linux", big, ["users.txt"])[0] != 0:
        raise RuntimeError("linux userexp failed on the large sample")
    full = (big / "users.txt").read_bytes()
    full_lines = full.count(b"\r\n")

    def exporter_case(case, keys, side, expect_abort):
        d = kit.work / "term" / side
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        os.link(big / "USER.BBS", d / "USER.BBS")
        for attempt in range(2):
            code, screen, sent = kit.run_on_terminal(
                "userexp", side, d, ["out.txt"], b"record #", keys)
            if not expect_abort or code != 0:
                break
            print(f"note: {case} ({side}) ended before the key was read; "
                  "once more")
        out = (d / "out.txt").read_bytes()
        lines = screen_lines(screen)
        if expect_abort:
            report.check(f"{case} ({side}): exit code 2", code == 2,
                         f"exit code {code}, keys sent: {sent}")
            report.check(f"{case} ({side}): abort message",
                         "User requested program abort......" in lines,
                         f"screen {lines[-4:]}")
            report.check(f"{case} ({side}): whole lines only",
                         out.endswith(b"\r\n") and out == full[:len(out)]
                         and out.count(b"\r\n") < full_lines,
                         f"{len(out)} bytes")
        else:
            report.check(f"{case} ({side}): run completes",
                         sent and code == 0 and out == full,
                         f"exit code {code}, keys sent: {sent}, "
                         f"{len(out)} of {len(full)} bytes")
        shutil.rmtree(d, ignore_errors=True)

    def importer_case(case, keys, side):
        d = kit.work / "term" / side
        shutil.rmtree(d, ignore_errors=True)
        d.mkdir(parents=True)
        for p in (samples / "tbbs").iterdir():
            shutil.copy(p, d / p.name)
        os.link(big / "users.txt", d / "input.txt")
        for attempt in range(2):
            code, screen, sent = kit.run_on_terminal(
                "userimp", side, d, [], b"record #", keys)
            if code != 0:
                break
            # The finished log keeps its header record, so it can be
            # imported into again.
            print(f"note: {case} ({side}) ended before the key was read; "
                  "once more")
        lines = screen_lines(screen)
        size = (d / "USERLOG.BBS").stat().st_size
        report.check(f"{case} ({side}): exit code 9", code == 9,
                     f"exit code {code}, keys sent: {sent}")
        report.check(f"{case} ({side}): abort message",
                     "Abort requested by user......" in lines,
                     f"screen {lines[-4:]}")
        report.check(f"{case} ({side}): whole records only",
                     size % 512 == 0 and 512 < size < 512 * (full_lines + 1),
                     f"USERLOG.BBS of {size} bytes")
        shutil.rmtree(d, ignore_errors=True)

    # The Linux programs' terminal handling has tests of its own; here only
    # the Windows programs, on Wine's console.
    for side in ("windows",):
        exporter_case("userexp: Esc on the terminal", b"\x1b", side, True)
        exporter_case("userexp: cursor, function and Alt keys",
                      b"\x1b[A\x1bOP\x1bx", side, False)
        importer_case("userimp: Esc on the terminal", b"\x1b", side)
        importer_case("userimp: Ctrl-C on the terminal", b"\x03", side)
    shutil.rmtree(big, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", type=Path, required=True,
                        help="build tree of the Linux release programs")
    parser.add_argument("--windows", type=Path, required=True,
                        help="build tree of the Windows programs")
    parser.add_argument("--work", type=Path,
                        help="scratch directory (default: WINDOWS/e2e)")
    args = parser.parse_args()
    linux = args.linux.resolve()
    windows = args.windows.resolve()
    work = (args.work or windows / "e2e").resolve()
    kit = Kit(linux, windows, work)
    if kit.wine is None:
        print("FAIL: wine is not installed, so the Windows programs cannot "
              "be checked (install wine64 and wine)")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    report = Report()
    kit.start_wine()
    try:
        samples, transfer = make_samples(kit)
        # Missing standard handles are left to platform_win32_tests: Wine
        # started with a closed descriptor gives the program its own files
        # in its place.
        for step in (normal_runs, sysop_tools, command_words,
                     lower_case_names, error_runs, full_disk, terminal_keys):
            step(kit, report, samples, transfer)
    finally:
        kit.stop_wine()
    print(f"\n{report.passed} checks passed, {len(report.failed)} failed, "
          f"{len(report.skipped)} cases skipped")
    for case in report.failed:
        print(f"  failed: {case}")
    if not report.failed:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
