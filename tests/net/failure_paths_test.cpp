// The failure reports of both socket families that no ordinary exchange
// reaches: a connection reset by its peer, a listen that fails after its
// bind, socket() refused at the descriptor limit, a datagram peer whose port
// is closed, failed and short sends, negative lengths, calls before
// create() and a refused broadcast permission, a refused address reuse,
// shutdown and close failing on a held descriptor, and a receive woken for
// a datagram that is gone when it looks (also after its time-out's deadline
// has carried a second). Real causes where the system gives them at will
// (SO_LINGER 0, RLIMIT_NOFILE, a closed port, a broadcast in a network
// namespace with no route, which the test runner gives this program);
// fault_calls.h for the rest.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/fault_calls.h"
#include "net/ip46socket.h"
#include "net/ip4socket.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Texts = std::vector<std::string>;

std::string strerr(int err) {
    return "rptstrerror: " + rpti::rptstrerror(err);
}

sockaddr_in loopback(unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sa;
}

unsigned short port_of(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A plain loopback socket of `type` on a port of its own; listening for
// TCP. Closed with the object.
class Peer {
  public:
    explicit Peer(int type) : fd_(socket(AF_INET, type, 0)) {
        sockaddr_in sa = loopback(0);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        if (type == SOCK_STREAM)
            listen(fd_, 4);
        port_ = port_of(fd_);
    }
    ~Peer() { close(fd_); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    unsigned short port() const { return port_; }
    int fd() const { return fd_; }
    std::string port_text() const { return std::to_string(port_); }

    bool send_to(unsigned short port, const std::string& data) const {
        sockaddr_in to = loopback(port);
        return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to),
                      sizeof to) == static_cast<ssize_t>(data.size());
    }

    // Accepts the waiting connection and resets it: SO_LINGER with a zero
    // time makes close() send RST, so the other end's receive fails.
    void accept_and_reset() const {
        int conn = accept(fd_, nullptr, nullptr);
        linger off = {1, 0};
        setsockopt(conn, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        close(conn);
    }

  private:
    int fd_;
    unsigned short port_ = 0;
};

// A UDP port with nothing behind it: bound once to learn a free number,
// then released, so a datagram to it draws ICMP port unreachable.
unsigned short closed_udp_port() {
    Peer p(SOCK_DGRAM);
    return p.port();
}

// The lowest free descriptor number becomes the limit for the scope of the
// object, so the next socket() fails with EMFILE.
class DescriptorLimit {
  public:
    DescriptorLimit() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int lowest = dup(0);
        close(lowest);
        rlimit tight = {static_cast<rlim_t>(lowest), saved_.rlim_max};
        setrlimit(RLIMIT_NOFILE, &tight);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

  private:
    rlimit saved_{};
};

class FailurePaths : public ::testing::Test {
  protected:
    void TearDown() override { fault_calls::disarm(); }
};

// ================================================================ IPv4 family

TEST_F(FailurePaths, V4SocketRefusedAtTheDescriptorLimitIsReported) {
    struct Case {
        const char* name;
        std::function<bool(RecordingRif&)> attempt;  // true when it claims success
        Texts errors;
    };
    Peer server(SOCK_STREAM);
    const Case cases[] = {
        {"UdpSocket::create",
         [](RecordingRif& rif) {
             lwnwr::UdpSocket s(rif);
             s.create();
             return s.getCreatOK() || s.getSd() != -1;
         },
         {"UdpSocket::create: socket(...) returned -1", strerr(EMFILE)}},
        {"TcpSocket::connect",
         [&](RecordingRif& rif) {
             lwnwr::TcpSocket s(rif);
             s.connect("127.0.0.1", server.port());
             return s.getConnected();
         },
         {"socket returned -1", strerr(EMFILE)}},
        {"TcpServSocket::listen",
         [](RecordingRif& rif) {
             lwnwr::TcpServSocket s(rif);
             s.listen(0);
             return s.getListening();
         },
         {"TcpServSocket::listen: socket(...) returned -1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        // The undefined-behaviour sanitizer checks a virtual call's type
        // with a pipe the first time it meets it: make that call here.
        static_cast<rpti::ReportInterFace&>(rif).rptdbg();
        bool claimed;
        {
            DescriptorLimit limit;
            claimed = c.attempt(rif);
        }
        EXPECT_FALSE(claimed);
        EXPECT_EQ(rif.texts('E'), c.errors);
    }
}

TEST_F(FailurePaths, V4ListenFailingAfterItsSocketLeavesNothingBehind) {
    struct Case {
        const char* name;
        fault_calls::Call call;
        std::string error;
    };
    const Case cases[] = {
        {"SO_REUSEADDR refused", fault_calls::setsockopt_call,
         "TcpServSocket::listen: setsockopt(...) returned != 0"},
        {"listen refused", fault_calls::listen_call,
         "TcpServSocket::listen: listen(...) returned != 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        lwnwr::TcpServSocket srv(rif);
        int fds = signal_rig::open_fds();
        fault_calls::arm(c.call, EADDRINUSE);
        srv.listen(0);
        EXPECT_FALSE(srv.getListening());
        EXPECT_EQ(rif.texts('E'), Texts{c.error});
        EXPECT_EQ(signal_rig::open_fds(), fds) << "the failed attempt's socket is still open";
    }
}

TEST_F(FailurePaths, V4SendsThatFailOrFallShortAreReported) {
    struct Case {
        const char* name;
        std::function<void(lwnwr::UdpSocket&)> send;
        bool short_send;  // sendto sends one byte less (else the real call)
        std::string target;
        Texts errors;
    };
    const Case cases[] = {
        {"text to a broadcast address with no route",
         [](lwnwr::UdpSocket& s) { s.send(std::string("hello")); },
         false,
         "255.255.255.255",
         {"UdpSocket::send: sendto(...) returned -1", strerr(ENETUNREACH)}},
        {"bytes to a broadcast address with no route",
         [](lwnwr::UdpSocket& s) { s.send("hello", 5); },
         false,
         "255.255.255.255",
         {"UdpSocket::send: sendto(...) returned -1", strerr(ENETUNREACH)}},
        {"text sent short",
         [](lwnwr::UdpSocket& s) { s.send(std::string("hello")); },
         true,
         "127.0.0.1",
         {"UdpSocket::send: sendto(...) returned 4"}},
        {"bytes sent short",
         [](lwnwr::UdpSocket& s) { s.send("hello", 5); },
         true,
         "127.0.0.1",
         {"UdpSocket::send: sendto(...) returned 4"}},
        {"negative length",
         [](lwnwr::UdpSocket& s) { s.send("hello", -1); },
         false,
         "127.0.0.1",
         {"UdpSocket::send: sendto(...) returned -1", strerr(EINVAL)}},
    };
    Peer sink(SOCK_DGRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        lwnwr::UdpSocket s(rif);
        s.create();
        s.target(c.target, sink.port());
        if (c.short_send)
            fault_calls::arm(fault_calls::sendto_call, 0);
        c.send(s);
        EXPECT_EQ(rif.texts('E'), c.errors);
        s.close();
    }
}

// Calls that need the socket, made before create(): each reports the
// failure a call on no descriptor gives, and none makes or touches one.
// bcast() is also refused by the system on a created socket.
TEST_F(FailurePaths, V4CallsWithoutASocketAndARefusedBroadcastAreReported) {
    struct Case {
        const char* name;
        bool created;
        std::function<void(lwnwr::UdpSocket&)> call;
        Texts errors;
    };
    Peer sink(SOCK_DGRAM);
    const Case cases[] = {
        {"bcast before create",
         false,
         [](lwnwr::UdpSocket& s) { s.bcast(); },
         {"UdpSocket::bcast: setsockopt(...) returned -1", strerr(EBADF)}},
        {"bcast refused",
         true,
         [](lwnwr::UdpSocket& s) {
             fault_calls::arm(fault_calls::setsockopt_call, ENOPROTOOPT);
             s.bcast();
         },
         {"UdpSocket::bcast: setsockopt(...) returned -1", strerr(ENOPROTOOPT)}},
        {"bind before create",
         false,
         [](lwnwr::UdpSocket& s) {
             s.bind(0);
             EXPECT_FALSE(s.getBindOK());
         },
         {"UdpSocket::bind: bind(...) returned -1", strerr(EBADF)}},
        {"text sent before create",
         false,
         [&](lwnwr::UdpSocket& s) {
             s.target("127.0.0.1", sink.port());
             s.send(std::string("never"));
         },
         {"UdpSocket::send: sendto(...) returned -1", strerr(EBADF)}},
        {"bytes sent before create",
         false,
         [&](lwnwr::UdpSocket& s) {
             s.target("127.0.0.1", sink.port());
             s.send("never", 5);
         },
         {"UdpSocket::send: sendto(...) returned -1", strerr(EBADF)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        lwnwr::UdpSocket s(rif);
        if (c.created)
            s.create();
        int fds = signal_rig::open_fds();
        c.call(s);
        EXPECT_EQ(rif.texts('E'), c.errors);
        EXPECT_EQ(signal_rig::open_fds(), fds) << "a descriptor was made or closed";
        EXPECT_EQ(s.getCreatOK(), c.created);
        EXPECT_EQ(s.getSd() != -1, c.created);
        s.close();
    }
    int waiting = 0;
    ioctl(sink.fd(), FIONREAD, &waiting);
    EXPECT_EQ(waiting, 0) << "a datagram was sent";
}

// A client connected to a plain listener, for the TCP cases of this family.
struct V4Connection {
    explicit V4Connection(RecordingRif& rif) : client(rif) {
        client.connect("127.0.0.1", server.port());
    }
    Peer server{SOCK_STREAM};
    lwnwr::TcpSocket client;
};

TEST_F(FailurePaths, V4TcpReceiveAndSendFailuresAreReported) {
    struct Case {
        const char* name;
        bool reset;  // the peer resets the connection first
        std::function<void(lwnwr::TcpSocket&)> act;
        std::string error;
    };
    const Case cases[] = {
        {"receive into a buffer, reset by the peer", true,
         [](lwnwr::TcpSocket& s) {
             char buf[16];
             int length = -7;
             s.recv(buf, length, sizeof buf);
             EXPECT_EQ(length, -7) << "length written without bytes";
         },
         "TcpSocket::recv: recv(...) returned -1"},
        {"receive a text, reset by the peer", true,
         [](lwnwr::TcpSocket& s) { EXPECT_EQ(s.recv(), ""); }, "TcpSocket::recv returned -1"},
        {"receive with a negative size", false,
         [](lwnwr::TcpSocket& s) {
             char buf[16];
             int length = -7;
             s.recv(buf, length, -1);
             EXPECT_EQ(length, -7);
         },
         "TcpSocket::recv: recv(...) returned -1"},
        {"send with a negative length", false, [](lwnwr::TcpSocket& s) { s.send("hello", -1); },
         "TcpSocket::send: ssize ::send(..) returned -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        V4Connection conn(rif);
        ASSERT_TRUE(conn.client.getConnected());
        if (c.reset)
            conn.server.accept_and_reset();
        c.act(conn.client);
        EXPECT_FALSE(conn.client.getConnected());
        EXPECT_EQ(rif.texts('E'), Texts{c.error});
        conn.client.close();
    }
}

// A datagram socket connected (through getSd) to a closed port: the ICMP
// answer to its first datagram fails the next receive at once.
TEST_F(FailurePaths, V4RefusedPeerFailsTheNextReceiveAtOnce) {
    RecordingRif rif;
    lwnwr::UdpSocket s(rif);
    s.create();
    s.bind(0);
    sockaddr_in to = loopback(closed_udp_port());
    ASSERT_EQ(connect(s.getSd(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(s.getSd(), "x", 1, 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(s.recv(), "");
    EXPECT_FALSE(s.getRecvOK());
    EXPECT_EQ(rif.texts('E'),
              (Texts{"UdpSocket::recv(): recvfrom(...) returned -1", strerr(ECONNREFUSED)}));
    s.close();
}

// Each kind of socket of the family, opened and then closed with `call`
// armed to fail.
using V4Close = void (*)(RecordingRif&, const Peer&, fault_calls::Call);

template <class Socket>
void close_failing(Socket& s, fault_calls::Call call) {
    fault_calls::arm(call, EIO);
    s.close();
}

const V4Close v4_connection = [](RecordingRif& rif, const Peer& server, fault_calls::Call call) {
    lwnwr::TcpSocket s(rif);
    s.connect("127.0.0.1", server.port());
    close_failing(s, call);
    EXPECT_FALSE(s.getConnected());
};
const V4Close v4_listener = [](RecordingRif& rif, const Peer&, fault_calls::Call call) {
    lwnwr::TcpServSocket s(rif);
    s.listen(0);
    close_failing(s, call);
    EXPECT_FALSE(s.getListening());
};
const V4Close v4_datagram = [](RecordingRif& rif, const Peer&, fault_calls::Call call) {
    lwnwr::UdpSocket s(rif);
    s.create();
    close_failing(s, call);
    EXPECT_EQ(s.getSd(), -1);
};

TEST_F(FailurePaths, V4ShutdownOrCloseFailingOnAHeldDescriptorIsReported) {
    struct Case {
        const char* name;
        V4Close socket;
        fault_calls::Call call;
        std::string error;
    };
    const Case cases[] = {
        {"connection, shutdown", v4_connection, fault_calls::shutdown_call,
         "TcpSocket::close: shutdown(cs, SHUT_RDWR) returned -1"},
        {"connection, close", v4_connection, fault_calls::close_call,
         "TcpSocket::close: close(cs) returned -1"},
        {"listener, shutdown", v4_listener, fault_calls::shutdown_call,
         "TcpServSocket::close: shutdown(cs, SHUT_RDWR) returned -1"},
        {"listener, close", v4_listener, fault_calls::close_call,
         "TcpServSocket::close: close(cs) returned -1"},
        {"datagram socket, close", v4_datagram, fault_calls::close_call,
         "UdpSocket::close(): ::close() returned < 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        Peer server(SOCK_STREAM);
        int fds = signal_rig::open_fds();
        c.socket(rif, server, c.call);
        EXPECT_EQ(rif.texts('E'), Texts{c.error});
        EXPECT_EQ(signal_rig::open_fds(), fds) << "a descriptor was kept";
    }
}

// ========================================================== dual-stack family

TEST_F(FailurePaths, DualTcpReceiveFailuresAreStatus6WithTheirLine) {
    struct Case {
        const char* name;
        bool reset;
        std::function<bool(lwnwr::Tcp46ClientSocket&)> recv;
    };
    const Case cases[] = {
        {"text, reset by the peer", true,
         [](lwnwr::Tcp46ClientSocket& s) {
             std::string data = "old";
             bool ok = s.recv(data);
             EXPECT_EQ(data, "old");
             return ok;
         }},
        {"buffer, reset by the peer", true,
         [](lwnwr::Tcp46ClientSocket& s) {
             char buf[16];
             ssize_t n = -7;
             bool ok = s.recv(buf, sizeof buf, n);
             EXPECT_EQ(n, -7);
             return ok;
         }},
        {"buffer with a negative size", false,
         [](lwnwr::Tcp46ClientSocket& s) {
             char buf[16];
             ssize_t n = -7;
             bool ok = s.recv(buf, -1, n);
             EXPECT_EQ(n, -7);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        Peer server(SOCK_STREAM);
        lwnwr::Tcp46ClientSocket s(rif);
        ASSERT_TRUE(s.connect("127.0.0.1", server.port_text(), AF_INET));
        if (c.reset)
            server.accept_and_reset();
        EXPECT_FALSE(c.recv(s));
        EXPECT_EQ(s.getStatus(), lwnwr::IP46_TCP_RECV);
        EXPECT_FALSE(s.getConnected());
        EXPECT_EQ(rif.texts('E'),
                  Texts{"Tcp46ClientSocket::recv(): ::recv() returned -1 (recv error)"});
        s.close();
    }
}

// The bound descriptor stays with the object, and close releases it. A
// socket that never listened has no connection to shut down, so that close
// reports its shutdown as failed, as close always does when shutdown fails.
TEST_F(FailurePaths, DualListenFailingIsStatus9AndCloseReleasesTheSocket) {
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket srv(rif);
    int fds = signal_rig::open_fds();
    fault_calls::arm(fault_calls::listen_call, EADDRINUSE);
    EXPECT_FALSE(srv.set_listening("0", AF_INET));
    EXPECT_EQ(srv.getStatus(), lwnwr::IP46_LISTEN);
    EXPECT_FALSE(srv.getListening());
    EXPECT_GE(srv.getLstSock(), 0);
    EXPECT_EQ(rif.texts('E'),
              Texts{"Tcp46ServerSocket::set_listening: Could not set listening state"});
    rif.clear();
    EXPECT_FALSE(srv.close());
    EXPECT_EQ(rif.texts('E'),
              Texts{"Tcp46ServSocket::close: shutdown(lst_sock, SHUT_RDWR) returned -1"});
    EXPECT_EQ(signal_rig::open_fds(), fds);
}

// A refused SO_REUSEADDR is an information line and the object's last
// errno, and the set-up goes on without the option.
TEST_F(FailurePaths, DualRefusedAddressReuseIsAnInformationLine) {
    struct Case {
        const char* name;
        std::function<bool(int& fd)> set_up;
        std::function<void()> close;
        std::string info;
        std::function<int()> last_errno;
    };
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket lst(rif);
    lwnwr::Udp46ServerSocket rx(rif);
    const Case cases[] = {
        {"listener",
         [&](int& fd) {
             bool ok = lst.set_listening("0", AF_INET) && lst.getListening();
             fd = lst.getLstSock();
             return ok;
         },
         [&] { lst.close(); }, "TcpServSocket::listen: setsockopt(...SO_REUSEADDR) returned != 0",
         [&] { return lst.last_errno(); }},
        {"datagram receiver",
         [&](int& fd) {
             bool ok = rx.set_recvport("0", AF_INET);
             fd = rx.getSock();
             return ok;
         },
         [&] { rx.close(); },
         "Udp46ServSocket::set_recvport: setsockopt(...SO_REUSEADDR) returned != 0",
         [&] { return rx.last_errno(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rif.clear();
        fault_calls::arm(fault_calls::setsockopt_call, ENOPROTOOPT);
        int fd = -1;
        EXPECT_TRUE(c.set_up(fd));
        int reuse = -1;
        socklen_t len = sizeof reuse;
        ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len), 0);
        EXPECT_EQ(reuse, 0) << "the refused call was not the address reuse";
        EXPECT_EQ(rif.texts('I'), Texts{c.info});
        EXPECT_EQ(rif.texts('E'), Texts{});
        EXPECT_EQ(c.last_errno(), ENOPROTOOPT);
        c.close();
    }
}

// A datagram the system takes only in part is a failed send whose line
// names the count; the status stays as it was.
TEST_F(FailurePaths, DualShortSendIsAFailureNamingTheCount) {
    struct Case {
        const char* name;
        std::function<bool(lwnwr::Udp46Socket&)> send;
    };
    const Case cases[] = {
        {"text", [](lwnwr::Udp46Socket& s) { return s.send(std::string("hello")); }},
        {"bytes", [](lwnwr::Udp46Socket& s) { return s.send("hello", 5); }},
    };
    Peer sink(SOCK_DGRAM);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        lwnwr::Udp46ClientSocket s(rif);
        ASSERT_TRUE(s.set_target("127.0.0.1", sink.port_text(), AF_INET));
        rif.clear();
        fault_calls::arm(fault_calls::send_call, 0);
        EXPECT_FALSE(c.send(s));
        EXPECT_EQ(s.getStatus(), lwnwr::IP46_OK);
        EXPECT_EQ(rif.texts('E'), Texts{"Udp46Socket::send: send(...) returned 4"});
        EXPECT_TRUE(s.close());
    }
}

TEST_F(FailurePaths, DualRefusedPeerFailsTheNextReceiveAtOnce) {
    RecordingRif rif;
    lwnwr::Udp46ClientSocket s(rif);
    ASSERT_TRUE(s.set_target("127.0.0.1", std::to_string(closed_udp_port()), AF_INET));
    ASSERT_TRUE(s.send("x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[16];
    ssize_t n = -7;
    EXPECT_FALSE(s.recv(buf, n, sizeof buf));
    EXPECT_EQ(s.getStatus(), lwnwr::IP46_UDP_RECV);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(rif.texts('E'), Texts{"Udp46Socket::recv(): ::recv() returned -1 (recv error)"});
    EXPECT_TRUE(s.close());
}

// Each kind of socket of the family, opened and then closed with `call`
// armed to fail: close's result, and the status it leaves.
using DualClose = bool (*)(RecordingRif&, const Peer&, fault_calls::Call, int& status);

template <class Socket>
bool close_failing(Socket& s, fault_calls::Call call, int& status) {
    fault_calls::arm(call, EIO);
    bool ok = s.close();
    status = s.getStatus();
    return ok;
}

const DualClose dual_client = [](RecordingRif& rif, const Peer& server, fault_calls::Call call,
                                 int& status) {
    lwnwr::Tcp46ClientSocket s(rif);
    s.connect("127.0.0.1", server.port_text(), AF_INET);
    return close_failing(s, call, status);
};
const DualClose dual_listener = [](RecordingRif& rif, const Peer&, fault_calls::Call call,
                                   int& status) {
    lwnwr::Tcp46ServerSocket s(rif);
    s.set_listening("0", AF_INET);
    return close_failing(s, call, status);
};
const DualClose dual_datagram = [](RecordingRif& rif, const Peer&, fault_calls::Call call,
                                   int& status) {
    lwnwr::Udp46ServerSocket s(rif);
    s.set_recvport("0", AF_INET);
    bool ok = close_failing(s, call, status);
    EXPECT_EQ(s.getSock(), 0);
    return ok;
};

TEST_F(FailurePaths, DualShutdownOrCloseFailingOnAHeldDescriptorIsStatus10) {
    struct Case {
        const char* name;
        DualClose socket;
        fault_calls::Call call;
        int status;  // after the close
        std::string error;
    };
    const Case cases[] = {
        {"client, shutdown", dual_client, fault_calls::shutdown_call, lwnwr::IP46_CLOSE,
         "Tcp46ClientSocket::close: shutdown(cs, SHUT_RDWR) returned -1"},
        {"client, close", dual_client, fault_calls::close_call, lwnwr::IP46_CLOSE,
         "Tcp46ClientSocket::close: close(cs) returned -1"},
        {"listener, shutdown", dual_listener, fault_calls::shutdown_call, lwnwr::IP46_CLOSE,
         "Tcp46ServSocket::close: shutdown(lst_sock, SHUT_RDWR) returned -1"},
        {"listener, close", dual_listener, fault_calls::close_call, lwnwr::IP46_CLOSE,
         "Tcp46ServSocket::close: close(lst_sock) returned -1"},
        // The UDP close has no status of its own.
        {"datagram socket, close", dual_datagram, fault_calls::close_call, lwnwr::IP46_OK,
         "Udp46Socket::close(): ::close() returned < 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        Peer server(SOCK_STREAM);
        int fds = signal_rig::open_fds();
        int status = -1;
        EXPECT_FALSE(c.socket(rif, server, c.call, status));
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(rif.texts('E'), Texts{c.error});
        EXPECT_EQ(signal_rig::open_fds(), fds) << "a descriptor was kept";
    }
}

// ============================================================= both families

// A wait that reports the socket readable, and a receive that then finds
// nothing (another reader was quicker, or the datagram was dropped): the
// receive waits on, as one blocking recv() would, and gets the next one.
TEST_F(FailurePaths, ReadableSocketThatTurnsOutEmptyIsWaitedOnInBothFamilies) {
    struct Case {
        const char* name;
        fault_calls::Call call;
        std::function<bool(RecordingRif&, std::string&, std::function<void(int)>)> receive;
    };
    const Case cases[] = {
        {"dual-stack", fault_calls::recv_call,
         [](RecordingRif& rif, std::string& got, std::function<void(int)> feed) {
             lwnwr::Udp46ServerSocket s(rif);
             s.set_recvport("0", AF_INET);
             feed(s.getSock());
             char buf[64];
             ssize_t n = 0;
             bool ok = s.recv(buf, n, sizeof buf);
             got.assign(buf, ok ? static_cast<size_t>(n) : 0);
             s.close();
             return ok;
         }},
        {"IPv4", fault_calls::recvfrom_call,
         [](RecordingRif& rif, std::string& got, std::function<void(int)> feed) {
             lwnwr::UdpSocket s(rif);
             s.create();
             s.bind(0);
             feed(s.getSd());
             got = s.recv();
             bool ok = s.getRecvOK();
             s.close();
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        std::string got;
        // The datagram is queued first; the first look (before any wait)
        // and the look after the wait both come up empty, and the third
        // finds it.
        auto feed = [&](int fd) {
            Peer sender(SOCK_DGRAM);
            EXPECT_TRUE(sender.send_to(port_of(fd), "data"));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            fault_calls::arm(c.call, EAGAIN, 2);
        };
        EXPECT_TRUE(c.receive(rif, got, feed));
        EXPECT_EQ(got, "data");
        EXPECT_EQ(rif.texts('E'), Texts{});
    }
}

// Sleeps until the monotonic clock is `from` into one of its seconds.
void align_to_second(std::chrono::milliseconds from) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long in_second = now.tv_nsec;
    long long target = std::chrono::nanoseconds(from).count();
    long long gap = (target - in_second + 1000000000LL) % 1000000000LL;
    std::this_thread::sleep_for(std::chrono::nanoseconds(gap));
}

// SO_RCVTIMEO's deadline is worked out once per receive, in seconds and
// nanoseconds, and a wait that goes on keeps it. A 980 ms time-out taken
// 600-700 ms into a second carries a second over from the nanoseconds; a
// datagram that is gone when the receive looks (another reader was quicker)
// sends the wait round again after that second has begun. It must still
// end at the deadline, with EAGAIN.
TEST_F(FailurePaths, TimeOutKeepsItsDeadlineWhenTheWaitGoesOnInTheNextSecond) {
    struct Case {
        const char* name;
        fault_calls::Call call;
        std::function<int()> open;  // the bound descriptor
        std::function<bool()> receive;
        std::function<void()> close;
        Texts errors;
    };
    RecordingRif rif;
    lwnwr::Udp46ServerSocket dual(rif);
    lwnwr::UdpSocket v4(rif);
    const Case cases[] = {
        {"dual-stack", fault_calls::recv_call,
         [&] {
             dual.set_recvport("0", AF_INET);
             return dual.getSock();
         },
         [&] {
             char buf[64];
             ssize_t n = 0;
             return dual.recv(buf, n, sizeof buf);
         },
         [&] { dual.close(); }, Texts{"Udp46Socket::recv(): ::recv() returned -1 (recv error)"}},
        {"IPv4", fault_calls::recvfrom_call,
         [&] {
             v4.create();
             v4.bind(0);
             return v4.getSd();
         },
         [&] {
             v4.recv();
             return v4.getRecvOK();
         },
         [&] { v4.close(); },
         Texts{"UdpSocket::recv(): recvfrom(...) returned -1", strerr(EAGAIN)}},
    };
    const auto timeout = std::chrono::milliseconds(980);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rif.clear();
        int fd = c.open();
        ASSERT_GT(fd, 0);
        signal_rig::set_receive_timeout(fd, timeout);
        Peer sender(SOCK_DGRAM);
        align_to_second(std::chrono::milliseconds(600));
        auto start = std::chrono::steady_clock::now();
        // The first look finds the queue empty anyway; the second takes the
        // datagram and comes up empty.
        fault_calls::arm(c.call, EAGAIN, 2, true);
        std::thread feed([&] {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(500));
            EXPECT_TRUE(sender.send_to(port_of(fd), "gone"));
        });
        bool ok = c.receive();
        int err = errno;
        auto took = std::chrono::steady_clock::now() - start;
        feed.join();
        EXPECT_EQ(fault_calls::faults[c.call].times.load(), 0)
            << "the datagram did not wake the wait before the time-out";
        EXPECT_FALSE(ok);
        EXPECT_EQ(err, EAGAIN);
        EXPECT_EQ(rif.texts('E'), c.errors);
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                  timeout.count() - 10);
        c.close();
    }
}

}  // namespace
