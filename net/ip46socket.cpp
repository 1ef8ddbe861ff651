#include "net/ip46socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <string>

#include "net/sockutil.h"

// Records that it ran, so that a receive's wait can tell this signal apart
// from others after ppoll() ends with EINTR.
extern "C" void C_signal_udp_recv_terminator_handler(int) {
    lwnwr::sockutil::note_terminator_ran();
}

namespace lwnwr {

namespace {

addrinfo make_hints(int family, int socktype, int flags) {
    addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = flags;
    hints.ai_family = family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = 0;
    return hints;
}

enum class Attach { connect, bind };

// An IPv6 socket bound to the wildcard address takes IPv4 datagrams and
// connections too unless IPV6_V6ONLY is set, whose default comes from
// net.ipv6.bindv6only (0 on a default system). Cleared here, so that family
// AF_INET6 is dual-stack on every system. Should the option be refused, the
// bind goes ahead with the system's default.
void accept_ipv4_too(int fd, const addrinfo* ai) {
    if (ai->ai_family != AF_INET6)
        return;
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
}

// Where a refused SO_REUSEADDR is noted: the information line and the
// object's last errno.
struct ReuseNote {
    rpti::ReportInterFace& rif;
    const char* text;
    int& last_err;
};

// SO_REUSEADDR on `fd`. A refusal is noted and the caller goes ahead.
void reuse_address(int fd, const ReuseNote& note) {
    int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        note.last_err = errno;
        note.rif.rptinfo(note.text);
    }
}

// Tries the resolved addresses in the order given: a socket for each, then
// connect or bind; with `reuse`, each socket to bind gets SO_REUSEADDR first
// (a listener's must come before the bind: only then may a restarted server
// bind its port while connections of its last life are in TIME_WAIT there).
// The first descriptor that attaches, or -1 with `err` holding the errno of
// the last attempt; the descriptors of failed attempts are closed.
int attach_first(const addrinfo* res, Attach how, int& err, const ReuseNote* reuse = nullptr) {
    err = EADDRNOTAVAIL;  // no address at all
    for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
        if (fd == -1) {
            err = errno;
            continue;
        }
        int r = -1;
        if (how == Attach::bind) {
            accept_ipv4_too(fd, ai);
            if (reuse != nullptr)
                reuse_address(fd, *reuse);
            r = ::bind(fd, ai->ai_addr, ai->ai_addrlen);
        } else {
            r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        }
        if (r == 0)
            return fd;
        err = errno;
        ::close(fd);
    }
    return -1;
}

// Host and port texts that getaddrinfo would misread (a port number it
// wraps modulo 65536, an empty port or "*" it takes as "any", a host "*" it
// takes as none, a zero byte that cuts the text short) are refused before
// anything is resolved, with a line that names the text. False when
// refused; `op` begins the line.
bool texts_usable(rpti::ReportInterFace& rif, const char* op, const std::string* host,
                  const std::string& port) {
    const char* host_fault = host != nullptr ? sockutil::host_text_fault(*host) : nullptr;
    if (host_fault != nullptr) {
        rif.rpterror(std::string(op) + "refused host text " + sockutil::quoted(*host) + ": " +
                     host_fault);
        return false;
    }
    const char* fault = sockutil::port_text_fault(port);
    if (fault != nullptr) {
        rif.rpterror(std::string(op) + "refused port text " + sockutil::quoted(port) + ": " +
                     fault);
        return false;
    }
    return true;
}

}  // namespace

const char* status_text(int status) noexcept {
    switch (status) {
        case IP46_OK:
            return "No failure.";
        case IP46_RESOLVE:
            return "The host or port text could not be resolved.";
        case IP46_CONNECT:
            return "No resolved address accepted the TCP connection.";
        case IP46_PEER_CLOSED:
            return "The TCP peer closed the connection.";
        case IP46_TCP_RECV:
            return "The TCP receive failed.";
        case IP46_TCP_SEND:
            return "The TCP send failed, and the connection was closed.";
        case IP46_BIND:
            return "No resolved address could be bound for the TCP listener.";
        case IP46_LISTEN:
            return "The TCP socket could not be put into the listening state.";
        case IP46_CLOSE:
            return "Shutting down or closing the TCP socket failed.";
        case IP46_UDP_CONNECT:
            return "No resolved address could be connected for the UDP sender.";
        case IP46_UDP_BIND:
            return "No resolved address could be bound for the UDP receiver.";
        case IP46_UDP_RECV:
            return "The UDP receive failed.";
        default:
            return "Unknown status code.";
    }
}

