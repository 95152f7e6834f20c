#!/bin/sh
# Builds korrin and its whole test suite and runs it.
#   KORRIN_BUILD_DIR  build folder (default: build)
#   KORRIN_CMAKE_ARGS more arguments for cmake, e.g. -DKORRIN_SANITIZE=ON
#   KORRIN_JOBS       parallel build and test jobs (default: one per processor)
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build libgtest-dev python3 parallel jq nettle-dev nlohmann-json3-dev \
  bash-completion
build="${KORRIN_BUILD_DIR:-build}"
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja ${KORRIN_CMAKE_ARGS:-} >/dev/null
jobs="${KORRIN_JOBS:-$(nproc)}"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
