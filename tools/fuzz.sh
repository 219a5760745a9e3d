#!/bin/sh
# Builds the user.reg reader's fuzz target with clang in build/fuzz and runs
# it for a bounded time. The seeds are the fixtures made by Wine, cut down to
# their header and the branch's sections so that runs stay small and fast.
# Usage: tools/fuzz.sh [SECONDS]   (default 60)
set -eu
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DQMR_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz_wine_user_reg
mkdir -p "$build/fuzz-corpus" "$build/fuzz-seeds"
for fixture in "$root"/tests/fixtures/*.user.reg; do
    awk 'NR <= 4 { print; next } /^\[/ { keep = /Vandrel/ } keep' "$fixture" \
        > "$build/fuzz-seeds/$(basename "$fixture")"
done
cd "$build"
exec "$build/tests/fuzz/fuzz_wine_user_reg" -max_total_time="$seconds" -timeout=10 -max_len=16384 \
    -dict="$root/tests/fuzz/wine_user_reg.dict" "$build/fuzz-corpus" "$build/fuzz-seeds"
