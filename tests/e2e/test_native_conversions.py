"""The native program end to end on user.reg files: every conversions-*
fixture (made by Wine) gives exactly its expected file, and the failures of
the conversions and of the output file end the run as the report says,
leaving an existing quenmar.xml as it was."""

import os
import subprocess
import sys
import unittest
from pathlib import Path

import support

HEADER = ("WINE REGISTRY Version 2\n"
          ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
          "#arch=win64\n\n")
BRANCH = "Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\"
OLD_CONTENT = b"old quenmar.xml, longer than nothing\r\n"
NOBODY = 65534


def user_reg(*sections):
    """A user.reg holding the given (key below the branch, value lines)."""
    text = HEADER
    for key, lines in sections:
        text += f"[{BRANCH}{key}] 1797917759\n" + "".join(line + "\n" for line in lines) + "\n"
    return text


def tools_count(data):
    return user_reg(("Settings\\\\Tools", [f'"Count"={data}', '"Title0"="Editor"']))


class Run:
    """A prefix and a work folder in a scratch folder; runs the program."""

    def __init__(self, test_case, user_reg_text):
        self.test = test_case
        self.root = support.scratch_dir(test_case)
        self.prefix = self.root / "prefix"
        self.work = self.root / "work"
        self.prefix.mkdir()
        self.work.mkdir()
        (self.prefix / "user.reg").write_text(user_reg_text, encoding="utf-8")
        self.output = self.work / "quenmar.xml"

    def put_old_output(self):
        self.output.write_bytes(OLD_CONTENT)

    def __call__(self, as_nobody=False):
        command = [str(support.NATIVE_PROGRAM)]
        if as_nobody and os.geteuid() == 0:
            # Root ignores permission bits: run as an unprivileged user.
            for path in (self.root, self.prefix):
                path.chmod(0o755)
            (self.prefix / "user.reg").chmod(0o644)
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"] + command
        return subprocess.run(command, cwd=self.work, env={**os.environ, "WINEPREFIX": str(self.prefix)},
                              capture_output=True, timeout=120)

    def assert_failed(self, result, class_name, message):
        """Exit code 1 and exactly the report of the failure on stderr."""
        self.test.assertEqual(result.returncode, 1, result.stderr)
        self.test.assertEqual(result.stdout, b"")
        lines = result.stderr.decode("utf-8", "replace").split("\n")
        self.test.assertEqual(lines[0], "Application Error")
        self.test.assertRegex(lines[1], rf"^Exception {class_name} in module quenmar-export at [0-9A-F]{{8}}\.$")
        self.test.assertEqual(lines[2:], [message, ""])

    def assert_work_untouched(self, old=True):
        self.test.assertEqual(sorted(p.name for p in self.work.iterdir()), ["quenmar.xml"] if old else [])
        if old:
            self.test.assertEqual(self.output.read_bytes(), OLD_CONTENT)


class FixtureConversions(unittest.TestCase):
    def test_every_conversions_fixture_byte_for_byte(self):
        support.assert_fixture_exports(self, "conversions-")


class ConversionFailures(unittest.TestCase):
    def test_count_that_is_no_integer(self):
        for data, text in (('"abc"', "abc"), ('"3a"', "3a"), ('"3 "', "3 "), ('""', ""),
                           ("dword:0000000a", "0000000a")):
            for old in (False, True):
                with self.subTest(count=data, old_file=old):
                    run = Run(self, tools_count(data))
                    if old:
                        run.put_old_output()
                    run.assert_failed(run(), "EConvertError", f"'{text}' is not a valid integer value.")
                    run.assert_work_untouched(old)

    def test_huge_count_is_refused_quickly_and_small(self):
        run = Run(self, tools_count('"2147483647"'))
        run.put_old_output()
        # A wrapper of our own, so that the children's peak is the program's.
        measure = ("import resource, subprocess, sys, time\n"
                   "start = time.monotonic()\n"
                   "r = subprocess.run([sys.argv[1]], capture_output=True)\n"
                   "elapsed = time.monotonic() - start\n"
                   "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
                   "sys.stdout.write(f'{r.returncode} {elapsed} {peak}\\n')\n"
                   "sys.stdout.flush()\n"
                   "sys.stdout.buffer.write(r.stderr)\n")
        result = subprocess.run([sys.executable, "-c", measure, str(support.NATIVE_PROGRAM)], cwd=run.work,
                                env={**os.environ, "WINEPREFIX": str(run.prefix)}, capture_output=True,
                                timeout=60)
        first, _, stderr = result.stdout.partition(b"\n")
        code, elapsed, peak_kib = first.split()
        self.assertLess(float(elapsed), 2.0)
        self.assertLess(int(peak_kib), 100 * 1024)
        run.assert_failed(subprocess.CompletedProcess([], int(code), b"", stderr), "EOutOfMemory",
                          "Out of memory.")
        run.assert_work_untouched()