bool Ip46Socket::globalinit(rpti::ReportInterFace*) noexcept {
    return true;
}

bool Ip46Socket::globalreset(rpti::ReportInterFace*) noexcept {
    return true;
}

// ---------------------------------------------------------------- UDP

// The UDP classes keep 0 for "no descriptor", so a socket that the platform
// hands out as descriptor 0 (standard input closed) is moved to a higher
// number first; otherwise it would be mistaken for none and leak.
bool Udp46Socket::hold_socket(int fd) noexcept {
    if (fd == 0) {
        int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        int err = errno;
        ::close(fd);
        if (moved == -1) {
            errno = err;  // the caller reports why
            return false;
        }
        fd = moved;
    }
    sock = fd;
    return true;
}

// The stop belongs to the socket just opened: a fresh request, which the
// copies made from now on share and those made before do not. Without
// memory for it the socket goes again, reported with `refusal`: held, its
// copies would not hear its stop.
bool Udp46Socket::take_stop_request(const char* refusal) noexcept {
    if (term_flag.renew())
        return true;
    ::close(sock);
    sock = 0;
    last_err = ENOMEM;
    rif.rpterror(refusal);
    rif.rpterror("rptstrerror: " + rpti::rptstrerror(ENOMEM));
    return false;
}

void Udp46Socket::install_signal_udp_recv_terminator() noexcept {
    sockutil::install_terminator(C_signal_udp_recv_terminator_handler);
}

void Udp46Socket::send_signal_udp_recv_terminator(unsigned long thread) noexcept {
    sockutil::ensure_terminator(C_signal_udp_recv_terminator_handler);
    sockutil::send_stop(term_flag, static_cast<pthread_t>(thread));
}

bool Udp46Socket::stopped() noexcept {
    sockutil::settle_stop(term_flag);
    if (rif.rptdbg())
        rif.rptinfo(
            "Udp46Socket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == "
            "EINTR");
    return false;
}

// errno is left as one blocking recv() would leave it, whatever the report
// line did to it on its way out.
bool Udp46Socket::recv_failed(int err) noexcept {
    status = IP46_UDP_RECV;
    last_err = err;
    rif.rpterror("Udp46Socket::recv(): ::recv() returned -1 (recv error)");
    errno = err;
    return false;
}

bool Udp46Socket::recv(char* buf, ssize_t& count, size_t size) noexcept {
    return receive(buf, count, size, nullptr, nullptr);
}

bool Udp46Socket::recv_from(char* buf, ssize_t& count, size_t size, Peer& from,
                            size_t& length) noexcept {
    return receive(buf, count, size, &from, &length);
}

// One non-blocking receive: the bytes stored, or -1 with errno set. When
// the sender is wanted, MSG_TRUNC has the system return the datagram's
// whole length, which may exceed what fitted.
ssize_t Udp46Socket::take_one(char* buf, size_t size, Peer* from, size_t* length) noexcept {
    if (from == nullptr)
        return ::recv(sock, buf, size, MSG_DONTWAIT);
    sockaddr_storage sender;
    socklen_t sender_len = sizeof sender;
    ssize_t whole = ::recvfrom(sock, buf, size, MSG_DONTWAIT | MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&sender), &sender_len);
    if (whole < 0)
        return -1;
    *from = Peer(reinterpret_cast<const sockaddr*>(&sender), sender_len);
    *length = static_cast<size_t>(whole);
    return static_cast<size_t>(whole) > size ? static_cast<ssize_t>(size) : whole;
}

