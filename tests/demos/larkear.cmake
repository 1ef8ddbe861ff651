# larkear end to end: every scenario binds the fixed port 8090, each in a
# network namespace of its own made by the test.
if(TARGET larkear)
  perchkit_test(larkear_test SOURCES larkear_test.cpp HOST_ONLY NETNS LABELS e2e TIMEOUT 90)
  if(TARGET larkear_test)
    add_dependencies(larkear_test larkear)
  endif()
endif()
