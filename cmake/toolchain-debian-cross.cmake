# What every cross build with one of Debian's cross compilers shares; the
# toolchain file of a target (toolchain-armhf.cmake, toolchain-arm64.cmake)
# names its triplet, its processor and the CPU that user-mode emulation runs
# its programs on, then includes this file. Debian's compiler finds its own
# libraries under /usr/<triplet>; setting a sysroot breaks that, so none is
# set.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${PERCHKIT_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PERCHKIT_TRIPLET}-g++)

# The cross compiler also searches the host's /usr/include last: keep every
# package look-up inside the cross prefix so a host-only header never slips in.
set(CMAKE_FIND_ROOT_PATH /usr/${PERCHKIT_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run under user-mode emulation. The prefix goes through the
# environment so that programs a test starts inherit it; the CPU is the
# baseline of Debian's port, so no newer instruction passes unnoticed.
# The library path is pinned to the cross runtime as well: the loader also
# reads the host's /etc/ld.so.cache and searches /lib/<triplet>, and on a
# host with Debian's multiarch libc6 of the target it would otherwise take
# that libc, whose version differs from the cross loader's: threaded
# programs then crash (armhf) or hang in their first pthread_create (arm64).
set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/bin/env;QEMU_LD_PREFIX=/usr/${PERCHKIT_TRIPLET};QEMU_CPU=${PERCHKIT_QEMU_CPU}
    QEMU_SET_ENV=LD_LIBRARY_PATH=/usr/${PERCHKIT_TRIPLET}/lib;/usr/bin/${PERCHKIT_QEMU})

# Installed beside perchkit's CMake package (libperchkit-dev ships it in
# /usr/lib/<triplet>/cmake/perchkit/), this file also names that package:
# the re-rooted look-ups above would never find it in /usr/lib.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/perchkitConfig.cmake AND NOT perchkit_DIR)
  set(perchkit_DIR ${CMAKE_CURRENT_LIST_DIR} CACHE PATH "perchkit's CMake package")
endif()
