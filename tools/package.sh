#!/bin/sh
# Builds the packages into build/packages: the Debian package of the native
# program with its manual page, copyright and changelog, and a .zip of the
# Windows program with its user's guide and the licence. Needs the packages
# tools/install-deps.sh installs. QMR_JOBS sets the parallel jobs (default 8).
set -eu
cd "$(dirname "$0")/.."
out="$PWD/build/packages"
rm -rf "$out"
mkdir -p "$out"
for preset in native windows; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "${QMR_JOBS:-8}"
    (cd "build/$preset" && cpack -B "$out" >/dev/null)
done
rm -rf "$out/_CPack_Packages"
ls "$out"/*.deb "$out"/*.zip
