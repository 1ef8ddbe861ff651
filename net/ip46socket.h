// Dual-stack (IPv4 and IPv6) UDP and TCP sockets driven by host and port
// texts.
//
// Every operation that opens a socket resolves a host text, a port or
// service text and an address family selector (AF_UNSPEC, AF_INET or
// AF_INET6) with getaddrinfo and tries the resolved addresses in order, so one
// code path serves both protocols.
//
// Families: AF_INET6 for a receiver or listener is dual-stack: it hears
// IPv4 peers (as ::ffff:a.b.c.d) and IPv6 peers alike, since its socket is
// bound with IPV6_V6ONLY cleared whatever net.ipv6.bindv6only says. AF_INET
// is IPv4 only. AF_UNSPEC takes the first address the resolver returns: for
// the wildcard address that is the IPv4 one on Linux, so an AF_UNSPEC
// receiver hears IPv4 only. For a client, the family filters the addresses
// a host text resolves to, and the first that connects is used.
//
// Example (a dual-stack receiver; a second thread stops it):
//   rpti::SimpleRif rif;
//   lwnwr::Udp46ServerSocket srv(rif);
//   if (!srv.set_recvport("8090", AF_INET6)) return 1;
//   srv.install_signal_udp_recv_terminator();  // before the thread starts
//   std::thread rx([&srv] {
//       char buf[1024];
//       ssize_t n;
//       while (srv.recv(buf, n, sizeof buf)) { /* use n bytes */ }
//   });
//   // controlling thread:
//   srv.send_signal_udp_recv_terminator(rx.native_handle());
//   rx.join();
//   srv.close();
//
// Calling order: UDP sender set_target, send..., close; UDP receiver
// set_recvport, install the terminator, recv... until false, close; TCP
// client connect, send/recv..., close; TCP listener set_listening, accept...
// (delete each connection after its close), close. Call close once per
// successful set-up; no destructor closes a descriptor. A set-up called
// again on an object that still holds a descriptor first closes it, as close
// would (its messages included), so nothing leaks.
//
// Host and port texts: a port is a decimal number 0-65535 or a service name
// ("http"). A numeric port text outside 0-65535 (which the resolver would
// wrap modulo 65536), an empty port text or "*" (which it would take as "any
// port"), a host text "*" (which it would take as no host: the loopback
// address), and a host or port text holding a zero byte (which would be cut
// short) are refused before any system call: status 3 and an error line
// "<Class>::<operation>(): refused port text "<text>": <why>" (or "host
// text"), zero bytes shown as \0.
//
// Threads and signals: an object is used by one thread at a time, except that
// another thread may ask a UDP receiver to stop. The stop travels as SIGUSR1
// sent to the receiving thread: the library owns SIGUSR1, and a program
// should not use it for itself (see below for what a receiver that blocks
// it takes). Install the terminator handler (any thread,
// once per process) before starting the receiving thread; should SIGUSR1
// still have its default action when send_signal_udp_recv_terminator is
// called, it installs the handler itself first, so an early stop never ends
// the process (a handler or SIG_IGN the program chose is left alone). The
// handler of the IPv4 family serves equally. A stop request is never lost
// and never turns into a failure: from the moment
// send_signal_udp_recv_terminator is called, the receiver's current or next
// recv returns false with status 0, whether the request finds it blocked,
// busy elsewhere or about to block, and whatever other signals come
// meanwhile. A receive that ends stopped takes its stop's SIGUSR1 with it:
// if it saw the request before the signal came, it waits the moment until
// the stopping thread has sent it and takes it, so the thread's next
// receive, on this socket or another, starts clean (a thread that blocks
// SIGUSR1 also has any pending SIGUSR1 taken by its next receive wait, a
// process-directed SIGUSR1 of the program's own included). A stop's signal
// that finds the thread waiting on another socket (the thread had moved on
// from this socket before the stop was asked, or the stop was asked again)
// ends that receive as a SIGUSR1 without a request does; the stopped socket's next
// recv returns false all the same.
//
// Apart from the stop, recv ends as one blocking recv() on the socket would:
// - a signal whose handler has SA_RESTART does not end it; one without
//   SA_RESTART ends it with EINTR (status 13). The wait (a ppoll) cannot
//   tell which signal ran, so it decides by the handlers that could have:
//   every handled signal open in the thread's mask, except the fault signals
//   (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and except SIGUSR1
//   when the terminator handler is in place and did not run. The receive
//   goes on only if all of them have SA_RESTART; block a signal in the
//   receiving thread to keep it out of the count. Real-time signals count
//   like any other.
// - SO_RCVTIMEO set on getSock() bounds the wait; its expiry is a receive
//   failure (status 13, errno EAGAIN), and with a time-out set any handled
//   signal ends the receive, as the system does.
// - A failed receive (status 13) leaves its error in errno, as one blocking
//   recv() would: EINTR, EAGAIN, EBADF without a descriptor, or what the
//   system answered.
//
// Copies: a UDP socket object can be copied (not assigned); the copy holds
// the same descriptor number and shares the stop request, so a stop asked
// through any copy ends a receive through any other (a thread started with
// the socket by value is stopped through the original). Close only one of
// them. The stop request belongs to the socket a set-up opens: each
// successful set_target or set_recvport gives the object a fresh request,
// not asked, which the copies made after it share; copies made before it
// (the elements of a vector filled from one object) are stopped apart.
// Should there be no memory for the request, the set-up fails and closes
// what it opened: status 11 (set_target) or 12 (set_recvport), the error
// "<Class>::<operation>(): no memory for the stop request" and the errno
// text, so a socket whose copies would not hear its stop is never held.
//
// Failure: no operation throws. Each tells its outcome by its result, by the
// status code (getStatus(), values below) and by messages to the
// ReportInterFace given at construction, which must outlive the socket.
// close on an object that holds no descriptor (never opened, failed set-up,
// already closed, or closed by a failed TCP send) touches no descriptor and is
// reported like a failed close. A close that fails still forgets the
// descriptor: the system has released the number all the same.
//
// Why a call failed: last_errno() gives the errno of the last system call
// that failed on the object (0 until one fails; each set-up, set_target,
// set_recvport, connect or set_listening, starts again at 0), also where no
// message says it (a refused connect: status 4 and ECONNREFUSED). A call
// refused without reaching the system (a descriptor not held) counts as the
// system's answer to it, EBADF. status_text() turns a status code into a
// sentence.
//
// The sender of a datagram: recv_from is recv that also gives the sender (a
// Peer, see peer.h) and the datagram's whole length, and
// Udp46ServerSocket::send_to answers that sender. A dual-stack receiver
// shows an IPv4 sender as "::ffff:a.b.c.d".
#ifndef PERCHKIT_NET_IP46SOCKET_H
#define PERCHKIT_NET_IP46SOCKET_H

