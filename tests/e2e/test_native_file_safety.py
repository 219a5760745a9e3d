"""The native program's output file as users and administrators meet it,
with real users (setpriv) and real file systems: a replaced file keeps who
may read it, links are followed by the kernel's rules, folders that refuse
new files and mounted files are written in place, interrupted runs, size
limits and full disks leave the old file and nothing else; and user.reg is
found and opened as Wine does."""

import os
import pwd
import resource
import shutil
import signal
import subprocess
import time
import unittest
from pathlib import Path

import support

HEADER = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n"
BRANCH = "Software\\\\Vandrel\\\\Ostrix\\\\quenmar"
OLD = b"old quenmar.xml, with saved passwords\r\n"
ALICE, BOB, SHARED = 1501, 1502, 1600
IS_ROOT = os.geteuid() == 0


def user_reg(*values):
    return HEADER + f"\n[{BRANCH}\\\\Settings] 1797917759\n" + "".join(v + "\n" for v in values)


SMALL = user_reg('"A"="b"')
SMALL_DOCUMENT = support.EMPTY_DOCUMENT.replace(
    b"</quenmar>", b'<key name="Settings"><value name="A">b</value></key></quenmar>')


def as_user(uid, groups=()):
    """setpriv's arguments to run as uid, primary group uid, and the groups."""
    if uid is None:
        return []
    extra = [f"--groups={','.join(map(str, groups))}"] if groups else ["--clear-groups"]
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", *extra]


def chown(path, uid, gid=None):
    os.chown(path, uid, uid if gid is None else gid, follow_symlinks=False)


def acl(path):
    return subprocess.run(["getfacl", "-n", "--omit-header", str(path)], check=True,
                          capture_output=True, text=True).stdout


def access(path):
    """Everything that decides who may read the file."""
    info = os.stat(path)
    return info.st_uid, info.st_gid, oct(info.st_mode), acl(path)


def entries(folder):
    return sorted(p.name for p in Path(folder).iterdir())


class Scratch:
    """A scratch folder that every test user may enter, holding a prefix."""

    def __init__(self, test, text=SMALL):
        self.test = test
        self.root = support.scratch_dir(test)
        self.root.chmod(0o755)
        self.prefix = self.root / "prefix"
        self.prefix.mkdir(mode=0o755)
        (self.prefix / "user.reg").write_text(text)
        (self.prefix / "user.reg").chmod(0o644)

    def folder(self, name, uid=0, gid=None, mode=0o755):
        path = self.root / name
        path.mkdir()
        if IS_ROOT:
            chown(path, uid, gid)
        path.chmod(mode)
        return path

    def command(self, user=None, groups=(), umask=None, wrap=()):
        shell = ["sh", "-c", f'umask {umask:03o}; exec "$0"'] if umask is not None else []
        return [*wrap, *as_user(user, groups), *shell, str(support.NATIVE_PROGRAM)]

    def run(self, cwd, user=None, groups=(), env=None, umask=None, wrap=(), preexec_fn=None):
        environment = dict(os.environ, WINEPREFIX=str(self.prefix))
        environment.update(env or {})
        for name, value in list(environment.items()):
            if value is None:
                del environment[name]
        return subprocess.run(self.command(user, groups, umask, wrap), cwd=cwd, env=environment,
                              capture_output=True, timeout=120, preexec_fn=preexec_fn)

    def assert_done(self, result):
        self.test.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

    def assert_failed(self, result, class_name, message):
        self.test.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
        lines = result.stderr.decode("utf-8", "replace").split("\n")
        self.test.assertEqual(lines[0], "Application Error")
        self.test.assertRegex(lines[1], rf"^Exception {class_name} in module quenmar-export at [0-9A-F]{{8}}\.$")
        self.test.assertEqual(lines[2:], [message, ""])


def needs_root(test):
    if not IS_ROOT:
        test.skipTest("needs root to act as several users")


