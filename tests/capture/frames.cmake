# Frame content: the pixels a capture serves, checked against the camera's
# known pattern (tests/support/frame_check.h), and the snapshot example.
#
# frame_content is a plain program taking its device and size, so that a VM
# or board with a camera runs it as it stands; built once as it is and once
# with the simulated camera linked in (every build, sanitizers included).
add_executable(frame_content frame_content.cpp)
add_executable(frame_content_fakecam frame_content.cpp)
foreach(t frame_content frame_content_fakecam)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${t} PRIVATE pk_vidcap pk_vidbuf pk_report Threads::Threads)
endforeach()
target_link_libraries(frame_content_fakecam PRIVATE pk_fakecam)
add_test(NAME frame_content_fakecam
         COMMAND frame_content_fakecam --pattern fakecam /dev/video0 1280x720)
set_tests_properties(frame_content_fakecam PROPERTIES TIMEOUT 60)

perchkit_test(frame_check_test SOURCES frame_check_test.cpp LIBS pk_vidbuf)

# vivid on a real kernel (status 77 = no VM can run here): the x86 VM for
# the host build, Debian's kernel of the target for the cross build, whose
# guest packages are fetched once for every build tree. The ARM test's one
# vCPU keeps it from drowning the 2-core host beside the suite's VM.
if(CMAKE_CROSSCOMPILING)
  set(vivid_test ${PERCHKIT_VM}_frame_content_vivid)
  set(vivid_vm --arch ${PERCHKIT_DEB_ARCH})
  set(vivid_labels e2e ${PERCHKIT_VM})
  set(vivid_env PERCHKIT_VM_CPUS=1)
elseif(PERCHKIT_SANITIZER STREQUAL "")
  set(vivid_test frame_content_vivid)
  set(vivid_vm --cache ${CMAKE_BINARY_DIR}/vm-cache)
  set(vivid_labels e2e)
endif()
if(vivid_test)
  add_test(NAME ${vivid_test}
           COMMAND ${PROJECT_SOURCE_DIR}/tools/vm/run-in-vm ${vivid_vm}
                   $<TARGET_FILE:frame_content> /dev/video0 1280x720)
  set_tests_properties(${vivid_test} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
                       LABELS "${vivid_labels}" ENVIRONMENT "${vivid_env}")
endif()

# The snapshot example, built from its source in this tree as well (the
# install tests build it against the installed package). Host, no sanitizer:
# its test runs it under LD_PRELOAD and in the VM.
if(NOT CMAKE_CROSSCOMPILING AND PERCHKIT_SANITIZER STREQUAL "")
  find_package(PNG)
  if(NOT PNG_FOUND)
    message(STATUS "libpng not found: the snapshot example and its test are not built")
  endif()
endif()
if(PNG_FOUND AND NOT CMAKE_CROSSCOMPILING AND PERCHKIT_SANITIZER STREQUAL "")
  add_executable(snapshot ${PROJECT_SOURCE_DIR}/examples/snapshot/snapshot.cpp)
  target_include_directories(snapshot PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(snapshot PRIVATE pk_vidcap pk_vidbuf pk_report PNG::PNG Threads::Threads)
  set_target_properties(snapshot PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/examples)
  if(TARGET fakecam)
    perchkit_test(snapshot_test SOURCES snapshot_test.cpp LIBS PNG::PNG HOST_ONLY LABELS e2e
                  TIMEOUT 300)
    add_dependencies(snapshot_test snapshot fakecam)
    target_compile_definitions(snapshot_test PRIVATE
      SNAPSHOT_BIN="$<TARGET_FILE:snapshot>" FAKECAM_LIB="$<TARGET_FILE:fakecam>"
      SOURCE_DIR="${PROJECT_SOURCE_DIR}" VM_CACHE="${CMAKE_BINARY_DIR}/vm-cache")
  endif()
endif()
