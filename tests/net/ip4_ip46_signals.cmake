# Signals around a receive, and the failure reports, both families in one
# program each.
if(TARGET pk_netdual AND TARGET pk_netv4)
  perchkit_test(ip4_ip46_signals_test SOURCES ip4_ip46_signals_test.cpp
                LIBS pk_netdual pk_netv4 pk_report)
  # The failure reports no ordinary exchange reaches; the calls that cannot
  # be made to fail at will go through the wrappers of fault_calls.h. Its own
  # network namespace, so that a send has no route whatever the machine's.
  perchkit_test(failure_paths_test SOURCES failure_paths_test.cpp
                LIBS pk_netdual pk_netv4 pk_report NETNS)
  target_link_options(failure_paths_test PRIVATE -Wl,--wrap=listen -Wl,--wrap=setsockopt
                      -Wl,--wrap=sendto -Wl,--wrap=send -Wl,--wrap=shutdown -Wl,--wrap=close -Wl,--wrap=recv
                      -Wl,--wrap=recvfrom)
endif()
