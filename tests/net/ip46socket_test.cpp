// Dual-stack sockets on ephemeral loopback ports: set-up, the data paths over
// IPv4 and IPv6, status codes and message texts of the failure paths, and
// descriptors that an object no longer holds.
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Lines = std::vector<RecordingRif::Line>;

// The widths follow the platform's size types on every target: the
// initialisations compile only for exactly these signatures.
#if __SIZEOF_POINTER__ == 4
static_assert(std::is_same_v<ssize_t, int> && std::is_same_v<size_t, unsigned int>);
#else
static_assert(std::is_same_v<ssize_t, long> && std::is_same_v<size_t, unsigned long>);
#endif
[[maybe_unused]] constexpr bool (lwnwr::Udp46Socket::*kUdpRecv)(char*, ssize_t&, size_t) noexcept =
    &lwnwr::Udp46Socket::recv;
[[maybe_unused]] constexpr bool (lwnwr::Udp46Socket::*kUdpSend)(const char*, size_t) noexcept =
    &lwnwr::Udp46Socket::send;
[[maybe_unused]] constexpr bool (lwnwr::Tcp46ClientSocket::*kTcpRecv)(
    char*, int, ssize_t&) noexcept = &lwnwr::Tcp46ClientSocket::recv;
[[maybe_unused]] constexpr bool (lwnwr::Tcp46ClientSocket::*kTcpSend)(
    const void*, size_t) noexcept = &lwnwr::Tcp46ClientSocket::send;
[[maybe_unused]] constexpr void (lwnwr::Udp46Socket::*kStop)(unsigned long) noexcept =
    &lwnwr::Udp46Socket::send_signal_udp_recv_terminator;

struct Family {
    const char* name;
    int family;
    const char* loopback;
};

const Family kFamilies[] = {{"ipv4", AF_INET, "127.0.0.1"}, {"ipv6", AF_INET6, "::1"}};

std::string family_name(const ::testing::TestParamInfo<Family>& i) {
    return i.param.name;
}

// ---------------------------------------------------------------- UDP

class UdpLoopback : public ::testing::TestWithParam<Family> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(srv_.set_recvport("0", GetParam().family));
        port_ = std::to_string(ip46rig::local_port(srv_.getSock()));
        ASSERT_TRUE(cli_.set_target(GetParam().loopback, port_, GetParam().family));
    }
    void TearDown() override {
        EXPECT_TRUE(cli_.close());
        EXPECT_TRUE(srv_.close());
    }

    RecordingRif rif_;
    lwnwr::Udp46ServerSocket srv_{rif_};
    lwnwr::Udp46ClientSocket cli_{rif_};
    std::string port_;
};

TEST_P(UdpLoopback, DatagramsKeepTheirBoundariesZeroBytesAndEmptiness) {
    // One at a time: UDP keeps no order, and on a 2-CPU ARM kernel two
    // datagrams sent back to back over loopback were seen to swap.
    const std::string sent[] = {std::string("a\0b\0", 4), "", "second"};
    char buf[64];
    for (const std::string& s : sent) {
        ASSERT_TRUE(cli_.send(s));
        ssize_t n = -1;
        ASSERT_TRUE(srv_.recv(buf, n, sizeof buf));
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), s);
        EXPECT_EQ(srv_.getStatus(), 0);
    }
    EXPECT_EQ(rif_.lines(),
              (Lines{{'I', "Udp46ClientSocket::set_target(): ::connect() suceeded"}}));
}

TEST_P(UdpLoopback, LongDatagramIsCutToSizeAndTheRestLost) {
    ASSERT_TRUE(cli_.send(std::string(2000, 'x').c_str(), 2000));
    char buf[1024];
    ssize_t n = 0;
    ASSERT_TRUE(srv_.recv(buf, n, 1023));
    EXPECT_EQ(n, 1023);
    ASSERT_TRUE(cli_.send("next"));  // sent after the receive: UDP keeps no order
    ASSERT_TRUE(srv_.recv(buf, n, 1023));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "next");
}

INSTANTIATE_TEST_SUITE_P(Families, UdpLoopback, ::testing::ValuesIn(kFamilies), family_name);

