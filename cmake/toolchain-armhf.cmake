# Cross build for 32-bit ARM boards (ARMv7-A, hard float): Debian's armhf,
# with its cross compiler g++-arm-linux-gnueabihf.
set(PERCHKIT_TRIPLET arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(PERCHKIT_QEMU qemu-arm)
set(PERCHKIT_QEMU_CPU cortex-a7)

# GCC notes on every std::vector of doubles and similar arguments that their
# passing changed in GCC 7.1. That matters only when linking code built by a
# compiler older than 7.1, which nothing here does; the notes would bury a
# warning that matters.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
