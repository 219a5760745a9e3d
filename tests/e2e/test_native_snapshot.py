"""The native program end to end on user.reg files: the snapshot-* fixtures
(written by Wine: names Wine keeps apart or folds, lone surrogates, link
keys) give exactly their expected files; files that Wine reads as it reads
them; where the user.reg is looked for; and broken files end the run naming
the file and the line."""

import os
import subprocess
import time
import unittest

import support

HEADER = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n"
BRANCH = "Software\\\\Vandrel\\\\Ostrix\\\\quenmar"
SETTINGS = HEADER + f"\n[{BRANCH}\\\\Settings] 1797917759\n\"A\"=\"b\"\n"
SETTINGS_DOCUMENT = support.EMPTY_DOCUMENT.replace(
    b"</quenmar>", b'<key name="Settings"><value name="A">b</value></key></quenmar>')
OLD_CONTENT = b"old quenmar.xml\r\n"
DEEP = "\\\\k" * 600


def settings_document(values):
    return support.EMPTY_DOCUMENT.replace(b"</quenmar>", b'<key name="Settings">' + values + b"</key></quenmar>")


def report_lines(result):
    return result.stderr.decode("utf-8", "replace").split("\n")


class SnapshotFixtures(unittest.TestCase):
    def test_every_snapshot_fixture_byte_for_byte(self):
        support.assert_fixture_exports(self, "snapshot-")

    def test_dword_of_8_bytes_ends_the_run(self):
        user_reg = (support.FIXTURES / "snapshot-dword8.user.reg").read_bytes()
        result, output = support.run_native_on_user_reg(user_reg, self)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(b"ERegistryException", result.stderr)
        self.assertIn(b"Failed to get data for 'Wide'", result.stderr)
        self.assertFalse(output.exists())


class WhereUserRegIs(unittest.TestCase):
    def test_missing_user_reg_ends_the_run(self):
        cases = [
            ("no prefix folder", lambda prefix: None),
            ("prefix without user.reg", lambda prefix: prefix.mkdir()),
            ("user.reg a dangling link", lambda prefix: (prefix.mkdir(), (prefix / "user.reg").symlink_to("gone.reg"))),
        ]
        for what, make in cases:
            with self.subTest(what):
                root = support.scratch_dir(self)
                make(root / "prefix")
                output = root / "quenmar.xml"
                output.write_bytes(OLD_CONTENT)
                result = support.run_native(root / "prefix", root)
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
                self.assertEqual(report_lines(result)[2:], [
                    f'Cannot find the registry file "{root}/prefix/user.reg": set WINEPREFIX to the Wine prefix '
                    "the console runs in.", ""])
                self.assertEqual(output.read_bytes(), OLD_CONTENT)

    def test_user_reg_without_the_branch_is_an_empty_export(self):
        result, output = support.run_native_on_user_reg(HEADER + "\n[Software\\\\Other]\n\"A\"=\"b\"\n", self)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(output.read_bytes(), support.EMPTY_DOCUMENT)

    def test_without_wineprefix_home_wine_is_read(self):
        for prefix in (None, ""):
            with self.subTest(WINEPREFIX=prefix):
                home = support.scratch_dir(self)
                (home / ".wine").mkdir()
                (home / ".wine" / "user.reg").write_text(SETTINGS)
                env = {k: v for k, v in os.environ.items() if k != "WINEPREFIX"}
                env["HOME"] = str(home)
                if prefix is not None:
                    env["WINEPREFIX"] = prefix
                result = subprocess.run([str(support.NATIVE_PROGRAM)], cwd=home, env=env,
                                        capture_output=True, timeout=120)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual((home / "quenmar.xml").read_bytes(), SETTINGS_DOCUMENT)

    def test_branch_is_found_in_any_case(self):
        text = HEADER + "\n[software\\\\vandrel\\\\OSTRIX\\\\Quenmar\\\\Settings]\n\"A\"=\"b\"\n"
        result, output = support.run_native_on_user_reg(text, self)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(output.read_bytes(), SETTINGS_DOCUMENT)


class ReadAsWineReadsThem(unittest.TestCase):
    """Files Wine loads without a message (each checked with `wine reg
    query` on the same file): the export holds what Wine shows."""
    CASES = [
        ("NUL padding after the file", SETTINGS.encode() + b"\0" * 4096, b'<value name="A">b</value>'),
        ("NULs between lines, after ] and after a quote",
         SETTINGS.encode() + b"\0\0\n\"B\"=\"c\"\0junk\n[" + BRANCH.encode() + b"\\\\Settings]\0x\n;\0\n",
         b'<value name="A">b</value><value name="B">c</value>'),
        ("\\f \\v \\r around =", SETTINGS + '"B"\f=\v\r"c"\n', b'<value name="A">b</value><value name="B">c</value>'),
        ("backslash before a non-ASCII character", SETTINGS + '"B"="\\\u00e9"\n',
         '<value name="A">b</value><value name="B">\u00e9</value>'.encode()),
        ("hex items kept to 32 bits", SETTINGS + '"B"=hex:100000001,1000000ff\n',
         b'<value name="A">b</value><value name="B">01ff</value>'),
        ("a NUL inside a value name", SETTINGS + '"A\\0x"="c"\n',
         '<value name="A">b</value><value name="A\ufffdx">c</value>'.encode()),
    ]

    def test_file_read_as_wine_reads_it(self):
        for what, text, values in self.CASES:
            with self.subTest(what):
                result, output = support.run_native_on_user_reg(text, self)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(output.read_bytes(), settings_document(values))

    def test_link_outside_the_users_registry_ends_the_run(self):
        text = SETTINGS + f"[{BRANCH}\\\\Machine]\n#link\n" + support.link_value("\\REGISTRY\\Machine\\Software")
        result, output = support.run_native_on_user_reg(text, self)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b'line 9: the link "Machine" names "\\REGISTRY\\Machine\\Software", outside the user\'s '
                      b"registry, which is not read.", result.stderr)
        self.assertFalse(output.exists())


