# The line helper the demonstration programs share (demos/usage.h), linked
# from the same object as the programs.
if(TARGET demo_usage)
  perchkit_test(print_line_test SOURCES print_line_test.cpp $<TARGET_OBJECTS:demo_usage>)
endif()
