# owlshot end to end, host only and not in the sanitizer builds: against the
# simulated camera through LD_PRELOAD, and against the kernel's vivid driver
# in a VM (tools/vm/run-in-vm; status 77 = no VM can run here).
if(TARGET owlshot AND TARGET fakecam)
  perchkit_test(owlshot_test SOURCES owlshot_test.cpp HOST_ONLY LABELS e2e TIMEOUT 60)
  if(TARGET owlshot_test)
    add_dependencies(owlshot_test owlshot fakecam)
  endif()
endif()
if(TARGET owlshot)
  perchkit_test(owlshot_vivid_test SOURCES owlshot_vivid_test.cpp HOST_ONLY LABELS e2e TIMEOUT 300)
  if(TARGET owlshot_vivid_test)
    add_dependencies(owlshot_vivid_test owlshot)
    set_tests_properties(owlshot_vivid_test PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endif()
