"""The native program's command line, and `--from FILE` on real files: hives
that libhivex wrote (from an empty hive of our own), damaged hives, .reg
files, a Wine user.reg at any path. Every run starts beside an existing
quenmar.xml, which must survive wherever nothing is exported."""

import os
import random
import struct
import subprocess
import sys
import unittest

import support

sys.path.insert(0, str(support.SOURCE_DIR / "tools"))
import hive_writer  # noqa: E402

OLD = b"an older export, which must survive\r\n"
BRANCH = r"HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar"


def run(test_case, *arguments, cwd=None):
    """Runs the native program with arguments beside an old quenmar.xml;
    returns (result, the output's bytes or None)."""
    work = cwd or support.scratch_dir(test_case)
    (work / "quenmar.xml").write_bytes(OLD)
    result = subprocess.run([str(support.NATIVE_PROGRAM), *map(str, arguments)], cwd=work,
                            env=dict(os.environ, WINEPREFIX=str(work / "no-prefix")), capture_output=True, timeout=120)
    output = work / "quenmar.xml"
    return result, output.read_bytes() if output.exists() else None


def utf16z(text):
    return text.encode("utf-16-le", "surrogatepass") + b"\0\0"


def document(body):
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<quenmar>' + body +
            "</quenmar>\r\n").encode("utf-8")


# --- An independent model of the export of a tree ---------------------------

def value_text(kind, data):
    if kind in (1, 2):
        text = data.decode("utf-16-le", "surrogatepass")
        return text.split("\0", 1)[0]
    if kind == 4:
        return "%08x" % int.from_bytes(data.ljust(4, b"\0"), "little")
    if kind == 3:
        return data.hex()
    return ""


def escape(text, attribute):
    text = text.replace("&", "&amp;").replace("<", "&lt;")
    if attribute:
        return text.replace('"', "&quot;").replace("\t", "&#x9;").replace("\n", "&#xA;").replace("\r", "&#xD;")
    return text.replace(">", "&gt;").replace("\r", "&#xD;")


def order(name):
    return name.encode("utf-8").upper()


def model_key(name, tree):
    out = f'<key name="{escape(name, True)}">'
    for vname, kind, data in sorted(tree.get("values", ()), key=lambda v: order(v[0])):
        out += f'<value name="{escape(vname, True)}">{escape(value_text(kind, data), False)}</value>'
    for kname, sub in sorted(tree.get("keys", ()), key=lambda k: order(k[0])):
        out += model_key(kname, sub)
    return out + "</key>"


def model_export(tree):
    return document("".join(model_key(n, t) for n, t in sorted(tree["keys"], key=lambda k: order(k[0]))))


NAME_ALPHABETS = ["abcXYZ 019_-.", "äöüßÄÖÜéèñ", "設定名前東京", "ключЗНАЧ", "αβγΩ", "😀🎉🚀", "&<>\"'", "™€£"]


def random_name(rng, taken):
    while True:
        alphabet = rng.choice(NAME_ALPHABETS) + "abc"
        name = "".join(rng.choice(alphabet) for _ in range(rng.randint(1, 12)))
        # Names that the conversions rename stay out; case never tells two apart.
        if name.casefold() not in taken and name not in ("Servers", "Settings"):
            taken.add(name.casefold())
            return name


def random_value(rng, taken):
    name = random_name(rng, taken)
    kind = rng.choice([1, 2, 3, 4, 7, 0, 11])
    if kind in (1, 2):
        return name, kind, utf16z(random_name(rng, set()) + rng.choice(["", "\0tail"]))
    if kind == 4:
        return name, kind, rng.randbytes(rng.randint(0, 4))
    return name, kind, rng.randbytes(rng.randint(0, 40))


def random_tree(rng, depth):
    taken = set()
    tree = {"values": [random_value(rng, taken) for _ in range(rng.randint(0, 5))], "keys": []}
    if depth < 4:
        keys = set()
        tree["keys"] = [(random_name(rng, keys), random_tree(rng, depth + 1)) for _ in range(rng.randint(0, 4))]
    return tree


