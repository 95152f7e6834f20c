# Cross build for arm64 Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu), the programs run through qemu-user (qemu-aarch64):
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# GoogleTest, nettle, libvorbis, libFLAC (the tests' decoder of Ogg FLAC),
# libtheora, libopus and libogg (the tests' oracle of Opus packet framing)
# and the run-time libraries for arm64 come from Debian's multiarch packages
# (dpkg --add-architecture arm64; apt-get install libgtest-dev:arm64
# nettle-dev:arm64 libvorbis-dev:arm64 libflac-dev:arm64 libtheora-dev:arm64
# libopus-dev:arm64 libogg-dev:arm64 libc6:arm64 libstdc++6:arm64). The
# programs run on those multiarch libraries, the loader included: with
# nettle's C library installed, a loader from the cross compiler's own copy
# would meet a C library of another build, and forked children hang. The
# same loader finds libtheoradec.so.1, which korrin-check loads with dlopen,
# in the arm64 multiarch folder (its ld.so.conf.d entry comes with
# libc6:arm64).
# korrin-check's TOML parser is used as headers alone, which are the same for
# every architecture: the build machine's libtomlplusplus-dev serves.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
