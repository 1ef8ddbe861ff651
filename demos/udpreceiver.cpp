/*
 * Implements Udpreceiver. activate() must run before recvmess(), since only it creates and binds
 * the socket that recvmess() reads and the destructor closes. A sock of 0 means no socket was ever
 * opened.
 */
#include "demos/udpreceiver.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>

Udpreceiver::Udpreceiver() : sock(0), port(0), nport(0), self(), peer_addr(), peer_len(0) {}

Udpreceiver::~Udpreceiver() {
    if (sock == 0) {
        return;
    }
    if (close(sock) == -1) {
        std::cerr << "Error during close(sock);" << std::endl;
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): timeline
    }
}

void Udpreceiver::activate(unsigned short port_number) {
    port = port_number;
    // The port is stored in network byte order for sin_port, so 8090 (0x1F9A) goes out as the
    // bytes 0x1F, 0x9A.
    nport = htons(port);
    sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock == -1) {
        std::cerr << "socket(PF_INET, SOCK_DGRAM, 0);" << std::endl;
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): timeline
    }
    // Zeroing also clears the sin_zero padding that bind expects empty.
    std::memset(&self, 0, sizeof self);
    self.sin_family = AF_INET;
    self.sin_addr.s_addr = htonl(INADDR_ANY);
    self.sin_port = nport;
    if (bind(sock, reinterpret_cast<sockaddr*>(&self), sizeof self) == -1) {
        std::cerr << "bind(s, (struct sockaddr *)&self, sizeof(self));" << std::endl;
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): timeline
    }
}

void Udpreceiver::recvmess(long& length, char* buffer, unsigned long size) {
    // recvfrom overwrites peer_len with the sender's address length, so it is reset to the full
    // size before each call.
    peer_len = sizeof peer_addr;
    ssize_t n = recvfrom(sock, buffer, size, 0, reinterpret_cast<sockaddr*>(&peer_addr), &peer_len);
    length = static_cast<long>(n);
    if (n > 0) {
        return;
    }
    if (n == -1) {
        std::cerr << "recvfrom(s, buffer, 0, ... );" << std::endl;
        std::exit(1);  // NOLINT(concurrency-mt-unsafe): timeline
    }
    // An empty datagram leaves length at 0 and returns normally.
    std::cerr << "Received 0 length message" << std::endl;
}
