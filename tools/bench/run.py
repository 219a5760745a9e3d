#!/usr/bin/env python3
"""Times the native program on generated registries of every shape and size,
each run paired with the I/O floor, and prints Markdown rows: median time of
five interleaved rounds, time per value, the floor and the time / floor
ratio, peak memory and peak / output, then how time per value grows from the
smallest size to the largest.

The I/O floor is what any export of that branch must do, timed in this
process: read the same user.reg in 1 MiB blocks, write a file of the
output's size to a temporary file in the output folder, fsync it, rename it
over its target, fsync the folder.

  --peer            also `wine reg export` of the broad branch at the largest
                    size, cold (Wine loads the prefix's user.reg each time),
                    interleaved with the export, median of three rounds
  --reference PROG  checks that every output is byte for byte that of PROG
                    on the same user.reg, and on every fixture also the exit
                    status
  --keep DIR        keeps each output as DIR/SHAPE-SIZE.xml
  --windows [N]     instead: the Windows program under Wine against
                    `wine reg export` of the broad branch of N values
                    (default 100000) in one prefix, --pairs pairs
  --sources [N]     instead: the broad branch of N values (default
                    1000000) from user.reg, from a hive (`--from`) and from a
                    .reg file (`--from`), and `hivexml` of the same hive
                    (its XML to /dev/null), interleaved in --rounds rounds;
                    the three exports must be the same bytes. The hive is
                    written by tools/bench/gen_hive.py through libhivex

The program is build/native/quenmar-export or $QMR_NATIVE_PROGRAM."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

SOURCE_DIR = Path(__file__).resolve().parents[2]
WORK = SOURCE_DIR / "build" / "bench"
OUT = WORK / "out"
PROGRAM = Path(os.environ.get("QMR_NATIVE_PROGRAM", SOURCE_DIR / "build" / "native" / "quenmar-export"))
WINDOWS_PROGRAM = Path(os.environ.get("QMR_WINDOWS_PROGRAM",
                                      SOURCE_DIR / "build" / "windows" / "quenmar-export.exe"))
GENERATOR = Path(__file__).with_name("gen_user_reg.py")
HIVE_GENERATOR = Path(__file__).with_name("gen_hive.py")
BRANCH = r"HKCU\Software\Vandrel\Ostrix\quenmar"
SHAPE_NAMES = {
    "broad": "broad: keys of five mixed values",
    "servers": "servers, each with two databases",
    "tools": "tools with distinct titles",
    "titles": "tools sharing ten titles",
    "sections": "one key given again in a section per value",
}
BLOCK = 1 << 20


def measured(argv, cwd, env):
    """Runs argv; returns (seconds, peak resident bytes). GNU time reports the
    peak: a child started from Python inherits the interpreter's own peak."""
    report = OUT / "time.txt"
    start = time.perf_counter()
    process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", str(report)] + argv, cwd=cwd, env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{argv[0]} failed: {process.stderr.decode(errors='replace')}")
    return seconds, int(report.read_text().split()[-1]) * 1024


def prefix_for(shape, size):
    prefix = WORK / f"{shape}-{size}"
    user_reg = prefix / "user.reg"
    if not user_reg.exists():
        prefix.mkdir(parents=True, exist_ok=True)
        partial = prefix / "user.reg.partial"
        subprocess.run([sys.executable, str(GENERATOR), shape, str(size), str(partial)], check=True)
        partial.rename(user_reg)
    return prefix


def io_floor(user_reg, output_size, folder):
    """Seconds to read user_reg and put a file of output_size bytes in folder
    the way a safe save does."""
    buffer = bytearray(BLOCK)
    zeros = bytes(BLOCK)
    temporary = folder / ".floor.tmp"
    temporary.unlink(missing_ok=True)
    start = time.perf_counter()
    with open(user_reg, "rb", buffering=0) as source:
        while source.readinto(buffer):
            pass
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
    try:
        left = output_size
        while left > 0:
            left -= os.write(fd, zeros[:left] if left < BLOCK else zeros)
        os.fsync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, folder / "floor.out")
    folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder_fd)
    finally:
        os.close(folder_fd)
    return time.perf_counter() - start


