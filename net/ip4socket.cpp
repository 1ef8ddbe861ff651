#include "net/ip4socket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "net/sockutil.h"

namespace {

void report_errno(rpti::ReportInterFace& rif, int err) {
    rif.rpterror("rptstrerror: " + rpti::rptstrerror(err));
}

sockaddr_in ipv4_address(in_addr_t address, unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = address;
    sa.sin_port = htons(port);
    return sa;
}

}  // namespace

// Records that it ran, so that a receive's wait can tell this signal apart
// from others after ppoll() ends with EINTR.
extern "C" void C_signal_recvfrom_terminator_handler(int) {
    lwnwr::sockutil::note_terminator_ran();
}

namespace lwnwr {

// ---------------------------------------------------------------- IpSocket

void IpSocket::globalinit(rpti::ReportInterFace*) {}

void IpSocket::globalreset() {}

// NOLINTNEXTLINE(performance-unnecessary-value-param): interface, the documented signature
bool IpSocket::name2ip4address(std::string& address, std::string name, int socktype, int protocol,
                               rpti::ReportInterFace* report) {
    address.clear();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    addrinfo* list = nullptr;
    // A zero byte would cut the name short: a lookup of another name.
    int status = sockutil::holds_nul(name) ? EAI_NONAME
                                           : ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    bool ok = true;
    if (status != 0) {
        ok = false;
    } else if (list == nullptr) {
        if (report != nullptr)
            report->rpterror(
                "IpSocket::name2ip4address:: getaddrinfo returned status 0 (OK), but no address");
        ok = false;
    } else {
        // inet_ntop rather than inet_ntoa: no shared static buffer between threads.
        char text[INET_ADDRSTRLEN];
        const auto* sa = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        if (::inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text) != nullptr)
            address = text;
        if (list->ai_next != nullptr && report != nullptr && report->rptdbg())
            report->rptinfo(
                "IpSocket::name2ip4address: WARNING: getaddrinfo returned >1 address, the first "
                "is used.");
    }
    if (list != nullptr)
        ::freeaddrinfo(list);
    return ok;
}

// --------------------------------------------------------------- UdpSocket

UdpSocket::UdpSocket(rpti::ReportInterFace& report) noexcept
    : IpSocket(report),
      bind_addr{},
      target_addr{},
      creatOK(false),
      bcastOK(false),
      targetOK(false),
      bindOK(false),
      recvOK(false),
      term_flag(),
      peer_addr{},
      peer_len(sizeof(sockaddr_in)),
      sd(no_socket),
      recv_buf{},
      target_set(false) {}

UdpSocket::UdpSocket(const UdpSocket& other) noexcept
    : IpSocket(other),
      bind_addr(other.bind_addr),
      target_addr(other.target_addr),
      creatOK(other.creatOK),
      bcastOK(other.bcastOK),
      targetOK(other.targetOK),
      bindOK(other.bindOK),
      recvOK(other.recvOK),
      term_flag(other.term_flag),
      peer_addr(other.peer_addr),
      peer_len(other.peer_len),
      sd(other.sd),
      target_set(other.target_set) {
    std::memcpy(recv_buf, other.recv_buf, sizeof recv_buf);
}

// A descriptor still held is let go first, as close() would: overwriting
// the number would leak it.
void UdpSocket::create() noexcept {
    if (sd != no_socket)
        close();
    last_err = 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int err = errno;
    if (fd == -1) {
        last_err = err;
        rif.rpterror("UdpSocket::create: socket(...) returned -1");
        report_errno(rif, err);
        return;
    }
    // The stop belongs to the socket just opened: a fresh request, which the
    // copies made from now on share and those made before do not. Without
    // memory for it the socket goes again: held, its copies would not hear
    // its stop.
    if (!term_flag.renew()) {
        ::close(fd);
        last_err = ENOMEM;
        rif.rpterror("UdpSocket::create: no memory for the stop request");
        report_errno(rif, ENOMEM);
        return;
    }
    sd = fd;
    creatOK = true;
}

