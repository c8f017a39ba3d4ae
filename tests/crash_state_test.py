#!/usr/bin/env python3
"""What a power cut can leave of the TBBS directory, at every moment of a run.

The real userimp runs under strace, which records every call that changes a
file: opens that create or empty, writes, truncations, syncs, deletions and
renames. The calls are then played again on a model of the disk in which a
file keeps only the data it had at its last fsync, and the directory only the
changes made up to its last fsync plus any first part of the changes made
after it (a journal writes them in order). After every call, each state a
crash could leave is built and checked:

  - an import: the old log is whole under USERLOG.BBS or ULOGBBS.BAK, or the
    new log is whole under USERLOG.BBS; once <<Finished is on the screen,
    only the new log and pointer file are possible; and from every state
    with neither the old nor the new log and pointer file in place, one
    --restore puts the old ones back;
  - a --restore: both logs and both pointer files are whole, under whatever
    names; once its report is out, only the restored names are possible;
    and from every state a stopped --restore leaves, the next --restore
    ends at the restored names.

The files the run finds start out not yet on the disk (another program has
just written them), so a run that leans on them before syncing them fails.

Usage: crash_state_test.py USERIMP. Exit 0 passed, 1 failed, 77 skipped.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
RECORD = 512
TRACED = ("openat,open,creat,write,pwrite64,ftruncate,lseek,fsync,fdatasync,"
          "unlink,unlinkat,rename,renameat,renameat2,close")
RENAME_EXCHANGE = "RENAME_EXCHANGE"

failures = []
# Files another program (TBBS, a copy) wrote just before a run, not yet on
# the disk: the run must sync each before it becomes the only copy.
PENDING = ("USERLOG.BBS", "USERLOG.PTR", "ULOGBBS.BAK", "ULOGPTR.BAK")


def fail(text):
    failures.append(text)
    print("FAILED: " + text)


# ---------------------------------------------------------------- samples

def transfer_file(users):
    lines = ["1.0"]
    for i in range(users):
        columns = [""] * 29
        columns[0] = "USER %d" % i
        columns[1] = "Springfield"
        columns[2] = "pw%d" % i
        for c, v in ((4, "50"), (5, "1"), (6, "2"), (7, "3"), (8, "ANSI"),
                     (9, "IBM"), (10, "4"), (11, "300"), (12, "5"), (13, "6"),
                     (14, "2048"), (15, "1024"), (16, "0"), (17, "7"),
                     (19, "8"), (20, "9"), (21, "2"), (22, "2"),
                     (28, "555-0100")):
            columns[c - 1] = v
        lines.append(",".join(columns))
    return ("\r\n".join(lines) + "\r\n").encode()


def old_user_log(users, fill):
    return bytes([fill]) * (RECORD * (users + 1))


# ---------------------------------------------------------------- tracing

def strace_works():
    try:
        done = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"],
                              stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, timeout=30)
    except (OSError, subprocess.TimeoutExpired) as error:
        return str(error)
    if done.returncode != 0:
        return done.stderr.decode(errors="replace").strip()
    return None


def run_traced(userimp, directory, args):
    trace = os.path.join(os.path.dirname(directory), "trace.txt")
    # setsid: no controlling terminal, so the screen is standard error.
    command = ["setsid", "strace", "-f", "-qq", "-y", "-xx", "-s", "100000000",
               "-e", "trace=" + TRACED, "-o", trace, userimp] + args
    done = subprocess.run(command, cwd=directory, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=120)
    with open(trace, encoding="ascii") as f:
        lines = f.read().splitlines()
    return done, lines


def run_plain(userimp, directory, args):
    return subprocess.run(["setsid", userimp] + args, cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)


HEX = re.compile(r"\\x([0-9a-f]{2})")
CALL = re.compile(r"^(?:\[pid +)?(\d+)\]? +(.*)$")


def unhex(text):
    return bytes(int(h, 16) for h in HEX.findall(text))


def split_args(text):
    args, depth, current = [], 0, ""
    for ch in text:
        if ch in "[{":
            depth += 1
        elif ch in "]}":
            depth -= 1
        if ch == "," and depth == 0:
            args.append(current.strip())
            current = ""
        else:
            current += ch
    if current.strip():
        args.append(current.strip())
    return args


def parse_calls(lines):
    """(name, args, result) for every finished call, in the order they ended."""
    pending = {}
    calls = []
    for raw in lines:
        m = CALL.match(raw)
        if not m:
            continue
        pid, text = m.groups()
        if text.endswith("<unfinished ...>"):
            pending[pid] = text[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", text)
        if resumed:
            text = pending.pop(pid, resumed.group(1) + "(") + resumed.group(2)
        call = re.match(r"^(\w+)\((.*)\)\s+=\s+(-?\d+)", text)
        if not call:
            continue
        name, args, result = call.groups()
        calls.append((name, split_args(args), int(result)))
    return calls


def fd_of(arg):
    m = re.match(r"^(-?\d+)", arg)
    return int(m.group(1)) if m else None


# ---------------------------------------------------------------- the model

class Inode:
    def __init__(self, data=b"", durable=None, identity=None, pending=False):
        self.data = bytearray(data)
        self.durable = bytes(data) if durable is None else durable
        # The file's device and inode number in the traced directory: a
        # crash keeps a file's identity, which --restore's journal names.
        self.identity = identity
        # Written by another program just before the run and not yet on the
        # disk: lost by a crash until the run syncs it.
        self.pending = pending


class Disk:
    """The directory and its files, as the program sees them and as a crash
    would leave them."""

    def __init__(self, directory, identities, pending=()):
        self.base = {}
        for name in os.listdir(directory):
            path = os.path.join(directory, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    data = f.read()
                self.base[name] = Inode(
                    data, durable=b"" if name in pending else None,
                    identity=identities.get(name), pending=name in pending)
        self.live = dict(self.base)
        self.ops = []          # directory changes, in order
        self.synced_ops = 0    # how many of them the directory holds for sure
        self.fds = {}          # fd -> [Inode or "dir", offset]

    def apply(self, entries, op):
        kind = op[0]
        if kind == "create":
            entries[op[1]] = op[2]
        elif kind == "unlink":
            entries.pop(op[1], None)
        elif kind == "rename":
            if op[1] in entries:
                entries[op[2]] = entries.pop(op[1])
        elif kind == "exchange":
            a, b = entries.get(op[1]), entries.get(op[2])
            entries[op[1]], entries[op[2]] = b, a

    def change(self, op):
        self.ops.append(op)
        self.apply(self.live, op)

    def crash_states(self):
        """Every directory a crash now could leave: name -> (bytes, Inode).
        A crash that keeps none of the run's changes finds the directory as
        the run found it: what another program had not yet synced is lost
        by no fault of the run's, so such files count as whole there."""
        states = []
        for kept in range(self.synced_ops, len(self.ops) + 1):
            entries = dict(self.base)
            for op in self.ops[:kept]:
                self.apply(entries, op)
            states.append({
                n: (bytes(i.data) if kept == 0 and i.pending and
                    i.durable == b"" else i.durable, i)
                for n, i in entries.items() if i is not None})
        return states

    def play(self, name, args, result):
        if result < 0:
            return
        if name in ("openat", "open", "creat"):
            if name == "openat":
                args = args[1:]
            path = unhex(args[0]).decode()
            flags = args[1] if len(args) > 1 else "O_CREAT|O_TRUNC"
            if name == "creat":
                flags = "O_CREAT|O_TRUNC"
            if "/" in path:
                return  # the program only opens names in its directory
            if path == ".":
                self.fds[result] = ["dir", 0]
                return
            inode = self.live.get(path)
            if inode is None:
                if "O_CREAT" not in flags:
                    return
                inode = Inode(b"", b"")
                self.change(("create", path, inode))
            if "O_TRUNC" in flags:
                # A truncation may reach the disk before any data written
                # after it: a crash can leave the file empty.
                del inode.data[:]
                inode.durable = b""
            self.fds[result] = [inode, 0]
        elif name in ("write", "pwrite64"):
            entry = self.fds.get(fd_of(args[0]))
            if entry is None or entry[0] == "dir":
                return
            data = unhex(args[1])[:result]
            offset = int(args[3]) if name == "pwrite64" else entry[1]
            inode = entry[0]
            if len(inode.data) < offset:
                inode.data.extend(b"\0" * (offset - len(inode.data)))
            inode.data[offset:offset + len(data)] = data
            if name == "write":
                entry[1] = offset + len(data)
        elif name == "lseek":
            entry = self.fds.get(fd_of(args[0]))
            if entry is not None:
                entry[1] = result
        elif name == "ftruncate":
            entry = self.fds.get(fd_of(args[0]))
            if entry is not None and entry[0] != "dir":
                length = int(args[1])
                # As above: the shorter file may be on the disk at once.
                entry[0].durable = entry[0].durable[:length]
                del entry[0].data[length:]
                entry[0].data.extend(b"\0" * (length - len(entry[0].data)))
        elif name in ("fsync", "fdatasync"):
            entry = self.fds.get(fd_of(args[0]))
            if entry is None:
                return
            if entry[0] == "dir":
                self.synced_ops = len(self.ops)
            else:
                entry[0].durable = bytes(entry[0].data)
        elif name in ("unlink", "unlinkat"):
            path = unhex(args[1] if name == "unlinkat" else args[0]).decode()
            self.change(("unlink", path))
        elif name in ("rename", "renameat", "renameat2"):
            if name == "rename":
                old, new, flags = args[0], args[1], ""
            else:
                old, new = args[1], args[3]
                flags = args[4] if len(args) > 4 else ""
            kind = "exchange" if RENAME_EXCHANGE in flags else "rename"
            self.change((kind, unhex(old).decode(), unhex(new).decode()))
        elif name == "close":
            self.fds.pop(fd_of(args[0]), None)

    def everything_durable(self):
        if self.synced_ops != len(self.ops):
            return False
        return all(i.durable == bytes(i.data) for i in self.live.values())


