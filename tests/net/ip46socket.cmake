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
endif()