void UdpSocket::bcast() noexcept {
    int one = 1;
    int result = -1;
    int err = EBADF;
    if (sd != no_socket) {
        result = ::setsockopt(sd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        err = errno;
    }
    if (result == 0) {
        bcastOK = true;
        return;
    }
    last_err = err;
    rif.rpterror("UdpSocket::bcast: setsockopt(...) returned " + std::to_string(result));
    report_errno(rif, err);
}

// inet_aton reads every form inet_addr reads ("127.1", octal, hex parts),
// but tells a failure apart instead of returning 255.255.255.255, so a
// mistyped address cannot silently become a broadcast. A zero byte would
// cut the text short and is refused too.
void UdpSocket::target(const std::string& address, unsigned short port) noexcept {
    in_addr parsed{};
    if (sockutil::holds_nul(address) || ::inet_aton(address.c_str(), &parsed) == 0) {
        rif.rpterror("UdpSocket::target: not an IPv4 address: " + sockutil::quoted(address));
        return;
    }
    target_addr = ipv4_address(parsed.s_addr, port);
    targetOK = true;
    target_set = true;
}

void UdpSocket::bind(unsigned short port) noexcept {
    bind_addr = ipv4_address(htonl(INADDR_ANY), port);
    peer_len = sizeof(sockaddr_in);
    int result = -1;
    int err = EBADF;
    if (sd != no_socket) {
        result = ::bind(sd, reinterpret_cast<const sockaddr*>(&bind_addr), sizeof bind_addr);
        err = errno;
    }
    if (result == 0) {
        bindOK = true;
        return;
    }
    last_err = err;
    rif.rpterror("UdpSocket::bind: bind(...) returned " + std::to_string(result));
    report_errno(rif, err);
    // The descriptor goes, but creatOK stays as callers know it; forgetting
    // the number keeps later calls off a descriptor that may be reused.
    if (sd != no_socket)
        ::close(sd);
    sd = no_socket;
}

void UdpSocket::send(const char* data, int length) noexcept {
    if (!target_set) {
        rif.rpterror("UdpSocket::send: no valid target, nothing sent");
        return;
    }
    int n = -1;
    int err = EBADF;
    if (length < 0) {
        err = EINVAL;
    } else if (sd != no_socket) {
        n = static_cast<int>(::sendto(sd, data, static_cast<size_t>(length), 0,
                                      reinterpret_cast<const sockaddr*>(&target_addr),
                                      sizeof target_addr));
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("UdpSocket::send: sendto(...) returned -1");
        report_errno(rif, err);
    } else if (n != length) {
        rif.rpterror("UdpSocket::send: sendto(...) returned " + std::to_string(n));
    }
}

void UdpSocket::send(const std::string& data) noexcept {
    if (!target_set) {
        rif.rpterror("UdpSocket::send: no valid target, nothing sent");
        return;
    }
    ssize_t n = -1;
    int err = EBADF;
    if (sd != no_socket) {
        n = ::sendto(sd, data.data(), data.size(), 0,
                     reinterpret_cast<const sockaddr*>(&target_addr), sizeof target_addr);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("UdpSocket::send: sendto(...) returned -1");
        report_errno(rif, err);
    } else if (static_cast<size_t>(n) != data.size()) {
        rif.rpterror("UdpSocket::send: sendto(...) returned " + std::to_string(n));
    }
}

// A signal that lands after the stop request was checked but before a
// blocking recvfrom() starts would be lost, and the receiver would sleep on.
// So recv() first takes whatever is queued without blocking, and only when
// it must wait does it block SIGUSR1, look at the request once more, and
// wait in ppoll(), which unblocks SIGUSR1 atomically with going to sleep: a
// request sent at any moment either is seen by the check or interrupts the
// wait. The fast path costs no more system calls than a bare recvfrom().
std::string UdpSocket::recv() noexcept {
    return receive(nullptr, nullptr);
}

bool UdpSocket::recv_from(std::string& data, Peer& from, size_t& length) noexcept {
    std::string got = receive(&from, &length);
    if (recvOK)
        data.swap(got);
    return recvOK;
}

// One non-blocking receive into recv_buf: the bytes stored, or -1 with
// errno set. When the sender is wanted, MSG_TRUNC has the system return the
// datagram's whole length, which may exceed what fitted.
int UdpSocket::take_one(Peer* from, size_t* length) noexcept {
    peer_len = sizeof(sockaddr_in);
    if (from == nullptr)
        return static_cast<int>(::recvfrom(sd, recv_buf, sizeof recv_buf, MSG_DONTWAIT,
                                           reinterpret_cast<sockaddr*>(&peer_addr), &peer_len));
    ssize_t whole = ::recvfrom(sd, recv_buf, sizeof recv_buf, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&peer_addr), &peer_len);
    if (whole < 0)
        return -1;
    *from = Peer(reinterpret_cast<const sockaddr*>(&peer_addr), peer_len);
    *length = static_cast<size_t>(whole);
    return whole > recv_buf_size ? recv_buf_size : static_cast<int>(whole);
}

