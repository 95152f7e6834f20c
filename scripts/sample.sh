#!/bin/sh
# Builds korrin, korrin-check and korrin-fix in Release (with their manual
# pages) and runs korrin on a small sample file. cmake --install
# build-release then installs the three.
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build nettle-dev libtomlplusplus-dev libvorbis-dev libflac-dev \
  libspeex-dev libtheora-dev libopus-dev
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORRIN_TESTS=OFF >/dev/null
cmake --build build-release --target korrin korrin-check korrin-fix -j "${KORRIN_JOBS:-$(nproc)}"
./build-release/korrin tests/data/opus-mono-48k-ffmpeg-libopus.opus