def branch_link(name, target):
    """A link key of the branch naming a key of the branch."""
    return (f"[{BRANCH}\\\\{name}]\n#link\n" +
            support.link_value(f"{support.USER_KEY}\\Software\\Vandrel\\Ostrix\\quenmar\\{target}"))


class LinksOnAGeneratedFile(unittest.TestCase):
    """Files that links make large or slow to read, each with a generous time bound."""

    def run_timed(self, text):
        start = time.monotonic()
        result, output = support.run_native_on_user_reg(text, self)
        return result, output, time.monotonic() - start

    def test_many_links_take_linear_time(self):
        # Each of 40,000 keys of the branch links to a target of its own outside it.
        count = 40000
        targets = "".join(f"[Software\\\\Targets\\\\T{i}]\n\"v\"=\"{i}\"\n" for i in range(count))
        links = "".join(f"[{BRANCH}\\\\L{i}]\n#link\n" +
                        support.link_value(f"{support.USER_KEY}\\Software\\Targets\\T{i}") for i in range(count))
        result, output, seconds = self.run_timed(HEADER + targets + links)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        # 0.1 s in the release build, 6 s with the sanitizers; quadratic, 28 s in the release build.
        self.assertLess(seconds, 20)
        document = output.read_bytes()
        self.assertEqual(document.count(b"<key "), count)
        self.assertIn(b'<key name="L39999"><value name="v">39999</value></key>', document)

    def test_links_that_double_at_each_level_end_the_run(self):
        text = SETTINGS + "".join(branch_link(f"K{i}\\\\{half}", f"K{i + 1}")
                                  for i in range(40) for half in "ab") + f"[{BRANCH}\\\\K40]\n\"v\"=\"1\"\n"
        result, output, seconds = self.run_timed(text)
        self.assertLess(seconds, 5)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertEqual(report_lines(result)[2:3], [
            f'Registry file "{output.parent.parent}/prefix/user.reg": its links show more than 16 times what the '
            "file holds."])
        self.assertFalse(output.exists())


class BrokenFiles(unittest.TestCase):
    CASES = [
        ("wrong header", "WINE REGISTRY Version 2 \n" + SETTINGS[len(HEADER):], 1, "not a Wine registry file"),
        ("unterminated string", SETTINGS + '"B"="c\n', 8, "malformed value: unterminated string"),
        ("hex item above 0xff", SETTINGS + '"B"=hex:0102\n', 8, "malformed value: bad hex data"),
        ("str(1)", SETTINGS + '"B"=str(1):"x"\n', 8, "malformed value: unknown data type"),
        ("value before any key", HEADER + '"A"="b"\n' + SETTINGS[len(HEADER):], 5, "value outside of a key"),
        ("key without ]", SETTINGS + f"[{BRANCH}\\\\K\n", 8, "malformed key: no closing ']'"),
        ("key name of 257 units", SETTINGS + f"[{BRANCH}\\\\{'k' * 257}]\n", 8,
         "key name longer than 256 characters"),
        ("NUL inside a string", SETTINGS + '"B"="c\0d"\n', 8, "malformed value: unterminated string"),
        ("header ended by CR alone", "WINE REGISTRY Version 2\r", 1, "not a Wine registry file"),
        ("unknown architecture", SETTINGS.replace("#arch=win64", "#arch=arm"), 4, "unknown architecture"),
        ("architecture with a trailing blank", SETTINGS.replace("#arch=win64", "#arch=win64 "), 4,
         "unknown architecture"),
        ("600 levels", SETTINGS + f"[{BRANCH}{DEEP}]\n", 8, "keys nested deeper than 512 levels"),
    ]

    def test_broken_file_ends_the_run_and_leaves_the_old_file(self):
        for what, text, line, reason in self.CASES:
            with self.subTest(what):
                root = support.scratch_dir(self)
                (root / "prefix").mkdir()
                user_reg = root / "prefix" / "user.reg"
                user_reg.write_text(text)
                output = root / "quenmar.xml"
                output.write_bytes(OLD_CONTENT)
                result = support.run_native(root / "prefix", root)
                self.assertEqual((result.returncode, result.stdout), (1, b""), result.stderr)
                lines = report_lines(result)
                self.assertEqual(lines[0], "Application Error")
                self.assertRegex(lines[1], r"^Exception ERegistryException in module quenmar-export at [0-9A-F]{8}\.$")
                self.assertEqual(lines[2:], [f'Invalid registry file "{user_reg}", line {line}: {reason}.', ""])
                self.assertEqual(sorted(p.name for p in root.iterdir()), ["prefix", "quenmar.xml"])
                self.assertEqual(output.read_bytes(), OLD_CONTENT)

    def test_broken_file_writes_no_output(self):
        result, output = support.run_native_on_user_reg(SETTINGS + '"B"=hex:0102\n', self)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(output.exists())


if __name__ == "__main__":
    unittest.main()
