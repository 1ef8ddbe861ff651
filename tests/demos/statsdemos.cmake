# meancheck and windowcheck end to end: the exact output of the host programs.
if(TARGET meancheck AND TARGET windowcheck)
  perchkit_test(statsdemos_test SOURCES statsdemos_test.cpp HOST_ONLY LABELS e2e)
  if(TARGET statsdemos_test)
    add_dependencies(statsdemos_test meancheck windowcheck)
  endif()
endif()