class CommandLineTest(unittest.TestCase):
    def test_help_and_version_touch_no_file(self):
        for arguments, expected in [(["--help"], b"Usage: quenmar-export [--from FILE]\n"),
                                    (["--he"], b"Usage: quenmar-export [--from FILE]\n"),
                                    (["--version"], b"quenmar-export 1.1.0\n"),
                                    (["--from", "missing", "--version"], b"quenmar-export 1.1.0\n")]:
            with self.subTest(arguments=arguments):
                result, output = run(self, *arguments)
                self.assertEqual((result.returncode, result.stderr, output), (0, b"", OLD))
                self.assertTrue(result.stdout.startswith(expected), result.stdout)

    def test_usage_errors_write_nothing(self):
        for arguments, message in [
            (["-h"], "unrecognized option '-h'"),
            (["--bogus"], "unrecognized option '--bogus'"),
            (["--help=yes"], "option '--help' doesn't allow an argument"),
            (["--from"], "option '--from' requires an argument"),
            (["--from="], "option '--from' requires a file name"),
            (["--from", "a", "--from", "b"], "option '--from' given more than once"),
            (["user.reg"], "unexpected argument 'user.reg'"),
            (["--", "--help"], "unexpected argument '--help'"),
        ]:
            with self.subTest(arguments=arguments):
                result, output = run(self, *arguments)
                self.assertEqual((result.returncode, result.stdout, output), (2, b"", OLD))
                lines = result.stderr.decode().splitlines()
                self.assertEqual(lines[0], "quenmar-export: " + message)
                self.assertEqual(lines[1], "Usage: quenmar-export [--from FILE]")

    def test_no_arguments_reads_the_prefix(self):
        work = support.scratch_dir(self)
        (work / "no-prefix").mkdir()
        (work / "no-prefix" / "user.reg").write_bytes((support.FIXTURES / "snapshot-names.user.reg").read_bytes())
        result, output = run(self, cwd=work)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        self.assertEqual(output, (support.FIXTURES / "snapshot-names.xml").read_bytes())

    def test_unreadable_or_unknown_files_keep_the_old_export(self):
        work = support.scratch_dir(self)
        os.mkfifo(work / "fifo")
        (work / "folder").mkdir()
        (work / "text").write_bytes(b"just some text\n")
        (work / "empty").write_bytes(b"")
        for name, message in [
            ("missing", f'Cannot read registry file "{work}/missing": No such file or directory'),
            ("folder", f'Cannot read registry file "{work}/folder": Is a directory'),
            ("fifo", f'Cannot read registry file "{work}/fifo": Not a regular file'),
            ("text", f'"{work}/text" is not a registry hive, .reg file or Wine registry file'),
            ("empty", f'"{work}/empty" is not a registry hive, .reg file or Wine registry file'),
        ]:
            for form in (["--from", work / name], [f"--from={work / name}"]):
                with self.subTest(name=name, form=form[0]):
                    result, output = run(self, *form)
                    self.assertEqual((result.returncode, output), (1, OLD))
                    self.assertIn("ERegistryException", result.stderr.decode())
                    self.assertIn(message, result.stderr.decode())

    def test_wine_user_reg_at_any_path(self):
        user_reg = support.FIXTURES / "snapshot-names.user.reg"
        result, output = run(self, "--from", user_reg)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(output, (support.FIXTURES / "snapshot-names.xml").read_bytes())


