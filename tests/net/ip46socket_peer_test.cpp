// Dual-stack sockets against an independent peer (socat), over IPv4 and
// IPv6, plus the cases that need a network namespace of their own: fixed
// ports, port 8090, and names that the resolver must fail on at once.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <string>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Lines = std::vector<RecordingRif::Line>;

// Runs the dual-stack sockets against socat as a child process and checks the bytes that cross in
// each direction, once over IPv4 and once over IPv6, with a fresh port for every test. Each test
// gives its sockets a RecordingRif, and a test whose socket calls all succeed expects it to hold
// no lines. The resolver tests build their expected lines from the same failed lookup the library
// makes. The dual-stack test sets the namespace's bindv6only through Bindv6only before each case
// and opens its sockets only afterwards.
struct Net {
    const char* name;
    int family;
    const char* host;        // for the library
    const char* socat_v;     // socat's address family digit
    const char* socat_host;  // for socat
};

// Each entry yields one instance of every SocatPeer test; socat_host differs from host only for
// IPv6, where socat takes the address in brackets.
const Net kNets[] = {{"ipv4", AF_INET, "127.0.0.1", "4", "127.0.0.1"},
                     {"ipv6", AF_INET6, "::1", "6", "[::1]"}};

// Every test takes a port of its own, so no TIME_WAIT of an earlier test is
// in the way.
int next_port() {
    // Shared by all tests of the program: the first call returns 9401, the next 9402.
    static int port = 9400;
    return ++port;
}

class SocatPeer : public ::testing::TestWithParam<Net> {
  protected:
    // For the ipv6 instance, socat("UDP") gives "UDP6", so the address in the test below reads
    // "UDP6-SENDTO:[::1]:" followed by the port.
    std::string socat(const std::string& kind) const { return kind + GetParam().socat_v; }

    RecordingRif rif_;
    // gtest builds a new fixture for each test, so each test draws its own port here.
    int port_ = next_port();
    std::string port_text_ = std::to_string(port_);
};

TEST_P(SocatPeer, UdpDatagramFromSocatIsReceived) {
    lwnwr::Udp46ServerSocket srv(rif_);
    ASSERT_TRUE(srv.set_recvport(port_text_, GetParam().family));
    ip46rig::Child peer;
    ASSERT_TRUE(peer.start({"socat", "-u", "-",
                            socat("UDP") + "-SENDTO:" + GetParam().socat_host + ":" + port_text_}));
    peer.write_in("hello from socat");
    peer.close_in();
    // Closing socat's input makes it send what it read and exit; 0 means the send went out.
    EXPECT_EQ(peer.wait_exit(10000), 0) << peer.err;
    // The datagram must be waiting before recv, or a lost one would leave the test blocked instead
    // of failing.
    ASSERT_TRUE(ip46rig::readable(srv.getSock(), 10000));
    char buf[64];
    ssize_t n = 0;
    ASSERT_TRUE(srv.recv(buf, n, sizeof buf));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "hello from socat");
    EXPECT_TRUE(srv.close());
    EXPECT_TRUE(rif_.lines().empty());
}

TEST_P(SocatPeer, UdpDatagramToSocatArrives) {
    ip46rig::Child peer;
    ASSERT_TRUE(
        peer.start({"socat", "-u",
                    socat("UDP") + "-RECV:" + port_text_ + ",bind=" + GetParam().socat_host, "-"}));
    // A datagram sent before socat has bound its port would be dropped, so the send waits for the
    // bind.
    ASSERT_TRUE(ip46rig::wait_bound("udp", port_));
    lwnwr::Udp46ClientSocket cli(rif_);
    ASSERT_TRUE(cli.set_target(GetParam().host, port_text_, GetParam().family));
    ASSERT_TRUE(cli.send("hello socat"));
    EXPECT_TRUE(peer.read_until("hello socat", 10000)) << peer.out << peer.err;
    peer.terminate();
    EXPECT_TRUE(cli.close());
}

TEST_P(SocatPeer, TcpClientTalksBothWaysWithSocatListener) {
    ip46rig::Child peer;
    ASSERT_TRUE(peer.start(
        {"socat",
         socat("TCP") + "-LISTEN:" + port_text_ + ",bind=" + GetParam().socat_host + ",reuseaddr",
         "-"}));
    // Written before the client connects: it waits in socat's input pipe and reaches the client
    // once the connection stands.
    peer.write_in("from socat");
    ASSERT_TRUE(ip46rig::wait_bound("tcp", port_));
    lwnwr::Tcp46ClientSocket cli(rif_);
    ASSERT_TRUE(cli.connect(GetParam().host, port_text_, GetParam().family));
    ASSERT_TRUE(cli.send("from client"));
    std::string got;
    // Waits for socat's bytes so that recv reads them instead of returning early or blocking.
    ASSERT_TRUE(ip46rig::readable(cli.getCs(), 10000));
    ASSERT_TRUE(cli.recv(got));
    EXPECT_EQ(got, "from socat");
    EXPECT_TRUE(peer.read_until("from client", 10000)) << peer.err;
    EXPECT_TRUE(cli.close());
    // Ending socat's input lets it close its side and exit with 0.
    peer.close_in();
    EXPECT_EQ(peer.wait_exit(10000), 0) << peer.err;
    EXPECT_TRUE(rif_.lines().empty());
}

