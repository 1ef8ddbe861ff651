# UDP receive cost of UdpSocket::recv against a plain recvfrom loop, and its
# receive latency.
if(TARGET pk_netv4)
  add_executable(ip4socket_recv_bench ip4socket_bench.cpp)
  target_include_directories(ip4socket_recv_bench PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(ip4socket_recv_bench PRIVATE pk_netv4 pk_report pk_benchsupport
                        Threads::Threads)
  perchkit_bench_program(ip4socket_recv_bench)
endif()
