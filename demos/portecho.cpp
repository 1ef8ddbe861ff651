// portecho: echoes every datagram that reaches UDP port 8090 on any local
// IPv4 address to standard output, each followed by a tab, until a signal
// from outside ends it. Exit status 1 when the port cannot be opened or a
// receive fails.
//
// Output is left to the stream's own buffering on purpose: text reaches the
// terminal at a newline it contains or when the buffer fills.
#include <iostream>

#include "demos/udpreceiver.h"
#include "demos/usage.h"

int main(int argc, char** argv) {
    demos::take_no_arguments(argc, argv, "portecho",
                             "echo UDP datagrams on port 8090 to the terminal");
    const unsigned short listen_port = 8090;
    long length = 0;
    char buffer[1024];

    Udpreceiver receiver;
    receiver.activate(listen_port);
    std::cout << "portecho listen port " << listen_port << std::endl;
    for (;;) {
        // One byte is held back so the terminating zero always fits.
        receiver.recvmess(length, buffer, sizeof buffer - 1);
        buffer[length] = '\0';
        std::cout << buffer << '\t';
    }
}