def mounted(test, args, target):
    """Mounts, or skips the test where mounting is not permitted."""
    done = subprocess.run(["mount", *args, str(target)], capture_output=True)
    if done.returncode != 0:
        test.skipTest("cannot mount here: " + done.stderr.decode(errors="replace").strip())
    test.addCleanup(subprocess.run, ["umount", "-l", str(target)], check=False)


def set_sysctl(test, name, value):
    """Sets fs.NAME for the test, restored after; skips where it cannot be set."""
    setting = Path("/proc/sys/fs") / name
    try:
        old = setting.read_text().strip()
        if old != value:
            setting.write_text(value)
            test.addCleanup(setting.write_text, old)
    except OSError as e:
        test.skipTest(f"fs.{name} cannot be set: {e}")


def loop_mounted(test, kind, megabytes, target):
    """A file system of its own on target, made in an image file and loop-mounted."""
    needs_root(test)
    mkfs = shutil.which(f"mkfs.{kind}")
    if mkfs is None:
        test.skipTest(f"mkfs.{kind} is not installed (e2fsprogs, btrfs-progs)")
    image = support.scratch_dir(test) / f"{kind}.img"
    with open(image, "wb") as f:
        f.truncate(megabytes << 20)
    subprocess.run([mkfs, "-q", *(["-F"] if kind.startswith("ext") else []), str(image)], check=True,
                   capture_output=True)
    mounted(test, ["-o", "loop", str(image)], target)


def fill(folder, leave=0):
    """Writes a file in folder until the file system has no room left, then
    gives back the last bytes of it."""
    fd = os.open(folder / "filler", os.O_WRONLY | os.O_CREAT, 0o600)
    try:
        for size in (1 << 20, 4096):
            try:
                while os.write(fd, b"f" * size) > 0:
                    pass
            except OSError:
                pass
        os.fsync(fd)
        os.ftruncate(fd, max(0, os.fstat(fd).st_size - leave))
        os.fsync(fd)
    finally:
        os.close(fd)
    os.sync()


