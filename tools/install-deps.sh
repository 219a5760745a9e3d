#!/bin/sh
# Installs the Debian packages the build, the tests and the packaging need,
# when missing. The first README command needs none of them beyond a
# compiler, CMake and Ninja.
set -e
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
updated=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
install_missing() {
    need=""
    for pkg in "$@"; do
        have "$pkg" || need="$need $pkg"
    done
    [ -n "$need" ] || return 0
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "$updated" ]; then
        $SUDO apt-get update -qq
        updated=1
    fi
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $need
}

install_missing cmake ninja-build g++ libgtest-dev libxml2-utils libxml2-dev python3 clang \
    g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64 xvfb xdotool util-linux time acl \
    dpkg-dev man-db groff-base lintian e2fsprogs btrfs-progs strace \
    pkg-config libhivex-dev libhivex-bin python3-hivex libregf-utils
# The fuzzer's run-time library of the clang that is installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
[ -n "$clang_major" ] || { echo "install-deps: cannot tell the version of clang" >&2; exit 1; }
install_missing "libclang-rt-$clang_major-dev"
