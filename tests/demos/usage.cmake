# The command line every demonstration program shares (demos/usage.h), over
# all of them. A network namespace of its own: a program that took an
# argument for a run would bind port 8090.
get_property(programs GLOBAL PROPERTY PERCHKIT_PROGRAMS)
if(programs)
  perchkit_test(usage_test SOURCES usage_test.cpp HOST_ONLY NETNS LABELS e2e)
  if(TARGET usage_test)
    add_dependencies(usage_test ${programs})
    string(REPLACE ";" " " names "${programs}")
    target_compile_definitions(usage_test PRIVATE PERCHKIT_PROGRAM_NAMES="${names}")
  endif()
endif()
