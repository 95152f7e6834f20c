#!/bin/sh
# Builds korrin and its whole test suite and runs it. On success it prints
# one line, ctest's own summary ("100% tests passed, 0 tests failed out of
# N"); on failure, everything the build and ctest wrote.
#   KORRIN_BUILD_DIR  build folder (default: build)
#   KORRIN_CMAKE_ARGS more arguments for cmake, e.g. -DKORRIN_SANITIZE=ON
#   KORRIN_JOBS       parallel build and test jobs (default: one per processor)
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build libgtest-dev python3 parallel jq nettle-dev libvorbis-dev \
  nlohmann-json3-dev libtomlplusplus-dev bash-completion python3-junitparser python3-html5lib \
  cmark-gfm python3-jsonschema libflac-dev libspeex-dev libtheora-dev libopus-dev libopusfile-dev
build="${KORRIN_BUILD_DIR:-build}"
jobs="${KORRIN_JOBS:-$(nproc)}"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
if ! {
  cmake -S . -B "$build" -G Ninja ${KORRIN_CMAKE_ARGS:-} >/dev/null &&
    cmake --build "$build" -j "$jobs" &&
    ctest --test-dir "$build" --output-on-failure -j "$jobs"
} >"$log" 2>&1; then
  cat "$log"
  echo "the build or the test suite failed in $build" >&2
  exit 1
fi
grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$log"
