# Signals around a receive, both families in one program.
if(TARGET pk_netdual AND TARGET pk_netv4)
  perchkit_test(ip4_ip46_signals_test SOURCES ip4_ip46_signals_test.cpp
                LIBS pk_netdual pk_netv4 pk_report)
endif()
