"""The Windows program's output file under Wine: it replaces and creates the
file, and fails as before, also in a folder whose name the ANSI code page
cannot hold and in folders as deep as Wine starts a program in; another
program that opens each new file as a virus scanner does never costs the old
file; a failed replace, injected in the test build of the program as
ReplaceFileW documents its failures, leaves the old file as it was; a run
killed while writing leaves nothing. (Wine holds no file ACLs, so what
ReplaceFileW keeps of them and the temporary's private access list are not
seen here.)"""

import os
import signal
import stat
import subprocess
import unittest
from pathlib import Path

import support

PREFIX = None
DISPLAY = None
FOLDER_NAME = "Łódź中"
OLD_OUTPUT = b"the export of an earlier run, longer than the new one\r\n" * 10
SETTINGS_REG = '[HKEY_CURRENT_USER\\Software\\Vandrel\\Ostrix\\quenmar\\Settings]\n"A"="b"\n'
SETTINGS_DOCUMENT = support.EMPTY_DOCUMENT.replace(
    b"</quenmar>", b'<key name="Settings"><value name="A">b</value></key></quenmar>')


def setUpModule():
    global PREFIX, DISPLAY
    PREFIX, DISPLAY = support.open_prefix_on_display()


def tearDownModule():
    support.close_prefix_on_display(PREFIX, DISPLAY)


