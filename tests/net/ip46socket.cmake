# Dual-stack sockets (module netdual).
if(TARGET pk_netdual)
  # Ephemeral loopback ports only: no namespace needed.
  perchkit_test(ip46socket_test SOURCES ip46socket_test.cpp
                LIBS pk_netdual pk_report)
  perchkit_test(ip46socket_terminator_test SOURCES ip46socket_terminator_test.cpp
                LIBS pk_netdual pk_report TIMEOUT 300)
  # socat peers on fixed ports, port 8090, resolver failures: own namespace.
  perchkit_test(ip46socket_peer_test SOURCES ip46socket_peer_test.cpp
                LIBS pk_netdual pk_report NETNS)
  # Stops placed right before the receive and the wait: the library's calls
  # go through the wrappers of stop_window.h.
  perchkit_test(ip46socket_window_test SOURCES ip46socket_window_test.cpp LIBS pk_netdual pk_report)
  target_link_options(ip46socket_window_test PRIVATE -Wl,--wrap=recv -Wl,--wrap=recvfrom -Wl,--wrap=ppoll
                      -Wl,--wrap=sigaction)
endif()
