#!/bin/sh
# Builds everything the Release build makes by default (korrin, korrin-check,
# their manual pages and the change log) and makes the Debian package the
# README describes: build-release/korrin_VERSION_ARCH.deb, whose path it
# prints. CPack's Debian generator reads each program's type with file(1).
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build dpkg-dev nettle-dev libtomlplusplus-dev libvorbis-dev libopus-dev file
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORRIN_TESTS=OFF >/dev/null
cmake --build build-release -j "${KORRIN_JOBS:-$(nproc)}"
(cd build-release && cpack -G DEB >/dev/null)
ls "$PWD"/build-release/korrin_*_"$(dpkg --print-architecture)".deb