class WindowsFileSafety(unittest.TestCase):
    def fill_settings(self):
        PREFIX.clear_branch()
        reg = support.scratch_dir(self) / "settings.reg"
        support.write_reg_file(reg, SETTINGS_REG)
        PREFIX.import_reg(reg)

    def folder(self):
        work = support.scratch_dir(self) / FOLDER_NAME
        work.mkdir()
        return work

    def test_replaces_and_creates_beyond_the_code_page(self):
        self.fill_settings()
        for old in (True, False):
            with self.subTest(old_file=old):
                work = self.folder()
                if old:
                    (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
                result = PREFIX.wine(support.WINDOWS_PROGRAM, cwd=work, check=False, timeout=120)
                self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                self.assertEqual((work / "quenmar.xml").read_bytes(), SETTINGS_DOCUMENT)
                self.assertEqual(os.listdir(work), ["quenmar.xml"])

    def test_read_only_file_fails_as_before_beyond_the_code_page(self):
        self.fill_settings()
        work = self.folder()
        target = work / "quenmar.xml"
        target.write_bytes(OLD_OUTPUT)
        target.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(target.chmod, stat.S_IRUSR | stat.S_IWUSR)
        run = support.run_with_message_box(PREFIX, support.WINDOWS_PROGRAM, work)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.titles, [support.MESSAGE_BOX_TITLE], "no message box appeared")
        self.assertEqual(len(run.texts), 1, run.texts)
        self.assertIn("Exception EFCreateError in module quenmar-export.exe at ", run.texts[0])
        message = 'Cannot create file "%s". %s.' % (support.windows_path(target), support.system_reason(PREFIX, 5))
        self.assertTrue(run.texts[0].endswith("\r\n" + message + "\r\n"), run.texts[0])
        self.assertEqual(os.listdir(work), ["quenmar.xml"])
        self.assertEqual(target.read_bytes(), OLD_OUTPUT)

    def assert_old_file_alone(self, work, names=("quenmar.xml",)):
        self.assertEqual(sorted(os.listdir(work)), sorted(names))
        self.assertEqual((work / "quenmar.xml").read_bytes(), OLD_OUTPUT)

    def test_scanner_holding_each_new_file_never_costs_the_old_one(self):
        # Each run either puts the new export in place or fails leaving the
        # old file as it was, and nothing is left beside it either way. The
        # scanner holds longer than the replace waits for it.
        self.fill_settings()
        outcomes = set()
        for run in range(8):
            with self.subTest(run=run):
                work = self.folder()
                (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
                with support.Scanner(PREFIX, work, 3000) as scanner:
                    run = support.run_with_message_box(PREFIX, support.WINDOWS_PROGRAM, work, timeout=120)
                self.assertTrue(scanner.held, "the scanner held nothing")
                self.assertEqual(os.listdir(work), ["quenmar.xml"], scanner.held)
                self.assertIn(run.returncode, (0, 1))
                expected = SETTINGS_DOCUMENT if run.returncode == 0 else OLD_OUTPUT
                self.assertEqual((work / "quenmar.xml").read_bytes(), expected)
                self.assertEqual(len(run.texts), run.returncode, run.texts)
                outcomes.add(run.returncode)
        self.assertIn(0, outcomes)

    def run_faulty(self, work, fault):
        return support.run_with_message_box(PREFIX, support.FAULTY_PROGRAM, work, timeout=120,
                                            extra_env={"QMR_FAULT": fault})

    def test_failed_replace_leaves_the_old_file(self):
        # 1176: both files keep their names; 1177: the old file was moved to
        # the backup name and goes back; a scanner holding the new file past
        # the retries. Every one ends with the old file alone.
        self.fill_settings()
        cases = [("replace-1176", 1176), ("replace-1177", 1177), ("held-new-file=3000", 32)]
        for fault, code in cases:
            with self.subTest(fault=fault):
                work = self.folder()
                target = work / "quenmar.xml"
                target.write_bytes(OLD_OUTPUT)
                run = self.run_faulty(work, fault)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(len(run.texts), 1, run.texts)
                message = 'Cannot create file "%s". %s.' % (support.windows_path(target),
                                                            support.system_reason(PREFIX, code))
                self.assertTrue(run.texts[0].endswith("\r\n" + message + "\r\n"), run.texts[0])
                self.assert_old_file_alone(work)

    def test_scanner_letting_go_within_the_retries(self):
        self.fill_settings()
        work = self.folder()
        (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
        run = self.run_faulty(work, "held-new-file=800")
        self.assertEqual((run.returncode, run.texts), (0, []))
        self.assertEqual(os.listdir(work), ["quenmar.xml"])
        self.assertEqual((work / "quenmar.xml").read_bytes(), SETTINGS_DOCUMENT)

    def test_old_file_that_cannot_go_back_keeps_both_copies(self):
        # The old file is under the backup name and cannot get its own back:
        # the new export is then the only complete copy under a name, and
        # stays too.
        self.fill_settings()
        work = self.folder()
        (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
        run = self.run_faulty(work, "replace-1177-stuck")
        self.assertEqual(run.returncode, 1)
        self.assertEqual(len(run.texts), 1, run.texts)
        self.assertIn(support.system_reason(PREFIX, 1177), run.texts[0])
        contents = sorted((work / name).read_bytes() for name in os.listdir(work))
        self.assertEqual(contents, sorted([OLD_OUTPUT, SETTINGS_DOCUMENT]))
        self.assertNotIn("quenmar.xml", os.listdir(work))

    def test_temporary_is_closed_to_others_and_goes_with_a_kill(self):
        # Held by its one handle from creation, nobody else opens the
        # temporary while it is written (the scanner tries all along), and
        # the system removes it when the run is killed.
        self.fill_settings()
        work = self.folder()
        (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
        with support.Scanner(PREFIX, work, 200) as scanner:
            env = dict(PREFIX.env, QMR_FAULT="pause-write")
            process = subprocess.Popen(["wine", str(support.FAULTY_PROGRAM)], cwd=work, env=env,
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            try:
                self.assertEqual(process.stdout.readline(), b"writing\n")
                names = os.listdir(work)
                self.assertEqual(len(names), 2, names)
                support.wait_for(lambda: False, 1.0)
            finally:
                process.send_signal(signal.SIGKILL)
                process.wait(timeout=60)
                process.stdout.close()
            self.assertTrue(support.wait_for(lambda: os.listdir(work) == ["quenmar.xml"], 20), os.listdir(work))
        self.assertEqual(scanner.held, [])
        self.assertEqual((work / "quenmar.xml").read_bytes(), OLD_OUTPUT)

    def test_deep_current_folders(self):
        # Wine starts a program in a folder of up to 258 characters; the
        # names of the file and the temporary beside it then pass MAX_PATH.
        self.assertIn(b"<ws2:longPathAware>true</ws2:longPathAware>", support.WINDOWS_PROGRAM.read_bytes())
        self.fill_settings()
        for length in (247, 252, 258):
            for old in (True, False):
                with self.subTest(length=length, old_file=old):
                    work = self.folder()
                    prefix_length = len(support.windows_path(work)) + 1
                    parts, left = [], length - prefix_length
                    while left > 0:
                        part = min(left, 100) if left - min(left, 100) != 1 else 99
                        parts.append("d" * part)
                        left -= part + 1
                    deep = work.joinpath(*parts)
                    deep.mkdir(parents=True)
                    self.assertEqual(len(support.windows_path(deep)), length)
                    if old:
                        (deep / "quenmar.xml").write_bytes(OLD_OUTPUT)
                    result = PREFIX.wine(support.WINDOWS_PROGRAM, cwd=deep, check=False, timeout=120)
                    self.assertEqual(result.returncode, 0, result.stderr.decode(errors="replace"))
                    self.assertEqual(os.listdir(deep), ["quenmar.xml"])
                    self.assertEqual((deep / "quenmar.xml").read_bytes(), SETTINGS_DOCUMENT)


if __name__ == "__main__":
    unittest.main()
