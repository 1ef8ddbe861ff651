// Whether a port is taken, as the kernel's socket tables show it, for tests
// that must wait until a peer program has bound before they send to it.
#ifndef PERCHKIT_TESTS_SUPPORT_PORTS_H
#define PERCHKIT_TESTS_SUPPORT_PORTS_H

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace perchkit_test {

// Whether something of `proto` ("udp" or "tcp") is bound to `port` in this
// network namespace, over IPv4 or IPv6; a TCP socket counts only once it
// listens.
inline bool port_bound(const std::string& proto, int port) {
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    for (const char* v : {"", "6"}) {
        std::ifstream in("/proc/net/" + proto + v);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            char local[64] = {0}, remote[64] = {0};
            unsigned state = 0;
            if (std::sscanf(line.c_str(), "%*d: %63s %63s %x", local, remote, &state) != 3)
                continue;
            std::string l(local);
            if (l.size() > 5 && l.compare(l.size() - 5, 5, want) == 0 &&
                (proto != "tcp" || state == 0x0A))
                return true;
        }
    }
    return false;
}

inline bool wait_bound(const std::string& proto, int port, int timeout_ms = 10000) {
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < until) {
        if (port_bound(proto, port))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace perchkit_test

#endif  // PERCHKIT_TESTS_SUPPORT_PORTS_H
