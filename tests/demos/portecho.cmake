# portecho end to end on the fixed port 8090, hence a network namespace of
# its own.
if(TARGET portecho)
  perchkit_test(portecho_test SOURCES portecho_test.cpp HOST_ONLY NETNS LABELS e2e)
  if(TARGET portecho_test)
    add_dependencies(portecho_test portecho)
  endif()
endif()