// recv() and recv_from().
std::string UdpSocket::receive(Peer* from, size_t* length) noexcept {
    recvOK = false;
    sockutil::ReadableWait wait(sd);
    for (;;) {
        if (term_flag.load(std::memory_order_acquire)) {
            report_terminated();
            return std::string();
        }
        if (sd == no_socket) {
            report_recv_failure(EBADF);
            return std::string();
        }
        int n = take_one(from, length);
        if (n >= 0)
            return take_datagram(n);
        int err = errno;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            report_recv_failure(err);
            return std::string();
        }
        switch (wait.wait(term_flag.flag(), err)) {
            case sockutil::Wait::ready:
                continue;
            case sockutil::Wait::stopped:
                report_terminated();
                return std::string();
            case sockutil::Wait::failed:  // EINTR, or EAGAIN when SO_RCVTIMEO ran out
                report_recv_failure(err);
                return std::string();
        }
    }
}

std::string UdpSocket::take_datagram(int n) noexcept {
    recvOK = true;
    if (n == 0) {
        if (rif.rptdbg())
            rif.rptinfo("UdpSocket::recv(): ::revfrom(...) returnd 0");
        return std::string();
    }
    return std::string(recv_buf, static_cast<size_t>(n));
}

// errno is left as one blocking recvfrom() would leave it, whatever the
// report lines did to it on their way out.
void UdpSocket::report_recv_failure(int err) noexcept {
    last_err = err;
    bindOK = false;
    rif.rpterror("UdpSocket::recv(): recvfrom(...) returned -1");
    report_errno(rif, err);
    errno = err;
}

void UdpSocket::report_terminated() noexcept {
    sockutil::settle_stop(term_flag);
    if (rif.rptdbg())
        rif.rptinfo(
            "UdpSocket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == "
            "EINTR");
}

void UdpSocket::install_signal_recvfrom_terminator() noexcept {
    sockutil::install_terminator(C_signal_recvfrom_terminator_handler);
}

void UdpSocket::send_signal_recvfrom_terminator(unsigned long thread) noexcept {
    sockutil::ensure_terminator(C_signal_recvfrom_terminator_handler);
    sockutil::send_stop(term_flag, static_cast<pthread_t>(thread));
}

bool UdpSocket::send_to(const Peer& to, const std::string& data) noexcept {
    ssize_t n = -1;
    int err = EBADF;
    if (sd != no_socket) {
        n = ::sendto(sd, data.data(), data.size(), 0, to.address(), to.length());
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("UdpSocket::send_to: sendto(...) returned -1");
        report_errno(rif, err);
        return false;
    }
    if (static_cast<size_t>(n) != data.size()) {
        rif.rpterror("UdpSocket::send_to: sendto(...) returned " + std::to_string(n));
        return false;
    }
    return true;
}

void UdpSocket::close() noexcept {
    if (sd != no_socket && ::close(sd) < 0) {
        last_err = errno;
        rif.rpterror("UdpSocket::close(): ::close() returned < 0");
    }
    release();
}

void UdpSocket::release() noexcept {
    sd = no_socket;
    creatOK = false;
    bindOK = false;
    recvOK = false;
    targetOK = false;
}

// --------------------------------------------------------------- TcpSocket

TcpSocket::TcpSocket(rpti::ReportInterFace& report, int descriptor) noexcept
    : IpSocket(report),
      cs(descriptor < 0 ? no_socket : descriptor),
      recv_buf{},
      connected(descriptor >= 0) {}

void TcpSocket::connect(const std::string& address, unsigned short port) noexcept {
    // A descriptor still held is let go first, as close() would; the new one
    // replaces it only once connected, so a failure leaves no number behind.
    if (cs != no_socket)
        close();
    last_err = 0;
    // A zero byte would cut the address short: refused as an invalid one.
    if (sockutil::holds_nul(address)) {
        last_err = EINVAL;
        rif.rpterror("connect returned != 0");
        report_errno(rif, EINVAL);
        return;
    }
    // inet_aton, as in UdpSocket::target: inet_addr would turn a mistyped
    // address into 255.255.255.255 and try that instead.
    in_addr parsed{};
    if (::inet_aton(address.c_str(), &parsed) == 0) {
        rif.rpterror("TcpSocket::connect: not an IPv4 address: " + sockutil::quoted(address));
        return;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int err = errno;
    if (fd == -1) {
        last_err = err;
        rif.rpterror("socket returned -1");
        report_errno(rif, err);
        return;
    }
    sockaddr_in dest = ipv4_address(parsed.s_addr, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&dest), sizeof dest) != 0) {
        err = errno;
        last_err = err;
        rif.rpterror("connect returned != 0");
        report_errno(rif, err);
        ::close(fd);
        return;
    }
    cs = fd;
    connected = true;
}

