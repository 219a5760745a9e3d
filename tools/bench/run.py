#!/usr/bin/env python3
"""Times the native program on generated registries of every shape and size
and prints time and peak memory; with --peer, also `wine reg export` of the
largest broad branch and the I/O floor (reading the input, writing a file of
the output's size); with --windows, the Windows program under Wine against
`wine reg export` of the same broad branch in one prefix, side by side.

Usage: tools/bench/run.py [--sizes 10000,100000,1000000] [--shapes ...] [--peer]
       [--keep DIR]   (writes each output to DIR/SHAPE-SIZE.xml)
       tools/bench/run.py --windows [VALUES, default 100000] [--pairs 5]"""

import argparse
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
WORK = SOURCE_DIR / "build" / "bench"
PROGRAM = Path(os.environ.get("QMR_NATIVE_PROGRAM", SOURCE_DIR / "build" / "native" / "quenmar-export"))
WINDOWS_PROGRAM = Path(os.environ.get("QMR_WINDOWS_PROGRAM",
                                      SOURCE_DIR / "build" / "windows" / "quenmar-export.exe"))
GENERATOR = Path(__file__).with_name("gen_user_reg.py")


def measured(argv, cwd=None, env=None, stdout=subprocess.DEVNULL):
    """Runs argv; returns (seconds, peak resident kB). GNU time reports the
    peak: a child started from Python inherits the interpreter's own peak."""
    report = WORK / "out" / "time.txt"
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + argv, cwd=cwd, env=env,
                             stdout=stdout, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed: {process.stderr.decode(errors='replace')}")
    return seconds, int(report.read_text().split()[-1])


def prefix_for(shape, size):
    prefix = WORK / f"{shape}-{size}"
    user_reg = prefix / "user.reg"
    if not user_reg.exists():
        prefix.mkdir(parents=True, exist_ok=True)
        subprocess.run([sys.executable, str(GENERATOR), shape, str(size), str(user_reg)], check=True)
    return prefix


def run_export(shape, size, keep):
    prefix = prefix_for(shape, size)
    out_dir = WORK / "out"
    out_dir.mkdir(parents=True, exist_ok=True)
    env = dict(os.environ, WINEPREFIX=str(prefix))
    # The first run warms the page cache; the best of three counts.
    runs = [measured([str(PROGRAM)], cwd=out_dir, env=env) for _ in range(3)]
    seconds = min(r[0] for r in runs)
    peak_kb = max(r[1] for r in runs)
    output = out_dir / "quenmar.xml"
    if keep:
        Path(keep).mkdir(parents=True, exist_ok=True)
        shutil.copyfile(output, Path(keep) / f"{shape}-{size}.xml")
    return prefix, seconds, peak_kb, output.stat().st_size


def io_floor(user_reg, output_size):
    target = WORK / "out" / "floor.bin"
    start = time.perf_counter()
    subprocess.run(["cat", str(user_reg)], stdout=subprocess.DEVNULL, check=True)
    with open(target, "wb") as f:
        subprocess.run(["head", "-c", str(output_size), "/dev/zero"], stdout=f, check=True)
    return time.perf_counter() - start


def wine_prefix_holding(user_reg):
    """A Wine prefix whose own user.reg takes the generated branch, put in
    while its server is stopped; returns the prefix, its server stopped."""
    sys.path.insert(0, str(SOURCE_DIR / "tests" / "e2e"))
    import support
    prefix = support.WinePrefix(WORK / "wine-prefix").create()
    prefix.save()
    own = prefix.user_reg().read_text(encoding="utf-8", errors="replace")
    generated = user_reg.read_text(encoding="ascii")
    body = generated.split("#arch=win64\n", 1)[1]
    prefix.user_reg().write_text(own + "\n" + body, encoding="utf-8")
    return prefix


def timed(run):
    start = time.perf_counter()
    run()
    return time.perf_counter() - start


