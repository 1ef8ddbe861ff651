# Google Benchmark for a cross build: Debian's own packages of the board's
# architecture (libbenchmark-dev and the shared library it links), fetched
# with `apt-get download` and unpacked into the build tree, never installed
# on the host. The unpacked tree joins the find root, so find_package() then
# reads the package's own CMake files. The benchmark programs link the
# shared library as a board running Debian has it (package
# libbenchmark1debian); in the build tree they find it by their build RPATH,
# also under user-mode emulation.
#
# Without the board's package lists (a fresh machine where only `make` has
# run: its package list adds no foreign architecture) the download fails;
# the board's benchmarks are then left out of this configuration with a
# warning instead of failing the build of the deliverables. The next
# configure tries again (`make test`, `make bench` and `make package` add
# the lists first).
set(_pk_bench_root ${CMAKE_BINARY_DIR}/_deps/benchmark-${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT EXISTS ${_pk_bench_root}/unpacked)
  set(_pk_debarch ${PERCHKIT_DEB_ARCH})
  if(NOT _pk_debarch)
    message(FATAL_ERROR "no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
  endif()
  set(_pk_debs ${_pk_bench_root}/debs)
  file(MAKE_DIRECTORY ${_pk_debs})
  # apt drops privileges to _apt for downloads: let it write there.
  execute_process(COMMAND sh -c "[ \"$(id -u)\" -ne 0 ] || ! id _apt >/dev/null 2>&1 || chown _apt ${_pk_debs}")
  execute_process(COMMAND apt-get download -qq libbenchmark-dev:${_pk_debarch}
                          libbenchmark1debian:${_pk_debarch}
                  WORKING_DIRECTORY ${_pk_debs} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(WARNING "apt-get download of Google Benchmark for ${_pk_debarch} failed, so this "
                    "build leaves the board's benchmarks out: they need the board's package "
                    "lists (dpkg --add-architecture ${_pk_debarch} && apt-get update)")
    file(REMOVE_RECURSE ${_pk_debs})
    set(PERCHKIT_BENCH OFF)
    return()
  endif()
  file(GLOB _pk_bench_debs ${_pk_debs}/*.deb)
  foreach(deb IN LISTS _pk_bench_debs)
    execute_process(COMMAND dpkg-deb -x ${deb} ${_pk_bench_root}/tree RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "dpkg-deb could not unpack ${deb}")
    endif()
  endforeach()
  file(TOUCH ${_pk_bench_root}/unpacked)
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${_pk_bench_root}/tree)
find_package(benchmark REQUIRED)
