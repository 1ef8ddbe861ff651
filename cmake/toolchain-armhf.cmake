# Cross build for 32-bit ARM boards (ARMv7-A, hard float) with Debian's cross
# compiler. Debian's compiler finds its own libraries under
# /usr/arm-linux-gnueabihf; setting a sysroot breaks that, so none is set.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# GCC notes on every std::vector of doubles and similar arguments that their
# passing changed in GCC 7.1. That matters only when linking code built by a
# compiler older than 7.1, which nothing here does; the notes would bury a
# warning that matters.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# The cross compiler also searches the host's /usr/include last: keep every
# package look-up inside the cross prefix so a host-only header never slips in.
set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under user-mode emulation. The prefix goes through the
# environment so that ARM programs a test starts inherit it; cortex-a7 is
# the baseline of Debian's armhf, so no newer instruction passes unnoticed.
# The library path is pinned to the cross runtime as well: the ARM loader
# also reads the host's /etc/ld.so.cache, and on a host with Debian's
# multiarch libc6:armhf it would otherwise take that libc, whose version
# differs from the cross loader's, and threaded programs crash.
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env;QEMU_LD_PREFIX=/usr/arm-linux-gnueabihf;QEMU_CPU=cortex-a7
    QEMU_SET_ENV=LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib;/usr/bin/qemu-arm)
