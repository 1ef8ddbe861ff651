// The two socket families as the signal and stop-request tests drive them:
// one struct per family with the calls a test needs of its receiving socket,
// the gtest type list and names over both, and the loopback helpers that
// reach a bound socket.
#ifndef PERCHKIT_TESTS_NET_FAMILY_RIG_H
#define PERCHKIT_TESTS_NET_FAMILY_RIG_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip4socket.h"
#include "support/recording_rif.h"

namespace family_rig {

// How a receive ended.
enum class Ended { received, stopped, failed, lost };

inline const char* name_of(Ended e) {
    switch (e) {
        case Ended::received:
            return "received";
        case Ended::stopped:
            return "stopped";
        case Ended::failed:
            return "failed";
        case Ended::lost:
            return "lost";
    }
    return "?";
}

// A lost stop leaves its receiver blocked for good, so any bound tells it
// from a slow one; a generous one, because a full-system ARM emulation on a
// busy host can stall a thread for seconds.
constexpr std::chrono::seconds kLostAfter{20};

inline int bound_port(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

inline bool send_to(int port, const std::string& text) {
    int out = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n =
        sendto(out, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(out);
    return n == static_cast<ssize_t>(text.size());
}

// What the tests need of a family's receiving socket. set_up is the call that
// opens the socket (and takes the stop request); open is all a receiver
// needs before its first receive.
struct Dual {
    using Socket = lwnwr::Udp46ServerSocket;
    using Line = perchkit_test::RecordingRif::Line;
    static constexpr const char* name = "Dual";
    static constexpr void (*handler)(int) = C_signal_udp_recv_terminator_handler;

    static bool set_up(Socket& s) { return s.set_recvport("0", AF_INET); }
    static bool open(Socket& s) { return set_up(s); }
    static bool holds_socket(const Socket& s) { return s.getSock() > 0; }
    static int fd(const Socket& s) { return s.getSock(); }
    static int port(const Socket& s) { return bound_port(fd(s)); }
    static void install(Socket& s) { s.install_signal_udp_recv_terminator(); }
    static void stop(Socket& s, pthread_t t) {
        s.send_signal_udp_recv_terminator(static_cast<unsigned long>(t));
    }
    static bool stopped_cleanly(const Socket& s) { return s.getStatus() == 0; }
    static Ended recv(Socket& s, std::string& got) {
        char buf[64];
        ssize_t n = 0;
        if (s.recv(buf, n, sizeof buf)) {
            got.assign(buf, static_cast<size_t>(n));
            return Ended::received;
        }
        return stopped_cleanly(s) ? Ended::stopped : Ended::failed;
    }
    static bool close(Socket& s) { return s.close(); }
    // What a receive that failed with `err` reports.
    static std::vector<std::string> failure(int) {
        return {"Udp46Socket::recv(): ::recv() returned -1 (recv error)"};
    }
    // What a set-up refused for want of memory reports and leaves.
    static std::vector<Line> no_memory_lines() {
        return {{'E', "Udp46ServerSocket::set_recvport(): no memory for the stop request"},
                {'E', "rptstrerror: " + rpti::rptstrerror(ENOMEM)}};
    }
    static bool refused_state(const Socket& s) { return s.getStatus() == lwnwr::IP46_UDP_BIND; }
};

struct V4 {
    using Socket = lwnwr::UdpSocket;
    using Line = perchkit_test::RecordingRif::Line;
    static constexpr const char* name = "V4";
    static constexpr void (*handler)(int) = C_signal_recvfrom_terminator_handler;

    static bool set_up(Socket& s) {
        s.create();
        return s.getCreatOK();
    }
    static bool open(Socket& s) {
        if (!set_up(s))
            return false;
        s.bind(0);
        return s.getBindOK();
    }
    static bool holds_socket(const Socket& s) { return s.getSd() >= 0; }
    static int fd(const Socket& s) { return s.getSd(); }
    static int port(const Socket& s) { return bound_port(fd(s)); }
    static void install(Socket& s) { s.install_signal_recvfrom_terminator(); }
    static void stop(Socket& s, pthread_t t) {
        s.send_signal_recvfrom_terminator(static_cast<unsigned long>(t));
    }
    static bool stopped_cleanly(const Socket& s) { return s.getBindOK(); }
    static Ended recv(Socket& s, std::string& got) {
        got = s.recv();
        if (s.getRecvOK())
            return Ended::received;
        return stopped_cleanly(s) ? Ended::stopped : Ended::failed;
    }
    static bool close(Socket& s) {
        s.close();
        return true;
    }
    static std::vector<std::string> failure(int err) {
        return {"UdpSocket::recv(): recvfrom(...) returned -1",
                "rptstrerror: " + rpti::rptstrerror(err)};
    }
    static std::vector<Line> no_memory_lines() {
        return {{'E', "UdpSocket::create: no memory for the stop request"},
                {'E', "rptstrerror: " + rpti::rptstrerror(ENOMEM)}};
    }
    static bool refused_state(const Socket& s) { return !s.getCreatOK(); }
};

// Waits for a receive's end; a receive still blocked after kLostAfter is
// freed with a datagram and counts as lost.
inline Ended outcome(std::future<Ended>& ended, int port) {
    if (ended.wait_for(kLostAfter) == std::future_status::ready)
        return ended.get();
    send_to(port, "unblock");
    ended.wait();
    return Ended::lost;
}

// A receiver thread started the way std::thread makes it easy: with the
// socket passed by value, so that it receives through a copy of its own;
// `stopper` stops it.
template <class F>
Ended receive_through_copy_stopped_by(typename F::Socket& owner, typename F::Socket& stopper) {
    std::promise<Ended> result;
    std::future<Ended> ended = result.get_future();
    std::thread rx(
        [&result](typename F::Socket copy) {
            std::string got;
            result.set_value(F::recv(copy, got));
        },
        owner);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    F::stop(stopper, rx.native_handle());
    const Ended how = outcome(ended, F::port(owner));
    rx.join();
    return how;
}

using Families = ::testing::Types<Dual, V4>;

// Names the typed tests' instances after the family.
class FamilyName {
  public:
    template <class F>
    static std::string GetName(int) {
        return F::name;
    }
};

}  // namespace family_rig

#endif  // PERCHKIT_TESTS_NET_FAMILY_RIG_H
