#!/bin/sh
# Installs what is missing, builds the native, sanitizer and Windows builds
# with their tests and runs every test: unit tests, end-to-end tests of the
# native program, the same under the sanitizers, the Windows program under
# Wine; then the committed fuzzing corpus through both fuzz targets, once
# each input; then the packages, built and checked as installed.
set -eu
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
for preset in native sanitize windows; do
  echo "== $preset: build"
  cmake --preset "$preset" -DQMR_TESTS=ON >/dev/null
  cmake --build --preset "$preset" --parallel "$jobs"
done
for preset in native sanitize windows; do
  echo "== $preset: test"
  ctest --preset "$preset" -j "$jobs" --no-tests=error
done
echo "== fuzz: replay of tests/fuzz/corpus"
tools/fuzz.sh --replay
echo "== packages"
tools/package.sh
(cd tests/package && python3 -m unittest -v test_packages)
echo "== all tests passed"
