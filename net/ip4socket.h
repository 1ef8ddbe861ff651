// IPv4-only sockets: name resolution to dotted-decimal text, a datagram
// socket with broadcast and a receive terminator, a TCP connection and a TCP
// listener.
//
// Calling order of a receiver: construct; create(); check getCreatOK();
// bind(port); check getBindOK(); install_signal_recvfrom_terminator()
// before starting the receiving thread; in that thread recv() while
// getRecvOK(); from another thread send_signal_recvfrom_terminator(handle)
// and join; close(). A sender: construct; create(); bcast() when
// broadcasting; target(); send(); close(). A TCP client: construct;
// connect(); send()/recv() while getConnected(); close(). A listener:
// listen(port); accept() while getListening(); close and delete each
// connection; close() the listener. create(), connect() and listen() called
// again on an object that still holds a descriptor first close it, as
// close() would (its messages included), so nothing leaks.
//
// Example:
//   rpti::SimpleRif rif;
//   lwnwr::UdpSocket uds(rif);
//   uds.create();
//   uds.bind(8090);
//   std::string text = uds.recv();
//   while (uds.getRecvOK()) { use(text); text = uds.recv(); }
//   uds.close();
//
// Addresses: target() and TcpSocket::connect() take what inet_aton() reads
// (which stops at the first blank: "10.0.0.1 junk" is 10.0.0.1) and refuse
// anything else with an error line naming the text, so a mistyped address
// never becomes the broadcast address. A text holding a zero byte is
// refused (target() with its error line, connect() as a failed connect
// with EINVAL's text, name2ip4address() as a failed lookup), never cut
// short at the zero byte.
// send() refuses only when no valid target was ever stored: close() and
// create() keep the target.
//
// Threads and signals: one thread at a time uses an object; the only
// cross-thread call is send_signal_recvfrom_terminator(). It sets the
// socket's stop request and sends SIGUSR1 to the receiving thread: the
// library owns SIGUSR1, and a program should not use it for itself. Should
// SIGUSR1 still have its default action (which ends the process) at that
// moment, it installs the family's handler first; a handler or SIG_IGN the
// program chose is left alone. A stop request is never lost and never turns
// into a failure: recv() blocks SIGUSR1 outside its wait in ppoll(), which
// unblocks it in the same step as it starts waiting, so the current or next
// recv() ends as a terminated receive whenever the request arrives and
// whatever other signals come meanwhile. The request holds until the next
// create(). A receive that ends stopped takes its stop's SIGUSR1 with it:
// if it saw the request before the signal came, it waits the moment until
// the stopping thread has sent it and takes it, so the thread's next
// receive, on this socket or another, starts clean (a thread that blocks
// SIGUSR1 also has any pending SIGUSR1 taken by its next receive wait, a
// process-directed SIGUSR1 of the program's own included). A stop's signal
// that finds the thread waiting on another socket (the thread had moved on
// from this socket before the stop was asked, or the stop was asked again)
// ends that receive as a SIGUSR1 without a request does; the stopped socket's next
// recv() ends as terminated all the same.
//
// Apart from the stop, recv() ends as one blocking recvfrom() on the socket
// would: a signal whose handler has SA_RESTART does not end it, one without
// ends it as a failed receive with EINTR. ppoll() cannot tell which signal
// ran, so the decision goes by the handlers that could have: every handled
// signal open in the thread's mask, except the fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and except SIGUSR1 when the
// terminator handler is in place and did not run; the receive goes on only
// if all have SA_RESTART (real-time signals count like any other).
// SO_RCVTIMEO set on getSd() bounds the wait; its expiry is a failed
// receive with EAGAIN, and with a time-out set any handled signal ends the
// receive, as the system does. A failed receive leaves its error in errno,
// as one blocking recvfrom() would.
//
// Copies: a UdpSocket can be copied (not assigned); the copy holds the same
// descriptor number and the state flags as they were, and shares the stop
// request: a stop through any copy ends a receive through any other (a
// thread started with the socket by value is stopped through the original).
// Close only one of them. The stop request belongs to the socket create()
// opens: each successful create() gives the object a fresh request, not
// asked, which the copies made after it share; copies made before it (the
// elements of a vector filled from one object) are stopped apart, and a
// create() on one neither clears nor keeps another's stop. Should there be
// no memory for the request, create() closes what it opened and fails:
// getCreatOK() false, the error "UdpSocket::create: no memory for the stop
// request" and the errno text, so a socket whose copies would not hear its
// stop is never held.
//
// Failure: no operation throws or returns an error code. Problems go to the
// ReportInterFace given at construction (the caller keeps it alive longer
// than the socket); outcomes are read from the state flags. No destructor
// closes a descriptor: the owner calls close().
//
// Why a call failed: last_errno() on every class gives the errno of the last
// system call that failed on the object (0 until one fails; create(),
// connect() and listen() start again at 0), also where no message carries it
// (a TCP send or receive, a failed accept(), a refused connect():
// ECONNREFUSED). A call made without a descriptor counts as EBADF.
//
// The sender of a datagram: recv_from() is recv() that also gives the sender
// (a Peer, see peer.h) and the datagram's whole length; send_to() answers
// that sender, whatever target() holds.
#ifndef PERCHKIT_NET_IP4SOCKET_H
#define PERCHKIT_NET_IP4SOCKET_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

// Relative to this header: found under -I<prefix>/include/perchkit and
// -I<prefix>/include alike.
#include "../report/report.h"
#include "peer.h"
#include "stop_request.h"

extern "C" void C_signal_recvfrom_terminator_handler(int signal);

namespace lwnwr {

class IpSocket {
  public:
    explicit IpSocket(rpti::ReportInterFace& report) : rif(report), last_err(0) {}