def export_env(prefix):
    return dict(os.environ, WINEPREFIX=str(prefix))


def bench(shape, size, rounds):
    """One untimed run of each warms the page cache and leaves a target to
    replace; then rounds of export and floor in turn."""
    prefix = prefix_for(shape, size)
    user_reg = prefix / "user.reg"
    OUT.mkdir(parents=True, exist_ok=True)
    env = export_env(prefix)
    measured([str(PROGRAM)], OUT, env)
    output_size = (OUT / "quenmar.xml").stat().st_size
    io_floor(user_reg, output_size, OUT)
    runs = []
    for _ in range(rounds):
        seconds, peak = measured([str(PROGRAM)], OUT, env)
        runs.append((seconds, io_floor(user_reg, output_size, OUT), peak))
    return {
        "input": user_reg.stat().st_size,
        "output": output_size,
        "time": statistics.median(r[0] for r in runs),
        "floor": statistics.median(r[1] for r in runs),
        "ratio": statistics.median(r[0] / r[1] for r in runs),
        "peak": max(r[2] for r in runs),
        "runs": runs,
    }


def same_as_reference(reference, shape, size):
    folder = OUT / "reference"
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(reference)], cwd=folder, env=export_env(prefix_for(shape, size)), check=True)
    return (folder / "quenmar.xml").read_bytes() == (OUT / "quenmar.xml").read_bytes()


def outcome(program, prefix, folder):
    """Exit status and output of one run in an empty folder; not the
    messages, which give code addresses that differ between builds."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    process = subprocess.run([str(program)], cwd=folder, env=export_env(prefix), capture_output=True)
    output = folder / "quenmar.xml"
    return process.returncode, output.read_bytes() if output.exists() else None


def fixtures_unlike(reference):
    """The fixtures on which the program and the reference differ."""
    differing = []
    for user_reg in sorted((SOURCE_DIR / "tests" / "fixtures").glob("*.user.reg")):
        name = user_reg.name.removesuffix(".user.reg")
        prefix = WORK / "fixtures" / name
        prefix.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(user_reg, prefix / "user.reg")
        if outcome(PROGRAM, prefix, OUT / "ours") != outcome(reference, prefix, OUT / "reference"):
            differing.append(name)
    return differing


def megabytes(n):
    mb = n / 1e6
    return f"{mb:.1f} MB" if mb < 10 else f"{mb:.0f} MB"


def seconds_text(s):
    return f"{s:.3f} s" if s < 0.1 else f"{s:.2f} s"


def micros(s):
    us = s * 1e6
    return f"{us:.2f} µs" if us < 1 else f"{us:.1f} µs"


def row(shape, size, r):
    label = SHAPE_NAMES.get(shape, shape) if r["first"] else ""
    return (f"| {label} | {size:,} | {megabytes(r['input'])} | {megabytes(r['output'])} | "
            f"{seconds_text(r['time'])} | {micros(r['time'] / size)} | {seconds_text(r['floor'])} | "
            f"{r['ratio']:.1f} | {megabytes(r['peak'])} | {r['peak'] / r['output']:.1f} |")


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
    target = OUT / "peer.reg"
    return lambda: prefix.wine("reg", "export", BRANCH, target, "/y", timeout=3600)


def cold_peer_run(prefix):
    """`wine reg export` with no server running, so that Wine loads user.reg
    first. Not through pipes: they stay open until Wine's services end."""
    target = OUT / "peer.reg"
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run():
        subprocess.run(["wine", "reg", "export", BRANCH, str(target), "/y"], env=prefix.env, check=True,
                       timeout=3600, **quiet)
    return run


