# Opt-in additions shared by both socket families: the sender of a datagram
# and a reply, last_errno() and status texts, the owner that closes at scope
# end.
if(TARGET pk_netdual AND TARGET pk_netv4)
  # socat and plain sockets on ephemeral loopback ports: no namespace needed.
  perchkit_test(udp_peer_test SOURCES udp_peer_test.cpp LIBS pk_netdual pk_netv4 pk_report)
endif()
if(TARGET pk_netdual AND TARGET pk_netv4)
  perchkit_test(socket_errno_test SOURCES socket_errno_test.cpp LIBS pk_netdual pk_netv4 pk_report)
endif()
if(TARGET pk_netdual AND TARGET pk_netv4)
  perchkit_test(scoped_socket_test SOURCES scoped_socket_test.cpp LIBS pk_netdual pk_netv4 pk_report)
endif()
