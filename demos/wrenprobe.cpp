// wrenprobe: receives datagrams on UDP port 8090 (IPv4) in a second thread for
// 15 seconds and prints each one, then stops that thread with the receive
// terminator, waits 2 seconds, closes the socket and exits. Exit status 1 when
// the port cannot be set up. No arguments, no input.
#include <netdb.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "demos/usage.h"
#include "net/ip46socket.h"
#include "report/report.h"

namespace {

void receiver(lwnwr::Udp46ServerSocket* srv) {
    char buf[1024];
    ssize_t count = 0;
    demos::print_line("receiver: installing terminator handler()");
    srv->install_signal_udp_recv_terminator();
    // One byte short of the buffer, so the terminating zero always fits.
    while (srv->recv(buf, count, sizeof buf - 1)) {
        buf[count] = '\0';
        demos::print_line(std::string("Received: ") + buf);
    }
    demos::print_line("receiver() terminating");
}

}  // namespace

int main(int argc, char** argv) {
    demos::take_no_arguments(
        argc, argv, "wrenprobe",
        "receive UDP datagrams on port 8090 with the dual-stack socket library");
    rpti::SimpleRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    if (!srv.set_recvport("8090", AF_INET))
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): timeline

    demos::print_line("main: starting receiver thread");
    // Never joined or destroyed: the process ends with exit() below whether or
    // not the receiver has finished.
    std::thread* receiver_thread = new std::thread(receiver, &srv);

    demos::print_line("main: sleeping 15 seconds");
    sleep(15);  // NOLINT(concurrency-mt-unsafe): timeline
    demos::print_line(
        "main: sending termeination signal to receiver_thread and sleeping 2 seconds");
    srv.send_signal_udp_recv_terminator(receiver_thread->native_handle());
    sleep(2);  // NOLINT(concurrency-mt-unsafe): timeline

    srv.close();
    std::exit(0);  // NOLINT(concurrency-mt-unsafe): timeline
}
