# Build helpers shared by every library directory.
#
#   perchkit_module(<name> SOURCES <src>... [NEEDS <module>...] [THREADS])
#       Compiles the sources once (object library pk_<name>) and merges the
#       objects with one `ld -r` into modules/<name>.o. NEEDS names the
#       modules it calls and THREADS says it needs the threads library: what
#       a program linking this module must link as well (the install rules
#       hand this on to consumers). The static library libperchkit_<name>.a
#       is made from the object library named by the PERCHKIT_ARCHIVE_OBJECTS
#       property: the module's objects, or with PERCHKIT_FAT_LTO the same
#       sources compiled into fat LTO objects.
#   perchkit_program(<name> SOURCES <src>... [MODULES <module>...] [LIBS <lib>...])
#       A program in bin/, linked from the merged module objects, so every
#       program build also proves that the modules link. Skipped when a
#       module is not built (a build narrowed by PERCHKIT_COMPONENTS).
#   perchkit_test(<name> SOURCES <src>... [LIBS <lib>...]
#                 [NETNS] [PIDNS] [HOST_ONLY] [NO_SANITIZER] [TIMEOUT <s>]
#                 [LABELS <label>...] [ARGS <arg>...])
#       A GoogleTest program registered with CTest. NETNS runs it in a network
#       namespace of its own with loopback up; PIDNS in a PID namespace of its
#       own. HOST_ONLY skips it in the cross build, NO_SANITIZER in the
#       sanitizer builds.
#       In the cross build each test also runs on the target's own kernel:
#       all of them in one VM (the test <vm>_suite), each reported as
#       <vm>_<name> (label <vm>), where <vm> is armvm for armhf and arm64vm
#       for arm64 (PERCHKIT_VM). VM marks a test that boots VMs itself
#       (tools/vm/run-in-vm): it stays out of that batch and, in the cross
#       build, is itself named <vm>_<name>. Cross-built tests are compiled
#       with PERCHKIT_VM_ARCH, the target's name for `run-in-vm --arch`.
#   perchkit_armvm_suite()
#       After the last test: the batch VM that runs them (cross build only).
#   perchkit_group_target(<name> <dir>...)
#       A target that builds every target defined in the directories (and
#       their subdirectories), which are left out of the default build.
#   perchkit_test_flags(<dir>...)
#       Adds PERCHKIT_TEST_FLAGS to every compiled target defined in the
#       directories (and their subdirectories): the test programs and their
#       helpers, never a delivered module. A target with the property
#       PERCHKIT_LIBRARY_FLAGS set keeps the build type's flags.
#   perchkit_fuzz(<name> SOURCES <src>... [LINK_OPTIONS <opt>...])
#       A libFuzzer target, compiled by clang++ directly (the project may
#       build with g++), in the plain host build only. Its committed corpus
#       is corpus/<name>/ beside the calling CMakeLists.txt. The test <name>
#       (label fuzz) runs it for PERCHKIT_FUZZ_SMOKE seconds from that
#       corpus; the target fuzz_long runs every fuzzer PERCHKIT_FUZZ_LONG
#       seconds (tools/fuzz-long) and merges what it finds into the
#       committed corpora.

