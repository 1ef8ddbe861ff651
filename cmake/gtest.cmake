# GoogleTest: Debian's prebuilt copy on the host, its shipped sources built
# with the cross compiler for the board. The sources are taken in out of the
# default build, so only a test program that links them builds them.
if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT GTest_FOUND)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_deps/googletest-build EXCLUDE_FROM_ALL)
  foreach(t gtest gtest_main gmock gmock_main)
    target_compile_options(${t} PRIVATE ${PERCHKIT_TEST_FLAGS})
  endforeach()
endif()
