"""Shared helpers of the end-to-end tests: the built programs, scratch
folders, and Wine prefixes filled with `wine regedit /s`."""

import os
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
FIXTURES = SOURCE_DIR / "tests" / "fixtures"
BUILD_DIR = Path(os.environ.get("QMR_BUILD_DIR", SOURCE_DIR / "build" / "native"))
NATIVE_PROGRAM = Path(os.environ.get("QMR_NATIVE_PROGRAM", SOURCE_DIR / "build" / "native" / "quenmar-export"))
WINDOWS_PROGRAM = Path(os.environ.get("QMR_WINDOWS_PROGRAM",
                                      SOURCE_DIR / "build" / "windows" / "quenmar-export.exe"))
EMPTY_DOCUMENT = (b'<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n'
                  b"<quenmar></quenmar>\r\n")


def scratch_dir(test_case):
    """A fresh folder removed when the test ends."""
    path = Path(tempfile.mkdtemp(prefix="qmr-e2e-"))
    test_case.addCleanup(shutil.rmtree, path, ignore_errors=True)
    return path


def run_native(prefix, cwd, extra_env=None, program=None):
    """Runs the native program on the prefix folder holding user.reg."""
    env = dict(os.environ)
    env["WINEPREFIX"] = str(prefix)
    env.update(extra_env or {})
    return subprocess.run([str(program or NATIVE_PROGRAM)], cwd=cwd, env=env,
                          capture_output=True, timeout=120)


def run_native_on_user_reg(user_reg_text, test_case):
    """Writes user_reg_text (bytes or str) as a prefix's user.reg, runs the
    native program in a scratch folder; returns (result, output path)."""
    root = scratch_dir(test_case)
    prefix = root / "prefix"
    prefix.mkdir()
    data = user_reg_text.encode("utf-8") if isinstance(user_reg_text, str) else user_reg_text
    (prefix / "user.reg").write_bytes(data)
    work = root / "work"
    work.mkdir()
    return run_native(prefix, work), work / "quenmar.xml"


class WinePrefix:
    """A Wine prefix of the test run's own, with its own wineserver."""

    def __init__(self, path, display=None):
        self.path = Path(path)
        self.env = dict(os.environ)
        self.env["WINEPREFIX"] = str(self.path)
        self.env["WINEDEBUG"] = "-all"
        # No installer dialog for .NET or HTML support waits for a click.
        self.env["WINEDLLOVERRIDES"] = "mscoree=d;mshtml=d"
        if display is None:
            self.env.pop("DISPLAY", None)
        else:
            self.env["DISPLAY"] = display

    def create(self):
        """`wineboot -i`; reuses a prefix that is already there."""
        if not (self.path / "system.reg").exists():
            self.path.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["wineboot", "-i"], env=self.env, check=True, timeout=600,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.wine("reg", "delete", r"HKCU\Software\Vandrel", "/f", check=False)
        return self

    def wine(self, *args, check=True, cwd=None, extra_env=None, timeout=300):
        env = dict(self.env)
        env.update(extra_env or {})
        return subprocess.run(["wine", *map(str, args)], env=env, cwd=cwd, check=check,
                              capture_output=True, timeout=timeout)

    def import_reg(self, reg_file):
        """Imports a .reg file with `wine regedit /s`."""
        self.wine("regedit", "/s", reg_file)

    def clear_branch(self):
        self.wine("reg", "delete", r"HKCU\Software\Vandrel", "/f", check=False)

    def save(self):
        """Stops the prefix's wineserver, which writes user.reg first."""
        subprocess.run(["wineserver", "-k"], env=self.env, check=False, timeout=120)
        subprocess.run(["wineserver", "-w"], env=self.env, check=False, timeout=120)

    def user_reg(self):
        return self.path / "user.reg"


def shared_prefix_path():
    """The test run's one Wine prefix, made once in the build tree."""
    return Path(os.environ.get("QMR_WINE_PREFIX", BUILD_DIR / "wineprefix"))


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