class ReplacedFileKeepsWhoMayReadIt(unittest.TestCase):
    """Owner, group, mode and ACL of the old file stay; only the content is new."""

    def setUp(self):
        needs_root(self)
        if shutil.which("setfacl") is None:
            self.skipTest("setfacl is not installed (Debian package acl)")

    def test_cases(self):
        # A writable file of another user in a sticky folder is written as
        # any program writes it: the kernel's own check is off here.
        set_sysctl(self, "protected_regular", "0")

        def setfacl(*args):
            def apply(path):
                subprocess.run(["setfacl", *args, str(path)], check=True)
            return apply

        # (what, folder owner, group, mode, file owner, group, mode, extra, runner, runner's groups)
        cases = [
            ("another user's and group's file, run by root", 0, 0, 0o755, ALICE, SHARED, 0o640, None, None, ()),
            ("group-shared file, run by a group member", ALICE, SHARED, 0o775, ALICE, SHARED, 0o660, None,
             BOB, (SHARED,)),
            ("own file with an ACL", ALICE, ALICE, 0o755, ALICE, ALICE, 0o640, setfacl("-m", f"u:{BOB}:r"),
             ALICE, ()),
            ("another user's file with an ACL, run by root", 0, 0, 0o755, ALICE, ALICE, 0o600,
             setfacl("-m", f"u:{BOB}:rw,g:{SHARED}:r"), None, ()),
            ("writable file in a read-only folder", ALICE, ALICE, 0o555, ALICE, ALICE, 0o644, None, ALICE, ()),
            ("another user's writable file in a sticky folder", 0, 0, 0o1777, ALICE, SHARED, 0o660, None,
             BOB, (SHARED,)),
            ("own file in another user's sticky folder", ALICE, ALICE, 0o1777, BOB, BOB, 0o600, None, BOB, ()),
            ("setgid folder, file of another group", ALICE, SHARED, 0o2775, ALICE, ALICE, 0o644, None, ALICE, ()),
        ]
        for what, fuid, fgid, fmode, uid, gid, mode, extra, runner, groups in cases:
            with self.subTest(what):
                scratch = Scratch(self)
                work = scratch.folder("work", fuid, fgid, 0o755)
                target = work / "quenmar.xml"
                target.write_bytes(OLD)
                chown(target, uid, gid)
                target.chmod(mode)
                if extra:
                    extra(target)
                work.chmod(fmode)
                before = access(target)
                scratch.assert_done(scratch.run(work, runner, groups))
                self.assertEqual(target.read_bytes(), SMALL_DOCUMENT)
                self.assertEqual(access(target), before)
                self.assertEqual(entries(work), ["quenmar.xml"])

    def test_protected_regular_refuses_another_users_file_in_a_sticky_folder(self):
        """As `echo x > quenmar.xml` is refused there, so is the export."""
        # (fs.protected_regular, folder group, folder mode, runner's groups)
        cases = [("1", 0, 0o1777, ()), ("2", SHARED, 0o1775, (SHARED,))]
        for setting, folder_group, folder_mode, groups in cases:
            with self.subTest(protected_regular=setting):
                set_sysctl(self, "protected_regular", setting)
                scratch = Scratch(self)
                shared = scratch.folder("shared", 0, folder_group, folder_mode)
                target = shared / "quenmar.xml"
                target.write_bytes(OLD)
                chown(target, ALICE)
                target.chmod(0o666)
                before = access(target)
                result = scratch.run(shared, BOB, groups)
                scratch.assert_failed(result, "EFCreateError", f'Cannot create file "{target}". Permission denied.')
                self.assertEqual((target.read_bytes(), access(target)), (OLD, before))
                self.assertEqual(entries(shared), ["quenmar.xml"])

    def test_file_with_a_second_link_stays_linked(self):
        scratch = Scratch(self)
        work = scratch.folder("work")
        target = work / "quenmar.xml"
        target.write_bytes(OLD)
        os.link(target, work / "backup.xml")
        scratch.assert_done(scratch.run(work))
        self.assertEqual((work / "backup.xml").read_bytes(), SMALL_DOCUMENT)
        self.assertEqual(os.stat(target).st_nlink, 2)
        self.assertEqual(entries(work), ["backup.xml", "quenmar.xml"])

    def test_new_file_is_created_as_any_new_file(self):
        """The umask and the folder's default ACL decide, as for any file the user creates."""
        scratch = Scratch(self)
        work = scratch.folder("work", ALICE)
        subprocess.run(["setfacl", "-d", "-m", f"u:{BOB}:r", str(work)], check=True)
        subprocess.run(as_user(ALICE) + ["sh", "-c", "umask 027; : > probe"], cwd=work, check=True)
        expected = access(work / "probe")
        (work / "probe").unlink()
        scratch.assert_done(scratch.run(work, ALICE, umask=0o027))
        self.assertEqual(access(work / "quenmar.xml"), expected)
        self.assertEqual(entries(work), ["quenmar.xml"])

    def test_bind_mounted_file_is_written_in_place(self):
        scratch = Scratch(self)
        volume = scratch.folder("volume")
        work = scratch.folder("work")
        (volume / "data.xml").write_bytes(OLD)
        (work / "quenmar.xml").write_bytes(b"")
        mounted(self, ["--bind", str(volume / "data.xml")], work / "quenmar.xml")
        scratch.assert_done(scratch.run(work))
        self.assertEqual((volume / "data.xml").read_bytes(), SMALL_DOCUMENT)
        self.assertEqual((work / "quenmar.xml").read_bytes(), SMALL_DOCUMENT)
        self.assertEqual((entries(volume), entries(work)), (["data.xml"], ["quenmar.xml"]))


# The sanitizer build's leak check cannot work under ptrace; its other
# checks can.
WITHOUT_LEAK_CHECK = ["env", "ASAN_OPTIONS=" + ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"),
                                                                       "detect_leaks=0"]))]