TEST_P(SocatPeer, TcpListenerServesSocatClient) {
    lwnwr::Tcp46ServerSocket lst(rif_);
    ASSERT_TRUE(lst.set_listening(port_text_, GetParam().family));
    ip46rig::Child peer;
    ASSERT_TRUE(
        peer.start({"socat", "-", socat("TCP") + ":" + GetParam().socat_host + ":" + port_text_}));
    peer.write_in("from socat");
    // A readable listening socket has a connection pending, so accept does not wait.
    ASSERT_TRUE(ip46rig::readable(lst.getLstSock(), 10000)) << "socat did not connect";
    // The accepted connection is a heap object this test closes and deletes itself.
    lwnwr::Tcp46ClientSocket* conn = lst.accept();
    ASSERT_NE(conn, nullptr);
    std::string got;
    ASSERT_TRUE(conn->recv(got));
    EXPECT_EQ(got, "from socat");
    ASSERT_TRUE(conn->send("from server"));
    EXPECT_TRUE(peer.read_until("from server", 10000)) << peer.err;
    EXPECT_TRUE(conn->close());
    delete conn;
    peer.close_in();
    EXPECT_EQ(peer.wait_exit(10000), 0) << peer.err;
    EXPECT_TRUE(lst.close());
    EXPECT_TRUE(rif_.lines().empty());
}

// Names the instances after the net, as in SocatPeer/UdpDatagramFromSocatIsReceived/ipv6.
INSTANTIATE_TEST_SUITE_P(Families, SocatPeer, ::testing::ValuesIn(kNets),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- resolver

// No routes in this namespace: the lookup fails at once instead of waiting.
const char* const kNoSuchHost = "no-such-host.perchkit.invalid";

// gai_strerror's text depends on the C library, so the expected message comes from the same lookup
// rather than a fixed string; "(resolved)" makes the comparison fail if the name unexpectedly
// resolves.
std::string resolver_text(int socktype) {
    addrinfo hints{};
    hints.ai_socktype = socktype;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(kNoSuchHost, "9", &hints, &res);
    if (rc == 0) {
        freeaddrinfo(res);
        return "(resolved)";
    }
    return gai_strerror(rc);
}

// Both clients fail the lookup the same way: status 3, no descriptor kept, and exactly one error
// line each, in call order.
TEST(Resolver, UnresolvableHostIsStatus3WithOneErrorLine) {
    RecordingRif rif;
    lwnwr::Udp46ClientSocket udp(rif);
    EXPECT_FALSE(udp.set_target(kNoSuchHost, "9", AF_UNSPEC));
    EXPECT_EQ(udp.getStatus(), 3);
    EXPECT_EQ(udp.getSock(), 0);
    lwnwr::Tcp46ClientSocket tcp(rif);
    EXPECT_FALSE(tcp.connect(kNoSuchHost, "9", AF_UNSPEC));
    EXPECT_EQ(tcp.getStatus(), 3);
    EXPECT_FALSE(tcp.getCreated());
    EXPECT_EQ(
        rif.lines(),
        (Lines{{'E', "Udp46ClientSocket::set_target(): getaddrinfo: " + resolver_text(SOCK_DGRAM)},
               {'E', "Tcp46ClientSocket::connect(): getaddrinfo: " + resolver_text(SOCK_STREAM)}}));
}

// A failure to reach the target, unlike a failed lookup, gives status 11 and writes no line at
// all.
TEST(Resolver, UnreachableUdpTargetIsStatus11WithoutMessage) {
    // Only loopback here: there is no route to a broadcast address.
    RecordingRif rif;
    lwnwr::Udp46ClientSocket cli(rif);
    EXPECT_FALSE(cli.set_target("255.255.255.255", "9", AF_INET));
    EXPECT_EQ(cli.getStatus(), 11);
    EXPECT_EQ(cli.getSock(), 0);
    EXPECT_TRUE(rif.lines().empty());
}

// A fixed port is only usable in a namespace where nothing else holds 8090.
TEST(FixedPort, Port8090ReceivesDatagramsSentToLoopback) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("8090", AF_INET));
    int out = ip46rig::udp4_sender(8090);
    ASSERT_EQ(send(out, "to 8090", 7, 0), 7);
    ASSERT_TRUE(ip46rig::readable(srv.getSock(), 10000));
    char buf[16];
    ssize_t n = 0;
    ASSERT_TRUE(srv.recv(buf, n, sizeof buf));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "to 8090");
    close(out);
    EXPECT_TRUE(srv.close());
    EXPECT_TRUE(rif.lines().empty());
}

