#!/usr/bin/env python3
"""Writes a large Wine user.reg holding one shape of the settings branch.

Shapes (VALUES is the number of registry values in the branch):
  broad    many keys, five values of mixed types each
  servers  servers with four values and two databases of two values each
  tools    tools with distinct titles
  titles   tools sharing ten titles

Usage: gen_user_reg.py SHAPE VALUES OUTPUT"""

import sys

BRANCH = r"Software\\Vandrel\\Ostrix\\quenmar"
HEADER = "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"


def key(out, path):
    out.append(f"[{BRANCH}\\\\{path}] 1797900000\n#time=1dd91d0c0000000\n")


def broad(values):
    out = []
    for k in range(values // 5):
        group, item = divmod(k, 1000)
        key(out, f"Group{group:04d}\\\\Item{item:03d}")
        out.append(f'"Caption"="Item {k}"\n')
        out.append(f'"Flags"=dword:{k & 0xFFFFFFFF:08x}\n')
        out.append(f'"Layout"=hex:{k & 0xff:02x},0a,ff,00,{(k >> 8) & 0xff:02x}\n')
        out.append(f'"Path"=str(2):"%TEMP%\\\\item{k}"\n')
        out.append('"Tags"=str(7):"one\\0two\\0"\n\n')
    return out


def servers(values):
    out = []
    for s in range(values // 8):
        key(out, f"Servers\\\\srv{s:06d}")
        out.append(f'"Host"="host{s}.example.com"\n"LocalServer"="{"Y" if s % 2 else "N"}"\n')
        out.append(f'"Password"="162636"\n"Last accessed"="2026-12-{s % 28 + 1:02d}"\n\n')
        for d in range(2):
            key(out, f"Servers\\\\srv{s:06d}\\\\Databases\\\\db{d}")
            out.append(f'"File"="/data/srv{s}/db{d}.qdb"\n"Last accessed"="2026-12-01"\n\n')
    return out


def tools(values, titles):
    count = (values - 1) // 4
    out = []
    key(out, "Settings\\\\Tools")
    out.append(f'"Count"="{count}"\n')
    for i in range(count):
        title = f"Tool {i % 10}" if titles else f"Tool {i}"
        out.append(f'"Params{i}"="-n {i}"\n"Path{i}"="C:\\\\Tools\\\\tool{i}.exe"\n')
        out.append(f'"Title{i}"="{title}"\n"WorkingDir{i}"="C:\\\\Work\\\\{i}"\n')
    out.append("\n")
    return out


SHAPES = {
    "broad": broad,
    "servers": servers,
    "tools": lambda v: tools(v, False),
    "titles": lambda v: tools(v, True),
}


def main():
    shape, values, output = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    with open(output, "w", encoding="ascii", newline="\n") as f:
        f.write(HEADER)
        f.writelines(SHAPES[shape](values))


if __name__ == "__main__":
    main()
