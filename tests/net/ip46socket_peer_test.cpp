// Dual-stack sockets against an independent peer (socat), over IPv4 and
// IPv6, plus the cases that need a network namespace of their own: fixed
// ports, port 8090, and names that the resolver must fail on at once.
#include <netdb.h>
#include <sys/socket.h>

#include <string>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Lines = std::vector<RecordingRif::Line>;

struct Net {
    const char* name;
    int family;
    const char* host;        // for the library
    const char* socat_v;     // socat's address family digit
    const char* socat_host;  // for socat
};

const Net kNets[] = {{"ipv4", AF_INET, "127.0.0.1", "4", "127.0.0.1"},
                     {"ipv6", AF_INET6, "::1", "6", "[::1]"}};

// Every test takes a port of its own, so no TIME_WAIT of an earlier test is
// in the way.
int next_port() {
    static int port = 9400;
    return ++port;
}

class SocatPeer : public ::testing::TestWithParam<Net> {
  protected:
    std::string socat(const std::string& kind) const { return kind + GetParam().socat_v; }

    RecordingRif rif_;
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
    EXPECT_EQ(peer.wait_exit(10000), 0) << peer.err;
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
    peer.write_in("from socat");
    ASSERT_TRUE(ip46rig::wait_bound("tcp", port_));
    lwnwr::Tcp46ClientSocket cli(rif_);
    ASSERT_TRUE(cli.connect(GetParam().host, port_text_, GetParam().family));
    ASSERT_TRUE(cli.send("from client"));
    std::string got;
    ASSERT_TRUE(ip46rig::readable(cli.getCs(), 10000));
    ASSERT_TRUE(cli.recv(got));
    EXPECT_EQ(got, "from socat");
    EXPECT_TRUE(peer.read_until("from client", 10000)) << peer.err;
    EXPECT_TRUE(cli.close());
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
    ASSERT_TRUE(ip46rig::readable(lst.getLstSock(), 10000)) << "socat did not connect";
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

INSTANTIATE_TEST_SUITE_P(Families, SocatPeer, ::testing::ValuesIn(kNets),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- resolver

// No routes in this namespace: the lookup fails at once instead of waiting.
const char* const kNoSuchHost = "no-such-host.perchkit.invalid";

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

TEST(Resolver, UnreachableUdpTargetIsStatus11WithoutMessage) {
    // Only loopback here: there is no route to a broadcast address.
    RecordingRif rif;
    lwnwr::Udp46ClientSocket cli(rif);
    EXPECT_FALSE(cli.set_target("255.255.255.255", "9", AF_INET));
    EXPECT_EQ(cli.getStatus(), 11);
    EXPECT_EQ(cli.getSock(), 0);
    EXPECT_TRUE(rif.lines().empty());
}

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

}  // namespace