def peer_against_export(size, rounds):
    """The export and a cold `wine reg export` of the same broad branch in
    turn, after one untimed run of each; the server is stopped before each
    peer run and not timed."""
    prefix_dir = prefix_for("broad", size)
    prefix = wine_prefix_holding(prefix_dir / "user.reg")
    env = export_env(prefix_dir)
    peer = cold_peer_run(prefix)
    try:
        measured([str(PROGRAM)], OUT, env)
        peer()
        times = []
        for _ in range(rounds):
            prefix.save()
            # What Wine wrote on the way out is not the export's to flush.
            os.sync()
            ours = measured([str(PROGRAM)], OUT, env)[0]
            times.append((ours, timed(peer)))
    finally:
        prefix.save()
        prefix.clear_branch()
        prefix.save()
    ours_median = statistics.median(t[0] for t in times)
    peer_median = statistics.median(t[1] for t in times)
    ratio = statistics.median(t[1] / t[0] for t in times)
    print(f"broad {size:,}: export {seconds_text(ours_median)}, cold `wine reg export` "
          f"{seconds_text(peer_median)}, {ratio:.0f}x slower (medians of {rounds} rounds: "
          + ", ".join(f"{a:.2f}/{b:.1f}" for a, b in times) + ")")


def windows_against_peer(size, pairs):
    """The Windows program and `wine reg export` in turn on one prefix whose
    server stays up, after one warm-up run of each; medians of the pairs."""
    user_reg = prefix_for("broad", size) / "user.reg"
    prefix = wine_prefix_holding(user_reg)
    OUT.mkdir(parents=True, exist_ok=True)
    ours = lambda: prefix.wine(WINDOWS_PROGRAM, cwd=OUT, timeout=3600)
    peer = peer_run(prefix)
    prefix.keep_server()
    try:
        ours()
        peer()
        times = [(timed(ours), timed(peer)) for _ in range(pairs)]
    finally:
        prefix.clear_branch()
        prefix.save()
    windows_output = (OUT / "quenmar.xml").read_bytes()
    native_dir = OUT / "native"
    native_dir.mkdir(exist_ok=True)
    subprocess.run([str(PROGRAM)], cwd=native_dir, env=export_env(user_reg.parent), check=True)
    same = (native_dir / "quenmar.xml").read_bytes() == windows_output
    ours_median = statistics.median(t[0] for t in times)
    peer_median = statistics.median(t[1] for t in times)
    ratio = statistics.median(t[0] / t[1] for t in times)
    print(f"broad {size}, Windows program under Wine: {ours_median:.2f} s, wine reg export {peer_median:.2f} s, "
          f"ratio {ratio:.2f} (medians of {pairs} pairs; each pair "
          + ", ".join(f"{a:.2f}/{b:.2f}" for a, b in times) + "); "
          + ("the same bytes as the native export" if same else "NOT the bytes of the native export"))


def offline_source(kind, size):
    """The broad branch of size values as a hive or a .reg file."""
    path = WORK / f"broad-{size}.{kind}"
    if not path.exists():
        partial = path.with_suffix(".partial")
        subprocess.run(["/usr/bin/python3", str(HIVE_GENERATOR), kind, str(size), str(partial)], check=True)
        partial.rename(path)
    return path


