"""The Windows program under Wine against a registry filled with
`wine regedit /s`, and the native program on the user.reg that Wine saved
from the same registry: both must write the same bytes."""

import os
import unittest

import support

PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = support.WinePrefix(support.shared_prefix_path()).create().keep_server()


def tearDownModule():
    if PREFIX is not None:
        PREFIX.save()


def latin1_fixtures():
    """Every fixture with an expected export whose text stays within
    Latin-1, where code page 1252 and UTF-8 agree."""
    sources = sorted(p for p in support.FIXTURES.glob("*.reg") if not p.name.endswith(".user.reg"))
    return [p for p in sources if p.with_suffix(".xml").exists() and support.is_latin1_reg(p)]


class WindowsExportTest(unittest.TestCase):
    def run_windows(self, work):
        return PREFIX.wine(support.WINDOWS_PROGRAM, cwd=work, check=False)

    def export_both(self, reg_file, windows_dir=None):
        """Fills the branch from reg_file (none: leaves it missing), runs the
        Windows program, saves user.reg and runs the native program; returns
        both outputs."""
        PREFIX.clear_branch()
        if reg_file is not None:
            PREFIX.import_reg(reg_file)
        windows_dir = windows_dir or support.scratch_dir(self)
        windows = self.run_windows(windows_dir)
        PREFIX.save()
        native_dir = support.scratch_dir(self)
        native = support.run_native(PREFIX.path, native_dir)
        PREFIX.keep_server()
        return windows, windows_dir, native, native_dir

    def assert_only_output(self, folder):
        """No temporary file is left beside the output."""
        self.assertEqual(sorted(os.listdir(folder)), ["quenmar.xml"])

    def test_fixtures_exported_exactly_by_both_programs(self):
        fixtures = latin1_fixtures()
        self.assertTrue(fixtures, "no Latin-1 fixture with an expected export in tests/fixtures")
        for reg_file in fixtures:
            with self.subTest(fixture=reg_file.stem):
                windows, windows_dir, native, native_dir = self.export_both(reg_file)
                expected = reg_file.with_suffix(".xml").read_bytes()
                self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
                self.assertEqual((windows_dir / "quenmar.xml").read_bytes(), expected)
                self.assert_only_output(windows_dir)
                self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
                self.assertEqual((native_dir / "quenmar.xml").read_bytes(),
                                 (windows_dir / "quenmar.xml").read_bytes())

    def test_missing_branch_replaces_old_file_with_empty_document(self):
        work = support.scratch_dir(self)
        (work / "quenmar.xml").write_bytes(b"an older and much longer export\r\n" * 20)
        windows, _, native, native_dir = self.export_both(None, work)
        self.assertEqual(windows.returncode, 0)
        self.assertEqual(len(support.EMPTY_DOCUMENT), 79)
        self.assertEqual((work / "quenmar.xml").read_bytes(), support.EMPTY_DOCUMENT)
        self.assert_only_output(work)
        self.assertEqual(native.returncode, 0)
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), support.EMPTY_DOCUMENT)

    def test_every_value_type_read_from_live_registry(self):
        # What the ANSI functions deliver for each type, checked against the
        # text rules; the native program must read Wine's saved file alike.
        reg = support.scratch_dir(self) / "types.reg"
        support.write_reg_file(reg, r'''
[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar]
"Ignored"="base key values are not read"

[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Types]
@="default"
"sz"="abc"
"sz empty"=""
"sz inner nul"=hex(1):61,00,62,00,00,00,63,00,64,00,00,00
"sz no nul"=hex(1):61,00,62,00
"expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,5c,00,78,00,00,00
"dword max"=dword:ffffffff
"dword top"=dword:80000000
"dword short"=hex(4):ff,01
"binary"=hex:00,0a,ff
"binary empty"=hex:
"multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"qword"=hex(b):01,00,00,00,00,00,00,00
"none"=hex(0):01
"big endian"=hex(5):00,00,00,01
"back\\slash"="B\\S"
"Latin"="caf\u00e9"

[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Types\Empty]

[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Types\Z]
"a"="1"
'''.replace(r"\u00e9", "\u00e9"))
        windows, windows_dir, native, native_dir = self.export_both(reg)
        expected = (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n'
            '<quenmar><key name="Types">'
            '<value name="">default</value>'
            '<value name="back\\slash">B\\S</value>'
            '<value name="big endian"></value>'
            '<value name="binary">000aff</value>'
            '<value name="binary empty"></value>'
            '<value name="dword max">ffffffff</value>'
            '<value name="dword short">000001ff</value>'
            '<value name="dword top">80000000</value>'
            '<value name="expand">%TEMP%\\x</value>'
            '<value name="Latin">caf\u00e9</value>'
            '<value name="multi"></value>'
            '<value name="none"></value>'
            '<value name="qword"></value>'
            '<value name="sz">abc</value>'
            '<value name="sz empty"></value>'
            '<value name="sz inner nul">ab</value>'
            '<value name="sz no nul">ab</value>'
            '<key name="Empty"></key>'
            '<key name="Z"><value name="a">1</value></key>'
            '</key></quenmar>\r\n').encode("utf-8")
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        self.assertEqual((windows_dir / "quenmar.xml").read_bytes(), expected)
        self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), expected)


if __name__ == "__main__":
    unittest.main()
