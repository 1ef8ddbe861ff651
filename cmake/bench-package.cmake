# cmake -DBUILD=<build tree> -DOUT=<directory> -DVERSION=<version>
#       -DARCH=<Debian architecture> [-DMAINTAINER=<Name <address>>]
#       -P bench-package.cmake
#
# The Debian package perchkit-bench of a build tree whose benchmark
# programs are built (target perchkit_benchmarks): the command
# perchkit-bench and the programs it runs, stripped. Google Benchmark comes
# from Debian's libbenchmark1debian of the same architecture. Written to
# OUT/perchkit-bench_<version>_<arch>.deb.
cmake_policy(VERSION 3.25)
file(GLOB programs ${BUILD}/bench/programs/*_bench)
if(NOT programs)
  message(FATAL_ERROR "no benchmark programs in ${BUILD}/bench/programs: build perchkit_benchmarks")
endif()
if(NOT ARCH)
  message(FATAL_ERROR "bench-package.cmake: no -DARCH")
endif()
set(arch ${ARCH})
set(version ${VERSION})
set(maintainer "${MAINTAINER}")
if(NOT maintainer)
  set(maintainer "perchkit maintainers <maintainers@perchkit.invalid>")
endif()

set(stage ${OUT}/perchkit-bench)
file(REMOVE_RECURSE ${stage})
# The benchmark directories are left out of the build tree's own install,
# as of its default build: their install scripts run one by one.
file(GLOB scripts ${BUILD}/bench/*/cmake_install.cmake)
foreach(script IN LISTS scripts)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCMAKE_INSTALL_COMPONENT=bench
                          -DCMAKE_INSTALL_PREFIX=${stage}/usr -DCMAKE_INSTALL_DO_STRIP=1
                          -P ${script} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "installing the bench component of ${BUILD} failed (${script})")
  endif()
endforeach()
set(doc ${stage}/usr/share/doc/perchkit-bench)
file(MAKE_DIRECTORY ${doc} ${stage}/DEBIAN)
if(EXISTS ${BUILD}/debian/copyright)
  file(COPY ${BUILD}/debian/copyright DESTINATION ${doc})
endif()
file(WRITE ${stage}/DEBIAN/control "Package: perchkit-bench
Version: ${version}
Architecture: ${arch}
Maintainer: ${maintainer}
Depends: libbenchmark1debian (>= 1.7.1), libc6 (>= 2.34), libgcc-s1, libstdc++6 (>= 12)
Section: misc
Priority: optional
Description: benchmarks of the perchkit libraries, to run on the board
 The command perchkit-bench runs the benchmark programs and prints, for each
 library call, its cost per item beside the same work done without the
 library, their ratio, and the receive latencies of the sockets.
")
execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build ${stage}
                        ${OUT}/perchkit-bench_${version}_${arch}.deb
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "dpkg-deb could not build perchkit-bench")
endif()
file(REMOVE_RECURSE ${stage})
message(STATUS "${OUT}/perchkit-bench_${version}_${arch}.deb")
