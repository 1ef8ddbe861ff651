# IPv4 sockets (module netv4).
if(TARGET pk_netv4)
  # Loopback with ephemeral ports only: no namespace needed.
  perchkit_test(ip4socket_test
    SOURCES ip4socket_udp_test.cpp ip4socket_tcp_test.cpp ip4socket_socat_test.cpp
    LIBS pk_netv4 pk_report)
  # qemu-arm is several times slower: fewer stop trials there.
  if(CMAKE_CROSSCOMPILING)
    target_compile_definitions(ip4socket_test PRIVATE IP4SOCKET_STRESS_TRIALS=200)
  endif()
  # Port 8090, extra local addresses and a resolver without routes.
  perchkit_test(ip4socket_ns_test SOURCES ip4socket_ns_test.cpp
    LIBS pk_netv4 pk_report NETNS)
  # Two namespaces joined by veth, made and removed by the test itself.
  perchkit_test(ip4socket_bcast_test SOURCES ip4socket_bcast_test.cpp
    LIBS pk_netv4 pk_report NETNS HOST_ONLY)
  # Stops placed right before the receive and the wait: the library's calls
  # go through the wrappers of stop_window.h.
  perchkit_test(ip4socket_window_test SOURCES ip4socket_window_test.cpp LIBS pk_netv4 pk_report)
  target_link_options(ip4socket_window_test PRIVATE -Wl,--wrap=recv -Wl,--wrap=recvfrom -Wl,--wrap=ppoll
                      -Wl,--wrap=sigaction)
endif()
