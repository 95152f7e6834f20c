# Cross build for arm64 Linux with Debian's cross compilers
# (g++-aarch64-linux-gnu), the programs run through qemu-user (qemu-aarch64)
# with the cross C library as their root:
#   cmake -S . -B build-arm64 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# GoogleTest for arm64 comes from Debian's multiarch packages
# (dpkg --add-architecture arm64; apt-get install libgtest-dev:arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/aarch64-linux-gnu)
