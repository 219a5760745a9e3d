#!/bin/sh
# The libFuzzer targets (built with clang in build/fuzz): fuzz_wine_user_reg
# (the user.reg reader), fuzz_export (a user.reg through the whole export,
# the document read back by libxml2), fuzz_hive (the hive reader) and
# fuzz_reg_file (the .reg reader).
#
#   tools/fuzz.sh --replay         runs every input of tests/fuzz/corpus once
#                                  through the user.reg targets, and those of
#                                  corpus-hive and corpus-reg_file through
#                                  their readers (the test command does)
#   tools/fuzz.sh [SECONDS] [TARGET...]
#                                  fuzzes each target for SECONDS (default
#                                  $QMR_FUZZ_SECONDS or 300), starting from the
#                                  committed corpus
#
# Fuzzing keeps the inputs it finds in build/fuzz/corpus/TARGET and a failing
# input as build/fuzz/findings/TARGET/crash-*; the committed corpus is only
# read. An input worth keeping for good goes into tests/fuzz/corpus by hand.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
jobs=${QMR_JOBS:-$(nproc)}
[ -n "${QMR_JOBS:-}" ] || [ "$jobs" -le 8 ] || jobs=8

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DQMR_FUZZ=ON -DQMR_TESTS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs" --target fuzz_wine_user_reg fuzz_export fuzz_hive fuzz_reg_file

if [ "${1:-}" = "--replay" ]; then
    exec ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$jobs"
fi

seconds=${1:-${QMR_FUZZ_SECONDS:-300}}
[ $# -gt 0 ] && shift
targets=${*:-fuzz_wine_user_reg fuzz_export fuzz_hive fuzz_reg_file}
for target in $targets; do
    mkdir -p "$build/corpus/$target" "$build/findings/$target"
    seeds="$root/tests/fuzz/corpus" dict="$root/tests/fuzz/wine_user_reg.dict"
    case $target in
        fuzz_hive) seeds="$root/tests/fuzz/corpus-hive" dict="" ;;
        fuzz_reg_file) seeds="$root/tests/fuzz/corpus-reg_file" dict="$root/tests/fuzz/reg_file.dict" ;;
    esac
    echo "== $target: $seconds s"
    "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -max_len=16384 \
        ${dict:+-dict="$dict"} -artifact_prefix="$build/findings/$target/" \
        "$build/corpus/$target" "$seeds"
done
