#!/bin/sh
# Installs what is missing, builds the native, sanitizer and Windows builds,
# and runs every test: unit tests, end-to-end tests of the native program,
# the same under the sanitizers, the Windows program under Wine, a bounded
# fuzzing run of the registry file reader.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
for preset in native sanitize windows; do
  echo "== $preset: build"
  cmake --preset "$preset" -DQMR_TESTS=ON >/dev/null
  cmake --build --preset "$preset"
done
for preset in native sanitize windows; do
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
done
echo "== fuzz"
tools/fuzz.sh "${QMR_FUZZ_SECONDS:-60}"
echo "== all tests passed"