class HiveTest(unittest.TestCase):
    def hive(self, tree, name="NTUSER.DAT"):
        path = support.scratch_dir(self) / name
        hive_writer.write_hive(path, tree)
        return path

    def test_random_branches_match_the_model_and_an_independent_reader(self):
        rng = random.Random(19)
        for round_number in range(6):
            with self.subTest(round=round_number):
                tree = random_tree(rng, 0)
                tree["keys"] = tree["keys"] or [("only", {"values": [("v", 1, utf16z("x"))]})]
                path = self.hive(hive_writer.branch(tree))
                listing = subprocess.run(["regfexport", str(path)], capture_output=True, timeout=120)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                for name, _ in tree["keys"]:
                    self.assertIn(("Key path: ROOT\\Software\\Vandrel\\Ostrix\\quenmar\\" + name).encode(),
                                  listing.stdout)
                result, output = run(self, "--from", path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(output, model_export(tree))

    def test_branch_found_in_any_case_and_conversions_applied(self):
        tree = {"keys": [("Servers", {"keys": [("main", {"values": [
            ("LocalServer", 1, utf16z("Y")), ("Last accessed", 1, utf16z("today")),
            ("Big", 3, bytes(range(256)) * 400), ("Odd type", 0xFFFF0001, b"x")]})]})]}
        path = self.hive(hive_writer.branch(tree, ("SOFTWARE", "vandrel", "OSTRIX", "Quenmar")))
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(output, document('<key name="Servers"><key name="main"><value name="Accessed">today</value>'
                                          '<value name="Big">' + bytes(range(256)).hex() * 400 + '</value>'
                                          '<value name="LocalServer">1</value><value name="Odd type"></value>'
                                          '</key></key>'))

    def test_big_data_is_read_whole(self):
        # Kept in segments of a big-data cell, as Windows keeps data of more
        # than 16344 bytes; regfexport reads it alike.
        data = bytes(range(256)) * 160
        path = self.hive(hive_writer.branch({"keys": [("K", {"values": [("big", 3, data)]})]}))
        hive_writer.move_to_big_data(path, ["Software", "Vandrel", "Ostrix", "quenmar", "K"], "big")
        listing = subprocess.run(["regfexport", str(path)], capture_output=True, timeout=120)
        self.assertIn(b"Data size: 40960", listing.stdout)
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(output, document(f'<key name="K"><value name="big">{data.hex()}</value></key>'))

    def test_names_holding_a_nul_and_names_libhivex_cannot_convert(self):
        # libhivex writes a name without NUL; the NUL is put in afterwards,
        # in a Latin-1 name, a UTF-16 name and a value's name.
        tree = {"keys": [("aXb", {"values": [("vXw", 4, b"\1\0\0\0")]}), ("\u0100X", {})]}
        path = self.hive(hive_writer.branch(tree))
        data = bytearray(path.read_bytes())
        latin, wide = hive_nodes(data, ["Software", "Vandrel", "Ostrix", "quenmar", "aXb"])[-1], \
            hive_nodes(data, ["Software", "Vandrel", "Ostrix", "quenmar", "\u0100X"])[-1]
        vk = hivex_value(path, ["Software", "Vandrel", "Ostrix", "quenmar", "aXb"], "vXw")
        data[latin + 0x51] = 0
        data[wide + 0x52:wide + 0x54] = b"\0\0"
        data[vk + 0x19] = 0
        path.write_bytes(data)
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(output, document('<key name="a\ufffdb"><value name="v\ufffdw">00000001</value></key>'
                                          '<key name="\u0100\ufffd"></key>'))
        data[wide + 0x50:wide + 0x52] = b"\x00\xd8"  # an unpaired surrogate
        path.write_bytes(data)
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, output), (1, OLD))
        self.assertIn(f'Invalid registry hive "{path}": the name of a subkey of '
                      '"Software\\Vandrel\\Ostrix\\quenmar" cannot be read exactly', result.stderr.decode())

    def test_hive_written_by_windows(self):
        # No branch in it, but names in both encodings that libhivex must read.
        if not os.path.exists("/work/shared/hives/special"):
            self.skipTest("no hive written by Windows here")
        result, output = run(self, "--from", "/work/shared/hives/special")
        self.assertEqual((result.returncode, result.stderr, output), (0, b"", support.EMPTY_DOCUMENT))

    def test_damaged_hives_keep_the_old_export(self):
        tree = {"keys": [("A", {"keys": [("B", {"values": [("v", 1, utf16z("x"))]})]})]}
        good = self.hive(hive_writer.branch(tree)).read_bytes()
        nodes = hive_nodes(good, ["Software", "Vandrel", "Ostrix", "quenmar", "A", "B"])
        a, b = nodes[-2], nodes[-1]

        def with_header(**fields):
            data = bytearray(good)
            for at, value in fields.values():
                struct.pack_into("<I", data, at, value)
            struct.pack_into("<I", data, 508, hive_writer.checksum(data))
            return bytes(data)

        def patched(*fields):
            data = bytearray(good)
            for at, value in fields:
                struct.pack_into("<I", data, at, value)
            return bytes(data)

        a_list = struct.unpack_from("<I", good, a + 0x20)[0]
        cases = [
            ("cut inside the header", good[:3000], "cut short: the file ends inside its 4096-byte header"),
            ("cut inside the bins", good[:len(good) - 4096], "cut short: its header gives"),
            ("checksum", good[:0x30] + b"X" + good[0x31:], "wrong header checksum"),
            ("sequence", with_header(seq=(8, 0x77)), "not closed cleanly (its sequence numbers differ)"),
            ("version", with_header(major=(0x14, 2)), "unknown format version 2.5"),
            ("outside", patched((a + 0x20, 0x7FFFFFF0)),
             'the subkeys of "Software\\Vandrel\\Ostrix\\quenmar\\A" cannot be read: its cells point outside the file or at no cell'),
            # B's subkeys are A's: B again.
            ("loop", patched((b + 0x18, 1), (b + 0x20, a_list)),
             'key "Software\\Vandrel\\Ostrix\\quenmar\\A\\B\\B" is reached twice: its cells form a loop'),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                path = support.scratch_dir(self) / "NTUSER.DAT"
                path.write_bytes(data)
                result, output = run(self, "--from", path)
                self.assertEqual((result.returncode, output), (1, OLD))
                self.assertIn(f'ERegistryException', result.stderr.decode())
                self.assertIn(f'Invalid registry hive "{path}": {message}', result.stderr.decode())

    def test_keys_nested_too_deep(self):
        for depth, expected in [(512, 0), (513, 1)]:
            with self.subTest(depth=depth):
                tree = {}
                for _ in range(depth):
                    tree = {"keys": [("k", tree)]}
                result, output = run(self, "--from", self.hive(hive_writer.branch(tree)))
                self.assertEqual(result.returncode, expected, result.stderr)
                if expected:
                    self.assertEqual(output, OLD)
                    self.assertIn("keys nested deeper than 512 levels", result.stderr.decode())


def hive_nodes(data, path):
    """The offsets of the keys along path below the root, found by walking
    the cells ourselves (lf/lh lists only, as libhivex writes them)."""
    def name_of(node):
        length = struct.unpack_from("<H", data, node + 0x4C)[0]
        raw = data[node + 0x50:node + 0x50 + length]
        flags = struct.unpack_from("<H", data, node + 6)[0]
        return raw.decode("latin-1") if flags & 0x20 else raw.decode("utf-16-le")

    node = 0x1000 + struct.unpack_from("<I", data, 0x24)[0]
    found = []
    for name in path:
        count, _, list_at = struct.unpack_from("<III", data, node + 0x18)
        list_at += 0x1000
        children = [0x1000 + struct.unpack_from("<I", data, list_at + 8 + 8 * i)[0] for i in range(count)]
        node = next(c for c in children if name_of(c).lower() == name.lower())
        found.append(node)
    return found


def hivex_value(path, key_path, name):
    """The offset of a value's cell, as libhivex gives it."""
    h = hive_writer.hivex.Hivex(str(path))
    node = h.root()
    for key in key_path:
        node = h.node_get_child(node, key)
    return h.node_get_value(node, name)


class RegFileTest(unittest.TestCase):
    def reg(self, text, encoding="utf-16", header="Windows Registry Editor Version 5.00"):
        path = support.scratch_dir(self) / "settings.reg"
        body = (header + "\n\n" + text.strip("\n") + "\n").replace("\n", "\r\n")
        if encoding == "utf-16":
            path.write_bytes(b"\xff\xfe" + body.encode("utf-16-le"))
        else:
            path.write_bytes(body.encode(encoding))
        return path

    SAMPLE = (f'[{BRANCH}\\Caf\u00e9]\n"Name"="\u00e9t\u00e9 \u20ac"\n"Flags"=dword:0000001f\n'
              f'"Text"=hex(2):41,00,42,00\n')

    def test_every_encoding_reads_alike(self):
        expected = document('<key name="Caf\u00e9"><value name="Flags">0000001f</value>'
                            '<value name="Name">\u00e9t\u00e9 \u20ac</value><value name="Text">AB</value></key>')
        for name, path in [
            ("UTF-16LE", self.reg(self.SAMPLE)),
            ("UTF-8", self.reg(self.SAMPLE, "utf-8")),
            ("UTF-8 with BOM", self.reg(self.SAMPLE, "utf-8-sig")),
            ("REGEDIT4", self.reg(self.SAMPLE.replace("hex(2):41,00,42,00", "hex(2):41,42,00"), "cp1252", "REGEDIT4")),
        ]:
            with self.subTest(name):
                result, output = run(self, "--from", path)
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                self.assertEqual(output, expected)

    def test_one_other_user_is_read_two_are_refused(self):
        other = BRANCH.replace("HKEY_CURRENT_USER", r"HKEY_USERS\S-1-5-21-1-2-3-1001")
        result, output = run(self, "--from", self.reg(f'[{other}\\K]\n"v"="1"\n'))
        self.assertEqual((result.returncode, output), (0, document('<key name="K"><value name="v">1</value></key>')))
        result, output = run(self, "--from", self.reg(f'[{other}\\K]\n"v"="1"\n\n[{BRANCH}\\K]\n"v"="2"\n'))
        self.assertEqual((result.returncode, output), (1, OLD))
        self.assertIn("it holds the settings of more than one user (HKEY_CURRENT_USER, "
                      "HKEY_USERS\\S-1-5-21-1-2-3-1001)", result.stderr.decode())

    def test_lines_regedit_would_pass_over_are_refused(self):
        # Each line here is one that `wine regedit /s` drops (some with a
        # message, most without): the file is refused, naming its line.
        for line, message in [
            ('"lost"=str:"x"', "malformed value: unknown data type"),
            ('"lost"="a\\0b"', "malformed string: no closing '\"'"),
            ('"lost"="x" junk', "malformed string: text after its closing '\"'"),
            ('"lost"=dword:123456789', "malformed value: bad dword data"),
            ('"lost"=dword:', "malformed value: bad dword data"),
            ('"lost"=hex:01,,02', "malformed value: bad hex data"),
            ('"lost"=hex:100', "malformed value: bad hex data"),
            ('"lost"=hex(0x2):41,00', "malformed value: unknown data type"),
            ('"lost" "x"', "malformed value: no '=' after the name"),
            ("lost=1", "unrecognized line"),
            ("[ HKEY_CURRENT_USER\\x]", "malformed key: no closing ']'"),
            ("[HKEY_CURRENT_USER\\x", "malformed key: no closing ']'"),
            ("[HKEY_NOWHERE\\x]", "unknown root key"),
            ("[HKEY_CURRENT_USER\\\\x]", "malformed key: a name is missing"),
            ("[-HKEY_CURRENT_USER]", "a root key cannot be deleted"),
            ('"lost"=-x', "malformed value deletion"),
        ]:
            with self.subTest(line=line):
                path = self.reg(f'[{BRANCH}\\K]\n"kept"="1"\n{line}\n"after"="2"\n')
                result, output = run(self, "--from", path)
                self.assertEqual((result.returncode, output), (1, OLD))
                self.assertIn(f'Invalid registry file "{path}", line 5: {message}', result.stderr.decode())

    def test_keys_nested_too_deep(self):
        for depth, expected in [(512, 0), (513, 1)]:
            with self.subTest(depth=depth):
                path = self.reg(f'[{BRANCH}' + "\\k" * depth + ']\n"v"="1"\n')
                result, output = run(self, "--from", path)
                self.assertEqual(result.returncode, expected, result.stderr)
                if expected:
                    self.assertEqual(output, OLD)
                    self.assertIn(f'Invalid registry file "{path}", line 3: keys nested deeper than 512 levels',
                                  result.stderr.decode())

    def test_values_after_a_deleted_key_are_refused(self):
        path = self.reg(f'[-{BRANCH}\\K]\n"lost"="1"\n')
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, output), (1, OLD))
        self.assertIn(f'Invalid registry file "{path}", line 4: value outside of a key', result.stderr.decode())

    def test_bytes_that_are_not_utf8_are_refused(self):
        path = support.scratch_dir(self) / "bad.reg"
        path.write_bytes(b"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\x]\r\n\"v\"=\"\xe9\"\r\n")
        result, output = run(self, "--from", path)
        self.assertEqual((result.returncode, output), (1, OLD))
        self.assertIn(f'Invalid registry file "{path}", line 4: not UTF-8 text', result.stderr.decode())


if __name__ == "__main__":
    unittest.main()