#include <sys/socket.h>  // AF_UNSPEC, AF_INET, AF_INET6: the family selector
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>

// Relative to this header: found under -I<prefix>/include/perchkit and
// -I<prefix>/include alike.
#include "../report/report.h"
#include "peer.h"
#include "stop_request.h"

extern "C" void C_signal_udp_recv_terminator_handler(int sig);

namespace lwnwr {

// Status codes: the last failure of an object.
enum : int {
    IP46_OK = 0,
    IP46_RESOLVE = 3,       // getaddrinfo failed
    IP46_CONNECT = 4,       // no resolved address could be connected (TCP)
    IP46_PEER_CLOSED = 5,   // the TCP peer closed the connection
    IP46_TCP_RECV = 6,      // TCP receive failed
    IP46_TCP_SEND = 7,      // TCP send failed
    IP46_BIND = 8,          // no resolved address could be bound (TCP)
    IP46_LISTEN = 9,        // listen failed
    IP46_CLOSE = 10,        // shutdown or close failed (TCP)
    IP46_UDP_CONNECT = 11,  // no resolved address could be connected (UDP)
    IP46_UDP_BIND = 12,     // no resolved address could be bound (UDP)
    IP46_UDP_RECV = 13,     // UDP receive failed
};

// A short sentence for a status code, for a program's own messages; codes
// that are not listed above get "Unknown status code.".
const char* status_text(int status) noexcept;

class Ip46Socket {
  public:
    explicit Ip46Socket(rpti::ReportInterFace& report) noexcept
        : rif(report), status(IP46_OK), last_err(0) {}

    // Process-wide hooks; nothing needs them, they exist for symmetry.
    static bool globalinit(rpti::ReportInterFace* rif) noexcept;
    static bool globalreset(rpti::ReportInterFace* rif) noexcept;

    int getStatus() const noexcept { return status; }
    // The errno of the last failed system call; 0 until one fails.
    int last_errno() const noexcept { return last_err; }

  protected:
    rpti::ReportInterFace& rif;
    int status;
    int last_err;
};

class Udp46Socket : public Ip46Socket {
  public:
    explicit Udp46Socket(rpti::ReportInterFace& report) noexcept
        : Ip46Socket(report), sock(0), term_flag() {}
    // A copy takes the descriptor number as it is now and shares the stop
    // request of its set-up: a stop through either object ends a receive
    // through the other, until either is set up again. Both objects name
    // one descriptor: close only one of them.
    // (Assignment is not offered: the report reference cannot be rebound.)
    Udp46Socket(const Udp46Socket& other) noexcept
        : Ip46Socket(other), sock(other.sock), term_flag(other.term_flag) {}

    // Installs the terminator as SIGUSR1's handler for the whole process (no
    // SA_RESTART; it only notes that it ran). Installing it again is
    // harmless.
    void install_signal_udp_recv_terminator() noexcept;
    // Asks the thread with native handle `thread` to leave recv; see the
    // stop guarantee above. Once asked, the socket stays stopped until its
    // next set-up. Installs
    // the terminator first if SIGUSR1 still has its default action.
    void send_signal_udp_recv_terminator(unsigned long thread) noexcept;