// recv and recv_from. With datagrams queued this is one non-blocking
// receive; only an empty queue pays for the signal-safe wait.
bool Udp46Socket::receive(char* buf, ssize_t& count, size_t size, Peer* from,
                          size_t* length) noexcept {
    status = IP46_OK;
    sockutil::ReadableWait wait(sock);
    for (;;) {
        if (term_flag.load(std::memory_order_acquire))
            return stopped();
        if (sock <= 0)
            return recv_failed(EBADF);
        ssize_t n = take_one(buf, size, from, length);
        int err = errno;
        if (n >= 0) {
            count = n;
            return true;
        }
        if (err != EAGAIN && err != EWOULDBLOCK)
            return recv_failed(err);
        switch (wait.wait(term_flag.flag(), err)) {
            case sockutil::Wait::ready:
                break;  // a readable socket may still come up empty: look again
            case sockutil::Wait::stopped:
                return stopped();
            case sockutil::Wait::failed:
                return recv_failed(err);  // EINTR, or EAGAIN when SO_RCVTIMEO ran out
        }
    }
}

bool Udp46Socket::send(const std::string& data) noexcept {
    return send(data.data(), data.length());
}

bool Udp46Socket::send(const char* data, size_t len) noexcept {
    ssize_t n = -1;
    int err = EBADF;  // descriptor 0 is "none": never write to whatever holds it
    if (sock > 0) {
        n = ::send(sock, data, len, 0);
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("Udp46Socket::send: send(...) returned -1");
        rif.rpterror("rptstrerror: " + rpti::rptstrerror(err));
        return false;
    }
    if (static_cast<size_t>(n) != len) {
        rif.rpterror("Udp46Socket::send: send(...) returned " + std::to_string(n));
        return false;
    }
    return true;
}

// A set-up on an object that still holds a descriptor lets it go first, as
// close would, messages included; overwriting the number would leak it.
void Udp46Socket::release() noexcept {
    if (sock > 0)
        close();
}

// Linux releases the descriptor even when close fails, so the number is
// forgotten either way: a second close must not hit a reused number.
bool Udp46Socket::close() noexcept {
    int r = sock > 0 ? ::close(sock) : -1;
    int err = sock > 0 ? errno : EBADF;
    sock = 0;
    if (r < 0) {
        last_err = err;
        rif.rpterror("Udp46Socket::close(): ::close() returned < 0");
        return false;
    }
    return true;
}

bool Udp46ClientSocket::set_target(const std::string& host, const std::string& port,
                                   int family) noexcept {
    release();
    status = IP46_OK;
    last_err = 0;
    if (!texts_usable(rif, "Udp46ClientSocket::set_target(): ", &host, port)) {
        status = IP46_RESOLVE;
        return false;
    }
    addrinfo hints = make_hints(family, SOCK_DGRAM, 0);
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        rif.rpterror(std::string("Udp46ClientSocket::set_target(): getaddrinfo: ") +
                     gai_strerror(rc));
        status = IP46_RESOLVE;
        return false;
    }
    int err = 0;
    int fd = attach_first(res, Attach::connect, err);
    ::freeaddrinfo(res);
    if (fd == -1 || !hold_socket(fd)) {
        if (fd != -1)
            err = errno;
        last_err = err;
        status = IP46_UDP_CONNECT;
        return false;
    }
    if (!take_stop_request("Udp46ClientSocket::set_target(): no memory for the stop request")) {
        status = IP46_UDP_CONNECT;
        return false;
    }
    rif.rptinfo("Udp46ClientSocket::set_target(): ::connect() suceeded");
    return true;
}

bool Udp46ServerSocket::set_recvport(const std::string& port, int family) noexcept {
    release();
    last_err = 0;
    if (!texts_usable(rif, "Udp46ServerSocket::set_recvport(): ", nullptr, port)) {
        status = IP46_RESOLVE;
        return false;
    }
    addrinfo hints = make_hints(family, SOCK_DGRAM, AI_PASSIVE);
    addrinfo* res = nullptr;
    if (::getaddrinfo(nullptr, port.c_str(), &hints, &res) != 0) {
        status = IP46_RESOLVE;
        return false;
    }
    int err = 0;
    int fd = attach_first(res, Attach::bind, err);
    ::freeaddrinfo(res);
    if (fd == -1 || !hold_socket(fd)) {
        if (fd != -1)
            err = errno;
        last_err = err;
        rif.rpterror("Udp46ServerSocket::set_recvport(): Could not create and/or bind any socket");
        rif.rpterror("rptstrerror: " + rpti::rptstrerror(err));
        status = IP46_UDP_BIND;
        return false;
    }
    if (!take_stop_request("Udp46ServerSocket::set_recvport(): no memory for the stop request")) {
        status = IP46_UDP_BIND;
        return false;
    }
    // After the bind, on purpose: set before it, the option would let a
    // second receiver set up the same way bind this port too and silently
    // take its datagrams. Here it does not affect this bind; a second
    // receiver of this class finds the port in use.
    if (reuse_addr)
        reuse_address(
            sock, {rif, "Udp46ServSocket::set_recvport: setsockopt(...SO_REUSEADDR) returned != 0",
                   last_err});
    return true;
}

