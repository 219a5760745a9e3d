"""The native program's failure report as a terminal meets it: no byte of a
name or text from the registry reaches it as a control, and a report that
nobody reads still ends the run with exit code 1."""

import os
import subprocess
import unittest

import support

HEADER = ("WINE REGISTRY Version 2\n"
          ";; All keys relative to REGISTRY\\\\User\\\\S-1-5-21-0-0-0-1000\n\n"
          "#arch=win64\n\n")
TOOLS = "[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\Settings\\\\Tools] 1797917759\n"
REPLACEMENT = "\ufffd"


def tools_count(text):
    """A user.reg whose tools Count is the string text (Wine's escapes)."""
    return HEADER + TOOLS + f'"Count"="{text}"\n"Title0"="Editor"\n'


class ControlBytes(unittest.TestCase):
    def test_cases(self):
        # (Count as user.reg writes it, the text the report shows)
        cases = [
            ("\\x1b]0;owned\\x07\\x1b[2J", f"{REPLACEMENT}]0;owned{REPLACEMENT}{REPLACEMENT}[2J"),
            ("a\\r\\nb\\tc\\x7f\\x9b[2J", f"a{REPLACEMENT * 2}b{REPLACEMENT}c{REPLACEMENT * 2}[2J"),
            ("kept: \\xe9\\x4e2d", "kept: \u00e9\u4e2d"),
        ]
        for count, shown in cases:
            with self.subTest(count):
                result, output = support.run_native_on_user_reg(tools_count(count), self)
                self.assertEqual((result.returncode, result.stdout), (1, b""))
                self.assertFalse(output.exists())
                self.assertEqual([b for b in result.stderr if b < 0x20 and b != 0x0A or b == 0x7F], [])
                lines = result.stderr.decode("utf-8").split("\n")
                self.assertEqual(lines[0], "Application Error")
                self.assertRegex(lines[1], r"^Exception EConvertError in module quenmar-export at [0-9A-F]{8}\.$")
                self.assertEqual(lines[2:], [f"'{shown}' is not a valid integer value.", ""])


class ClosedPipe(unittest.TestCase):
    def test_report_to_a_closed_pipe(self):
        """As `quenmar-export 2>&1 | head -c0`: exit code 1, not SIGPIPE."""
        root = support.scratch_dir(self)
        (root / "prefix").mkdir()
        (root / "prefix" / "user.reg").write_text(tools_count("x"))
        for stream in ("stderr", "stdout and stderr"):
            with self.subTest(stream):
                read_end, write_end = os.pipe()
                os.close(read_end)
                try:
                    result = subprocess.run([str(support.NATIVE_PROGRAM)], cwd=root,
                                            env=dict(os.environ, WINEPREFIX=str(root / "prefix")),
                                            stdout=write_end if stream != "stderr" else subprocess.DEVNULL,
                                            stderr=write_end, timeout=120)
                finally:
                    os.close(write_end)
                self.assertEqual(result.returncode, 1)
                self.assertFalse((root / "quenmar.xml").exists())


if __name__ == "__main__":
    unittest.main()
