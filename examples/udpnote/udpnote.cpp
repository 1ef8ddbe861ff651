// udpnote: sends a few notes to itself over UDP on loopback and prints each
// one as it arrives, then stops its receiving thread. A small program built
// against an installed perchkit: the reporting interface and the dual-stack
// UDP sockets.
//
//   udpnote [PORT [4|6]]
//
// PORT "0" (the default) lets the system pick a free port; 4 (the default)
// or 6 chooses 127.0.0.1 or ::1. Exit status 0 when every note came back, 1
// when one did not, 2 for a bad command line; -h or --help prints the usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "net/ip46socket.h"
#include "report/report.h"

namespace {

const char kUsage[] =
    "usage: udpnote [PORT [4|6]]\n"
    "Sends three notes to itself over UDP on loopback and prints each as it arrives.\n"
    "  PORT        port to receive on (default 0: a free one)\n"
    "  4, 6        over 127.0.0.1 (default) or ::1\n"
    "  -h, --help  this text\n";

// Returns 0 to go on, otherwise the exit status (-1 for 0 after the usage).
int parse(int argc, char** argv, std::string* port, bool* v6) {
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::cout << kUsage;
        return -1;
    }
    for (int i = 1; i < argc; ++i) {
        const bool family =
            i == 2 && (std::strcmp(argv[i], "4") == 0 || std::strcmp(argv[i], "6") == 0);
        if (i > 2 || argv[i][0] == '-' || argv[i][0] == '\0' || (i == 2 && !family)) {
            std::cerr << "udpnote: unknown argument \"" << argv[i] << "\"\n" << kUsage;
            return 2;
        }
    }
    *port = argc > 1 ? argv[1] : "0";
    *v6 = argc > 2 && std::strcmp(argv[2], "6") == 0;
    return 0;
}

// The port the receiving socket was bound to, as text ("0" asks the system
// for a free one, so the sender must learn which).
std::string bound_port(int sock) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return "";
    }
    in_port_t port = addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&addr)->sin_port;
    return std::to_string(ntohs(port));
}

}  // namespace

int main(int argc, char** argv) {
    std::string port;
    bool v6 = false;
    const int status = parse(argc, argv, &port, &v6);
    if (status != 0)
        return status < 0 ? 0 : status;
    const int family = v6 ? AF_INET6 : AF_INET;
    const std::string host = v6 ? "::1" : "127.0.0.1";
    const std::vector<std::string> notes = {"first note", "second note", "third note"};

    // The reporting object belongs to the program and outlives every socket.
    rpti::SimpleRif rif;
    rif.rptsetdbg(false);  // errors only, no diagnostic chatter

    lwnwr::Udp46ServerSocket receiver(rif);
    if (!receiver.set_recvport(port, family)) {
        rif.rpterror("udpnote: cannot receive on port " + port);
        return 1;
    }
    const std::string target_port = bound_port(receiver.getSock());

    // The terminator handler must be in place before any stop request.
    receiver.install_signal_udp_recv_terminator();
    std::promise<void> all_in;
    std::future<void> all_in_future = all_in.get_future();
    size_t received = 0;
    std::thread receiving([&] {
        char buf[1024];
        ssize_t count = 0;
        while (receiver.recv(buf, count, sizeof buf - 1)) {
            buf[count] = '\0';
            std::cout << "Received: " << buf << std::endl;
            if (++received == notes.size()) {
                all_in.set_value();
            }
        }
    });

    lwnwr::Udp46ClientSocket sender(rif);
    bool sent = sender.set_target(host, target_port, family);
    for (size_t i = 0; sent && i < notes.size(); ++i) {
        sent = sender.send(notes[i]);
    }
    if (sent) {
        sender.close();
        // Loopback does not lose datagrams, but a program should not hang on it.
        all_in_future.wait_for(std::chrono::seconds(5));
    }

    // Stop the receiving thread whether or not everything came back.
    receiver.send_signal_udp_recv_terminator(receiving.native_handle());
    receiving.join();
    receiver.close();

    if (received != notes.size()) {
        rif.rpterror("udpnote: " + std::to_string(received) + " of " +
                     std::to_string(notes.size()) + " notes came back");
        return 1;
    }
    std::cout << "udpnote: all " << notes.size() << " notes came back through port " << target_port
              << std::endl;
    return 0;
}
