# Cross-builds for 64-bit ARM (Debian's arm64) with Debian's cross toolchain
# (crossbuild-essential-arm64) and the :arm64 libraries of multiarch:
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
# The programs built run here under qemu-user-static, named as the
# emulator so that ctest and the GoogleTest discovery work as in a native
# build, whether or not binfmt is set up for arm64. qemu finds the arm64
# loader and libraries where multiarch puts them (libc6:arm64, which every
# :arm64 library brings): given the cross toolchain's own root instead (-L
# /usr/aarch64-linux-gnu), it would load that root's loader with the
# multiarch C library, and threaded programs hang.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
find_program(QUIPWAL_QEMU_AARCH64 qemu-aarch64-static)
if(QUIPWAL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUIPWAL_QEMU_AARCH64})
endif()
