// Small helpers shared by the IPv4 socket tests: a plain UDP socket to play
// the far end, a free loopback port, a wait for a port to be bound, and a
// child process whose output is read back.
#ifndef PERCHKIT_TESTS_NET_IP4SOCKET_PEER_H
#define PERCHKIT_TESTS_NET_IP4SOCKET_PEER_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace ip4test {

inline sockaddr_in Loopback(unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

// A port that was free a moment ago; the kernel hands out ephemeral ports
// round-robin, so it is not given out again at once.
inline unsigned short FreePort(int type) {
    int fd = ::socket(AF_INET, type, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

// A plain datagram socket on a loopback port of its own.
class RawUdp {
  public:
    RawUdp() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in sa = Loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~RawUdp() { ::close(fd_); }
    RawUdp(const RawUdp&) = delete;
    RawUdp& operator=(const RawUdp&) = delete;

    unsigned short port() const { return port_; }
    int fd() const { return fd_; }

    bool SendTo(unsigned short port, const std::string& data) const {
        sockaddr_in sa = Loopback(port);
        return ::sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa),
                        sizeof sa) == static_cast<ssize_t>(data.size());
    }
    // One datagram, or false when none came within the wait.
    bool Recv(std::string& out, int wait_ms = 2000) const {
        pollfd pfd{fd_, POLLIN, 0};
        if (::poll(&pfd, 1, wait_ms) != 1)
            return false;
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            return false;
        out.assign(buf, static_cast<size_t>(n));
        return true;
    }

  private:
    int fd_;
    unsigned short port_ = 0;
};

// A shell command started in the background; Finish() collects its standard
// output after it ends.
class Child {
  public:
    explicit Child(const std::string& command) : pipe_(::popen(command.c_str(), "r")) {}
    ~Child() {
        if (pipe_ != nullptr)
            ::pclose(pipe_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pipe_ != nullptr; }
    // Output and exit status; -1 when the child did not end normally.
    std::string Finish(int& status) {
        std::string out;
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe_)) > 0)
            out.append(buf, n);
        int raw = ::pclose(pipe_);
        pipe_ = nullptr;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        return out;
    }

  private:
    FILE* pipe_;
};

// Whether a descriptor number is open in this process.
inline bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

}  // namespace ip4test

#endif  // PERCHKIT_TESTS_NET_IP4SOCKET_PEER_H
