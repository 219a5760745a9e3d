#!/usr/bin/env python3
"""Makes the user.reg fixtures with Wine itself: each tests/fixtures/NAME.reg
is imported with `wine regedit /s` into a cleared branch of a scratch prefix,
the prefix's wineserver is stopped so that it saves user.reg, and that file
is kept as tests/fixtures/NAME.user.reg.

Usage: tools/make-fixtures.py [NAME ...]   (default: every .reg file)"""

import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
import support  # noqa: E402


def main(names):
    sources = sorted(support.FIXTURES.glob("*.reg"))
    sources = [s for s in sources if not s.name.endswith(".user.reg")]
    if names:
        sources = [s for s in sources if s.stem in names]
    prefix = support.WinePrefix(support.SOURCE_DIR / "build" / "fixture-prefix").create()
    for source in sources:
        prefix.clear_branch()
        prefix.import_reg(source)
        prefix.save()
        target = source.with_suffix(".user.reg")
        shutil.copyfile(prefix.user_reg(), target)
        print(f"{target.relative_to(support.SOURCE_DIR)}")
    prefix.clear_branch()
    prefix.save()


if __name__ == "__main__":
    main(sys.argv[1:])
