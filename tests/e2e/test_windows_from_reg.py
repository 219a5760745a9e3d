"""`--from FILE.reg` against the reference: the file imported with
`wine regedit /s` into a branch emptied first, exported by the Windows
program under Wine; the native program reading the file itself must write
the same bytes. Also the .reg file that `wine reg export` writes of that
registry, and what regedit does with the lines the native program refuses."""

import subprocess
import unittest

import support

BRANCH = r"HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar"
PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = support.WinePrefix(support.shared_prefix_path()).create().keep_server()


def tearDownModule():
    if PREFIX is not None:
        PREFIX.save()


CASES = {
    "types and continuations": rf'''
[{BRANCH}\Types]
@="default"
"sz"="a\"b\\c\x"
"expand"=hex(2):25,00,54,00,45,00,4d,00,50,00,25,00,00,00
"expand no nul"=hex(2):41,00
"expand empty"=hex(2):
"multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"dword" = dword:  1f ; a comment
"dword max"=dword:FFFFFFFF
"short dword"=hex(4):ff,01
"binary"=hex:00, 0a,ff,\
; a comment inside
  01,02,\

   03
"none"=hex(0):01
"qword"=hex(b):01,00,00,00,00,00,00,00
"type spaced"=hex( 1):41,00
"odd type"=hex(12345):01
"binary empty"=hex:
  ; an indented comment
#a comment

[{BRANCH}\Types\Empty]
''',
    "merges, replacements and deletions in order": rf'''
[{BRANCH}\A]
"one"="1"
"Two"="2"

[{BRANCH}\B\Deep\Deeper]
"x"="gone with B"

[{BRANCH}\a]
"ONE"="replaced, first spelling kept"
"two"=-
"three"="3"

[-{BRANCH}\B]

[{BRANCH}\C]
"Two"="2 again"
"Two"=-
"two"="new spelling"

[-{BRANCH}\Missing]

[{BRANCH}\B]
"back"="again"

[hkey_current_user\Software\Vandrel\Ostrix\quenmar\D\\E\] text after it
"v"="lower-case root, doubled and trailing backslash"
''',
    "the branch deleted and given again": rf'''
[{BRANCH}\Old]
"v"="1"

[-HKEY_CURRENT_USER\Software\Vandrel]

[{BRANCH}\New]
"v"="2"

[HKEY_CURRENT_USER\Software\Other]
"v"="not in the branch"
''',
    "names in any script": rf'''
[{BRANCH}\設定]
"名前"="東京"

[{BRANCH}\😀]
"🎉"="🚀"

[{BRANCH}\Łódź]
"Ł"="Żółć"

[{BRANCH}\ÄÖÜ]
"ß"="1"

[{BRANCH}\äöü]
"SS"="merged with ÄÖÜ"
''',
    "Wine's own user below HKEY_USERS": rf'''
[HKEY_USERS\S-1-5-21-0-0-0-1000\Software\Vandrel\Ostrix\quenmar\Servers\main]
"LocalServer"="Y"
"Password"="162636"
"Last accessed"="2026-12-24"
''',
}

# Lines regedit passes over; each sets "lost", which the import must lack.
SKIPPED = ['"lost"=str:"x"', '"lost"="a\\0b"', '"lost"="x" junk', '"lost"=dword:123456789',
           '"lost"=hex:01,,02', '"lost"=hex(0x2):41,00', "lost=1"]


class RegFileReferenceTest(unittest.TestCase):
    def windows_export(self, reg):
        PREFIX.clear_branch()
        PREFIX.import_reg(reg)
        work = support.scratch_dir(self)
        windows = PREFIX.wine(support.WINDOWS_PROGRAM, cwd=work, check=False)
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        return (work / "quenmar.xml").read_bytes()

    def native_export(self, reg):
        work = support.scratch_dir(self)
        native = subprocess.run([str(support.NATIVE_PROGRAM), "--from", str(reg)], cwd=work,
                                capture_output=True, timeout=120)
        self.assertEqual((native.returncode, native.stderr), (0, b""))
        return (work / "quenmar.xml").read_bytes()

    def test_native_reads_as_regedit_imports(self):
        for name, text in CASES.items():
            for encoding in ("utf-16", "utf-8"):
                with self.subTest(name, encoding=encoding):
                    reg = support.scratch_dir(self) / "case.reg"
                    support.write_reg_file(reg, text)
                    if encoding == "utf-8":
                        # Without a BOM, regedit reads the text in the code page and
                        # text data in hex as code page bytes too, where the
                        # format has UTF-16LE: only ASCII text compares.
                        if not text.isascii() or any(f"hex({t}):" in text for t in (1, 2, 7)):
                            continue
                        reg.write_bytes(reg.read_bytes()[2:].decode("utf-16-le").encode("utf-8"))
                    expected = self.windows_export(reg)
                    self.assertEqual(self.native_export(reg), expected)
                    # What Wine itself writes of that registry reads alike.
                    exported = support.scratch_dir(self) / "exported.reg"
                    PREFIX.wine("reg", "export", r"HKCU\Software\Vandrel", support.windows_path(exported), "/y")
                    self.assertEqual(self.native_export(exported), expected)

    def test_regedit4_in_code_page_1252(self):
        reg = support.scratch_dir(self) / "ansi.reg"
        text = (f'REGEDIT4\r\n\r\n[{BRANCH}\\Caf\u00e9]\r\n"\u20ac"="\u00e9t\u00e9"\r\n'
                f'"hex text"=hex(2):e9,80,00\r\n')
        reg.write_bytes(text.encode("cp1252"))
        self.assertEqual(self.native_export(reg), self.windows_export(reg))

    def test_lines_refused_are_lines_regedit_loses(self):
        for line in SKIPPED:
            with self.subTest(line=line):
                reg = support.scratch_dir(self) / "case.reg"
                support.write_reg_file(reg, f'[{BRANCH}\\K]\n"kept"="1"\n{line}\n')
                output = self.windows_export(reg)
                self.assertIn(b'<value name="kept">1</value>', output)
                self.assertNotIn(b'"lost"', output)


if __name__ == "__main__":
    unittest.main()
