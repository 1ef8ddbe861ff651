# wrenprobe end to end: one test that drives its runs side by side (each run
# lasts 17 s), in a network namespace of its own for port 8090.
if(TARGET wrenprobe)
  perchkit_test(wrenprobe_test SOURCES wrenprobe_test.cpp LIBS pk_netdual pk_report
                HOST_ONLY NETNS TIMEOUT 90 LABELS e2e)
  if(TARGET wrenprobe_test)
    add_dependencies(wrenprobe_test wrenprobe)
  endif()
endif()
