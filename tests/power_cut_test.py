#!/usr/bin/env python3
"""Power cuts on a real file system, after every file call of a real run.

An ext4, xfs or btrfs image on a loop device holds the TBBS directory. The
kernel is kept from writing anything back by itself (vm.dirty_writeback_
centisecs 0, a long vm.dirty_expire_centisecs, and each file system's own
timer held back: a long commit= interval for ext4's journal and btrfs's
transactions, a long fs.xfs.xfssyncd_centisecs for xfs's log), so only what
the program syncs reaches the image. The real userimp runs under strace,
which stops it with SIGSTOP after every file call; at each stop the image
is copied as a power cut would leave it, its log replayed as the file
system does it after a crash (ext4: e2fsck replays and repairs; xfs and
btrfs: the mount replays, then xfs_repair -n or btrfs check, after the
unmount, must find nothing wrong), mounted and judged:

  - an import: the old USERLOG.BBS and USERLOG.PTR are in place, or the
    new ones, or one userimp --restore puts the old ones back;
  - a --restore: the names are as before it or as after it, or one more
    --restore ends at the names after it.

Once a run has ended, its image as it stands must hold what it reported:
the new log and pointer file, or the restored names. The cases are one
import, a second import and a --restore. The kernel settings are put back
afterwards; a setting found at its held-back value was left so by a run
that could not put it back (or is running beside this one), and it gets
Debian's default instead.

Usage: power_cut_test.py USERIMP ext4|xfs|btrfs [--without-syncs]
With --without-syncs, fsync and fdatasync do nothing in userimp (a shim
preloaded into it) and the test must find the loss: it passes (0) when it
does, and fails (1) when a run without syncs would go unnoticed.
Exit 0 passed, 1 failed, 77 skipped (not root, no loop device, a tool or
the kernel's support for the file system missing).
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crash_state_test import old_user_log, transfer_file  # noqa: E402

SKIP = 77
# Well inside ctest's limit: the kernel settings must be put back by this
# script, never left behind by a kill.
RUN_LIMIT_SECONDS = 120
CALLS = ("openat,open,creat,write,pwrite64,ftruncate,fsync,fdatasync,unlink,"
         "unlinkat,rename,renameat,renameat2,close")
# Each kernel setting the test changes: its held-back value, and Debian's
# default, put back when the value found is the held-back one.
VM_HELD_BACK = {
    "/proc/sys/vm/dirty_writeback_centisecs": ("0", "500"),
    "/proc/sys/vm/dirty_expire_centisecs": ("360000", "3000"),
}
TOOLS = {"losetup": "mount", "mount": "mount", "umount": "mount",
         "strace": "strace", "setsid": "util-linux", "pgrep": "procps",
         "cc": "gcc"}
NAMES = ("USERLOG.BBS", "USERLOG.PTR", "ULOGBBS.BAK", "ULOGPTR.BAK")

failures = []


def fail(text):
    failures.append(text)
    print("FAILED: " + text, flush=True)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=120, **kwargs)


class FileSystem:
    """How one file system is made, held back, and brought back after a
    cut. repair runs on the copy before it is mounted (its exit code masked
    by repair_mask, for the codes that only say what was fixed); check runs
    on the copy after the judging and its unmount, when the mount has
    replayed the log, and must exit 0. needs: what the kernel must have, each
    path with what it is missing without it."""

    def __init__(self, name, image_bytes, make, tools, mount_options,
                 copy_options, settings=None, repair=None, repair_mask=0,
                 check=None, needs=None):
        self.name, self.image_bytes, self.make = name, image_bytes, make
        self.tools, self.needs = tools, needs or {}
        self.mount_options, self.copy_options = mount_options, copy_options
        self.settings = {**VM_HELD_BACK, **(settings or {})}
        self.repair, self.repair_mask, self.check = (
            repair, repair_mask, check)


MIB = 1024 * 1024
FILE_SYSTEMS = {
    # e2fsck exits 1 or 2 when it replayed the journal or fixed something.
    "ext4": FileSystem(
        "ext4", 24 * MIB, ["mkfs.ext4", "-q", "-F"],
        {"mkfs.ext4": "e2fsprogs", "e2fsck": "e2fsprogs"},
        "commit=3600", "rw", repair=["e2fsck", "-fy"], repair_mask=3),
    # mkfs.xfs makes nothing below 300 MiB; the image is sparse, and only
    # its data is hashed and copied. A copy has the image's UUID, which xfs
    # refuses to mount twice without nouuid.
    "xfs": FileSystem(
        "xfs", 300 * MIB, ["mkfs.xfs", "-q", "-f"],
        {"mkfs.xfs": "xfsprogs", "xfs_repair": "xfsprogs"},
        "defaults", "nouuid",
        settings={"/proc/sys/fs/xfs/xfssyncd_centisecs": ("720000", "3000")},
        check=["xfs_repair", "-n"]),
    "btrfs": FileSystem(
        "btrfs", 120 * MIB, ["mkfs.btrfs", "-q", "-f"],
        {"mkfs.btrfs": "btrfs-progs", "btrfs": "btrfs-progs"},
        "commit=3600", "rw", check=["btrfs", "check"],
        # Without it, the copy's device would be taken for the mounted one.
        needs={"/sys/fs/btrfs/features/temp_fsid":
               "cannot mount a copy of a mounted btrfs beside it"}),
}


def kernel_knows(name):
    with open("/proc/filesystems") as f:
        return name in f.read().split()


def why_not(fs):
    """The reason this machine cannot run the test on fs, or None."""
    if os.geteuid() != 0:
        return "needs root: loop devices, mount and the vm settings"
    for tool, package in {**TOOLS, **fs.tools}.items():
        if shutil.which(tool) is None:
            return "%s is not installed (Debian package %s)" % (tool, package)
    if not kernel_knows(fs.name) and shutil.which("modprobe"):
        run(["modprobe", "-q", fs.name])
    if not kernel_knows(fs.name):
        return "this kernel has no %s support" % fs.name
    for setting in fs.settings:
        if not os.path.exists(setting):
            return "this kernel has no " + setting
    for path, reason in fs.needs.items():
        if not os.path.exists(path):
            return "this kernel %s (no %s)" % (reason, path)
    if not os.path.exists("/dev/loop-control"):
        return "no loop devices here (/dev/loop-control missing)"
    done = run(["losetup", "-f"])
    if done.returncode != 0:
        return "no free loop device: " + done.stderr.decode().strip()
    return None


def value_to_put_back(found, held, default):
    # Another run beside this one, or one killed before it could clean up,
    # holds the value back; putting that back would leave it held for good.
    return default if found == held else found


class HeldBackWriteback:
    """The kernel writes back nothing by itself until the settings are put
    back, whatever ends the test."""

    def __init__(self, settings):
        self.settings = settings

    def __enter__(self):
        self.saved = {}
        try:
            for path, (held, default) in self.settings.items():
                with open(path) as f:
                    found = f.read().strip()
                self.saved[path] = value_to_put_back(found, held, default)
                with open(path, "w") as f:
                    f.write(held)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *_):
        for path, value in self.saved.items():
            with open(path, "w") as f:
                f.write(value)


class Mounted:
    """An image file on a loop device, mounted at a directory."""

    def __init__(self, image, at, kind, options):
        self.image, self.at, self.options = image, at, options
        self.kind = kind
        self.device = None

    def __enter__(self):
        done = run(["losetup", "-f", "--show", self.image])
        if done.returncode != 0:
            raise RuntimeError("losetup: " + done.stderr.decode())
        self.device = done.stdout.decode().strip()
        done = run(["mount", "-t", self.kind, "-o", self.options,
                    self.device, self.at])
        if done.returncode != 0:
            run(["losetup", "-d", self.device])
            raise RuntimeError("mount: " + done.stderr.decode())
        return self

    def __exit__(self, *_):
        # A process left in the directory must not keep the device.
        if run(["umount", self.at]).returncode != 0:
            run(["umount", "-l", self.at])
        run(["losetup", "-d", self.device])


def data_extents(f):
    """The (offset, length) of each stretch of f that is not a hole: a
    sparse image is read in its data only."""
    end = os.fstat(f.fileno()).st_size
    at = 0
    while at < end:
        try:
            start = os.lseek(f.fileno(), at, os.SEEK_DATA)
        except OSError:  # ENXIO: only a hole is left
            return
        at = os.lseek(f.fileno(), start, os.SEEK_HOLE)
        yield start, at - start


def blocks(f, start, length):
    f.seek(start)
    while length > 0:
        block = f.read(min(length, 1 << 20))
        if not block:
            return
        length -= len(block)
        yield block


def digest(path):
    h = hashlib.sha1()
    with open(path, "rb") as f:
        for start, length in data_extents(f):
            h.update(start.to_bytes(8, "little"))
            for block in blocks(f, start, length):
                h.update(block)
    return h.digest()


def sparse_copy(source, target):
    with open(source, "rb") as f, open(target, "wb") as out:
        out.truncate(os.fstat(f.fileno()).st_size)
        for start, length in data_extents(f):
            out.seek(start)
            for block in blocks(f, start, length):
                out.write(block)


def read_names(directory):
    out = {}
    for name in os.listdir(directory):
        path = os.path.join(directory, name)
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[name] = f.read()
    return out


def pair(files):
    return tuple(files.get(n) for n in NAMES)


def restore_plain(userimp, directory, environment):
    return subprocess.run(["setsid", userimp, "--restore"], cwd=directory,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60,
                          env=environment)


class Judge:
    """Brings back a copy of the image as a cut left it, as the file system
    does after a crash, mounts it and asks whether the directory is
    sound."""

    def __init__(self, work, fs):
        self.copy = os.path.join(work, "cut.img")
        self.at = os.path.join(work, "cut")
        os.mkdir(self.at)
        self.fs = fs

    def __call__(self, image, label, where, sound):
        sparse_copy(image, self.copy)
        if self.fs.repair:
            fsck = run(self.fs.repair + [self.copy])
            if fsck.returncode & ~self.fs.repair_mask:
                fail("%s, %s: %s could not repair the image (%d): %s" % (
                    label, where, self.fs.repair[0], fsck.returncode,
                    fsck.stdout[-300:]))
                return
        try:
            with Mounted(self.copy, self.at, self.fs.name,
                         self.fs.copy_options):
                tbbs = os.path.join(self.at, "tbbs")
                problem = sound(tbbs, read_names(tbbs))
        except RuntimeError as error:
            fail("%s, %s: the image does not mount after the cut: %s" % (
                label, where, error))
            return
        if problem:
            fail("%s, %s: %s" % (label, where, problem))
        if self.fs.check:
            check = run(self.fs.check + [self.copy])
            if check.returncode != 0:
                fail("%s, %s: %s finds the file system damaged (%d): %s" % (
                    label, where, " ".join(self.fs.check), check.returncode,
                    (check.stdout + check.stderr)[-300:]))


def stopped_run(userimp, tbbs, args, trace, environment, at_stop):
    """Runs userimp under strace, which stops it after every file call;
    at_stop(n) is called while it stands still. Returns the exit code."""
    shim = environment.get("USERKIT_SHIM")
    command = ["setsid", "strace", "-o", trace, "-e", "trace=" + CALLS,
               "-e", "inject=" + CALLS + ":signal=SIGSTOP"]
    if shim:
        command += ["-E", "LD_PRELOAD=" + shim]
    process = subprocess.Popen(command + [userimp] + args, cwd=tbbs,
                               stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        return follow_stops(process, trace, at_stop)
    finally:
        if process.poll() is None:
            for child in children_of(process.pid):
                os.kill(child, signal.SIGKILL)
            process.kill()
            process.wait()


def children_of(pid):
    listed = run(["pgrep", "-P", str(pid)]).stdout.split()
    return [int(child) for child in listed]


def trace_text(trace):
    try:
        with open(trace, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def follow_stops(process, trace, at_stop):
    seen = 0
    deadline = time.monotonic() + RUN_LIMIT_SECONDS
    while time.monotonic() < deadline:
        stops = trace_text(trace).count(b"--- stopped by SIGSTOP ---")
        if stops > seen:
            seen = stops
            at_stop(seen)
            for child in children_of(process.pid):
                os.kill(child, signal.SIGCONT)
            continue
        if process.poll() is not None:
            for line in trace_text(trace).splitlines():
                if line.startswith(b"+++ exited with "):
                    return int(line.split()[3]), seen
            return -1, seen
        time.sleep(0.002)
    states = [open("/proc/%d/status" % c).read().split("\n")[2]
              for c in children_of(process.pid)]
    fail("userimp did not end within %d seconds (%s); the trace ends: %s" % (
        RUN_LIMIT_SECONDS, states, trace_text(trace)[-300:]))
    return -1, seen


def scenario(work, image, tbbs, userimp, environment, judge, label, args,
             sound, sound_at_end):
    """One run, judged at every distinct image a cut could leave, then at
    its end."""
    run(["sync", "-f", tbbs])
    seen_images = set()

    def at_stop(n):
        key = digest(image)
        if key in seen_images:
            return
        seen_images.add(key)
        judge(image, label, "cut after file call %d" % n, sound)

    # A trace of an earlier run would be read as this one's stops.
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    code, stops = stopped_run(userimp, tbbs, args, trace, environment,
                              at_stop)
    if code != 0:
        fail("%s: userimp ended with %d" % (label, code))
    judge(image, label, "after the run ended", sound_at_end)
    print("%s: %d stops, %d distinct images judged" % (
        label, stops, len(seen_images) + 1), flush=True)


def import_case(work, image, tbbs, userimp, environment, judge, label,
                users):
    with open(os.path.join(tbbs, "USERS.TXT"), "wb") as f:
        f.write(transfer_file(users))
    old = read_names(tbbs)
    old_pair = (old.get("USERLOG.BBS"), old.get("USERLOG.PTR"))
    new_pair = []

    def sound(directory, files):
        now = (files.get("USERLOG.BBS"), files.get("USERLOG.PTR"))
        if now == old_pair or (new_pair and now == new_pair[0]):
            return None
        done = restore_plain(userimp, directory, environment)
        back = read_names(directory)
        if (back.get("USERLOG.BBS"), back.get("USERLOG.PTR")) != old_pair:
            return ("neither log is whole in place (%s), and --restore "
                    "(exit %d) did not put the old one back: %s" % (
                        {n: len(b) for n, b in files.items()},
                        done.returncode, (done.stdout + done.stderr)[-200:]))
        return None

    def sound_at_end(_, files):
        if (files.get("USERLOG.BBS"), files.get("USERLOG.PTR")) != new_pair[0]:
            return ("the run ended, but the new log and pointer file are not "
                    "on the disk: %s" % {n: len(b) for n, b in files.items()})
        return None

    # The new log as a whole run writes it, for the judging of cuts.
    model = os.path.join(work, "model")
    shutil.rmtree(model, ignore_errors=True)
    shutil.copytree(tbbs, model)
    done = subprocess.run(["setsid", userimp, "USERS.TXT"], cwd=model,
                          stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=60, env=environment)
    if done.returncode != 0:
        fail("%s: a plain run ended with %d" % (label, done.returncode))
        return
    made = read_names(model)
    new_pair.append((made.get("USERLOG.BBS"), made.get("USERLOG.PTR")))
    scenario(work, image, tbbs, userimp, environment, judge, label,
             ["USERS.TXT"], sound, sound_at_end)


def restore_case(work, image, tbbs, userimp, environment, judge):
    with open(os.path.join(tbbs, "USERLOG.INX"), "wb") as f:
        f.write(b"index built by TBBS")
    # TBBS rewrites its pointer file as users call.
    with open(os.path.join(tbbs, "USERLOG.PTR"), "wb") as f:
        f.write(bytes(range(128)))
    before = pair(read_names(tbbs))
    after = (before[2], before[3], before[0], before[1])

    def sound(directory, files):
        if pair(files) in (before, after):
            return None
        done = restore_plain(userimp, directory, environment)
        if pair(read_names(directory)) != after:
            return ("a stopped --restore (%s) was not finished by the next "
                    "(exit %d): %s" % (
                        {n: len(b) for n, b in files.items()},
                        done.returncode, (done.stdout + done.stderr)[-200:]))
        return None

    def sound_at_end(_, files):
        if pair(files) != after:
            return "the run ended, but the restored names are not on the disk"
        return None

    scenario(work, image, tbbs, userimp, environment, judge, "--restore",
             ["--restore"], sound, sound_at_end)


def without_syncs_shim(work):
    source = os.path.join(work, "nosync.c")
    with open(source, "w") as f:
        f.write("int fsync(int fd) { (void)fd; return 0; }\n"
                "int fdatasync(int fd) { (void)fd; return 0; }\n")
    shim = os.path.join(work, "nosync.so")
    done = run(["cc", "-shared", "-fPIC", "-o", shim, source])
    if done.returncode != 0:
        raise RuntimeError("cc: " + done.stderr.decode())
    return shim


def stop_cleanly(*_):
    raise SystemExit(1)


def main():
    # A stop signal unwinds through the clean-ups like any other ending.
    for stop in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(stop, stop_cleanly)
    args = sys.argv[1:]
    without_syncs = "--without-syncs" in args
    args = [a for a in args if a != "--without-syncs"]
    if len(args) != 2 or args[1] not in FILE_SYSTEMS:
        print(__doc__)
        return 2
    userimp = os.path.abspath(args[0])
    fs = FILE_SYSTEMS[args[1]]
    problem = why_not(fs)
    if problem is not None:
        print("[  SKIPPED ] %s: %s" % (fs.name, problem))
        return SKIP
    with tempfile.TemporaryDirectory(prefix="power_cut_") as work:
        environment = dict(os.environ)
        if without_syncs:
            environment["USERKIT_SHIM"] = without_syncs_shim(work)
        image = os.path.join(work, "disk.img")
        with open(image, "wb") as f:
            f.truncate(fs.image_bytes)
        done = run(fs.make + [image])
        if done.returncode != 0:
            print("[  SKIPPED ] %s failed: %s" % (fs.make[0],
                                                 done.stderr.decode()))
            return SKIP
        at = os.path.join(work, "disk")
        os.mkdir(at)
        judge = Judge(work, fs)
        with HeldBackWriteback(fs.settings), Mounted(image, at, fs.name,
                                                     fs.mount_options):
            tbbs = os.path.join(at, "tbbs")
            os.mkdir(tbbs)
            with open(os.path.join(tbbs, "USERLOG.BBS"), "wb") as f:
                f.write(old_user_log(3, 0x41))
            with open(os.path.join(tbbs, "USERLOG.PTR"), "wb") as f:
                f.write(b"old pointer file" * 8)
            import_case(work, image, tbbs, userimp, environment, judge,
                        "first import", 700)
            import_case(work, image, tbbs, userimp, environment, judge,
                        "second import", 5)
            restore_case(work, image, tbbs, userimp, environment, judge)
    if without_syncs:
        if failures:
            print("passed: without its syncs, the loss was seen (%d)" %
                  len(failures))
            return 0
        print("FAILED: userimp without its syncs passed every cut")
        return 1
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
