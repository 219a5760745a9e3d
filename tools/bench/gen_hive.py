#!/usr/bin/python3
"""Writes the broad shape of gen_user_reg.py (keys of five mixed values,
groups of a thousand keys) as a registry hive or a .reg file: the same
branch, so that the exports of all three sources are the same bytes.

The hive starts as an empty hive of tools/hive_writer.py and is filled
through libhivex's writing functions (python3-hivex); the .reg file is
UTF-16LE with its BOM and CR LF, as regedit and reg export write it.

Usage: gen_hive.py hive|reg VALUES OUTPUT"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
import hive_writer  # noqa: E402

REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ = 1, 2, 3, 4, 7


def utf16z(text):
    return text.encode("utf-16-le") + b"\0\0"


def broad_values(k):
    # Those of gen_user_reg.py's broad shape, in its order.
    return [
        ("Caption", REG_SZ, utf16z(f"Item {k}")),
        ("Flags", REG_DWORD, (k & 0xFFFFFFFF).to_bytes(4, "little")),
        ("Layout", REG_BINARY, bytes([k & 0xFF, 0x0A, 0xFF, 0x00, (k >> 8) & 0xFF])),
        ("Path", REG_EXPAND_SZ, utf16z(f"%TEMP%\\item{k}")),
        ("Tags", REG_MULTI_SZ, utf16z("one\0two\0")),
    ]


def broad_keys(values):
    """(group name, [(item name, values)]) in order."""
    groups = {}
    for k in range(values // 5):
        group, item = divmod(k, 1000)
        groups.setdefault(f"Group{group:04d}", []).append((f"Item{item:03d}", broad_values(k)))
    return groups.items()


def write_hive(values, output):
    tree = {"keys": [(group, {"keys": [(item, {"values": vals}) for item, vals in items]})
                     for group, items in broad_keys(values)]}
    hive_writer.write_hive(output, hive_writer.branch(tree))


def reg_data(kind, data):
    if kind == REG_SZ:
        text = data.decode("utf-16-le")[:-1]
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
    if kind == REG_DWORD:
        return "dword:%08x" % int.from_bytes(data, "little")
    prefix = "hex:" if kind == REG_BINARY else f"hex({kind:x}):"
    return prefix + ",".join(f"{b:02x}" for b in data)


def write_reg(values, output):
    base = r"HKEY_CURRENT_USER\Software\Vandrel\Ostrix\quenmar"
    with open(output, "wb") as out:
        out.write(b"\xff\xfe")
        out.write("Windows Registry Editor Version 5.00\r\n\r\n".encode("utf-16-le"))
        for group, items in broad_keys(values):
            for item, vals in items:
                lines = [f"[{base}\\{group}\\{item}]"] + [f'"{n}"={reg_data(t, d)}' for n, t, d in vals]
                out.write(("\r\n".join(lines) + "\r\n\r\n").encode("utf-16-le"))


def main():
    kind, values, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    {"hive": write_hive, "reg": write_reg}[kind](values, output)


if __name__ == "__main__":
    main()