TEST(UdpSetup, TargetInfoLineIsWrittenWhateverTheDiagnosticSwitch) {
    for (bool dbg : {true, false}) {
        RecordingRif rif(dbg);
        lwnwr::Udp46ClientSocket cli(rif);
        ASSERT_TRUE(cli.set_target("127.0.0.1", "9", AF_UNSPEC));
        EXPECT_EQ(rif.lines(),
                  (Lines{{'I', "Udp46ClientSocket::set_target(): ::connect() suceeded"}}));
        EXPECT_TRUE(cli.close());
    }
}

TEST(UdpSetup, UnknownServiceIsResolverFailureWithoutMessage) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    EXPECT_FALSE(srv.set_recvport("no-such-perchkit-service", AF_INET));
    EXPECT_EQ(srv.getStatus(), 3);
    EXPECT_TRUE(rif.lines().empty());
}

TEST(UdpSetup, PortInUseIsBindFailureWithErrorLine) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket first(rif), second(rif);
    ASSERT_TRUE(first.set_recvport("0", AF_INET));
    std::string port = std::to_string(ip46rig::local_port(first.getSock()));
    // The first socket asked for address reuse, but only after its bind.
    EXPECT_FALSE(second.set_recvport(port, AF_INET));
    EXPECT_EQ(second.getStatus(), 12);
    EXPECT_EQ(second.getSock(), 0);
    EXPECT_EQ(
        rif.lines(),
        (Lines{{'E', "Udp46ServerSocket::set_recvport(): Could not create and/or bind any socket"},
               {'E', "rptstrerror: " + rpti::rptstrerror(EADDRINUSE)}}));
    EXPECT_TRUE(first.close());
}

TEST(UdpSend, UnconnectedSocketGivesTwoErrorLines) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    EXPECT_FALSE(srv.send("nowhere"));
    EXPECT_EQ(rif.lines(), (Lines{{'E', "Udp46Socket::send: send(...) returned -1"},
                                  {'E', "rptstrerror: " + rpti::rptstrerror(EDESTADDRREQ)}}));
    EXPECT_EQ(srv.getStatus(), 0);
    EXPECT_TRUE(srv.close());
}

// ---------------------------------------------------------------- descriptors

// A descriptor number that the process reuses after the object let go of it
// must survive anything the object is asked to do afterwards.
bool fd_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(Descriptors, UdpObjectWithoutDescriptorTouchesNone) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket never(rif), failed(rif), twice(rif), holder(rif);
    ASSERT_TRUE(holder.set_recvport("0", AF_INET));
    EXPECT_FALSE(
        failed.set_recvport(std::to_string(ip46rig::local_port(holder.getSock())), AF_INET));
    ASSERT_TRUE(twice.set_recvport("0", AF_INET));
    ASSERT_TRUE(twice.close());
    int reused = open("/dev/null", O_RDONLY);  // likely takes the number just freed
    ASSERT_GE(reused, 0);
    bool zero_open = fd_open(0);
    rif.clear();
    for (lwnwr::Udp46ServerSocket* s : {&never, &failed, &twice}) {
        EXPECT_FALSE(s->close());
        char buf[4];
        ssize_t n = 0;
        EXPECT_FALSE(s->recv(buf, n, sizeof buf));
        EXPECT_EQ(s->getStatus(), 13);
        EXPECT_FALSE(s->send("x"));
    }
    EXPECT_EQ(fd_open(0), zero_open);
    EXPECT_TRUE(fd_open(reused));
    const Lines per_object = {{'E', "Udp46Socket::close(): ::close() returned < 0"},
                              {'E', "Udp46Socket::recv(): ::recv() returned -1 (recv error)"},
                              {'E', "Udp46Socket::send: send(...) returned -1"},
                              {'E', "rptstrerror: " + rpti::rptstrerror(EBADF)}};
    Lines want;
    for (int i = 0; i < 3; ++i)
        want.insert(want.end(), per_object.begin(), per_object.end());
    EXPECT_EQ(rif.lines(), want);
    close(reused);
    EXPECT_TRUE(holder.close());
}