def without_proc():
    """Runs the program where /proc is not mounted, so that its temporary
    file must have a name."""
    return ["unshare", "-m", "sh", "-c", 'mount -t tmpfs none /proc && exec "$@"', "sh"]


def proc_can_be_hidden():
    return IS_ROOT and subprocess.run(without_proc() + ["true"], capture_output=True).returncode == 0


def sanitized():
    """True for the sanitizer build of the program."""
    linked = subprocess.run(["ldd", str(support.NATIVE_PROGRAM)], capture_output=True).stdout
    return b"libasan" in linked or b"libubsan" in linked


def skip_unless_it_runs_without_proc(test):
    if not proc_can_be_hidden():
        test.skipTest("needs root and a mount namespace to hide /proc")
    if sanitized():
        test.skipTest("the sanitizer build needs /proc for its options and its leak check once the run ends")


class Links(unittest.TestCase):
    """The name is opened as given: the kernel follows links by its own rules."""

    def test_cases(self):
        # (what, links to make in work, expected outcome: None or the reason of EFCreateError)
        cases = [
            ("link to a file", {"quenmar.xml": "real/data.xml"}, "real/data.xml", None),
            ("dangling link", {"quenmar.xml": "real/new.xml"}, "real/new.xml", None),
            ("absolute link", {"quenmar.xml": "{real}/data.xml"}, "real/data.xml", None),
            ("link to a link", {"quenmar.xml": "hop", "hop": "real/data.xml"}, "real/data.xml", None),
            ("loop", {"quenmar.xml": "b", "b": "quenmar.xml"}, None, "Too many levels of symbolic links"),
        ]
        # Without /proc the link's target is found by its name all the same,
        # and replaced by a rename, not written in place.
        for (what, links, written, reason), proc in ((case, proc) for case in cases for proc in (True, False)):
            with self.subTest(what, proc=proc):
                if not proc:
                    skip_unless_it_runs_without_proc(self)
                scratch = Scratch(self)
                work = scratch.folder("work")
                real = scratch.folder("work/real")
                (real / "data.xml").write_bytes(OLD)
                old_inode = os.stat(real / "data.xml").st_ino
                for name, points_to in links.items():
                    (work / name).symlink_to(points_to.format(real=real))
                before = {name: os.readlink(work / name) for name in links}
                result = scratch.run(work, wrap=() if proc else without_proc())
                if reason is None:
                    scratch.assert_done(result)
                    self.assertEqual((work / written).read_bytes(), SMALL_DOCUMENT)
                    if written == "real/data.xml":
                        self.assertNotEqual(os.stat(real / "data.xml").st_ino, old_inode)
                else:
                    scratch.assert_failed(result, "EFCreateError",
                                          f'Cannot create file "{work / "quenmar.xml"}". {reason}.')
                self.assertEqual({name: os.readlink(work / name) for name in links}, before)
                if written != "real/data.xml":
                    self.assertEqual((real / "data.xml").read_bytes(), OLD)
                self.assertEqual(entries(real), sorted({"data.xml", Path(written or "data.xml").name}))
                self.assertEqual(entries(work), sorted(set(links) | {"real"}))

    def test_target_a_failed_run_created_is_removed(self):
        """A dangling link's target exists only once the export is done."""
        text = user_reg('"Big"="' + "x" * 200000 + '"')

        def size_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        for proc in (True, False):
            with self.subTest(proc=proc):
                if not proc:
                    skip_unless_it_runs_without_proc(self)
                scratch = Scratch(self, text)
                work = scratch.folder("work")
                real = scratch.folder("work/real")
                (work / "quenmar.xml").symlink_to("real/new.xml")
                result = scratch.run(work, wrap=() if proc else without_proc(), preexec_fn=size_limit)
                scratch.assert_failed(result, "EWriteError", "Stream write error.")
                self.assertEqual((entries(work), entries(real)), (["quenmar.xml", "real"], []))
                self.assertEqual(os.readlink(work / "quenmar.xml"), "real/new.xml")

    def test_link_planted_in_a_sticky_folder_is_refused(self):
        needs_root(self)
        set_sysctl(self, "protected_symlinks", "1")
        for runner in (BOB, None):
            with self.subTest(runner="root" if runner is None else runner):
                scratch = Scratch(self)
                shared = scratch.folder("shared", 0, 0, 0o1777)
                victim_folder = scratch.folder("bob", BOB)
                victim = victim_folder / "private.xml"
                victim.write_bytes(OLD)
                chown(victim, BOB)
                link = shared / "quenmar.xml"
                link.symlink_to(victim)
                chown(link, ALICE)
                result = scratch.run(shared, runner)
                scratch.assert_failed(result, "EFCreateError", f'Cannot create file "{link}". Permission denied.')
                self.assertEqual(victim.read_bytes(), OLD)
                self.assertEqual((entries(shared), entries(victim_folder)), (["quenmar.xml"], ["private.xml"]))