def identities_of(directory):
    out = {}
    for name in os.listdir(directory):
        info = os.lstat(os.path.join(directory, name))
        out[name] = "%d:%d" % (info.st_dev, info.st_ino)
    return out


def replay(directory_before, identities, calls, screen_fd, closing_text,
           check_state, check_final, pending=()):
    """Plays the calls from a copy of the directory as it was before them
    (the identities are the traced files', the pending ones not yet on the
    disk); check_state for every crash state, check_final too once the
    closing text was written to screen_fd. Returns the disk."""
    disk = Disk(directory_before, identities, pending)
    finished = False
    for index, (name, args, result) in enumerate(calls):
        disk.play(name, args, result)
        if (name == "write" and fd_of(args[0]) == screen_fd and result > 0 and
                closing_text in unhex(args[1])):
            finished = True
        for full in disk.crash_states():
            state = {n: data for n, (data, _) in full.items()}
            where = "after call %d (%s)" % (index, name)
            check_state(state, where, full)
            if finished:
                check_final(state, where)
    if not finished:
        fail("the closing text %r never reached the screen" % closing_text)
    return disk


# ---------------------------------------------------------------- scenarios

def snapshot(directory):
    out = {}
    for name in os.listdir(directory):
        with open(os.path.join(directory, name), "rb") as f:
            out[name] = f.read()
    return out


