"""The Windows program's output file under Wine: it replaces and creates the
file, and fails as before, also in a folder whose name the ANSI code page
cannot hold; no temporary file is left. (Wine holds no file ACLs, so what
ReplaceFile keeps of them is not seen here.)"""

import os
import stat
import unittest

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
        message = 'Cannot create file "%s". Access denied.' % support.windows_path(target)
        self.assertTrue(run.texts[0].endswith("\r\n" + message + "\r\n"), run.texts[0])
        self.assertEqual(os.listdir(work), ["quenmar.xml"])
        self.assertEqual(target.read_bytes(), OLD_OUTPUT)


if __name__ == "__main__":
    unittest.main()