# The target as Debian names it, and in the cross build the VM that runs
# its tests on its own kernel (tools/vm/run-in-vm --arch).
if(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^aarch64-linux-gnu")
  set(PERCHKIT_DEB_ARCH arm64)
  set(PERCHKIT_VM arm64vm)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^arm-linux-gnueabihf")
  set(PERCHKIT_DEB_ARCH armhf)
  set(PERCHKIT_VM armvm)
elseif(CMAKE_LIBRARY_ARCHITECTURE MATCHES "^x86_64-linux-gnu")
  set(PERCHKIT_DEB_ARCH amd64)
endif()
if(CMAKE_CROSSCOMPILING AND PERCHKIT_TESTS AND NOT PERCHKIT_VM)
  message(FATAL_ERROR "no VM for the cross target ${CMAKE_LIBRARY_ARCHITECTURE}")
endif()

set(PERCHKIT_MODULE_DIR ${PROJECT_BINARY_DIR}/modules)
set(PERCHKIT_BIN_DIR ${PROJECT_BINARY_DIR}/bin)
set(PERCHKIT_NSRUN ${PROJECT_SOURCE_DIR}/tools/ns-run)
file(MAKE_DIRECTORY ${PERCHKIT_MODULE_DIR} ${PERCHKIT_BIN_DIR})

function(perchkit_sanitizer_flags)
  if(PERCHKIT_SANITIZER STREQUAL "address")
    set(san -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  elseif(PERCHKIT_SANITIZER STREQUAL "thread")
    set(san -fsanitize=thread)
  elseif(PERCHKIT_SANITIZER STREQUAL "")
    return()
  else()
    message(FATAL_ERROR "PERCHKIT_SANITIZER must be empty, address or thread")
  endif()
  add_compile_options(${san})
  add_link_options(${san})
endfunction()

function(perchkit_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "THREADS" "" "SOURCES;NEEDS")
  add_library(pk_${name} OBJECT ${arg_SOURCES})
  target_include_directories(pk_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  # The same sources compiled again into fat LTO objects, in the build-tree
  # archive pk_<name>_fatlto: a program linked with it and -flto inlines
  # across the library (bench/stats measures the estimators so). Only with
  # PERCHKIT_FAT_LTO do they make the installed static library too: GCC then
  # optimises the library's intermediate code at every caller's link, with
  # or without -flto, which ties the archive to this GCC release and fails
  # once its debugging information is stripped (docs/performance.md).
  # GCC only: -ffat-lto-objects is its option, and clang's LTO objects are
  # bitcode that no other compiler's link reads.
  set(archive pk_${name})
  if(PERCHKIT_SANITIZER STREQUAL "" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_library(pk_${name}_lto OBJECT EXCLUDE_FROM_ALL ${arg_SOURCES})
    target_include_directories(pk_${name}_lto PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(pk_${name}_lto PRIVATE -flto -ffat-lto-objects)
    # One compile command per source file: the analysers read the module's.
    set_target_properties(pk_${name}_lto PROPERTIES POSITION_INDEPENDENT_CODE ON
                          EXPORT_COMPILE_COMMANDS OFF)
    add_library(pk_${name}_fatlto STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:pk_${name}_lto>)
    target_include_directories(pk_${name}_fatlto INTERFACE ${PROJECT_SOURCE_DIR})
    if(PERCHKIT_FAT_LTO)
      set(archive pk_${name}_lto)
    endif()
  endif()
  set_target_properties(pk_${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
                        PERCHKIT_NEEDS "${arg_NEEDS}" PERCHKIT_THREADS "${arg_THREADS}"
                        PERCHKIT_ARCHIVE_OBJECTS ${archive})
  set(out ${PERCHKIT_MODULE_DIR}/${name}.o)
  # `-Wl,-r` clashes with Debian's default PIE; `-r -nostdlib` through the
  # compiler driver is one plain relocatable merge for either target.
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_CXX_COMPILER} -r -nostdlib -o ${out} $<TARGET_OBJECTS:pk_${name}>
    DEPENDS pk_${name} $<TARGET_OBJECTS:pk_${name}>
    COMMAND_EXPAND_LISTS
    COMMENT "Merging module ${name}.o")
  add_custom_target(module_${name} ALL DEPENDS ${out})
  set_property(GLOBAL APPEND PROPERTY PERCHKIT_MODULES ${name})
endfunction()

function(perchkit_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;MODULES;LIBS")
  set(objs)
  foreach(mod IN LISTS arg_MODULES)
    if(NOT TARGET module_${mod})
      return()
    endif()
    list(APPEND objs ${PERCHKIT_MODULE_DIR}/${mod}.o)
  endforeach()
  set_source_files_properties(${objs} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  add_executable(${name} ${arg_SOURCES} ${objs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PERCHKIT_BUILD_INCLUDEDIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} Threads::Threads)
  foreach(mod IN LISTS arg_MODULES)
    add_dependencies(${name} module_${mod})
  endforeach()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PERCHKIT_BIN_DIR})
  set_property(GLOBAL APPEND PROPERTY PERCHKIT_PROGRAMS ${name})
endfunction()

function(perchkit_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NETNS;PIDNS;HOST_ONLY;NO_SANITIZER;VM"
                        "TIMEOUT" "SOURCES;LIBS;LABELS;ARGS")
  if(arg_HOST_ONLY AND CMAKE_CROSSCOMPILING)
    return()
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gtest_main GTest::gmock Threads::Threads)
  set(cmd $<TARGET_FILE:${name}> ${arg_ARGS})
  set(ns)
  if(arg_NETNS)
    list(APPEND ns --net)
  endif()
  if(arg_PIDNS)
    list(APPEND ns --pid)
  endif()
  if(ns)
    # The emulator is only added by CTest when the command is the target
    # itself; behind the wrapper it must be named.
    set(cmd ${PERCHKIT_NSRUN} ${ns} -- ${CMAKE_CROSSCOMPILING_EMULATOR} ${cmd})
  elseif(CMAKE_CROSSCOMPILING)
    set(cmd ${CMAKE_CROSSCOMPILING_EMULATOR} ${cmd})
  endif()
  set(test ${name})
  set(labels ${arg_LABELS})
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(${name} PRIVATE PERCHKIT_VM_ARCH="${PERCHKIT_DEB_ARCH}")
  endif()
  if(CMAKE_CROSSCOMPILING AND arg_VM)
    set(test ${PERCHKIT_VM}_${name})
    list(APPEND labels ${PERCHKIT_VM})
  elseif(CMAKE_CROSSCOMPILING)
    perchkit_armvm_test(${name} "${ns}" "${arg_ARGS}")
  endif()
  add_test(NAME ${test} COMMAND ${cmd})
  if(arg_NO_SANITIZER)
    list(APPEND labels nosan)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set_tests_properties(${test} PROPERTIES TIMEOUT ${arg_TIMEOUT}
                       ENVIRONMENT "PERCHKIT_BIN=${PERCHKIT_BIN_DIR};PERCHKIT_SOURCE=${PROJECT_SOURCE_DIR}")
  if(labels)
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
  endif()
  if(arg_VM)
    # Its VMs run beside the suite's: one vCPU each keeps a 2-core host from
    # drowning, and boots faster.
    set_tests_properties(${test} PROPERTIES SKIP_RETURN_CODE 77)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT PERCHKIT_VM_CPUS=1)
  endif()
endfunction()

# The target-kernel half of a cross-built test: a line of the batch list,
# and a test that reads its result once the batch VM has run.
set(PERCHKIT_ARMVM_DIR ${PROJECT_BINARY_DIR}/${PERCHKIT_VM})
function(perchkit_armvm_test name ns args)
  list(JOIN args " " args)
  string(REPLACE ";" " " ns "${ns}")
  set_property(GLOBAL APPEND PROPERTY PERCHKIT_ARMVM_LINES "${name} ${ns} $<TARGET_FILE:${name}> ${args}")
  add_test(NAME ${PERCHKIT_VM}_${name}
           COMMAND ${PROJECT_SOURCE_DIR}/tools/vm/vm-result ${PERCHKIT_ARMVM_DIR} ${name})
  set_tests_properties(${PERCHKIT_VM}_${name} PROPERTIES LABELS ${PERCHKIT_VM}
                       FIXTURES_REQUIRED ${PERCHKIT_VM}_suite SKIP_RETURN_CODE 77)
endfunction()

function(perchkit_armvm_suite)
  get_property(lines GLOBAL PROPERTY PERCHKIT_ARMVM_LINES)
  if(NOT CMAKE_CROSSCOMPILING OR NOT lines)
    return()
  endif()
  list(JOIN lines "\n" content)
  set(list ${PERCHKIT_ARMVM_DIR}/tests.list)
  file(GENERATE OUTPUT ${list} CONTENT "${content}\n")
  # The tests that bring up interfaces and talk to socat need those tools and
  # modules in the guest, as on a board running Debian.
  add_test(NAME ${PERCHKIT_VM}_suite
           COMMAND ${PROJECT_SOURCE_DIR}/tools/vm/run-in-vm --arch ${PERCHKIT_DEB_ARCH}
                   --package iproute2 --package socat --module veth --module dummy
                   --env GTEST_COLOR=no --timeout 600 --each 240
                   --batch ${PERCHKIT_ARMVM_DIR} ${list})
  set_tests_properties(${PERCHKIT_VM}_suite PROPERTIES LABELS ${PERCHKIT_VM}
                       FIXTURES_SETUP ${PERCHKIT_VM}_suite TIMEOUT 660 SKIP_RETURN_CODE 77)
endfunction()

function(_perchkit_targets_under dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _perchkit_targets_under(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(perchkit_group_target name)
  add_custom_target(${name})
  foreach(dir IN LISTS ARGN)
    _perchkit_targets_under(${CMAKE_CURRENT_SOURCE_DIR}/${dir} targets)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        add_dependencies(${name} ${t})
      endif()
    endforeach()
  endforeach()
endfunction()

function(perchkit_test_flags)
  foreach(dir IN LISTS ARGN)
    _perchkit_targets_under(${CMAKE_CURRENT_SOURCE_DIR}/${dir} targets)
    foreach(t IN LISTS targets)
      get_target_property(type ${t} TYPE)
      get_target_property(own ${t} PERCHKIT_LIBRARY_FLAGS)
      if(NOT own AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        target_compile_options(${t} PRIVATE ${PERCHKIT_TEST_FLAGS})
      endif()
    endforeach()
  endforeach()
endfunction()

# ---------------------------------------------------------------- fuzzing

set(PERCHKIT_FUZZ_SMOKE 5 CACHE STRING "Seconds of each fuzzer's run in the test suite")
set(PERCHKIT_FUZZ_LONG 600 CACHE STRING "Seconds of each fuzzer's run by the target fuzz_long")
find_program(PERCHKIT_CLANGXX NAMES clang++ clang++-14)
if(NOT CMAKE_CROSSCOMPILING AND PERCHKIT_SANITIZER STREQUAL "" AND PERCHKIT_CLANGXX AND
   CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(PERCHKIT_FUZZING ON)
  # Defined here, at the top, so that the tests' group target leaves it out.
  set(PERCHKIT_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
  file(WRITE ${PERCHKIT_FUZZ_LIST} "")
  add_custom_target(fuzz_long
    COMMAND ${PROJECT_SOURCE_DIR}/tools/fuzz-long ${PERCHKIT_FUZZ_LIST} ${PERCHKIT_FUZZ_LONG}
    USES_TERMINAL COMMENT "Fuzzing each target for ${PERCHKIT_FUZZ_LONG} s")
else()
  set(PERCHKIT_FUZZING OFF)
endif()

function(perchkit_fuzz name)
  if(NOT PERCHKIT_FUZZING)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK_OPTIONS")
  set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(sources)
  set(depends)
  foreach(src IN LISTS arg_SOURCES)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${src})
    cmake_path(REPLACE_EXTENSION src LAST_ONLY .h OUTPUT_VARIABLE header)
    list(APPEND depends ${src})
    if(EXISTS ${header})
      list(APPEND depends ${header})
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${fuzzer}
    COMMAND ${PERCHKIT_CLANGXX} -std=c++17 -O1 -g -Wall -Wextra -Wpedantic -Werror
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${PROJECT_SOURCE_DIR} ${sources} ${arg_LINK_OPTIONS} -o ${fuzzer}
    DEPENDS ${depends}
    COMMENT "Building ${name} with clang++ and libFuzzer")
  add_custom_target(${name}_build ALL DEPENDS ${fuzzer})
  # New inputs go to a corpus in the build tree; the committed one is read.
  # libFuzzer's closing "Done N runs" line gives the count.
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-work)
  file(MAKE_DIRECTORY ${work}/corpus)
  add_test(NAME ${name}
           COMMAND ${fuzzer} -max_total_time=${PERCHKIT_FUZZ_SMOKE} -max_len=512
                   -artifact_prefix=${work}/ -print_final_stats=1 ${work}/corpus ${corpus}
           WORKING_DIRECTORY ${work})
  set_tests_properties(${name} PROPERTIES TIMEOUT 60 LABELS fuzz)
  file(APPEND ${PERCHKIT_FUZZ_LIST} "${fuzzer} ${work} ${corpus}\n")
  add_dependencies(fuzz_long ${name}_build)
endfunction()