// ---------------------------------------------------------------- dual stack

// net.ipv6.bindv6only of this namespace, set for the life of one test.
class Bindv6only {
  public:
    explicit Bindv6only(bool on) { ok_ = write(on ? "1" : "0"); }
    // Always leaves "0" behind, whatever the setting was before the test.
    ~Bindv6only() { write("0"); }
    bool ok() const { return ok_; }

  private:
    // The value reaches the kernel when the stream is flushed, so a failing fclose counts as a
    // failed write even after fputs succeeded.
    static bool write(const char* value) {
        FILE* f = fopen("/proc/sys/net/ipv6/bindv6only", "w");
        if (f == nullptr)
            return false;
        bool ok = fputs(value, f) >= 0;
        return fclose(f) == 0 && ok;
    }
    bool ok_;
};

// One datagram from a plain socket of `family` to the loopback address.
bool send_from(int family, int port, const char* text) {
    // sockaddr_storage holds either family's address; len tells sendto which size applies.
    int out = socket(family, SOCK_DGRAM, 0);
    sockaddr_storage to{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* sa = reinterpret_cast<sockaddr_in*>(&to);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(static_cast<uint16_t>(port));
        sa->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&to);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(static_cast<uint16_t>(port));
        sa->sin6_addr = in6addr_loopback;
        len = sizeof *sa;
    }
    ssize_t n = sendto(out, text, strlen(text), 0, reinterpret_cast<sockaddr*>(&to), len);
    close(out);
    return n == static_cast<ssize_t>(strlen(text));
}

// Family AF_INET6 receives from IPv4 and IPv6 peers alike, whatever the
// system's default for IPv6-only sockets; AF_UNSPEC takes the resolver's
// first wildcard address, the IPv4 one, and hears IPv4 only.
TEST(DualStack, Inet6HearsBothFamiliesAndUnspecTheFirstOnly) {
    // hears_ipv6 is whether the IPv6 datagram should reach the socket opened with family under
    // that system setting.
    struct Case {
        const char* name;
        bool v6only_default;
        int family;
        bool hears_ipv6;
    };
    const Case cases[] = {
        {"AF_INET6, default system", false, AF_INET6, true},
        {"AF_INET6, bindv6only=1", true, AF_INET6, true},
        {"AF_UNSPEC, default system", false, AF_UNSPEC, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the socket is opened, so the setting is in force when the library binds.
        Bindv6only sysctl(c.v6only_default);
        ASSERT_TRUE(sysctl.ok());
        RecordingRif rif;
        lwnwr::Udp46ServerSocket srv(rif);
        ASSERT_TRUE(srv.set_recvport("0", c.family));
        // Port "0" lets the kernel choose; the test reads the chosen port back from the socket.
        int port = ip46rig::local_port(srv.getSock());
        char buf[16];
        ssize_t n = 0;
        // Every case must hear IPv4 first, so a later silence can only be the IPv6 path.
        ASSERT_TRUE(send_from(AF_INET, port, "four"));
        ASSERT_TRUE(ip46rig::readable(srv.getSock(), 2000));
        ASSERT_TRUE(srv.recv(buf, n, sizeof buf));
        EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "four");
        // Its return value is not checked: only whether the datagram arrives decides the case.
        send_from(AF_INET6, port, "six");
        // Silence can only be shown by waiting it out, hence the short wait here.
        EXPECT_EQ(ip46rig::readable(srv.getSock(), 200), c.hears_ipv6);
        EXPECT_TRUE(srv.close());

        lwnwr::Tcp46ServerSocket lst(rif);
        ASSERT_TRUE(lst.set_listening("0", c.family));
        lwnwr::Tcp46ClientSocket cli(rif);
        // The IPv4 connect must succeed for every case, including the IPv6-family listener; the
        // kernel completes it without an accept.
        EXPECT_TRUE(cli.connect("127.0.0.1", std::to_string(ip46rig::local_port(lst.getLstSock())),
                                AF_INET));
        EXPECT_TRUE(cli.close());
        EXPECT_TRUE(lst.close());
        EXPECT_TRUE(rif.lines().empty());
    }
}

}  // namespace