def temporaries(pid, folder, target):
    """The files that process pid has open in folder, other than target."""
    found = []
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                path = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if path.startswith(f"{folder}/") and path != str(target):
                found.append(path)
    except OSError:
        pass
    return found


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"SIGRTMIN+{number - signal.SIGRTMIN}"


def traced_child(process):
    """The program that strace (process) runs."""
    try:
        children = Path(f"/proc/{process.pid}/task/{process.pid}/children").read_text().split()
    except OSError:
        return None
    return int(children[0]) if children else None


def signal_midway(scratch, work, wrap, midway, sig, pid=lambda process: process.pid):
    """Runs the program in work until midway(process) says it is there, then
    sends sig to pid(process); returns what midway said then, and the return
    code (None and the code where the run ended first)."""
    process = subprocess.Popen(scratch.command(wrap=wrap), cwd=work,
                               env=dict(os.environ, WINEPREFIX=str(scratch.prefix)),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        support.wait_for(lambda: midway(process) or process.poll() is not None, 60, step=0.0005)
        seen = midway(process) if process.poll() is None else None
        if seen:
            os.kill(pid(process), sig)
        return seen, process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()


def needs_strace(test):
    if shutil.which("strace") is None:
        test.skipTest("strace is not installed")
    if subprocess.run(["strace", "-o", "/dev/null", "true"], capture_output=True).returncode != 0:
        test.skipTest("strace cannot trace here")


class InterruptedRuns(unittest.TestCase):
    """A run ended by a signal while it writes leaves the old file and no copy."""

    def test_signal_during_a_large_write(self):
        # 60 MB of output: writing and flushing it takes a while.
        text = user_reg(*(f'"V{i}"="{"x" * 1000000}"' for i in range(60)))
        # (signal, /proc mounted, what quenmar.xml is: "old" file, "none", or a "dangling" link)
        cases = [(sig, True, "old") for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGKILL)]
        cases += [(signal.SIGKILL, True, "none"), (signal.SIGTERM, True, "dangling")]
        if proc_can_be_hidden():
            # A named temporary cannot outlive SIGKILL; every signal that
            # can be caught and ends the process removes it.
            cases += [(sig, False, "old") for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT,
                                                      signal.SIGUSR1, signal.SIGALRM, signal.SIGRTMIN + 3)]
            cases += [(signal.SIGTERM, False, "none"), (signal.SIGQUIT, False, "dangling")]
        scratch = Scratch(self, text)
        for sig, proc, there in cases:
            with self.subTest(signal=signal_name(sig), proc=proc, quenmar_xml=there):
                work = support.scratch_dir(self)
                real = work / "real"
                real.mkdir()
                if there == "old":
                    (work / "quenmar.xml").write_bytes(OLD)
                elif there == "dangling":
                    (work / "quenmar.xml").symlink_to("real/new.xml")
                folder = real if there == "dangling" else work
                target = real / "new.xml" if there == "dangling" else work / "quenmar.xml"
                names, returncode = signal_midway(scratch, work, () if proc else without_proc(),
                                                  lambda process: temporaries(process.pid, folder, target), sig)
                self.assertTrue(names, "the run ended before it was seen writing")
                if proc:
                    self.assertTrue(names[0].endswith(" (deleted)"), names)
                else:
                    self.assertIn(f"/.{target.name}.", names[0])
                self.assertEqual(returncode, -sig)
                self.assertEqual(entries(work), ["real"] if there == "none" else ["quenmar.xml", "real"])
                self.assertEqual(entries(real), [])
                if there == "old":
                    self.assertEqual((work / "quenmar.xml").read_bytes(), OLD)

    def test_signal_during_an_in_place_write(self):
        """The old bytes are written back before the signal ends the run,
        even after the new content has replaced them."""
        needs_strace(self)
        text = user_reg(*(f'"V{i}"="{"x" * 100000}"' for i in range(20)))
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal=sig.name):
                scratch = Scratch(self, text)
                work = scratch.folder("work")
                (work / "quenmar.xml").write_bytes(OLD)
                os.link(work / "quenmar.xml", work / "backup.xml")
                # The content is written in one call; the run then waits 3 s
                # (only the calls on quenmar.xml count).
                slow = [*WITHOUT_LEAK_CHECK, "strace", "-o", "/dev/null", "-P", str((work / "quenmar.xml").resolve()), "-e", "trace=write",
                        "-e", "inject=write:delay_exit=3000000:when=1"]
                midway, returncode = signal_midway(
                    scratch, work, slow, lambda _: (work / "quenmar.xml").read_bytes()[:5] == b"<?xml", sig,
                    traced_child)
                self.assertTrue(midway, "the run was not seen midway")
                self.assertEqual(returncode, -sig)
                self.assertEqual((work / "backup.xml").read_bytes(), OLD)
                self.assertEqual(entries(work), ["backup.xml", "quenmar.xml"])