TEST(Descriptors, StandardInputIsNeverTakenForNoSocket) {
    int saved = dup(0);
    ASSERT_GE(saved, 0);
    close(0);  // the next socket gets descriptor 0
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    bool ok = srv.set_recvport("0", AF_INET);
    int placeholder = open("/dev/null", O_RDONLY);  // takes 0 again if it is free
    int sock = srv.getSock();
    bool closed = srv.close();
    bool placeholder_open = fd_open(placeholder);
    dup2(saved, 0);
    close(saved);
    if (placeholder != 0)
        close(placeholder);
    EXPECT_TRUE(ok);
    EXPECT_GT(sock, 0);
    EXPECT_EQ(placeholder, 0);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(placeholder_open);
}

TEST(Descriptors, TcpObjectsWithoutDescriptorReportFailedClose) {
    RecordingRif rif;
    lwnwr::Tcp46ClientSocket cli(rif);
    EXPECT_FALSE(cli.close());
    EXPECT_EQ(cli.getStatus(), 10);
    lwnwr::Tcp46ServerSocket lst(rif);
    EXPECT_FALSE(lst.close());
    EXPECT_EQ(lst.getStatus(), 10);
    EXPECT_EQ(rif.lines(),
              (Lines{{'E', "Tcp46ClientSocket::close: shutdown(cs, SHUT_RDWR) returned -1"},
                     {'E', "Tcp46ClientSocket::close: close(cs) returned -1"},
                     {'E', "Tcp46ServSocket::close: shutdown(lst_sock, SHUT_RDWR) returned -1"},
                     {'E', "Tcp46ServSocket::close: close(lst_sock) returned -1"}}));
}

// ---------------------------------------------------------------- texts

