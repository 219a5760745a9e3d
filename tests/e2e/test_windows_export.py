"""The Windows program under Wine against a registry filled with
`wine regedit /s`, and the native program on the user.reg that Wine saved
from the same registry: both must write the same bytes."""

import os
import re
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

import support

BRANCH = r"HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar"

PREFIX = None


def setUpModule():
    global PREFIX
    PREFIX = support.WinePrefix(support.shared_prefix_path()).create().keep_server()


def tearDownModule():
    if PREFIX is not None:
        PREFIX.save()


def fixtures():
    """Every fixture .reg file with an expected export."""
    sources = sorted(p for p in support.FIXTURES.glob("*.reg") if not p.name.endswith(".user.reg"))
    return [p for p in sources if p.with_suffix(".xml").exists()]


def keys_of(document):
    """The exported tree as {key path: [(value name, data), ...]}, the path
    of key names joined by backslashes."""
    tree = {}

    def walk(element, path):
        for key in element.findall("key"):
            key_path = path + "\\" + key.get("name") if path else key.get("name")
            tree[key_path] = [(v.get("name"), v.text or "") for v in key.findall("value")]
            walk(key, key_path)

    walk(ElementTree.fromstring(document), "")
    return tree


def branch_sections(user_reg):
    """The sections of a user.reg file that Wine wrote for the keys below
    Software\\Vandrel, as they stand in it."""
    sections = Path(user_reg).read_text(encoding="utf-8").split("\n\n")
    return "".join(s.strip("\n") + "\n\n" for s in sections if s.startswith("[Software\\\\Vandrel\\\\"))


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
        return self.export_current(windows_dir)

    def export_current(self, windows_dir=None):
        """Runs the Windows program on the registry as it is, saves user.reg
        and runs the native program; returns both outputs."""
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

    def export_text(self, text):
        """export_both of a .reg file holding text; both must succeed with
        the same bytes, which are returned."""
        reg = support.scratch_dir(self) / "case.reg"
        support.write_reg_file(reg, text)
        windows, windows_dir, native, native_dir = self.export_both(reg)
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)
        return output

    def test_fixtures_exported_exactly_by_both_programs(self):
        all_fixtures = fixtures()
        self.assertTrue(all_fixtures, "no fixture with an expected export in tests/fixtures")
        for reg_file in all_fixtures:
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
        # What the registry delivers for each type, checked against the text
        # rules; the native program must read Wine's saved file alike.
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

    def test_names_and_data_in_any_script(self):
        # Each key with its values as Wine holds them; none outside code page
        # 1252 may turn into "?", and none may read another's data through
        # a best-fit mapping (ā as a, Kā as Ka).
        cases = {
            "設定": [("名前", "東京")],
            "😀": [("🎉", "🚀 x")],
            "Łódź": [("Ł", "Żółć")],
            "Ключ": [("Значение", "данные")],
            "Names": [("a", "plain a"), ("ā", "a with macron")],
            "Ka": [("x", "from Ka")],
            "Kā": [("y", "from Kā")],
        }
        text = "".join(f"[{BRANCH}\\{key}]\n" + "".join(f'"{name}"="{data}"\n' for name, data in values) + "\n"
                       for key, values in cases.items())
        text += (f'[{BRANCH}\\Servers\\a]\n"LocalServer"="Y"\n"Password"="162636"\n\n'
                 f'[{BRANCH}\\Servers\\ā]\n"LocalServer"="Y"\n"Password"="162636"\n')
        tree = keys_of(self.export_text(text))
        for key, values in cases.items():
            self.assertEqual(tree.get(key), values, key)
        # Each server converted once: twice would give LocalServer 0.
        converted = [("LocalServer", "1"), ("Password", "03626466")]
        self.assertEqual(tree.get("Servers\\a"), converted)
        self.assertEqual(tree.get("Servers\\ā"), converted)

    def test_lone_surrogates_stay_distinct_until_written(self):
        reg = support.scratch_dir(self) / "surrogates.reg"
        body = (f"[{BRANCH}\\K\ud800]\n"
                '"a\ud800"="one"\n"a\udc00"="two"\n"a\ufffd"="three"\n"d"="x\udbffy"\n\n'
                f"[{BRANCH}\\K\udbff]\n"
                '"b"="four"\n')
        text = "Windows Registry Editor Version 5.00\n\n" + body
        reg.write_bytes(b"\xff\xfe" + text.replace("\n", "\r\n").encode("utf-16-le", "surrogatepass"))
        windows, windows_dir, native, native_dir = self.export_both(reg)
        self.assertEqual((windows.returncode, native.returncode), (0, 0))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)
        self.assertEqual(output, (
            '<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<quenmar>'
            '<key name="K\ufffd"><value name="a\ufffd">one</value><value name="a\ufffd">two</value>'
            '<value name="a\ufffd">three</value><value name="d">x\ufffdy</value></key>'
            '<key name="K\ufffd"><value name="b">four</value></key></quenmar>\r\n').encode("utf-8"))

    def test_deep_and_long_paths(self):
        # 512 levels below the branch, a path of five 50-character names
        # (past 260 characters), a value name of 256 characters.
        deep = "\\".join(f"L{level}" for level in range(1, 513))
        long_path = "\\".join(str(i) * 50 for i in range(1, 6))
        text = (f'[{BRANCH}\\{deep}]\n"deep"="512"\n\n'
                f'[{BRANCH}\\Long\\{long_path}]\n"far"="past 260"\n"{"v" * 256}"="256"\n')
        tree = keys_of(self.export_text(text))
        self.assertEqual(tree.get(deep), [("deep", "512")])
        self.assertEqual(tree.get("Long\\" + long_path), [("far", "past 260"), ("v" * 256, "256")])

    def test_value_name_with_nul_keeps_its_data(self):
        # Neither regedit nor reg can name a value with a NUL; Wine loads
        # such a name from its file, written here with the server stopped.
        support.append_to_user_reg(PREFIX, self, '[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\Nul] 1797933261\n'
                                   '"a\\0b"="with nul"\n"a"="plain"\n')
        windows, windows_dir, native, native_dir = self.export_current()
        self.assertEqual((windows.returncode, native.returncode), (0, 0))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)
        self.assertEqual(keys_of(output), {"Nul": [("a", "plain"), ("a\ufffdb", "with nul")]})

    def test_key_name_with_nul_keeps_its_values(self):
        # Wine's own tools cut such a name at the NUL; the key is still there,
        # beside the key of the name's first part.
        support.append_to_user_reg(PREFIX, self, '[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\J] 1797933261\n'
                                   '"v"="plain J"\n\n'
                                   '[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\J\\0b] 1797933261\n'
                                   '"v"="J nul b"\n\n'
                                   '[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\K\\0b\\\\below] 1797933261\n'
                                   '"v"="below K nul b"\n')
        windows, windows_dir, native, native_dir = self.export_current()
        self.assertEqual((windows.returncode, native.returncode), (0, 0))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)
        self.assertEqual(keys_of(output), {"J": [("v", "plain J")], "J\ufffdb": [("v", "J nul b")],
                                           "K\ufffdb": [], "K\ufffdb\\below": [("v", "below K nul b")]})

    def test_key_names_of_256_units_made_by_reg_add(self):
        # Wine's limit for a key name is 256 UTF-16 units in any script:
        # reg add makes such a key, with a key below it, and refuses a
        # name one unit longer.
        PREFIX.clear_branch()
        expected = {"Long": []}
        for label, name in (("ascii", "n" * 256), ("latin", "\u00e9" * 256), ("pairs", "\U0001f600" * 128)):
            PREFIX.wine("reg", "add", f"{BRANCH}\\Long\\{name}", "/v", "at", "/d", label, "/f")
            PREFIX.wine("reg", "add", f"{BRANCH}\\Long\\{name}\\below", "/v", "under", "/d", label, "/f")
            too_long = PREFIX.wine("reg", "add", f"{BRANCH}\\Long\\{name}n", "/f", check=False)
            self.assertNotEqual(too_long.returncode, 0, label)
            expected[f"Long\\{name}"] = [("at", label)]
            expected[f"Long\\{name}\\below"] = [("under", label)]
        windows, windows_dir, native, native_dir = self.export_current()
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)
        self.assertEqual(keys_of(output), expected)

    def test_link_keys_show_their_targets(self):
        # Neither regedit nor reg makes a link key: the fixture's sections,
        # as Wine wrote them, go into the prefix's file.
        support.append_to_user_reg(PREFIX, self, branch_sections(support.FIXTURES / "snapshot-links.user.reg"))
        windows, windows_dir, native, native_dir = self.export_current()
        self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
        output = (windows_dir / "quenmar.xml").read_bytes()
        self.assertEqual(output, (support.FIXTURES / "snapshot-links.xml").read_bytes())
        self.assertEqual(native.returncode, 0, native.stderr.decode(errors="replace"))
        self.assertEqual((native_dir / "quenmar.xml").read_bytes(), output)

    def test_sections_wine_loads_but_never_writes(self):
        # Made by hand: blanks in hex lists, sections through link keys, a
        # link value given twice, links to another user's keys, a link above
        # the branch.
        for name in ("snapshot-wine-loads", "snapshot-wine-loads-above"):
            with self.subTest(name):
                fixture = support.FIXTURES / name
                support.append_to_user_reg(PREFIX, self, branch_sections(fixture.with_suffix(".user.reg")))
                work = support.scratch_dir(self)
                windows = self.run_windows(work)
                self.assertEqual(windows.returncode, 0, windows.stderr.decode(errors="replace"))
                self.assertEqual((work / "quenmar.xml").read_bytes(), fixture.with_suffix(".xml").read_bytes())
                self.doCleanups()

    def test_branch_found_in_any_case(self):
        text = '[HKEY_CURRENT_USER\\Software\\vandrel\\OSTRIX\\Quenmar\\Settings]\n"A"="b"\n'
        tree = keys_of(self.export_text(text))
        self.assertEqual(tree, {"Settings": [("A", "b")]})

    def test_keys_are_opened_for_reading_only(self):
        # Wine grants any access, so what is checked is the access each
        # open of a key of the branch asks for: KEY_READ (0x20019).
        reg = support.scratch_dir(self) / "access.reg"
        support.write_reg_file(reg, f'[{BRANCH}\\ReadProbe\\Below]\n"v"="1"\n')
        PREFIX.clear_branch()
        PREFIX.import_reg(reg)
        work = support.scratch_dir(self)
        run = PREFIX.wine(support.WINDOWS_PROGRAM, cwd=work, check=False,
                          extra_env={"WINEDEBUG": "-all,trace+reg"})
        self.assertEqual(run.returncode, 0)
        opens = re.findall(r'trace:reg:NtOpenKeyEx \([^,]*,L"([^"]*)",([0-9a-f]+),',
                           run.stderr.decode(errors="replace"))
        ours = [(name, access) for name, access in opens
                if name in ("Software", "Vandrel", "Ostrix", "quenmar", "ReadProbe", "Below")]
        self.assertEqual([name for name, _ in ours],
                         ["Software", "Vandrel", "Ostrix", "quenmar", "ReadProbe", "Below"])
        self.assertEqual({access for _, access in ours}, {"20019"})


    def fill_listing_case(self):
        PREFIX.clear_branch()
        reg = support.scratch_dir(self) / "listing.reg"
        support.write_reg_file(reg, f'''
[{BRANCH}]
"A"="1"
"B"="2"
[{BRANCH}\\Servers\\one]
"Host"="a"
[{BRANCH}\\Servers\\two]
"Host"="b"
[{BRANCH}\\Settings]
"C"="3"
''')
        PREFIX.import_reg(reg)

    def run_faulty(self, fault, work):
        return PREFIX.wine(support.FAULTY_PROGRAM, cwd=work, check=False, timeout=120,
                           extra_env={"QMR_FAULT": fault})

    def test_listing_that_fails_ends_the_run(self):
        # A refusal part way through a key's list is a failure naming the
        # key and the system's reason, never a shorter export.
        self.fill_listing_case()
        old = b"the complete export of an earlier run\r\n"
        reason = support.system_reason(PREFIX, 5)
        # The first key each is refused in, in the order the branch is read.
        cases = [("enum-keys-denied", "\\Software\\Vandrel\\Ostrix\\quenmar"),
                 ("enum-values-denied", "\\Software\\Vandrel\\Ostrix\\quenmar\\Servers\\one")]
        for fault, key in cases:
            with self.subTest(fault=fault):
                work = support.scratch_dir(self)
                (work / "quenmar.xml").write_bytes(old)
                result = self.run_faulty(fault, work)
                self.assertEqual(result.returncode, 1)
                report = result.stderr.decode("utf-8", "replace")
                self.assertRegex(report, r"Application Error\r\nException ERegistryException in module "
                                 r"quenmar-export-faults\.exe at [0-9A-F]{8}\.\r\n")
                self.assertIn('\r\nCannot read registry key "%s": %s.\r\n' % (key, reason), report)
                self.assertEqual(os.listdir(work), ["quenmar.xml"])
                self.assertEqual((work / "quenmar.xml").read_bytes(), old)

    def test_entries_larger_than_the_read_buffers(self):
        # The buffers start small and grow for an entry that does not fit
        # (long data, a long value name); the entries after it still fit.
        long_text = "".join(chr(0x41 + i % 26) for i in range(20000))
        binary = bytes(i % 251 for i in range(5000))
        name = "N" * 300
        text = (f'[{BRANCH}\\Big\\Text]\n"t"="{long_text}"\n"{name}"="named"\n\n'
                f'[{BRANCH}\\Big\\Binary]\n"b"=hex:{",".join(f"{b:02x}" for b in binary)}\n"small"="s"\n\n'
                f'[{BRANCH}\\Small]\n"a"="1"\n')
        tree = keys_of(self.export_text(text))
        self.assertEqual(tree, {"Big": [], "Big\\Binary": [("b", binary.hex()), ("small", "s")],
                                "Big\\Text": [(name, "named"), ("t", long_text)], "Small": [("a", "1")]})

    def test_key_the_user_may_not_read_ends_the_run(self):
        # Wine checks a key's access list as Windows does.
        self.fill_listing_case()
        secret = r"Software\Vandrel\Ostrix\quenmar\Servers\two"
        access = support.WINDOWS_HELPERS / "key_access.exe"
        PREFIX.wine(access, "deny", secret)
        self.addCleanup(PREFIX.wine, access, "allow", secret)
        work = support.scratch_dir(self)
        old = b"the complete export of an earlier run\r\n"
        (work / "quenmar.xml").write_bytes(old)
        result = self.run_windows(work)
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode("utf-8", "replace"),
                         r'\r\nCannot read registry key "\\%s": %s\.\r\n\Z'
                         % (re.escape(secret), re.escape(support.system_reason(PREFIX, 5))))
        self.assertEqual((work / "quenmar.xml").read_bytes(), old)
        self.assertEqual(os.listdir(work), ["quenmar.xml"])


if __name__ == "__main__":
    unittest.main()
