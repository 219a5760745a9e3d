#!/bin/sh
# Installs the Debian packages the build and the tests need, when missing.
set -e
need=""
have() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
for pkg in cmake ninja-build g++ libgtest-dev libbenchmark-dev libxml2-utils python3 \
           clang libclang-rt-14-dev g++-mingw-w64-x86-64 wine wine64 xvfb xdotool util-linux time acl; do
  have "$pkg" || need="$need $pkg"
done
[ -z "$need" ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $need
