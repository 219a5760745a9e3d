"""The packages that tools/package.sh builds into build/packages, checked as
a user meets them: `cmake --install` lays out bin/, the compressed manual
page, the copyright file and the changelog; the Debian package unpacked into
a scratch root holds the same, its manual page renders with `man -l`, and
its program exports the example prefix exactly as build/native's does; the
.zip holds the user's guide, the licence and the Windows program, which
exports the example, filled into a Wine prefix with `wine regedit /s`, to
the same bytes. lintian checks the .deb in its own stage of the test
command.

Run by tools/test-all.sh after tools/package.sh:
    python3 -m unittest -v test_packages   (in tests/package)"""

import gzip
import os
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import support  # noqa: E402

PACKAGES = support.SOURCE_DIR / "build" / "packages"
EXAMPLE = support.SOURCE_DIR / "example"
MAN_PAGE = support.SOURCE_DIR / "doc" / "quenmar-export.1"
WINDOWS_GUIDE = support.SOURCE_DIR / "doc" / "windows-guide.txt"
LICENSE = support.SOURCE_DIR / "LICENSE"
CHANGELOG = support.SOURCE_DIR / "doc" / "debian" / "changelog"
COPYRIGHT = support.SOURCE_DIR / "doc" / "debian" / "copyright"
INSTALLED_FILES = ["bin/quenmar-export", "share/doc/quenmar-export/changelog.gz",
                   "share/doc/quenmar-export/copyright", "share/man/man1/quenmar-export.1.gz"]
FAILURE_CLASSES = ("ERegistryException", "EConvertError", "EOutOfMemory", "EFCreateError", "EWriteError")
NATIVE_BUILD = support.SOURCE_DIR / "build" / "native"
WINDOWS_PREFIX = support.SOURCE_DIR / "build" / "windows" / "wineprefix"


def only(paths, what):
    paths = sorted(paths)
    if len(paths) != 1:
        raise AssertionError(f"expected one {what} in {PACKAGES}, found {[p.name for p in paths]}")
    return paths[0]


def example_export(test_case, program):
    """The bytes the program writes for the example prefix, run in a scratch folder."""
    work = support.scratch_dir(test_case)
    result = support.run_native(EXAMPLE / "prefix", work, program=program)
    test_case.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
    test_case.assertEqual(sorted(os.listdir(work)), ["quenmar.xml"])
    return (work / "quenmar.xml").read_bytes()


def files_below(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())


def assert_documents(test_case, share):
    """The compressed manual page and changelog unpack to the committed ones."""
    test_case.assertEqual(gzip.decompress((share / "man/man1/quenmar-export.1.gz").read_bytes()),
                          MAN_PAGE.read_bytes())
    test_case.assertEqual(gzip.decompress((share / "doc/quenmar-export/changelog.gz").read_bytes()),
                          CHANGELOG.read_bytes())
    test_case.assertEqual((share / "doc/quenmar-export/copyright").read_bytes(), COPYRIGHT.read_bytes())


class NativeInstall(unittest.TestCase):
    def test_cmake_install_lays_out_program_manual_page_and_licence(self):
        prefix = support.scratch_dir(self)
        subprocess.run(["cmake", "--install", str(NATIVE_BUILD), "--prefix", str(prefix)],
                       check=True, capture_output=True, timeout=120)
        self.assertEqual(files_below(prefix), INSTALLED_FILES)
        assert_documents(self, prefix / "share")
        self.assertEqual(example_export(self, prefix / "bin" / "quenmar-export"),
                         example_export(self, NATIVE_BUILD / "quenmar-export"))