def import_once(userimp, work, label):
    """One traced import in work/tbbs; returns the files before and after."""
    tbbs = os.path.join(work, "tbbs")
    before_dir = os.path.join(work, "before")
    shutil.rmtree(before_dir, ignore_errors=True)
    shutil.copytree(tbbs, before_dir)
    before = snapshot(tbbs)
    identities = identities_of(tbbs)
    done, lines = run_traced(userimp, tbbs, ["USERS.TXT"])
    if done.returncode != 0:
        fail("%s: userimp ended with %d: %s" % (label, done.returncode,
                                                done.stderr[-300:]))
        return before, snapshot(tbbs)
    after = snapshot(tbbs)
    old_log, new_log = before["USERLOG.BBS"], after["USERLOG.BBS"]
    old_pointer = before.get("USERLOG.PTR")
    new_pointer = after["USERLOG.PTR"]
    seen = set()
    to_restore = []

    def check_state(state, where, full):
        ok = (state.get("USERLOG.BBS") == old_log or
              state.get("ULOGBBS.BAK") == old_log or
              state.get("USERLOG.BBS") == new_log)
        if not ok and label not in seen:
            seen.add(label)
            fail("%s: %s no whole log is left: %s" % (
                label, where, {n: len(b) for n, b in state.items()}))
        old_in_place = (state.get("USERLOG.BBS") == old_log and
                        state.get("USERLOG.PTR") == old_pointer)
        new_in_place = (state.get("USERLOG.BBS") == new_log and
                        state.get("USERLOG.PTR") == new_pointer)
        if ok and not old_in_place and not new_in_place and (
                state not in [s for s, _ in to_restore]):
            to_restore.append((state, full))

    def check_final(state, where):
        if (state.get("USERLOG.BBS") != new_log or
                state.get("USERLOG.PTR") != new_pointer) and label not in seen:
            seen.add(label)
            fail("%s: %s the closing line was shown, but the new log or "
                 "pointer file is not on the disk" % (label, where))

    disk = replay(before_dir, identities, parse_calls(lines), 2, b"<<Finished",
                  check_state, check_final, PENDING)
    if not disk.everything_durable():
        fail("%s: the run ended with data or names not on the disk" % label)
    print("%s: %d calls replayed" % (label, len(parse_calls(lines))))
    restore_cut_imports(userimp, work, label, to_restore, old_log,
                        old_pointer)
    return before, after