// Texts that the resolver would misread are refused before any socket is
// made: status 3 and one error line naming the text.
struct TextCase {
    const char* name;
    std::string host;
    std::string port;
    std::string shown;  // how the line names the refused text
    bool host_fault;
    const char* fault;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

const TextCase kBadTexts[] = {
    {"port_65537", "127.0.0.1", "65537", "\"65537\"", false, "not a port number 0-65535"},
    {"port_80800", "127.0.0.1", "80800", "\"80800\"", false, "not a port number 0-65535"},
    {"port_65536", "127.0.0.1", "65536", "\"65536\"", false, "not a port number 0-65535"},
    {"port_huge", "127.0.0.1", "99999999999999999999", "\"99999999999999999999\"", false,
     "not a port number 0-65535"},
    {"port_minus", "127.0.0.1", "-1", "\"-1\"", false, "not a port number 0-65535"},
    {"port_empty", "127.0.0.1", "", "\"\"", false, "empty"},
    {"port_star", "127.0.0.1", "*", "\"*\"", false, "means no port to the resolver"},
    {"host_star", "*", "9", "\"*\"", true, "means no host to the resolver"},
    {"port_nul", "127.0.0.1",
     std::string("80\0"
                 "81",
                 5),
     "\"80\\081\"", false, "holds a zero byte"},
    {"host_nul", std::string("127.0.0.1\0evil.invalid", 22), "9", "\"127.0.0.1\\0evil.invalid\"",
     true, "holds a zero byte"},
};

class BadText : public ::testing::TestWithParam<TextCase> {};

TEST_P(BadText, IsRefusedAsResolverFailureNamingTheText) {
    const TextCase& c = GetParam();
    const std::string tail =
        (c.host_fault ? "refused host text " : "refused port text ") + c.shown + ": " + c.fault;
    RecordingRif rif;
    int fds = signal_rig::open_fds();

    lwnwr::Udp46ClientSocket udp_cli(rif);
    EXPECT_FALSE(udp_cli.set_target(c.host, c.port, AF_INET));
    EXPECT_EQ(udp_cli.getStatus(), 3);
    EXPECT_EQ(udp_cli.getSock(), 0);
    lwnwr::Tcp46ClientSocket tcp_cli(rif);
    EXPECT_FALSE(tcp_cli.connect(c.host, c.port, AF_INET));
    EXPECT_EQ(tcp_cli.getStatus(), 3);
    Lines want = {{'E', "Udp46ClientSocket::set_target(): " + tail},
                  {'E', "Tcp46ClientSocket::connect(): " + tail}};
    if (!c.host_fault) {
        lwnwr::Udp46ServerSocket udp_srv(rif);
        EXPECT_FALSE(udp_srv.set_recvport(c.port, AF_INET));
        EXPECT_EQ(udp_srv.getStatus(), 3);
        lwnwr::Tcp46ServerSocket tcp_srv(rif);
        EXPECT_FALSE(tcp_srv.set_listening(c.port, AF_INET));
        EXPECT_EQ(tcp_srv.getStatus(), 3);
        EXPECT_FALSE(tcp_srv.getListening());
        want.push_back({'E', "Udp46ServerSocket::set_recvport(): " + tail});
        want.push_back({'E', "Tcp46ServerSocket::set_listening(): " + tail});
    }
    EXPECT_EQ(rif.lines(), want);
    EXPECT_EQ(signal_rig::open_fds(), fds) << "a socket was made for a refused text";
}

INSTANTIATE_TEST_SUITE_P(Texts, BadText, ::testing::ValuesIn(kBadTexts),
                         [](const auto& i) { return std::string(i.param.name); });

// Port numbers at the ends of the range, and service names, still go to the
// resolver as before.
TEST(Texts, PortNumbersInRangeAndServiceNamesResolve) {
    RecordingRif rif;
    lwnwr::Udp46ClientSocket cli(rif);
    for (const char* port : {"0", "65535", "00080", "domain"}) {
        SCOPED_TRACE(port);
        ASSERT_TRUE(cli.set_target("127.0.0.1", port, AF_INET));
        EXPECT_TRUE(cli.close());
    }
    // "http" is known for TCP only: nothing listens, so the connect fails
    // after a successful lookup.
    lwnwr::Tcp46ClientSocket tcp(rif);
    EXPECT_FALSE(tcp.connect("127.0.0.1", "http", AF_INET));
    EXPECT_EQ(tcp.getStatus(), 4);
    EXPECT_TRUE(rif.texts('E').empty());
}

// Texts near "*" and "" are service names to the resolver, which knows
// none of them: a failed lookup, never a socket on port 0.
TEST(Texts, NoOtherPortTextIsTakenAsNoPort) {
    RecordingRif rif;
    for (const char* port : {" ", "+", "-", "**", "* ", " *", "*0"}) {
        SCOPED_TRACE(std::string("\"") + port + "\"");
        lwnwr::Udp46ClientSocket cli(rif);
        EXPECT_FALSE(cli.set_target("127.0.0.1", port, AF_INET));
        EXPECT_EQ(cli.getStatus(), 3);
        EXPECT_EQ(cli.getSock(), 0);
        lwnwr::Udp46ServerSocket srv(rif);
        EXPECT_FALSE(srv.set_recvport(port, AF_INET));
        EXPECT_EQ(srv.getStatus(), 3);
    }
}

// ---------------------------------------------------------------- set-up twice

// A second set-up on an object that still holds a descriptor lets the first
// one go, as close would: no descriptor is left behind.
TEST(SetupTwice, LeavesNoDescriptorBehind) {
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket peer(rif);
    ASSERT_TRUE(peer.set_listening("0", AF_INET));
    const std::string port = std::to_string(ip46rig::local_port(peer.getLstSock()));
    struct Sequence {
        const char* name;
        std::function<bool()> first, second, close;
    };
    lwnwr::Udp46ServerSocket udp_srv(rif);
    lwnwr::Udp46ClientSocket udp_cli(rif);
    lwnwr::Tcp46ClientSocket tcp_cli(rif);
    lwnwr::Tcp46ServerSocket tcp_srv(rif);
    const Sequence sequences[] = {
        {"set_recvport", [&] { return udp_srv.set_recvport("0", AF_INET); },
         [&] { return udp_srv.set_recvport("0", AF_INET6); }, [&] { return udp_srv.close(); }},
        {"set_target", [&] { return udp_cli.set_target("127.0.0.1", "9", AF_INET); },
         [&] { return udp_cli.set_target("::1", "9", AF_INET6); }, [&] { return udp_cli.close(); }},
        {"connect", [&] { return tcp_cli.connect("127.0.0.1", port, AF_INET); },
         [&] { return tcp_cli.connect("127.0.0.1", port, AF_INET); },
         [&] { return tcp_cli.close(); }},
        {"set_listening", [&] { return tcp_srv.set_listening("0", AF_INET); },
         [&] { return tcp_srv.set_listening("0", AF_INET6); }, [&] { return tcp_srv.close(); }},
    };
    for (const Sequence& q : sequences) {
        SCOPED_TRACE(q.name);
        int fds = signal_rig::open_fds();
        ASSERT_TRUE(q.first());
        ASSERT_TRUE(q.second());
        EXPECT_TRUE(q.close());
        EXPECT_EQ(signal_rig::open_fds(), fds);
    }
    // connect leaves the accepted ends in the backlog; the listener takes them.
    EXPECT_TRUE(peer.close());
    EXPECT_TRUE(rif.texts('E').empty());
}

// ---------------------------------------------------------------- copies

// The UDP classes are plain values: a copy has the descriptor number as it
// was and shares the stop request, whichever object it is asked through;
// either object may then close the descriptor, once.
TEST(Copies, UdpSocketsCopyTheirDescriptorAndShareTheStopRequest) {
    static_assert(std::is_copy_constructible_v<lwnwr::Udp46ServerSocket>);
    static_assert(std::is_copy_constructible_v<lwnwr::Udp46ClientSocket>);
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    lwnwr::Udp46ServerSocket earlier(srv);
    int out = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    ASSERT_EQ(send(out, "one", 3, 0), 3);
    char buf[8];
    ssize_t n = 0;
    EXPECT_TRUE(earlier.recv(buf, n, sizeof buf));
    EXPECT_EQ(n, 3);
    earlier.send_signal_udp_recv_terminator(static_cast<unsigned long>(pthread_self()));
    lwnwr::Udp46ServerSocket later(srv);
    EXPECT_EQ(earlier.getSock(), srv.getSock());
    EXPECT_EQ(later.getSock(), srv.getSock());
    ASSERT_EQ(send(out, "two", 3, 0), 3);
    for (lwnwr::Udp46ServerSocket* s : {&srv, &earlier, &later}) {
        EXPECT_FALSE(s->recv(buf, n, sizeof buf));
        EXPECT_EQ(s->getStatus(), 0);
    }
    close(out);
    EXPECT_TRUE(later.close());
    EXPECT_TRUE(rif.texts('E').empty());
}

// ---------------------------------------------------------------- TCP

// A listener on an ephemeral port and one accepted connection.
class TcpLoopback : public ::testing::TestWithParam<Family> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(lst_.set_listening("0", GetParam().family));
        EXPECT_TRUE(lst_.getListening());
        port_ = std::to_string(ip46rig::local_port(lst_.getLstSock()));
        ASSERT_TRUE(cli_.connect(GetParam().loopback, port_, GetParam().family));
        srv_ = lst_.accept();
        ASSERT_NE(srv_, nullptr);
    }
    void TearDown() override {
        delete srv_;
        EXPECT_TRUE(lst_.close());
        EXPECT_FALSE(lst_.getListening());
    }

    RecordingRif rif_;
    lwnwr::Tcp46ServerSocket lst_{rif_};
    lwnwr::Tcp46ClientSocket cli_{rif_};
    lwnwr::Tcp46ClientSocket* srv_ = nullptr;
    std::string port_;
};