def peer_run(prefix):
    target = WORK / "out" / "peer.reg"
    return lambda: prefix.wine("reg", "export", r"HKCU\Software\Vandrel\Ostrix\quenmar", target, "/y",
                               timeout=3600)


def peer_export(user_reg):
    """`wine reg export` of the same branch, from a prefix holding the same user.reg."""
    prefix = wine_prefix_holding(user_reg)
    seconds = timed(peer_run(prefix))
    prefix.clear_branch()
    prefix.save()
    return seconds


def windows_against_peer(size, pairs):
    """The Windows program and `wine reg export` in turn on one prefix whose
    server stays up, after one warm-up run of each; medians of the pairs."""
    import statistics
    user_reg = prefix_for("broad", size) / "user.reg"
    prefix = wine_prefix_holding(user_reg)
    out_dir = WORK / "out"
    out_dir.mkdir(parents=True, exist_ok=True)
    ours = lambda: prefix.wine(WINDOWS_PROGRAM, cwd=out_dir, timeout=3600)
    peer = peer_run(prefix)
    prefix.keep_server()
    try:
        ours()
        peer()
        times = [(timed(ours), timed(peer)) for _ in range(pairs)]
    finally:
        prefix.clear_branch()
        prefix.save()
    windows_output = (out_dir / "quenmar.xml").read_bytes()
    native_dir = out_dir / "native"
    native_dir.mkdir(exist_ok=True)
    subprocess.run([str(PROGRAM)], cwd=native_dir, env=dict(os.environ, WINEPREFIX=str(user_reg.parent)), check=True)
    same = (native_dir / "quenmar.xml").read_bytes() == windows_output
    ours_median = statistics.median(t[0] for t in times)
    peer_median = statistics.median(t[1] for t in times)
    ratio = statistics.median(t[0] / t[1] for t in times)
    print(f"broad {size}, Windows program under Wine: {ours_median:.2f} s, wine reg export {peer_median:.2f} s, "
          f"ratio {ratio:.2f} (medians of {pairs} pairs; each pair "
          + ", ".join(f"{a:.2f}/{b:.2f}" for a, b in times) + "); "
          + ("the same bytes as the native export" if same else "NOT the bytes of the native export"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--shapes", default="broad,servers,tools,titles,sections")
    parser.add_argument("--peer", action="store_true")
    parser.add_argument("--keep")
    parser.add_argument("--windows", type=int, nargs="?", const=100000, metavar="VALUES")
    parser.add_argument("--pairs", type=int, default=5)
    args = parser.parse_args()
    if args.windows:
        windows_against_peer(args.windows, args.pairs)
        return
    sizes = [int(s) for s in args.sizes.split(",")]
    print(f"{'shape':8} {'values':>9} {'user.reg MB':>11} {'output MB':>9} {'time s':>8} "
          f"{'us/value':>8} {'peak MB':>8} {'peak/output':>11}")
    results = {}
    for shape in args.shapes.split(","):
        for size in sizes:
            prefix, seconds, peak_kb, out_size = run_export(shape, size, args.keep)
            results[(shape, size)] = (prefix, seconds, out_size)
            in_mb = (prefix / "user.reg").stat().st_size / 1e6
            print(f"{shape:8} {size:9} {in_mb:11.1f} {out_size / 1e6:9.1f} {seconds:8.3f} "
                  f"{seconds / size * 1e6:8.2f} {peak_kb * 1024 / 1e6:8.1f} {peak_kb * 1024 / out_size:11.1f}",
                  flush=True)
    if args.peer:
        size = max(sizes)
        prefix, seconds, out_size = results[("broad", size)]
        floor = io_floor(prefix / "user.reg", out_size)
        peer = peer_export(prefix / "user.reg")
        print(f"broad {size}: export {seconds:.3f} s, I/O floor {floor:.3f} s "
              f"({seconds / floor:.1f}x), wine reg export {peer:.1f} s ({peer / seconds:.0f}x slower)")


if __name__ == "__main__":
    main()