bool Udp46ServerSocket::send_to(const Peer& to, const std::string& data) noexcept {
    ssize_t n = -1;
    int err = EBADF;  // descriptor 0 is "none": never write to whatever holds it
    if (sock > 0) {
        n = ::sendto(sock, data.data(), data.length(), 0, to.address(), to.length());
        err = errno;
    }
    if (n == -1) {
        last_err = err;
        rif.rpterror("Udp46ServerSocket::send_to: sendto(...) returned -1");
        rif.rpterror("rptstrerror: " + rpti::rptstrerror(err));
        return false;
    }
    if (static_cast<size_t>(n) != data.length()) {
        rif.rpterror("Udp46ServerSocket::send_to: sendto(...) returned " + std::to_string(n));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- TCP client

bool Tcp46ClientSocket::connect(const std::string& host, const std::string& port,
                                int family) noexcept {
    if (cs >= 0)
        close();
    status = IP46_OK;
    last_err = 0;
    if (!texts_usable(rif, "Tcp46ClientSocket::connect(): ", &host, port)) {
        status = IP46_RESOLVE;
        return false;
    }
    addrinfo hints = make_hints(family, SOCK_STREAM, 0);
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) {
        rif.rpterror(std::string("Tcp46ClientSocket::connect(): getaddrinfo: ") + gai_strerror(rc));
        status = IP46_RESOLVE;
        return false;
    }
    int err = 0;
    int fd = attach_first(res, Attach::connect, err);
    ::freeaddrinfo(res);
    if (fd == -1) {
        last_err = err;
        status = IP46_CONNECT;
        return false;
    }
    cs = fd;
    created = true;
    connected = true;
    return true;
}

void Tcp46ClientSocket::drop_descriptor() noexcept {
    if (cs >= 0) {
        ::shutdown(cs, SHUT_RDWR);
        ::close(cs);
    }
    cs = -1;
    created = false;
}

bool Tcp46ClientSocket::send(const std::string& data) noexcept {
    return send(data.data(), data.length());
}

// MSG_NOSIGNAL: a peer that has gone must be a failed send, not a SIGPIPE
// that ends the whole program.
bool Tcp46ClientSocket::send(const void* data, size_t len) noexcept {
    status = IP46_OK;
    if (::send(cs, data, len, MSG_NOSIGNAL) != -1)
        return true;
    last_err = errno;
    connected = false;
    status = IP46_TCP_SEND;
    rif.rpterror("Tcp46ClientSocket::send: ssize ::send(...) returned -1");
    drop_descriptor();
    return false;
}

bool Tcp46ClientSocket::recv_into(char* buf, size_t size, ssize_t& count) noexcept {
    status = IP46_OK;
    ssize_t n = ::recv(cs, buf, size, 0);
    if (n == -1) {
        last_err = errno;
        connected = false;
        status = IP46_TCP_RECV;
        rif.rpterror("Tcp46ClientSocket::recv(): ::recv() returned -1 (recv error)");
        return false;
    }
    if (n == 0) {
        connected = false;
        status = IP46_PEER_CLOSED;
        return false;
    }
    count = n;
    return true;
}

bool Tcp46ClientSocket::recv(std::string& data) noexcept {
    ssize_t n = 0;
    if (!recv_into(rcvbuf, sizeof rcvbuf, n))
        return false;
    data.assign(rcvbuf, static_cast<size_t>(n));
    return true;
}

bool Tcp46ClientSocket::recv(char* buf, int size, ssize_t& count) noexcept {
    // A negative size would reach the kernel as a huge length and let it
    // write past the caller's buffer.
    if (size < 0) {
        last_err = EINVAL;
        status = IP46_TCP_RECV;
        connected = false;
        rif.rpterror("Tcp46ClientSocket::recv(): ::recv() returned -1 (recv error)");
        return false;
    }
    return recv_into(buf, static_cast<size_t>(size), count);
}

// A descriptor already given up is reported as a failed shutdown and close,
// which is what the platform would answer for it, without touching a number
// that may since belong to someone else.
bool Tcp46ClientSocket::close() noexcept {
    bool ok = true;
    if (cs < 0 || ::shutdown(cs, SHUT_RDWR) == -1) {
        last_err = cs < 0 ? EBADF : errno;
        ok = false;
        status = IP46_CLOSE;
        rif.rpterror("Tcp46ClientSocket::close: shutdown(cs, SHUT_RDWR) returned -1");
    }
    if (cs < 0 || ::close(cs) == -1) {
        last_err = cs < 0 ? EBADF : errno;
        ok = false;
        status = IP46_CLOSE;
        rif.rpterror("Tcp46ClientSocket::close: close(cs) returned -1");
    }
    cs = -1;
    connected = false;
    created = false;
    return ok;
}

// ---------------------------------------------------------------- TCP listener

bool Tcp46ServerSocket::set_listening(const std::string& port, int family) noexcept {
    if (lst_sock >= 0)
        close();
    listening = false;
    last_err = 0;
    if (!texts_usable(rif, "Tcp46ServerSocket::set_listening(): ", nullptr, port)) {
        status = IP46_RESOLVE;
        return false;
    }
    addrinfo hints = make_hints(family, SOCK_STREAM, AI_PASSIVE);
    addrinfo* res = nullptr;
    if (::getaddrinfo(nullptr, port.c_str(), &hints, &res) != 0) {
        status = IP46_RESOLVE;
        return false;
    }
    int err = 0;
    const ReuseNote reuse{rif, "TcpServSocket::listen: setsockopt(...SO_REUSEADDR) returned != 0",
                          last_err};
    int bound = attach_first(res, Attach::bind, err, reuse_addr ? &reuse : nullptr);
    ::freeaddrinfo(res);
    if (bound == -1) {
        last_err = err;
        rif.rpterror("Tcp46ServerSocket::set_listening(): Could not create and/or bind any socket");
        rif.rpterror("rptstrerror: " + rpti::rptstrerror(err));
        status = IP46_BIND;
        return false;
    }
    lst_sock = bound;
    // A failed listen keeps the bound descriptor: close releases it.
    if (::listen(lst_sock, 128) != 0) {
        last_err = errno;
        rif.rpterror("Tcp46ServerSocket::set_listening: Could not set listening state");
        status = IP46_LISTEN;
        return false;
    }
    listening = true;
    return true;
}

Tcp46ClientSocket* Tcp46ServerSocket::accept() noexcept {
    int fd = ::accept(lst_sock, nullptr, nullptr);
    if (fd == -1) {
        last_err = errno;
        return nullptr;
    }
    Tcp46ClientSocket* conn = new (std::nothrow) Tcp46ClientSocket(rif, fd);
    if (conn == nullptr) {
        last_err = ENOMEM;
        ::close(fd);
    }
    return conn;
}

bool Tcp46ServerSocket::close() noexcept {
    status = IP46_OK;
    bool ok = true;
    if (lst_sock < 0 || ::shutdown(lst_sock, SHUT_RDWR) == -1) {
        last_err = lst_sock < 0 ? EBADF : errno;
        ok = false;
        rif.rpterror("Tcp46ServSocket::close: shutdown(lst_sock, SHUT_RDWR) returned -1");
        status = IP46_CLOSE;
    }
    if (lst_sock < 0 || ::close(lst_sock) == -1) {
        last_err = lst_sock < 0 ? EBADF : errno;
        ok = false;
        rif.rpterror("Tcp46ServSocket::close: close(lst_sock) returned -1");
        status = IP46_CLOSE;
    }
    lst_sock = -1;
    listening = false;
    return ok;
}

}  // namespace lwnwr
