#!/usr/bin/env python3
"""Makes the user.reg fixtures with Wine itself: each tests/fixtures/NAME.reg
is imported with `wine regedit /s` into a cleared branch of a scratch prefix,
the prefix's wineserver is stopped so that it saves user.reg, and that file
is kept as tests/fixtures/NAME.user.reg.

The example prefix's user.reg is made the same way from example/quenmar.reg.

A tests/fixtures/NAME.seed holds what neither regedit nor reg can make (link
keys): user.reg sections appended to the saved user.reg of the prefix; Wine
loads them, a value set and deleted again makes the registry dirty, and
Wine writes the whole file back as NAME.user.reg. The prefix's own user.reg
is put back afterwards.

Usage: tools/make-fixtures.py [NAME ...]   (default: every .reg file)
       tools/make-fixtures.py --example"""

import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import support  # noqa: E402


def fixture_jobs(names):
    sources = sorted(support.FIXTURES.glob("*.reg")) + sorted(support.FIXTURES.glob("*.seed"))
    sources = [s for s in sources if not s.name.endswith(".user.reg")]
    if names:
        sources = [s for s in sources if s.stem in names]
    return [(s, s.with_suffix(".user.reg")) for s in sources]


def load_seed(prefix, seed):
    """Wine loads the seed's sections with user.reg and writes them back."""
    kept = prefix.user_reg().read_bytes()
    prefix.user_reg().write_bytes(kept + b"\n" + seed.read_bytes())
    base = r"HKCU\Software\Vandrel\Ostrix\quenmar"
    prefix.wine("reg", "add", base, "/v", "qmr-dirty", "/d", "x", "/f")
    prefix.wine("reg", "delete", base, "/v", "qmr-dirty", "/f")
    return kept


def main(args):
    if args == ["--example"]:
        example = support.SOURCE_DIR / "example"
        jobs = [(example / "quenmar.reg", example / "prefix" / "user.reg")]
    else:
        jobs = fixture_jobs(args)
    prefix = support.WinePrefix(support.SOURCE_DIR / "build" / "fixture-prefix").create()
    for source, target in jobs:
        prefix.clear_branch()
        kept = None
        if source.suffix == ".seed":
            prefix.save()
            kept = load_seed(prefix, source)
        else:
            prefix.import_reg(source)
        prefix.save()
        shutil.copyfile(prefix.user_reg(), target)
        if kept is not None:
            prefix.user_reg().write_bytes(kept)
        print(f"{target.relative_to(support.SOURCE_DIR)}")
    prefix.clear_branch()
    prefix.save()


if __name__ == "__main__":
    main(sys.argv[1:])
