"""Shared helpers of the end-to-end tests: the built programs, scratch
folders, and Wine prefixes filled with `wine regedit /s`."""

import os
import shutil
import subprocess
import tempfile
import time
import xml.etree.ElementTree as ET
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


def read_document(test_case, data):
    """The root element of an exported document, after libxml2 (xmllint)
    has found it well-formed; keys nest deeper than its default limit."""
    lint = subprocess.run(["xmllint", "--noout", "--huge", "-"], input=data, capture_output=True, timeout=120)
    test_case.assertEqual((lint.returncode, lint.stderr.decode("utf-8", "replace")), (0, ""))
    return ET.fromstring(data)


def assert_fixture_exports(test_case, prefix):
    """Every fixture PREFIX*.xml is the native export of its user.reg, byte for byte."""
    names = sorted(p.name[:-len(".xml")] for p in FIXTURES.glob(f"{prefix}*.xml"))
    test_case.assertGreaterEqual(len(names), 2)
    for name in names:
        with test_case.subTest(name):
            root = scratch_dir(test_case)
            (root / "prefix").mkdir()
            (root / "work").mkdir()
            shutil.copyfile(FIXTURES / f"{name}.user.reg", root / "prefix" / "user.reg")
            result = run_native(root / "prefix", root / "work")
            test_case.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
            output = (root / "work" / "quenmar.xml").read_bytes()
            test_case.assertEqual(output, (FIXTURES / f"{name}.xml").read_bytes())
            test_case.assertEqual(read_document(test_case, output).tag, "quenmar")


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

    def keep_server(self):
        """Starts the prefix's wineserver to stay until save(), and Wine's
        services with it, all detached from our pipes: otherwise every
        `wine` call below waits for them to wind down (about 3 s) before its
        output is complete. The caller must end with save()."""
        quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # A server still winding down would refuse the new one.
        self.save()
        subprocess.run(["wineserver", "-p"], env=self.env, check=True, timeout=60, **quiet)
        subprocess.run(["wine", "reg", "query", r"HKCU\Software", "/ve"], env=self.env, timeout=120, **quiet)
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


def append_to_user_reg(prefix, test_case, sections):
    """Appends user.reg sections to the prefix's file, its server stopped,
    for Wine to load what neither regedit nor reg can make. The file is put
    back as it was when the test ends: `reg delete` stops at a key it cannot
    open."""
    prefix.clear_branch()
    prefix.save()
    kept = prefix.user_reg().read_bytes()

    def put_back():
        prefix.save()
        prefix.user_reg().write_bytes(kept)
        prefix.keep_server()

    test_case.addCleanup(put_back)
    prefix.user_reg().write_bytes(kept + b"\n" + sections.encode("utf-8"))
    prefix.keep_server()


# Where Wine keeps the user's registry, as a link's target names it.
USER_KEY = "\\REGISTRY\\User\\S-1-5-21-0-0-0-1000"


def link_value(target):
    """The SymbolicLinkValue line of a link key's section in user.reg."""
    return '"SymbolicLinkValue"=hex(6):' + ",".join("%02x" % b for b in target.encode("utf-16-le")) + "\n"


def shared_prefix_path():
    """The test run's one Wine prefix, made once in the build tree."""
    return Path(os.environ.get("QMR_WINE_PREFIX", BUILD_DIR / "wineprefix"))


def open_prefix_on_display():
    """The shared prefix, its server kept running, on a virtual display of
    its own; returns (prefix, display). The prefix is made (or checked)
    without a display first, so that no first start of Wine's desktop lives
    on past it."""
    WinePrefix(shared_prefix_path()).create().save()
    display = Xvfb().start()
    try:
        return WinePrefix(shared_prefix_path(), display=display.display).keep_server(), display
    except BaseException:
        display.stop()
        raise


def close_prefix_on_display(prefix, display):
    """Saves the prefix, then stops the display: Wine's processes first,
    since they hold connections to the display."""
    if prefix is not None:
        prefix.save()
    if display is not None:
        display.stop()