    // One datagram of at most `size` bytes into buf (not terminated); the rest
    // of a longer datagram is lost. False when stopped (status 0) or failed
    // (status 13, errno the receive's error).
    bool recv(char* buf, ssize_t& count, size_t size) noexcept;
    // recv, and also who sent the datagram and its whole length: `length`
    // is greater than `count` when the datagram was cut to `size`. The same
    // wait, stop and failure rules, status codes and reports as recv;
    // `from` and `length` are written only when it returns true.
    bool recv_from(char* buf, ssize_t& count, size_t size, Peer& from, size_t& length) noexcept;
    bool send(const std::string& data) noexcept;
    bool send(const char* data, size_t len) noexcept;
    bool close() noexcept;

    // The descriptor, 0 while none is held.
    int getSock() const noexcept { return sock; }

  protected:
    bool hold_socket(int fd) noexcept;
    bool take_stop_request(const char* refusal) noexcept;

    int sock;
    StopRequest term_flag;

    void release() noexcept;

  private:
    bool receive(char* buf, ssize_t& count, size_t size, Peer* from, size_t* length) noexcept;
    ssize_t take_one(char* buf, size_t size, Peer* from, size_t* length) noexcept;
    bool stopped() noexcept;
    bool recv_failed(int err) noexcept;
};

class Udp46ClientSocket : public Udp46Socket {
  public:
    explicit Udp46ClientSocket(rpti::ReportInterFace& report) noexcept : Udp46Socket(report) {}

    // A datagram socket connected to the first usable address of host/port.
    bool set_target(const std::string& host, const std::string& port, int family) noexcept;
};

class Udp46ServerSocket : public Udp46Socket {
  public:
    explicit Udp46ServerSocket(rpti::ReportInterFace& report) noexcept
        : Udp46Socket(report), reuse_addr(true) {}

    // A datagram socket bound to the wildcard address of `family` on `port`
    // (AF_INET6: dual-stack, see Families). SO_REUSEADDR, when wanted, is set
    // after the bind, so it does not affect the bind: a port another socket
    // holds fails (status 12), a second receiver of this class on the port
    // included. (The option stays on, so a socket that sets SO_REUSEADDR
    // before its own bind may still share the port.) A failed bind reports
    // the errno text as a second line.
    bool set_recvport(const std::string& port, int family) noexcept;
    void setReuseAddr(bool on) noexcept { reuse_addr = on; }
    // One datagram to `to` (a sender recv_from gave, usually). Reports and
    // results as send, under this operation's name; the status is left alone.
    bool send_to(const Peer& to, const std::string& data) noexcept;

  protected:
    bool reuse_addr;
};

class Tcp46ClientSocket : public Ip46Socket {
  public:
    static constexpr size_t rcvbuf_size = 2048;

    // For connect.
    explicit Tcp46ClientSocket(rpti::ReportInterFace& report) noexcept
        : Ip46Socket(report), cs(-1), rcvbuf{}, created(false), connected(false) {}
    // Adopts a connected descriptor (what accept hands out).
    Tcp46ClientSocket(rpti::ReportInterFace& report, int fd) noexcept
        : Ip46Socket(report), cs(fd), rcvbuf{}, created(false), connected(true) {}

    bool connect(const std::string& host, const std::string& port, int family) noexcept;
    // One send call: a short count is not reported. A failed send closes the
    // connection (no SIGPIPE is raised).
    bool send(const std::string& data) noexcept;
    bool send(const void* data, size_t len) noexcept;
    // One block of at most rcvbuf_size bytes, replacing data's contents.
    bool recv(std::string& data) noexcept;
    // Note the order: size before count.
    bool recv(char* buf, int size, ssize_t& count) noexcept;
    bool close() noexcept;

    bool getCreated() const noexcept { return created; }
    bool getConnected() const noexcept { return connected; }
    // The connection's descriptor, -1 while none is held.
    int getCs() const noexcept { return cs; }

  private:
    bool recv_into(char* buf, size_t size, ssize_t& count) noexcept;
    void drop_descriptor() noexcept;

    int cs;  // -1 while none is held
    char rcvbuf[rcvbuf_size];
    bool created;
    bool connected;
};

class Tcp46ServerSocket : public Ip46Socket {
  public:
    explicit Tcp46ServerSocket(rpti::ReportInterFace& report) noexcept
        : Ip46Socket(report), lst_sock(-1), reuse_addr(true), listening(false) {}

    // A stream socket bound to the wildcard address of `family` on `port`
    // and listening (AF_INET6: dual-stack, see Families). SO_REUSEADDR, when
    // wanted (the default), is set before the bind, so a listener restarted
    // while connections of its last life are in TIME_WAIT binds its port
    // again at once; a port another socket listens on still fails (status
    // 8). A refused SO_REUSEADDR is an information line, and the set-up goes
    // on.
    bool set_listening(const std::string& port, int family) noexcept;
    // A new connection object on the free store that the caller deletes, or
    // nullptr.
    Tcp46ClientSocket* accept() noexcept;
    bool close() noexcept;

    void setReuseAddr(bool on) noexcept { reuse_addr = on; }
    bool getListening() const noexcept { return listening; }
    // The listening descriptor, -1 while none is held.
    int getLstSock() const noexcept { return lst_sock; }

  private:
    int lst_sock;
    bool reuse_addr;
    bool listening;
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_IP46SOCKET_H