class InPlaceWriteFails(unittest.TestCase):
    """Written in place (a second link), a failed write puts the old bytes
    back; where that fails too, the report says the file is damaged."""

    def test_cases(self):
        needs_strace(self)
        text = user_reg('"Big"="' + "x" * 200000 + '"')
        # (what also fails, old bytes afterwards, message)
        cases = [
            ("nothing", OLD, "Stream write error."),
            ("writing the old bytes back", None,
             'Stream write error; "{target}" is damaged: its old content could not be written back.'),
        ]
        for what, after, message in cases:
            with self.subTest(also_failing=what):
                scratch = Scratch(self, text)
                work = scratch.folder("work")
                target = work / "quenmar.xml"
                target.write_bytes(OLD)
                os.link(target, work / "backup.xml")
                inject = ["-e", "inject=write:error=ENOSPC:when=1"]
                if after is None:
                    inject += ["-e", "inject=pwrite64:error=EIO"]
                # Only the calls on quenmar.xml: the sanitizers write too.
                faults = [*WITHOUT_LEAK_CHECK, "strace", "-o", "/dev/null", "-P", str(target.resolve()), "-e", "trace=write,pwrite64",
                          *inject]
                result = scratch.run(work, wrap=faults)
                scratch.assert_failed(result, "EWriteError", message.format(target=target))
                if after is not None:
                    self.assertEqual(target.read_bytes(), after)
                self.assertEqual(entries(work), ["backup.xml", "quenmar.xml"])