TEST_P(TcpLoopback, BothEndsCarryBytesAndKnowWhoCreatedTheDescriptor) {
    EXPECT_TRUE(cli_.getCreated());
    EXPECT_TRUE(cli_.getConnected());
    EXPECT_FALSE(srv_->getCreated());
    EXPECT_TRUE(srv_->getConnected());

    ASSERT_TRUE(cli_.send(std::string("ping\0!", 6)));
    std::string got = "old contents";
    ASSERT_TRUE(srv_->recv(got));
    EXPECT_EQ(got, std::string("ping\0!", 6));

    ASSERT_TRUE(srv_->send("pong", 4));
    char buf[16];
    ssize_t n = 0;
    ASSERT_TRUE(cli_.recv(buf, sizeof buf, n));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "pong");

    EXPECT_TRUE(cli_.close());
    EXPECT_FALSE(cli_.getCreated());
    EXPECT_FALSE(cli_.getConnected());
    EXPECT_TRUE(srv_->close());
    EXPECT_TRUE(rif_.lines().empty());
}

TEST_P(TcpLoopback, LargeBlockArrivesInPiecesOfAtMostTheBufferSize) {
    const std::string big(5000, 'z');
    ASSERT_TRUE(cli_.send(big));
    std::string all, piece;
    while (all.size() < big.size() && srv_->recv(piece)) {
        EXPECT_LE(piece.size(), lwnwr::Tcp46ClientSocket::rcvbuf_size);
        all += piece;
    }
    EXPECT_EQ(all, big);
    EXPECT_TRUE(cli_.close());
    EXPECT_TRUE(srv_->close());
}

