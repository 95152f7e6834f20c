#!/bin/sh
# Builds everything the Release build makes by default (korrin, korrin-check,
# korrin-fix, their manual pages and the change log) and makes the Debian
# package the README describes: build-release/korrin_VERSION_ARCH.deb, whose
# path it prints. CPack's Debian generator reads each program's type with
# file(1).
set -eu
cd "$(dirname "$0")/.."
. scripts/setup.sh
korrin_need g++ cmake ninja-build dpkg-dev nettle-dev libtomlplusplus-dev libvorbis-dev libflac-dev \
  libspeex-dev libtheora-dev libopus-dev file
# korrin-check loads libtheora's decoder with dlopen when a file holds
# Theora, which dpkg-shlibdeps cannot see in the program: the package
# depends by hand on the package that holds libtheoradec.so.1, as the
# library's own shlibs entry names it (what dpkg-shlibdeps would write for a
# program linked with it).
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
theora_package="$(dpkg-query -S "/usr/lib/$multiarch/libtheoradec.so.1" | cut -d: -f1)"
theora_depends="$(dpkg-query --control-show "$theora_package:$(dpkg --print-architecture)" shlibs |
  awk '$1 == "libtheoradec" && $2 == "1" { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }')"
[ -n "$theora_depends" ] || {
  echo "no shlibs entry for libtheoradec.so.1 in $theora_package" >&2
  exit 1
}
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORRIN_TESTS=OFF \
  "-DKORRIN_LOADED_DEPENDS=$theora_depends" >/dev/null
cmake --build build-release -j "${KORRIN_JOBS:-$(nproc)}"
(cd build-release && cpack -G DEB >/dev/null)
ls "$PWD"/build-release/korrin_*_"$(dpkg --print-architecture)".deb
