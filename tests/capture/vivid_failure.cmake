# Failures that return, on the kernel's vivid driver while it streams:
# vivid_failure is a plain program that a VM (or a board with vivid) runs as
# it stands; vivid_failure_test boots the VM with it (tools/vm/run-in-vm;
# status 77 = no VM can run here): the x86-64 kernel for the host build,
# Debian's kernel of the target for the cross build. Not in the sanitizer
# builds, whose programs the VM does not run.
if(PERCHKIT_SANITIZER STREQUAL "")
  add_executable(vivid_failure vivid_failure.cpp)
  target_include_directories(vivid_failure PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(vivid_failure PRIVATE pk_vidcap pk_vidbuf pk_report Threads::Threads)
  perchkit_test(vivid_failure_test SOURCES vivid_failure_test.cpp VM LABELS e2e TIMEOUT 300)
  add_dependencies(vivid_failure_test vivid_failure)
  target_compile_definitions(vivid_failure_test PRIVATE
    VIVID_FAILURE_BIN="$<TARGET_FILE:vivid_failure>" VM_CACHE="${CMAKE_BINARY_DIR}/vm-cache")
endif()