class DebianPackage(unittest.TestCase):
    def setUp(self):
        self.deb = only(PACKAGES.glob("quenmar-export_*_amd64.deb"), "Debian package")
        self.root = support.scratch_dir(self)
        subprocess.run(["dpkg", "-x", str(self.deb), str(self.root)], check=True, timeout=120)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", str(self.deb), name], check=True, capture_output=True,
                              text=True, timeout=60).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "quenmar-export")
        self.assertEqual(self.field("Architecture"), "amd64")
        self.assertIn("libc6", self.field("Depends"))
        # The hive reader's library, found by the package's shared-library scan.
        self.assertIn("libhivex0", self.field("Depends"))

    def test_holds_the_program_manual_page_copyright_and_changelog(self):
        self.assertEqual(files_below(self.root), ["usr/" + f for f in INSTALLED_FILES])
        self.assertTrue(os.access(self.root / "usr/bin/quenmar-export", os.X_OK))
        assert_documents(self, self.root / "usr/share")

    def test_copyright_is_machine_readable_and_holds_the_licence(self):
        text = COPYRIGHT.read_text(encoding="utf-8")
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertIn("\nFiles: *\nCopyright: 2026 the quenmar-export developers\nLicense: Expat\n", text)
        # The licence paragraph is LICENSE's permission text, each line
        # indented by one space and each empty line a lone dot.
        permission = LICENSE.read_text(encoding="utf-8").split("\n\n", 2)[2]
        indented = "".join(" " + line + "\n" if line else " .\n" for line in permission.rstrip("\n").split("\n"))
        self.assertTrue(text.endswith("\nLicense: Expat\n" + indented), text)

    def test_manual_page_renders(self):
        page = self.root / "usr/share/man/man1/quenmar-export.1.gz"
        env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
        shown = subprocess.run(["man", "--warnings", "-l", str(page)], env=env, capture_output=True, text=True,
                               timeout=60)
        self.assertEqual((shown.returncode, shown.stderr), (0, ""))
        text = shown.stdout
        for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS",
                        "DIAGNOSTICS", "EXAMPLES"):
            self.assertRegex(text, rf"(?m)^{heading}$")
        for word in ("--from", "--help", "--version", "NTUSER.DAT", "REGEDIT4", "Invalid registry hive",
                     "WINEPREFIX", "HOME", "user.reg", "quenmar.xml") + FAILURE_CLASSES:
            self.assertIn(word, text)

    def test_installed_program_exports_the_example_like_the_build(self):
        installed = example_export(self, self.root / "usr/bin/quenmar-export")
        self.assertEqual(installed, example_export(self, NATIVE_BUILD / "quenmar-export"))
        self.assertEqual(support.read_document(self, installed).tag, "quenmar")
        self.assertGreater(len(installed), len(support.EMPTY_DOCUMENT))

    def test_installed_program_reports_a_failure_like_the_build(self):
        # Stripped in the package: the report's offset must not change.
        prefix = support.scratch_dir(self)
        shutil.copyfile(support.SOURCE_DIR / "tests/fuzz/corpus/tools-count-not-integer", prefix / "user.reg")
        runs = []
        for program in (self.root / "usr/bin/quenmar-export", NATIVE_BUILD / "quenmar-export"):
            result = support.run_native(prefix, support.scratch_dir(self), program=program)
            runs.append((result.returncode, result.stdout, result.stderr))
        self.assertEqual(runs[0], runs[1])
        self.assertEqual(runs[0][0], 1)
        self.assertIn(b"Exception EConvertError in module quenmar-export at ", runs[0][2])


class WindowsZip(unittest.TestCase):
    def test_zip_holds_program_guide_and_licence_and_exports_the_example_under_wine(self):
        archive = only(PACKAGES.glob("quenmar-export-*-win64.zip"), ".zip")
        with zipfile.ZipFile(archive) as z:
            names = sorted(z.namelist())
            top = archive.name[:-len(".zip")]
            self.assertEqual(names, [f"{top}/LICENSE.txt", f"{top}/README.txt", f"{top}/quenmar-export.exe"])
            unpacked = support.scratch_dir(self)
            z.extractall(unpacked)
        program = unpacked / top / "quenmar-export.exe"
        guide = (unpacked / top / "README.txt").read_bytes()
        self.assertEqual(guide, WINDOWS_GUIDE.read_bytes())
        # Notepad-friendly: every line ends in CR LF.
        self.assertEqual(guide.count(b"\n"), guide.count(b"\r\n"))
        for word in ("quenmar.xml", "LICENSE.txt") + FAILURE_CLASSES:
            self.assertIn(word.encode(), guide)
        self.assertEqual((unpacked / top / "LICENSE.txt").read_bytes(), LICENSE.read_bytes())
        self.assertEqual(program.read_bytes()[:2], b"MZ")

        prefix = support.WinePrefix(WINDOWS_PREFIX).create().keep_server()
        try:
            prefix.clear_branch()
            prefix.import_reg(EXAMPLE / "quenmar.reg")
            work = support.scratch_dir(self)
            run = prefix.wine(program, cwd=work, check=False)
        finally:
            prefix.save()
        self.assertEqual(run.returncode, 0, run.stderr.decode(errors="replace"))
        self.assertEqual(sorted(os.listdir(work)), ["quenmar.xml"])
        self.assertEqual((work / "quenmar.xml").read_bytes(), example_export(self, NATIVE_BUILD / "quenmar-export"))


if __name__ == "__main__":
    unittest.main()