class Escaping(unittest.TestCase):
    # Written in the registry file's own escapes: < & > " TAB CR LF U+0001 é.
    RAW = '<&>\\"\\t\\r\\n\\1\\xe9'
    READ = '<&>"\t\r\n\x01\xe9'
    BACK = '<&>"\t\r\n\ufffd\xe9'

    def test_names_and_data_read_back_exactly(self):
        run = Run(self, user_reg((f"K{self.RAW}", [f'"V{self.RAW}"="D{self.RAW}"', '"plain"="x"'])))
        result = run()
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        root = support.read_document(self, run.output.read_bytes())
        self.assertEqual(root.tag, "quenmar")
        [key] = list(root)
        self.assertEqual((key.tag, key.attrib), ("key", {"name": "K" + self.BACK}))
        values = [(v.tag, v.attrib, v.text) for v in key]
        self.assertEqual(values, [("value", {"name": "plain"}, "x"),
                                  ("value", {"name": "V" + self.BACK}, "D" + self.BACK)])


class OutputFileFailures(unittest.TestCase):
    def run_refused(self, arrange, reason, old=True):
        run = Run(self, user_reg(("Settings", ['"A"="b"'])))
        if old:
            run.put_old_output()
        arrange(run)
        try:
            result = run(as_nobody=True)
        finally:
            run.work.chmod(0o755)
        run.assert_failed(result, "EFCreateError", f'Cannot create file "{run.output}". {reason}.')
        run.assert_work_untouched(old)

    def test_read_only_file(self):
        def arrange(run):
            run.output.chmod(0o444)
            if os.geteuid() == 0:
                os.chown(run.work, NOBODY, NOBODY)
        self.run_refused(arrange, "Permission denied")

    def test_folder_not_writable(self):
        # A writable file in such a folder is written in place.
        def arrange(run):
            run.work.chmod(0o555)
        self.run_refused(arrange, "Permission denied", old=False)

    def test_full_disk(self):
        run = Run(self, user_reg(("Settings", ['"Big"="' + "x" * 200000 + '"'])))
        disk = run.root / "disk"
        disk.mkdir()
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", str(disk)],
                               capture_output=True)
        if mount.returncode != 0:
            self.skipTest("a tmpfs cannot be mounted here: " + mount.stderr.decode(errors="replace").strip())
        self.addCleanup(subprocess.run, ["umount", str(disk)], check=False)
        run.work = disk
        run.output = disk / "quenmar.xml"
        run.put_old_output()
        run.assert_failed(run(), "EWriteError", "Stream write error.")
        run.assert_work_untouched()

    def test_second_run_replaces_a_longer_file(self):
        run = Run(self, user_reg(("Settings", ['"A"="b"'])))
        run.output.write_bytes(b"x" * 100000)
        result = run()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(run.output.read_bytes(),
                         support.EMPTY_DOCUMENT.replace(b"</quenmar>", b'<key name="Settings">'
                                                        b'<value name="A">b</value></key></quenmar>'))
        self.assertEqual([p.name for p in run.work.iterdir()], ["quenmar.xml"])


if __name__ == "__main__":
    unittest.main()
