# owlshot end to end against the simulated camera (LD_PRELOAD, so host only
# and not in the sanitizer builds).
if(TARGET owlshot AND TARGET fakecam)
  perchkit_test(owlshot_test SOURCES owlshot_test.cpp HOST_ONLY LABELS e2e TIMEOUT 60)
  if(TARGET owlshot_test)
    add_dependencies(owlshot_test owlshot fakecam)
  endif()
endif()