class NoRoom(unittest.TestCase):
    """A file size limit or a full disk: EWriteError, the old file byte for
    byte, nothing left; also where the file is written in place (a second
    link), where the limit and the free space are checked before a byte
    changes."""

    def test_cases(self):
        text = user_reg('"Big"="' + "x" * 200000 + '"')

        def size_limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100000, 100000))

        # The third: the limit is below the old file's size and the new
        # content shorter than the old, so no write would grow the file.
        longer = b"o" * 300000
        cases = [(limit, old, in_place) for limit, old in (("ulimit -f", OLD), ("64 KiB tmpfs", OLD),
                                                           ("ulimit -f", longer))
                 for in_place in (False, True)]
        for limit, old, in_place in cases:
            with self.subTest(limit=limit, old_size=len(old), in_place=in_place):
                scratch = Scratch(self, text)
                work = scratch.folder("work")
                if limit == "64 KiB tmpfs":
                    needs_root(self)
                    mounted(self, ["-t", "tmpfs", "-o", "size=64k", "tmpfs"], work)
                (work / "quenmar.xml").write_bytes(old)
                if in_place:
                    os.link(work / "quenmar.xml", work / "backup.xml")
                before = entries(work)
                result = scratch.run(work, preexec_fn=size_limit if limit == "ulimit -f" else None)
                scratch.assert_failed(result, "EWriteError", "Stream write error.")
                self.assertEqual(entries(work), before)
                self.assertEqual((work / "quenmar.xml").read_bytes(), old)

    def test_full_copy_on_write_disk_in_place(self):
        """btrfs writes overwritten blocks anew: a shorter new content over
        a longer old file needs room all the same."""
        scratch = Scratch(self, user_reg('"Big"="' + "x" * 1000000 + '"'))
        volume = scratch.folder("volume")
        loop_mounted(self, "btrfs", 128, volume)
        work = volume / "work"
        work.mkdir()
        old = b"o" * 2000000
        (work / "quenmar.xml").write_bytes(old)
        os.link(work / "quenmar.xml", work / "backup.xml")
        # Room for a part of the new content: without the check, a write
        # half way fails and leaves the file starting with new XML.
        fill(volume, leave=600000)
        result = scratch.run(work)
        scratch.assert_failed(result, "EWriteError", "Stream write error.")
        self.assertEqual((work / "quenmar.xml").read_bytes(), old)
        self.assertEqual(entries(work), ["backup.xml", "quenmar.xml"])


class FileSystemsOfTheirOwn(unittest.TestCase):
    """The file systems users keep their files on, each made for the test."""

    def test_in_place_on_ext3(self):
        """ext3 has no reservation call: the write in place goes on without it."""
        scratch = Scratch(self, user_reg('"Big"="' + "x" * 300000 + '"'))
        work = scratch.folder("work")
        loop_mounted(self, "ext3", 16, work)
        # Longer than a block: the library's stand-in for the call reads it.
        (work / "quenmar.xml").write_bytes(OLD * 200)
        os.link(work / "quenmar.xml", work / "backup.xml")
        scratch.assert_done(scratch.run(work))
        document = support.EMPTY_DOCUMENT.replace(
            b"</quenmar>", b'<key name="Settings"><value name="Big">' + b"x" * 300000 + b"</value></key></quenmar>")
        self.assertEqual((work / "backup.xml").read_bytes(), document)
        self.assertEqual(entries(work), ["backup.xml", "lost+found", "quenmar.xml"])


    def test_append_only_folder_is_written_in_place(self):
        """An append-only folder takes a new file but no rename over the old
        one, nor the removal of a named temporary."""
        scratch = Scratch(self)
        volume = scratch.folder("volume")
        loop_mounted(self, "ext3", 16, volume)
        work = volume / "work"
        work.mkdir()
        (work / "quenmar.xml").write_bytes(OLD)
        inode = os.stat(work / "quenmar.xml").st_ino
        subprocess.run(["chattr", "+a", str(work)], check=True)
        self.addCleanup(subprocess.run, ["chattr", "-a", str(work)], check=False)
        scratch.assert_done(scratch.run(work))
        self.assertEqual((work / "quenmar.xml").read_bytes(), SMALL_DOCUMENT)
        self.assertEqual(os.stat(work / "quenmar.xml").st_ino, inode)
        self.assertEqual(entries(work), ["quenmar.xml"])


