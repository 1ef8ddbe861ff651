# GoogleTest: Debian's prebuilt copy on the host, its shipped sources built
# with the cross compiler for the board.
include(FetchContent)
if(CMAKE_CROSSCOMPILING)
  FetchContent_Declare(googletest SOURCE_DIR /usr/src/googletest)
else()
  FetchContent_Declare(googletest SOURCE_DIR /usr/src/googletest
                       FIND_PACKAGE_ARGS NAMES GTest)
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
FetchContent_MakeAvailable(googletest)
