// larkear: prints every UDP datagram that reaches port 8090 on any local
// IPv4 address during ten seconds, received in a thread of its own, then
// stops that thread with the receive terminator, joins it and ends.
// Exit status 0 after a full run, 1 when the socket cannot be created or
// bound.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "demos/usage.h"
#include "net/ip4socket.h"
#include "report/report.h"

namespace {

void listener_function(lwnwr::UdpSocket* uds) {
    uds->install_signal_recvfrom_terminator();
    std::string text = uds->recv();
    demos::print_line("listener_function(): After first uds->recv()");
    while (uds->getRecvOK()) {
        demos::print_line("listener_function(): Received: " + text);
        text = uds->recv();
        demos::print_line("listener_function(): After uds->recv() at end of while loop");
    }
}

}  // namespace

int main(int argc, char** argv) {
    demos::take_no_arguments(argc, argv, "larkear",
                             "receive UDP datagrams on port 8090 with the IPv4 socket library");
    rpti::SimpleRif rif;
    lwnwr::UdpSocket uds(rif);
    const unsigned short port = 8090;

    lwnwr::IpSocket::globalinit(nullptr);
    uds.create();
    if (!uds.getCreatOK()) {
        std::cerr << "Create NOT OK" << '\n';
        return 1;
    }
    std::cout << "Create OK" << '\n';
    uds.bind(port);
    if (!uds.getBindOK()) {
        std::cerr << "Bind NOT OK" << '\n';
        return 1;
    }
    std::cout << "Bind OK" << '\n';

    std::cout << "Creating thread for listener_function" << std::endl;
    std::thread listener(listener_function, &uds);
    demos::print_line("Sleeping 10 seconds");
    std::this_thread::sleep_for(std::chrono::seconds(10));

    demos::print_line("Signalling listener thread and Joining it");
    uds.send_signal_recvfrom_terminator(listener.native_handle());
    listener.join();

    std::cout << "Close and globalreset on Udpsocket" << std::endl;
    uds.close();
    lwnwr::IpSocket::globalreset();
    std::cout << "Goodbye from larkear" << std::endl;
    return 0;
}