def sources_side_by_side(size, rounds):
    """The export of the broad branch from each source and hivexml of the
    hive, one of each in turn per round, after one untimed run of each."""
    prefix = prefix_for("broad", size)
    hive, reg = offline_source("hive", size), offline_source("reg", size)
    OUT.mkdir(parents=True, exist_ok=True)
    env = export_env(prefix)
    runs = {
        "user.reg": ([str(PROGRAM)], prefix / "user.reg"),
        "hive": ([str(PROGRAM), "--from", str(hive)], hive),
        ".reg": ([str(PROGRAM), "--from", str(reg)], reg),
        "hivexml": (["hivexml", str(hive)], hive),
    }
    outputs = {}
    for name, (argv, _) in runs.items():
        measured(argv, OUT, env)
        if name != "hivexml":
            outputs[name] = (OUT / "quenmar.xml").read_bytes()
    same = len(set(outputs.values())) == 1
    output_size = len(outputs["user.reg"])
    times = {name: [] for name in runs}
    for _ in range(rounds):
        for name, (argv, _) in runs.items():
            times[name].append(measured(argv, OUT, env))
    print(f"broad branch, {size:,} values; medians of {rounds} rounds, one run of each in turn; "
          "peak resident memory as GNU time reports it (MB are 10^6 bytes)\n")
    print("| source | input | time | peak memory | peak / (input + 4 x output) |")
    print("|---|---:|---:|---:|---:|")
    medians = {}
    for name, (_, source) in runs.items():
        medians[name] = statistics.median(t[0] for t in times[name])
        peak = max(t[1] for t in times[name])
        bound = source.stat().st_size + 4 * output_size
        label = "hivexml of the hive" if name == "hivexml" else f"export from {name}"
        print(f"| {label} | {megabytes(source.stat().st_size)} | {seconds_text(medians[name])} | "
              f"{megabytes(peak)} | {peak / bound:.2f} |")
    print(f"\noutput {megabytes(output_size)}; hive / user.reg time {medians['hive'] / medians['user.reg']:.2f}, "
          f"hivexml / hive time {medians['hivexml'] / medians['hive']:.2f}, "
          f".reg / user.reg time {medians['.reg'] / medians['user.reg']:.2f}; the three exports "
          + ("are the same bytes" if same else "DIFFER"))
    for name in runs:
        print(f"{name}: " + " ".join(f"{t[0]:.3f}" for t in times[name]) + " s")
    if not same:
        sys.exit(1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--sizes", default="10000,100000,1000000")
    parser.add_argument("--shapes", default=",".join(SHAPE_NAMES))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--peer", action="store_true")
    parser.add_argument("--peer-rounds", type=int, default=3)
    parser.add_argument("--reference", type=Path, metavar="PROGRAM")
    parser.add_argument("--keep", type=Path, metavar="DIR")
    parser.add_argument("--runs", action="store_true", help="also print every round's times")
    parser.add_argument("--windows", type=int, nargs="?", const=100000, metavar="VALUES")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--sources", type=int, nargs="?", const=1000000, metavar="VALUES")
    args = parser.parse_args()
    if args.sources:
        sources_side_by_side(args.sources, args.rounds)
        return
    if args.windows:
        windows_against_peer(args.windows, args.pairs)
        return
    if args.reference:
        args.reference = args.reference.resolve()
    sizes = sorted(int(s) for s in args.sizes.split(","))
    shapes = args.shapes.split(",")
    print(f"{PROGRAM}: medians of {args.rounds} rounds of export and I/O floor in turn; "
          "peak resident memory as GNU time reports it (MB are 10^6 bytes)\n")
    print("| shape | values | user.reg | output | time | per value | I/O floor | time / floor "
          "| peak memory | peak / output |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|", flush=True)
    results = {}
    differing = []
    for shape in shapes:
        for size in sizes:
            r = bench(shape, size, args.rounds)
            r["first"] = size == sizes[0]
            results[(shape, size)] = r
            print(row(shape, size, r), flush=True)
            if args.keep:
                args.keep.mkdir(parents=True, exist_ok=True)
                shutil.copyfile(OUT / "quenmar.xml", args.keep / f"{shape}-{size}.xml")
            if args.reference and not same_as_reference(args.reference, shape, size):
                differing.append(f"{shape} {size}")
    print()
    if len(sizes) > 1:
        growth = []
        for shape in shapes:
            first, last = results[(shape, sizes[0])], results[(shape, sizes[-1])]
            factor = (last["time"] / sizes[-1]) / (first["time"] / sizes[0])
            growth.append(f"{shape} {factor:.2f}x" + ("" if factor <= 1.5 else " (over 1.5x)"))
        print(f"time per value from {sizes[0]:,} to {sizes[-1]:,}: " + ", ".join(growth))
    if args.runs:
        for (shape, size), r in results.items():
            print(f"{shape} {size}: export " + " ".join(f"{t[0]:.3f}" for t in r["runs"])
                  + " s; floor " + " ".join(f"{t[1]:.3f}" for t in r["runs"]) + " s")
    if args.reference:
        fixtures = len(list((SOURCE_DIR / "tests" / "fixtures").glob("*.user.reg")))
        differing += [f"fixture {name}" for name in fixtures_unlike(args.reference)]
        if differing:
            print(f"outputs NOT those of {args.reference}: " + ", ".join(differing))
        else:
            print(f"outputs byte for byte those of {args.reference}: every shape and size here "
                  f"({len(results)}) and every fixture ({fixtures})")
    if args.peer:
        peer_against_export(sizes[-1], args.peer_rounds)
    if differing:
        sys.exit(1)


if __name__ == "__main__":
    main()