def wait_for(predicate, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


# --- The Windows program under Wine ----------------------------------------

WINDOWS_HELPERS = BUILD_DIR / "tests" / "e2e" / "windows"
MESSAGE_BOX_TITLE = "Application Error"


def write_reg_file(path, text):
    """A .reg file as regedit expects it: UTF-16LE with BOM, CRLF."""
    body = "Windows Registry Editor Version 5.00\n\n" + text.strip("\n") + "\n"
    Path(path).write_bytes(b"\xff\xfe" + body.replace("\n", "\r\n").encode("utf-16-le"))


def is_latin1_reg(path):
    """True when every character of the .reg file's text is at most U+00FF,
    where the active code page 1252 and UTF-8 give the same order and text."""
    data = Path(path).read_bytes()
    text = data.decode("utf-16", "surrogatepass") if data[:2] in (b"\xff\xfe", b"\xfe\xff") else data.decode("utf-8")
    return all(ord(c) <= 0xFF for c in text)


def windows_path(path):
    """How Wine names a Unix path: the Z: drive."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class Xvfb:
    """A virtual X display on a free number; stopped by its process id."""

    def __init__(self):
        self.process = None
        self.display = None

    def start(self, timeout=30):
        read_end, write_end = os.pipe()
        try:
            self.process = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            write_end = None
            number = b""
            deadline = time.monotonic() + timeout
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        finally:
            if write_end is not None:
                os.close(write_end)
            os.close(read_end)
        if not number.strip().isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not report a display number")
        self.display = ":" + number.strip().decode()
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None


def xdotool(display, *args):
    env = dict(os.environ, DISPLAY=display)
    return subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=30)


def find_window(display, title):
    """The id of a window of that exact title, or None."""
    found = xdotool(display, "search", "--name", "^" + title + "$")
    ids = found.stdout.split()
    return ids[0] if found.returncode == 0 and ids else None


def decode_debugstr(text):
    """The text of a wide string as Wine's debug channels print it
    (L"..." with C escapes, \\xNNNN and \\NNNN); a trailing ... marks a cut."""
    if not text.startswith('L"'):
        raise ValueError("not a wide debug string: " + text)
    out = []
    i = 2
    while i < len(text) and text[i] != '"':
        c = text[i]
        if c == "\\":
            n = text[i + 1]
            if n in "xu" and len(text) >= i + 6:
                out.append(chr(int(text[i + 2:i + 6], 16)))
                i += 6
                continue
            if n in "0123456789abcdef" and len(text) >= i + 5:
                # Wine writes any other unit as a backslash and 4 hex digits.
                out.append(chr(int(text[i + 1:i + 5], 16)))
                i += 5
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t"}.get(n, n))
            i += 2
            continue
        out.append(c)
        i += 1
    return "".join(out), text[i + 1:].startswith("...")


MESSAGE_BOX_TRACE = "trace:msgbox:MSGBOX_OnInit "


class BoxedRun:
    """What a run of the Windows program showed: exit code, the texts of its
    message boxes (from the msgbox trace) and the titles of their windows."""

    def __init__(self, returncode, texts, titles):
        self.returncode = returncode
        self.texts = texts
        self.titles = titles


def run_with_message_box(prefix, program, cwd, timeout=60, extra_env=None):
    """Runs program under Wine on the prefix's display, waits for its
    failure report, reads the box's text from Wine's msgbox trace and closes
    it with Return, as a user would; returns a BoxedRun. A program that ends
    without a box returns with no texts."""
    display = prefix.env["DISPLAY"]
    env = dict(prefix.env, WINEDEBUG="-all,trace+msgbox", **(extra_env or {}))
    with tempfile.TemporaryFile() as stderr:
        process = subprocess.Popen(["wine", str(program)], cwd=cwd, env=env,
                                   stdout=subprocess.DEVNULL, stderr=stderr)
        titles = []
        try:
            window = [None]

            def box_or_end():
                window[0] = find_window(display, MESSAGE_BOX_TITLE)
                return window[0] is not None or process.poll() is not None

            wait_for(box_or_end, timeout, step=0.2)
            if window[0] is not None:
                titles.append(xdotool(display, "getwindowname", window[0]).stdout.rstrip("\n"))
                xdotool(display, "key", "--window", window[0], "Return")
            returncode = process.wait(timeout=timeout)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        stderr.seek(0)
        lines = stderr.read().decode("utf-8", "replace").splitlines()
    texts = []
    for line in lines:
        at = line.find(MESSAGE_BOX_TRACE)
        if at >= 0:
            text, cut = decode_debugstr(line[at + len(MESSAGE_BOX_TRACE):])
            texts.append(text + ("..." if cut else ""))
    return BoxedRun(returncode, texts, titles)


class HeldFile:
    """Another Windows process holding a file open without sharing, until
    the context ends."""

    def __init__(self, prefix, path):
        self.prefix = prefix
        self.path = path
        self.process = None

    def __enter__(self):
        self.process = subprocess.Popen(["wine", str(WINDOWS_HELPERS / "hold_file.exe"), str(self.path)],
                                        env=self.prefix.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        line = self.process.stdout.readline()
        if line.strip() != b"held":
            self.__exit__(None, None, None)
            raise RuntimeError("hold_file.exe could not open " + str(self.path))
        return self

    def __exit__(self, *exc):
        end_helper(self.process)
        return False


def end_helper(process):
    """Ends a helper that runs until its standard input ends; returns what
    it printed after the first line."""
    process.stdin.close()
    out = process.stdout.read().decode("utf-8", "replace")
    try:
        process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    process.stdout.close()
    return out


FAULTY_PROGRAM = WINDOWS_HELPERS / "quenmar-export-faults.exe"


def system_reason(prefix, code):
    """The system's text for a Windows error code as FormatMessageW gives it
    under this Wine, cut as the reports cut it (no trailing full stop or
    white space)."""
    result = prefix.wine(WINDOWS_HELPERS / "system_message.exe", code, timeout=60)
    return result.stdout.decode("utf-8").rstrip(" \t\r\n.")


class Scanner:
    """Another Windows process that opens each file appearing in a folder as
    a virus scanner does (read access, sharing read) and holds it for hold_ms;
    held lists the names it held once the context has ended."""

    def __init__(self, prefix, folder, hold_ms):
        self.prefix = prefix
        self.folder = folder
        self.hold_ms = hold_ms
        self.process = None
        self.held = []

    def __enter__(self):
        self.process = subprocess.Popen(
            ["wine", str(WINDOWS_HELPERS / "scan_folder.exe"), windows_path(self.folder), str(self.hold_ms)],
            env=self.prefix.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        if self.process.stdout.readline().strip() != b"scanning":
            self.__exit__(None, None, None)
            raise RuntimeError("scan_folder.exe did not start on " + str(self.folder))
        return self

    def __exit__(self, *exc):
        # What it holds is let go first, as a scanner does after a while.
        time.sleep(self.hold_ms / 1000 + 0.3)
        out = end_helper(self.process)
        self.held = [line[len("held "):] for line in out.splitlines() if line.startswith("held ")]
        return False
