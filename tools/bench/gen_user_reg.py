#!/usr/bin/env python3
"""Writes a large Wine user.reg holding one shape of the settings branch.

Shapes (VALUES is the number of registry values in the branch):
  broad    many keys, five values of mixed types each
  servers  servers with four values and two databases of two values each
  tools    tools with distinct titles
  titles   tools sharing ten titles
  sections one key given again in a section of its own for every value

Keys and values are written in Wine's order, as Wine writes the file.

Usage: gen_user_reg.py SHAPE VALUES OUTPUT"""

import sys

BRANCH = r"Software\\Vandrel\\Ostrix\\quenmar"
HEADER = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"


def key(out, path, values=()):
    out.append(f"[{BRANCH}\\\\{path}] 1797900000\n#time=1dd91d0c0000000\n")
    # Wine's order; every name here is ASCII without [ \\ ] ^ _ or `.
    for name, data in sorted(values, key=lambda v: v[0].lower()):
        out.append(f'"{name}"={data}\n')
    if values:
        out.append("\n")


def broad(values):
    out = []
    for k in range(values // 5):
        group, item = divmod(k, 1000)
        key(out, f"Group{group:04d}\\\\Item{item:03d}", [
            ("Caption", f'"Item {k}"'),
            ("Flags", f"dword:{k & 0xFFFFFFFF:08x}"),
            ("Layout", f"hex:{k & 0xff:02x},0a,ff,00,{(k >> 8) & 0xff:02x}"),
            ("Path", f'str(2):"%TEMP%\\\\item{k}"'),
            ("Tags", 'str(7):"one\\0two\\0"'),
        ])
    return out


def servers(values):
    out = []
    for s in range(values // 8):
        key(out, f"Servers\\\\srv{s:06d}", [
            ("Host", f'"host{s}.example.com"'),
            ("LocalServer", '"Y"' if s % 2 else '"N"'),
            ("Password", '"162636"'),
            ("Last accessed", f'"2026-12-{s % 28 + 1:02d}"'),
        ])
        for d in range(2):
            key(out, f"Servers\\\\srv{s:06d}\\\\Databases\\\\db{d}", [
                ("File", f'"/data/srv{s}/db{d}.qdb"'),
                ("Last accessed", '"2026-12-01"'),
            ])
    return out


def tools(values, titles):
    count = (values - 1) // 4
    entries = [("Count", f'"{count}"')]
    for i in range(count):
        title = f"Tool {i % 10}" if titles else f"Tool {i}"
        entries += [
            (f"Params{i}", f'"-n {i}"'),
            (f"Path{i}", f'"C:\\\\Tools\\\\tool{i}.exe"'),
            (f"Title{i}", f'"{title}"'),
            (f"WorkingDir{i}", f'"C:\\\\Work\\\\{i}"'),
        ]
    out = []
    key(out, "Settings\\\\Tools", entries)
    return out


def sections(values):
    # Not what Wine writes, but a file it reads: the key's values gather.
    return [f"[{BRANCH}\\\\Settings] 1797900000\n\"v{i}\"=\"data {i}\"\n\n" for i in range(values)]


SHAPES = {
    "broad": broad,
    "servers": servers,
    "tools": lambda v: tools(v, False),
    "titles": lambda v: tools(v, True),
    "sections": sections,
}


def main():
    shape, values, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write(HEADER)
        f.writelines(SHAPES[shape](values))


if __name__ == "__main__":
    main()