class TemporaryNotMade(unittest.TestCase):
    """A folder that has no room for the temporary file, or a process that
    may open no more files, is a failure of the run, not a reason to write in
    place: the old file stays byte for byte."""

    def test_no_free_inodes(self):
        needs_root(self)
        scratch = Scratch(self)
        work = scratch.folder("work")
        # The folder and quenmar.xml take the two inodes.
        mounted(self, ["-t", "tmpfs", "-o", "size=1m,nr_inodes=2", "tmpfs"], work)
        (work / "quenmar.xml").write_bytes(OLD)
        result = scratch.run(work)
        scratch.assert_failed(result, "EWriteError", "Stream write error.")
        self.assertEqual((work / "quenmar.xml").read_bytes(), OLD)
        self.assertEqual(entries(work), ["quenmar.xml"])

    def test_open_file_limit(self):
        """Each limit from 3 open files on (too few for the loader) gives the
        export or a failure that leaves the file as it was."""
        if sanitized():
            self.skipTest("the sanitizers' own checks need spare open files")
        outcomes = []
        for limit in range(3, 12):
            with self.subTest(limit=limit):
                scratch = Scratch(self)
                work = scratch.folder("work")
                target = work / "quenmar.xml"
                target.write_bytes(OLD)
                result = scratch.run(work, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                                                                 (limit, limit)))
                self.assertEqual(entries(work), ["quenmar.xml"])
                self.assertEqual(target.read_bytes(), SMALL_DOCUMENT if result.returncode == 0 else OLD)
                lines = result.stderr.decode(errors="replace").split("\n")
                shown = lines[2] if len(lines) > 2 else lines[0]
                outcomes.append("done" if result.returncode == 0 else shown.replace(str(work), "WORK"))
        self.assertIn('Cannot create file "WORK/quenmar.xml". Too many open files.', outcomes)
        self.assertEqual(outcomes[-1], "done")


class WhereUserRegIs(unittest.TestCase):
    """The prefix as Wine finds it; a user.reg that is not a regular file
    fails at once."""

    def test_refusals(self):
        def fifo(path):
            os.mkfifo(path)

        def zero(path):
            path.symlink_to("/dev/zero")

        def folder(path):
            path.mkdir()

        # (what, how user.reg is made, WINEPREFIX relative to the scratch folder or None, message)
        cases = [
            ("relative WINEPREFIX", None, "prefix", 'WINEPREFIX "prefix" is not an absolute path.'),
            ("FIFO", fifo, None, 'Cannot read registry file "{reg}": Not a regular file.'),
            ("link to /dev/zero", zero, None, 'Cannot read registry file "{reg}": Not a regular file.'),
            ("folder", folder, None, 'Cannot read registry file "{reg}": Is a directory.'),
        ]
        for what, make, prefix, message in cases:
            with self.subTest(what):
                scratch = Scratch(self)
                reg = scratch.prefix / "user.reg"
                if make:
                    reg.unlink()
                    make(reg)
                env = {"WINEPREFIX": prefix} if prefix else {}
                started = time.monotonic()
                result = scratch.run(scratch.root, env=env)
                self.assertLess(time.monotonic() - started, 30)
                scratch.assert_failed(result, "ERegistryException", message.format(reg=reg))
                self.assertFalse((scratch.root / "quenmar.xml").exists())

    def test_without_home_the_password_entry_names_it(self):
        needs_root(self)
        home = pwd.getpwuid(os.getuid()).pw_dir
        for value in (None, ""):
            with self.subTest(HOME=value):
                scratch = Scratch(self)
                own_home = scratch.folder("home")
                (own_home / ".wine").mkdir()
                shutil.copyfile(scratch.prefix / "user.reg", own_home / ".wine" / "user.reg")
                # The password entry's folder is the scratch one, for this run only.
                wrap = ["unshare", "-m", "sh", "-c", 'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh",
                        str(own_home), home]
                if subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
                    self.skipTest("cannot bind a folder over the home folder here")
                work = scratch.folder("work")
                result = scratch.run(work, env={"WINEPREFIX": None, "HOME": value}, wrap=wrap)
                scratch.assert_done(result)
                self.assertEqual((work / "quenmar.xml").read_bytes(), SMALL_DOCUMENT)


if __name__ == "__main__":
    unittest.main()
