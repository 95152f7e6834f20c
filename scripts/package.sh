#!/bin/sh
# Builds korrin in Release and makes its Debian package, the binary the README
# describes: build-release/korrin_VERSION_ARCH.deb, whose path it prints.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build dpkg-dev nettle-dev
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORRIN_TESTS=OFF >/dev/null
cmake --build build-release --target korrin -j "${KORRIN_JOBS:-$(nproc)}"
(cd build-release && cpack -G DEB >/dev/null)
ls "$PWD"/build-release/korrin_*_"$(dpkg --print-architecture)".deb