// MSG_NOSIGNAL: a peer that has gone must be a reported send failure, not a
// SIGPIPE that ends the process.
void TcpSocket::send(const std::string& data) noexcept {
    ssize_t n = -1;
    int err = EBADF;
    if (cs != no_socket) {
        n = ::send(cs, data.data(), data.size(), MSG_NOSIGNAL);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("TcpSocket::send: ssize ::send(...) returned -1");
        drop();
    }
}

void TcpSocket::send(const char* data, int length) noexcept {
    ssize_t n = -1;
    int err = cs == no_socket ? EBADF : EINVAL;
    if (cs != no_socket && length >= 0) {
        n = ::send(cs, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("TcpSocket::send: ssize ::send(..) returned -1");
        drop();
    }
}

void TcpSocket::drop() noexcept {
    connected = false;
    if (cs != no_socket)
        ::shutdown(cs, SHUT_RDWR);
}

void TcpSocket::recv(char* buffer, int& length, int max) noexcept {
    ssize_t n = -1;
    int err = cs == no_socket ? EBADF : EINVAL;
    if (cs != no_socket && max >= 0) {
        n = ::recv(cs, buffer, static_cast<size_t>(max), 0);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        connected = false;
        rif.rpterror("TcpSocket::recv: recv(...) returned -1");
        return;
    }
    if (n == 0) {
        connected = false;
        return;
    }
    length = static_cast<int>(n);
}

std::string TcpSocket::recv() noexcept {
    ssize_t n = -1;
    int err = EBADF;
    if (cs != no_socket) {
        n = ::recv(cs, recv_buf, sizeof recv_buf, 0);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        connected = false;
        rif.rpterror("TcpSocket::recv returned -1");
        return std::string();
    }
    if (n == 0) {
        connected = false;
        return std::string();
    }
    return std::string(recv_buf, static_cast<size_t>(n));
}

void TcpSocket::close() noexcept {
    connected = false;
    if (cs == no_socket)
        return;
    if (::shutdown(cs, SHUT_RDWR) == -1) {
        last_err = errno;
        rif.rpterror("TcpSocket::close: shutdown(cs, SHUT_RDWR) returned -1");
    }
    if (::close(cs) == -1) {
        last_err = errno;
        rif.rpterror("TcpSocket::close: close(cs) returned -1");
    }
    cs = no_socket;
}

// ----------------------------------------------------------- TcpServSocket

TcpServSocket::TcpServSocket(rpti::ReportInterFace& report) noexcept
    : IpSocket(report), cs(no_socket), listening(false) {}

void TcpServSocket::listen(unsigned short port) noexcept {
    if (cs != no_socket)
        close();
    last_err = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd == -1) {
        last_err = errno;
        rif.rpterror("TcpServSocket::listen: socket(...) returned -1");
        return;
    }
    int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        last_err = errno;
        rif.rpterror("TcpServSocket::listen: setsockopt(...) returned != 0");
        ::close(fd);
        return;
    }
    sockaddr_in local = ipv4_address(htonl(INADDR_ANY), port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        last_err = errno;
        rif.rpterror("TcpServSocket::listen: bind(...) returned != 0");
        ::close(fd);
        return;
    }
    if (::listen(fd, 128) != 0) {
        last_err = errno;
        rif.rpterror("TcpServSocket::listen: listen(...) returned != 0");
        ::close(fd);
        return;
    }
    cs = fd;
    listening = true;
}

TcpSocket* TcpServSocket::accept() noexcept {
    if (cs == no_socket) {
        last_err = EBADF;
        return nullptr;
    }
    sockaddr_in peer{};
    socklen_t peer_len = sizeof peer;
    int fd = ::accept(cs, reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (fd == -1) {
        last_err = errno;
        return nullptr;
    }
    auto* conn = new (std::nothrow) TcpSocket(rif, fd);
    if (conn == nullptr) {
        last_err = ENOMEM;
        ::close(fd);
    }
    return conn;
}

void TcpServSocket::close() noexcept {
    if (cs != no_socket) {
        if (::shutdown(cs, SHUT_RDWR) == -1) {
            last_err = errno;
            rif.rpterror("TcpServSocket::close: shutdown(cs, SHUT_RDWR) returned -1");
        }
        if (::close(cs) == -1) {
            last_err = errno;
            rif.rpterror("TcpServSocket::close: close(cs) returned -1");
        }
        cs = no_socket;
    }
    listening = false;
}

}  // namespace lwnwr