TEST_P(TcpLoopback, PeerCloseIsStatus5AndCloseStillSucceeds) {
    ASSERT_TRUE(cli_.close());
    std::string data = "unchanged";
    EXPECT_FALSE(srv_->recv(data));
    EXPECT_EQ(srv_->getStatus(), 5);
    EXPECT_FALSE(srv_->getConnected());
    EXPECT_EQ(data, "unchanged");
    EXPECT_TRUE(srv_->close());
    EXPECT_TRUE(rif_.lines().empty());
}

// The platform answers a zero-size receive with 0 once data waits, which
// reads as the peer's close.
TEST_P(TcpLoopback, ZeroSizeReceiveIsTakenAsPeerClosed) {
    ASSERT_TRUE(cli_.send("x"));
    ASSERT_TRUE(ip46rig::readable(srv_->getCs(), 10000));
    char buf[1];
    ssize_t n = 42;
    EXPECT_FALSE(srv_->recv(buf, 0, n));
    EXPECT_EQ(srv_->getStatus(), 5);
    EXPECT_FALSE(srv_->getConnected());
    EXPECT_EQ(n, 42);
    EXPECT_TRUE(cli_.close());
    EXPECT_TRUE(srv_->close());
}

// The peer is gone: sending must fail with status 7 and must not raise
// SIGPIPE, which would end this test program. The failed send also closes
// the connection, so a later close has nothing left to touch.
TEST_P(TcpLoopback, SendToVanishedPeerFailsWithoutSigpipe) {
    // The default action, in case the runner left SIGPIPE ignored.
    ::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(srv_->close());
    bool sent = true;
    for (int i = 0; i < 100 && sent; ++i) {
        sent = cli_.send("into the void");
        if (sent)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(sent);
    EXPECT_EQ(cli_.getStatus(), 7);
    EXPECT_FALSE(cli_.getConnected());
    EXPECT_FALSE(cli_.getCreated());
    int reused = open("/dev/null", O_RDONLY);
    EXPECT_FALSE(cli_.close());
    EXPECT_TRUE(fd_open(reused));
    close(reused);
    EXPECT_EQ(rif_.lines(),
              (Lines{{'E', "Tcp46ClientSocket::send: ssize ::send(...) returned -1"},
                     {'E', "Tcp46ClientSocket::close: shutdown(cs, SHUT_RDWR) returned -1"},
                     {'E', "Tcp46ClientSocket::close: close(cs) returned -1"}}));
}

INSTANTIATE_TEST_SUITE_P(Families, TcpLoopback, ::testing::ValuesIn(kFamilies), family_name);

TEST(TcpSetup, NothingListeningIsStatus4WithoutMessage) {
    // A bound socket that never listens: connecting to it is refused at once.
    RecordingRif rif;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string port = std::to_string(ip46rig::local_port(fd));

    lwnwr::Tcp46ClientSocket cli(rif);
    EXPECT_FALSE(cli.connect("127.0.0.1", port, AF_UNSPEC));
    EXPECT_EQ(cli.getStatus(), 4);
    EXPECT_FALSE(cli.getCreated());
    EXPECT_TRUE(rif.lines().empty());
    close(fd);
}

TEST(TcpSetup, PortInUseIsStatus8WithErrorLine) {
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket first(rif), second(rif);
    first.setReuseAddr(false);
    ASSERT_TRUE(first.set_listening("0", AF_INET));
    EXPECT_FALSE(
        second.set_listening(std::to_string(ip46rig::local_port(first.getLstSock())), AF_INET));
    EXPECT_EQ(second.getStatus(), 8);
    EXPECT_FALSE(second.getListening());
    EXPECT_EQ(rif.lines(),
              (Lines{{'E',
                      "Tcp46ServerSocket::set_listening(): Could not create and/or bind any "
                      "socket"},
                     {'E', "rptstrerror: " + rpti::rptstrerror(EADDRINUSE)}}));
    EXPECT_TRUE(first.close());
}

// A listener restarted while a connection of its last life is in TIME_WAIT
// on its port (the accepting side closed first) listens again at once, as a
// server restarted after a crash must. Without address reuse the TIME_WAIT
// holds the port: the bind is refused.
TEST(TcpSetup, ListenerComesBackOnItsPortWhileAConnectionIsInTimeWait) {
    struct Case {
        const char* name;
        int family;
        const char* peer;
        bool reuse;
        int status;  // of the second set_listening
    };
    const Case cases[] = {
        {"IPv4", AF_INET, "127.0.0.1", true, lwnwr::IP46_OK},
        {"dual-stack, IPv6 peer", AF_INET6, "::1", true, lwnwr::IP46_OK},
        {"dual-stack, IPv4 peer", AF_INET6, "127.0.0.1", true, lwnwr::IP46_OK},
        {"IPv4 without address reuse", AF_INET, "127.0.0.1", false, lwnwr::IP46_BIND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif;
        lwnwr::Tcp46ServerSocket lst(rif);
        lst.setReuseAddr(c.reuse);
        ASSERT_TRUE(lst.set_listening("0", c.family));
        const std::string port = std::to_string(ip46rig::local_port(lst.getLstSock()));
        lwnwr::Tcp46ClientSocket cli(rif);
        ASSERT_TRUE(cli.connect(c.peer, port, AF_UNSPEC));
        lwnwr::Tcp46ClientSocket* conn = lst.accept();
        ASSERT_NE(conn, nullptr);
        EXPECT_TRUE(conn->close());  // first to close: its end keeps the TIME_WAIT
        delete conn;
        std::string got;
        EXPECT_FALSE(cli.recv(got));
        EXPECT_EQ(cli.getStatus(), lwnwr::IP46_PEER_CLOSED);
        EXPECT_TRUE(cli.close());
        EXPECT_TRUE(lst.close());
        ASSERT_TRUE(rif.lines().empty());

        EXPECT_EQ(lst.set_listening(port, c.family), c.status == lwnwr::IP46_OK);
        EXPECT_EQ(lst.getStatus(), c.status);
        EXPECT_EQ(lst.getListening(), c.status == lwnwr::IP46_OK);
        EXPECT_EQ(rif.lines(),
                  c.status == lwnwr::IP46_OK
                      ? Lines{}
                      : (Lines{{'E',
                                "Tcp46ServerSocket::set_listening(): Could not create and/or "
                                "bind any socket"},
                               {'E', "rptstrerror: " + rpti::rptstrerror(EADDRINUSE)}}));
        if (lst.getListening()) {
            EXPECT_TRUE(lst.close());
        }
    }
}

TEST(TcpSetup, UnknownServiceIsStatus3WithoutMessage) {
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket lst(rif);
    EXPECT_FALSE(lst.set_listening("no-such-perchkit-service", AF_UNSPEC));
    EXPECT_EQ(lst.getStatus(), 3);
    EXPECT_TRUE(rif.lines().empty());
}

TEST(TcpSetup, FailedAcceptIsNullWithStatusUnchanged) {
    RecordingRif rif;
    lwnwr::Tcp46ServerSocket lst(rif);
    EXPECT_EQ(lst.accept(), nullptr);  // never listened
    EXPECT_EQ(lst.getStatus(), 0);
    EXPECT_TRUE(rif.lines().empty());
}

}  // namespace