def restore_cut_imports(userimp, work, label, states, old_log, old_pointer):
    """Every state a cut import leaves with neither log whole in place is
    put back by one --restore: the old log and its own pointer file."""
    for state, full in states:
        scratch = os.path.join(work, "cut")
        shutil.rmtree(scratch, ignore_errors=True)
        os.mkdir(scratch)
        materialize(scratch, full)
        done = run_plain(userimp, scratch, ["--restore"])
        left = snapshot(scratch)
        if (done.returncode != 0 or left.get("USERLOG.BBS") != old_log or
                left.get("USERLOG.PTR") != old_pointer):
            fail("%s cut with %s on the disk: --restore did not put the old "
                 "log and pointer file back (exit %d, left %s): %s" % (
                     label, {n: len(b) for n, b in state.items()},
                     done.returncode, {n: len(b) for n, b in left.items()},
                     (done.stdout + done.stderr)[-300:]))
            return
    print("%s cut part way: %d states put back by --restore" % (label,
                                                                len(states)))


def materialize(directory, full):
    """Writes a crash state; the files get new identities, so the journal's
    names for them are changed to match, as if the crash had kept them."""
    renamed = {}
    for name, (data, inode) in full.items():
        path = os.path.join(directory, name)
        with open(path, "wb") as f:
            f.write(data)
        if inode.identity is not None:
            info = os.stat(path)
            renamed[inode.identity] = "%d:%d" % (info.st_dev, info.st_ino)
    journal = os.path.join(directory, "ULOGSWAP.TMP")
    if os.path.exists(journal):
        with open(journal, "rb") as f:
            text = f.read().decode()
        text = re.sub(r"(?m)(?<==)(\d+:\d+)$",
                      lambda m: renamed.get(m.group(1), "0:0"), text)
        with open(journal, "wb") as f:
            f.write(text.encode())


