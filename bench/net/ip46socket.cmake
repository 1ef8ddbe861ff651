# Dual-stack sockets: receive cost against a plain recv() loop, receive
# latency over both families, and the stop latency of the receive terminator.
if(TARGET pk_netdual)
  add_executable(ip46socket_bench ip46socket_bench.cpp)
  target_include_directories(ip46socket_bench PRIVATE ${PROJECT_SOURCE_DIR}
                             ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(ip46socket_bench PRIVATE pk_netdual pk_report pk_benchsupport
                        Threads::Threads)
  perchkit_bench_program(ip46socket_bench)
endif()
