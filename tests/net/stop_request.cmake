# Whose stop request a receive answers, both families in one program. A
# stop's signal is held back through the wrapper of pthread_kill; the
# program's own non-throwing operator new refuses memory on demand.
if(TARGET pk_netdual AND TARGET pk_netv4)
  perchkit_test(stop_request_test SOURCES stop_request_test.cpp
                LIBS pk_netdual pk_netv4 pk_report)
  target_link_options(stop_request_test PRIVATE -Wl,--wrap=pthread_kill)
endif()