    // Process-wide hooks around the use of the family; both do nothing.
    static void globalinit(rpti::ReportInterFace* report);
    static void globalreset();

    // Writes the dotted-decimal text of the first IPv4 address of `name` to
    // `address` (empty on failure). socktype and protocol go into the lookup
    // hints as given (0 for any). A failed lookup is not reported; `report`
    // may be null.
    static bool name2ip4address(std::string& address, std::string name, int socktype, int protocol,
                                rpti::ReportInterFace* report);

    // The errno of the last failed system call; 0 until one fails.
    int last_errno() const noexcept { return last_err; }

  protected:
    rpti::ReportInterFace& rif;
    int last_err;
};

class UdpSocket : public IpSocket {
  public:
    explicit UdpSocket(rpti::ReportInterFace& report) noexcept;
    // A copy takes the state as it is now, the descriptor number included,
    // and shares the stop request of its create(): a stop through either
    // object ends a receive through the other, until either is created
    // again.
    // Both objects name one descriptor: close only one of them.
    UdpSocket(const UdpSocket& other) noexcept;

    void create() noexcept;
    void bcast() noexcept;
    // `address` is what inet_aton() reads: dotted decimal, also the short,
    // octal and hexadecimal forms ("127.1", "0177.0.0.1", "0x7f.0.0.1"), and
    // it stops at the first blank, tab or newline, ignoring what follows
    // ("10.0.0.1 junk" is 10.0.0.1). Anything else ("10.0.0.1x"), or a text
    // holding a zero byte, is refused with the error "UdpSocket::target: not
    // an IPv4 address: " and the text in quotes; the previous target stays.
    void target(const std::string& address, unsigned short port) noexcept;
    void bind(unsigned short port) noexcept;
    void send(const char* data, int length) noexcept;
    void send(const std::string& data) noexcept;
    // One datagram, cut to 2048 bytes. Empty with getRecvOK() false when the
    // receive failed or was stopped by the terminator.
    std::string recv() noexcept;
    // recv(), and also who sent the datagram and its whole length: `length`
    // is greater than data.size() when the datagram was cut to 2048 bytes.
    // The same wait, stop and failure rules and reports as recv(), and
    // getRecvOK() as after it; the result is getRecvOK(). `data`, `from` and
    // `length` are written only when it returns true.
    bool recv_from(std::string& data, Peer& from, size_t& length) noexcept;
    // One datagram to `to` (a sender recv_from() gave, usually); the target
    // is neither needed nor changed. Reports as send(), under this name.
    bool send_to(const Peer& to, const std::string& data) noexcept;
    void install_signal_recvfrom_terminator() noexcept;
    void send_signal_recvfrom_terminator(unsigned long thread) noexcept;
    void close() noexcept;

    bool getCreatOK() const { return creatOK; }
    bool getBindOK() const { return bindOK; }
    bool getRecvOK() const { return recvOK; }
    // The descriptor (for socket options such as SO_RCVTIMEO), -1 while none
    // is held.
    int getSd() const { return sd; }

    static constexpr int recv_buf_size = 2048;

  private:
    // Marks `sd` as holding no descriptor. Not 0: that is a valid
    // descriptor, and closing it by mistake would close someone's stdin.
    static constexpr int no_socket = -1;

    std::string receive(Peer* from, size_t* length) noexcept;
    int take_one(Peer* from, size_t* length) noexcept;
    std::string take_datagram(int n) noexcept;
    void report_recv_failure(int err) noexcept;
    void report_terminated() noexcept;
    void release() noexcept;

    sockaddr_in bind_addr;
    sockaddr_in target_addr;
    bool creatOK;
    bool bcastOK;
    bool targetOK;
    bool bindOK;
    bool recvOK;
    // Written by the controlling thread before it sends SIGUSR1; shared with
    // the copies of this object.
    StopRequest term_flag;
    sockaddr_in peer_addr;
    socklen_t peer_len;
    int sd;
    char recv_buf[recv_buf_size];
    // A valid target has been stored at some time; close() does not undo it,
    // so send() after close() and create() goes to the same target.
    bool target_set;
};

class TcpSocket : public IpSocket {
  public:
    // Wraps a connected descriptor (as accept() does); a negative one gives
    // an unconnected object for connect().
    TcpSocket(rpti::ReportInterFace& report, int cs = -1) noexcept;

    // `address` is what inet_aton() reads, as for UdpSocket::target(). Any
    // other text ("10.0.0.300", "127.0.0.1x", a host name) is refused before
    // a socket is made, with the error "TcpSocket::connect: not an IPv4
    // address: " and the text in quotes; nothing is sent.
    void connect(const std::string& address, unsigned short port) noexcept;
    // A send to a closed peer fails and is reported; it never raises SIGPIPE.
    void send(const std::string& data) noexcept;
    void send(const char* data, int length) noexcept;
    // One system receive of at most `max` bytes; `length` is written only
    // when bytes arrived.
    void recv(char* buffer, int& length, int max) noexcept;
    std::string recv() noexcept;
    void close() noexcept;

    bool getConnected() const { return connected; }

    static constexpr int recv_buf_size = 2048;

  private:
    static constexpr int no_socket = -1;

    void drop() noexcept;

    int cs;
    char recv_buf[recv_buf_size];
    bool connected;
};

class TcpServSocket : public IpSocket {
  public:
    explicit TcpServSocket(rpti::ReportInterFace& report) noexcept;

    void listen(unsigned short port) noexcept;
    // A new connection that the caller closes and deletes, or null when the
    // system call failed (not reported).
    TcpSocket* accept() noexcept;
    void close() noexcept;

    bool getListening() const { return listening; }

  private:
    static constexpr int no_socket = -1;

    int cs;
    bool listening;
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_IP4SOCKET_H
