"""Failed runs of the Windows program under Wine on a virtual display: the
report is a real message box, read from Wine's msgbox trace and closed with
Return as a user would; then the exit code is 1 and no file is written or
changed. The native program fails alike on the user.reg Wine saved."""

import os
import re
import stat
import unittest

import support

PREFIX = None
DISPLAY = None

OLD_OUTPUT = b"the export of an earlier run\r\n"


def setUpModule():
    global PREFIX, DISPLAY
    PREFIX, DISPLAY = support.open_prefix_on_display()


def tearDownModule():
    support.close_prefix_on_display(PREFIX, DISPLAY)


def report_pattern(class_name, message):
    return re.compile(r"Exception " + class_name + r" in module quenmar-export\.exe at [0-9A-F]{8}\.\r\n"
                      + re.escape(message) + r"\r\n\Z")


class MessageBoxTest(unittest.TestCase):
    def fill(self, text):
        PREFIX.clear_branch()
        reg = support.scratch_dir(self) / "case.reg"
        support.write_reg_file(reg, text)
        PREFIX.import_reg(reg)

    def run_boxed(self, work):
        return support.run_with_message_box(PREFIX, support.WINDOWS_PROGRAM, work)

    def assert_report(self, run, class_name, message):
        self.assertEqual(run.titles, [support.MESSAGE_BOX_TITLE], "no message box appeared")
        self.assertEqual(len(run.texts), 1, run.texts)
        self.assertRegex(run.texts[0], report_pattern(class_name, message))
        self.assertEqual(run.returncode, 1)

    def work_with_old_output(self):
        work = support.scratch_dir(self)
        (work / "quenmar.xml").write_bytes(OLD_OUTPUT)
        return work

    def test_tools_count_not_an_integer(self):
        self.fill(r'''
[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Settings\Tools]
"Count"="abc"
"Title0"="Editor"
''')
        work = self.work_with_old_output()
        run = self.run_boxed(work)
        self.assert_report(run, "EConvertError", "'abc' is not a valid integer value.")
        self.assertEqual(os.listdir(work), ["quenmar.xml"])
        self.assertEqual((work / "quenmar.xml").read_bytes(), OLD_OUTPUT)

    def test_dword_of_eight_bytes_fails_in_both_programs(self):
        self.fill(r'''
[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Servers\main]
"Host"="localhost"
"Wide"=hex(4):01,02,03,04,05,06,07,08
''')
        work = support.scratch_dir(self)
        run = self.run_boxed(work)
        self.assert_report(run, "ERegistryException", "Failed to get data for 'Wide'.")
        self.assertEqual(os.listdir(work), [])

        native, native_work = self.run_native_on_saved_registry()
        self.assertEqual(native.returncode, 1)
        self.assertIn("\nFailed to get data for 'Wide'.\n", native.stderr.decode(errors="replace"))
        self.assertEqual(os.listdir(native_work), [])

    def run_native_on_saved_registry(self):
        PREFIX.save()
        work = support.scratch_dir(self)
        native = support.run_native(PREFIX.path, work)
        PREFIX.keep_server()
        return native, work

    def test_text_outside_the_code_page_shown_as_it_is(self):
        self.fill(r'''
[HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar\Settings\Tools]
"Count"="Łā設"
''')
        run = self.run_boxed(support.scratch_dir(self))
        self.assert_report(run, "EConvertError", "'Łā設' is not a valid integer value.")

    def test_keys_nested_deeper_than_512_levels_fail_in_both_programs(self):
        deep = "\\".join(f"L{level}" for level in range(1, 514))
        self.fill(f'[HKEY_CURRENT_USER\\Software\\Vandrel\\Ostrix\\quenmar\\{deep}]\n"deep"="513"\n')
        work = support.scratch_dir(self)
        run = self.run_boxed(work)
        self.assert_report(run, "ERegistryException", "Registry keys nested deeper than 512 levels below "
                           "\\Software\\Vandrel\\Ostrix\\quenmar.")
        self.assertEqual(os.listdir(work), [])

        native, native_work = self.run_native_on_saved_registry()
        self.assertEqual(native.returncode, 1)
        self.assertRegex(native.stderr.decode(errors="replace"),
                         r"\nInvalid registry file \".*user\.reg\", line \d+: keys nested deeper than 512 levels\.\n")
        self.assertEqual(os.listdir(native_work), [])

    def test_link_to_a_key_above_it_fails_in_both_programs(self):
        # The link leads back into the branch at every level: without the
        # bound the walk would never end.
        support.append_to_user_reg(PREFIX, self, "[Software\\\\Vandrel\\\\Ostrix\\\\quenmar\\\\Up]\n#link\n"
                                   + support.link_value(support.USER_KEY + "\\Software\\Vandrel\\Ostrix"))
        message = "Registry keys nested deeper than 512 levels below \\Software\\Vandrel\\Ostrix\\quenmar."
        work = support.scratch_dir(self)
        run = self.run_boxed(work)
        self.assert_report(run, "ERegistryException", message)
        self.assertEqual(os.listdir(work), [])

        native, native_work = self.run_native_on_saved_registry()
        self.assertEqual(native.returncode, 1)
        self.assertIn("\n" + message + "\n", native.stderr.decode(errors="replace"))
        self.assertEqual(os.listdir(native_work), [])

    def test_output_file_that_cannot_be_opened_for_writing(self):
        # An empty branch: the export itself succeeds, only the file fails.
        PREFIX.clear_branch()
        cases = [("held open without sharing", support.system_reason(PREFIX, 32)),
                 ("read-only", support.system_reason(PREFIX, 5))]
        for case, reason in cases:
            with self.subTest(case=case):
                work = self.work_with_old_output()
                target = work / "quenmar.xml"
                if case == "read-only":
                    target.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
                    self.addCleanup(target.chmod, stat.S_IRUSR | stat.S_IWUSR)
                    run = self.run_boxed(work)
                else:
                    with support.HeldFile(PREFIX, support.windows_path(target)):
                        run = self.run_boxed(work)
                message = 'Cannot create file "%s". %s.' % (support.windows_path(target), reason)
                self.assert_report(run, "EFCreateError", message)
                self.assertEqual(os.listdir(work), ["quenmar.xml"])
                self.assertEqual(target.read_bytes(), OLD_OUTPUT)


    def test_no_visible_desktop_reports_without_waiting(self):
        # On a window station that is not visible, as a scheduled task or a
        # service runs, a box would wait for ever: the report goes to
        # standard error, or without one to the event log (which Wine
        # prints), and the run ends with exit code 1.
        PREFIX.clear_branch()
        work = self.work_with_old_output()
        target = work / "quenmar.xml"
        target.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
        self.addCleanup(target.chmod, stat.S_IRUSR | stat.S_IWUSR)
        message = 'Cannot create file "%s". %s.' % (support.windows_path(target), support.system_reason(PREFIX, 5))
        report = re.compile(r"Application Error\r\nException EFCreateError in module quenmar-export\.exe at "
                            r"[0-9A-F]{8}\.\r\n" + re.escape(message) + r"\r\n\Z")
        hidden = support.WINDOWS_HELPERS / "run_hidden.exe"
        program = support.windows_path(support.WINDOWS_PROGRAM)
        result = PREFIX.wine(hidden, program, cwd=work, check=False, timeout=120,
                             extra_env={"WINEDEBUG": "-all"})
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode("utf-8", "replace"), report)

        result = PREFIX.wine(hidden, "--no-stderr", program, cwd=work, check=False, timeout=120,
                             extra_env={"WINEDEBUG": "-all,err+eventlog"})
        self.assertEqual(result.returncode, 1)
        logged = [support.decode_debugstr(line[line.index('L"'):])[0]
                  for line in result.stderr.decode("utf-8", "replace").splitlines() if ":eventlog:ReportEventW " in line]
        self.assertEqual(len(logged), 1, result.stderr)
        self.assertRegex(logged[0], report)
        self.assertEqual(target.read_bytes(), OLD_OUTPUT)
        self.assertEqual(os.listdir(work), ["quenmar.xml"])


if __name__ == "__main__":
    unittest.main()