def restore_scenario(userimp, work):
    tbbs = os.path.join(work, "tbbs")
    with open(os.path.join(tbbs, "USERLOG.INX"), "wb") as f:
        f.write(b"index built by TBBS")
    before_dir = os.path.join(work, "before")
    shutil.rmtree(before_dir, ignore_errors=True)
    shutil.copytree(tbbs, before_dir)
    before = snapshot(tbbs)
    identities = identities_of(tbbs)
    done, lines = run_traced(userimp, tbbs, ["--restore"])
    if done.returncode != 0:
        fail("--restore ended with %d: %s" % (done.returncode, done.stderr))
        return
    after = snapshot(tbbs)
    expected = {n: b for n, b in before.items()
                if n not in ("USERLOG.INX", "USERLOG.PTR", "ULOGPTR.BAK")}
    expected["USERLOG.BBS"] = before["ULOGBBS.BAK"]
    expected["ULOGBBS.BAK"] = before["USERLOG.BBS"]
    for a, b in (("USERLOG.PTR", "ULOGPTR.BAK"), ("ULOGPTR.BAK", "USERLOG.PTR")):
        if b in before:
            expected[a] = before[b]
    if after != expected:
        fail("--restore left %s, not %s" % (sorted(after), sorted(expected)))
    logs = [before["USERLOG.BBS"], before["ULOGBBS.BAK"]]
    pointers = [before["USERLOG.PTR"], before["ULOGPTR.BAK"]]
    if pointers[0] == pointers[1]:
        fail("the pointer files to trade are the same: a restore that left "
             "them alone would pass")
    seen = set()
    stopped_states = []

    def check_state(state, where, full):
        kept = [b for n, b in state.items() if n != "ULOGSWAP.TMP"]
        if any(f not in kept for f in logs + pointers) and "both" not in seen:
            seen.add("both")
            fail("--restore: %s a log or pointer file was lost: %s" % (
                where, {n: len(b) for n, b in state.items()}))
        if state != expected and state not in [s for s, _ in stopped_states]:
            stopped_states.append((state, full))

    def check_final(state, where):
        if state != expected and "final" not in seen:
            seen.add("final")
            fail("--restore: %s the report was out, but the disk holds %s" %
                 (where, sorted(state)))

    calls = parse_calls(lines)
    replay(before_dir, identities, calls, 1, b"--restore:", check_state,
           check_final, PENDING)
    print("--restore: %d calls replayed" % len(calls))

    # Every state a stop could leave is finished by the next --restore.
    resumed = 0
    for state, full in stopped_states:
        scratch = os.path.join(work, "stopped")
        shutil.rmtree(scratch, ignore_errors=True)
        os.mkdir(scratch)
        materialize(scratch, full)
        done = run_plain(userimp, scratch, ["--restore"])
        if done.returncode != 0 or snapshot(scratch) != expected:
            fail("a --restore stopped with %s on the disk was not finished "
                 "by the next one (exit %d, left %s): %s" % (
                     sorted(state), done.returncode,
                     sorted(snapshot(scratch)), done.stderr[-300:]))
            break
        resumed += 1
    print("--restore stopped part way: %d states finished" % resumed)

    # A second --restore brings the imported log back, byte for byte.
    done = run_plain(userimp, tbbs, ["--restore"])
    back = dict(before)
    back.pop("USERLOG.INX")
    if done.returncode != 0 or snapshot(tbbs) != back:
        fail("a second --restore did not bring the import back (exit %d)" %
             done.returncode)


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    userimp = os.path.abspath(sys.argv[1])
    problem = strace_works()
    if problem is not None:
        print("[  SKIPPED ] strace cannot trace here: " + problem)
        return SKIP
    with tempfile.TemporaryDirectory(prefix="crash_state_") as work:
        tbbs = os.path.join(work, "tbbs")
        os.mkdir(tbbs)
        with open(os.path.join(tbbs, "USERLOG.BBS"), "wb") as f:
            f.write(old_user_log(3, 0x41))
        with open(os.path.join(tbbs, "USERLOG.PTR"), "wb") as f:
            f.write(b"old pointer file" * 8)
        with open(os.path.join(tbbs, "USERS.TXT"), "wb") as f:
            f.write(transfer_file(700))  # more than one write block
        import_once(userimp, work, "first import")
        with open(os.path.join(tbbs, "USERS.TXT"), "wb") as f:
            f.write(transfer_file(5))
        import_once(userimp, work, "second import")
        # TBBS rewrites its pointer file as users call: the two pointer
        # files a --restore trades are not the same.
        with open(os.path.join(tbbs, "USERLOG.PTR"), "wb") as f:
            f.write(bytes(range(128)))
        restore_scenario(userimp, work)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
