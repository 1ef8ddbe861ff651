# Cross build for 64-bit ARM boards (ARMv8-A): Debian's arm64, with its
# cross compiler g++-aarch64-linux-gnu.
set(PERCHKIT_TRIPLET aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(PERCHKIT_QEMU qemu-aarch64)
set(PERCHKIT_QEMU_CPU cortex-a53)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
