// The sender of a datagram and a reply to it, both socket families:
// recv_from gives the sender (lwnwr::Peer) and the datagram's whole length,
// send_to answers it. Peers that are not perchkit (socat, plain sockets),
// over IPv4 and IPv6; a dual-stack receiver shows an IPv4 sender as
// ::ffff:a.b.c.d.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "net/ip4socket.h"
#include "net/peer.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Lines = std::vector<RecordingRif::Line>;

// The exact info line the dual-stack receive reports when a stop ends it; tests compare report
// texts byte for byte, so this must match the library's wording as it stands.
const char kStopped46[] =
    "Udp46Socket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == EINTR";
// The IPv4 counterpart, expected as the only line in Ip4Peer's stop test.
const char kStopped4[] =
    "UdpSocket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == EINTR";

// A datagram whose bytes tell their position, so a cut shows where it was
// made.
std::string Pattern(size_t n) {
    // Byte i is 'a' + i % 26, so Pattern(28) is the alphabet followed by "ab", and comparing a
    // stored prefix against substr shows exactly where a datagram was cut.
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + i % 26);
    return s;
}

// socat as the far end: sends what it is given on standard input as one
// datagram each, from a port of its own, and prints every datagram that
// comes back.
bool StartSocat(ip46rig::Child& peer, const std::string& address) {
    // "-" ties socat to the child's standard input and output, which write_in and read_until use;
    // -b 65536 sets socat's block size, so one write of up to that many bytes leaves as a single
    // datagram.
    return peer.start({"socat", "-b", "65536", "-", address});
}

// ---------------------------------------------------------------- dual-stack

struct Net46 {
    const char* name;
    // Passed to set_recvport, so it decides whether the receiver is an IPv4 or an IPv6 socket.
    int family;                // of the receiver
    const char* socat_target;  // socat's address, without the port
    const char* sender_host;   // what Peer::host() must show
    int sender_family;         // and Peer::family()
};

const Net46 kNets46[] = {
    {"ipv4", AF_INET, "UDP4:127.0.0.1:", "127.0.0.1", AF_INET},
    {"ipv6", AF_INET6, "UDP6:[::1]:", "::1", AF_INET6},
    // The dual-stack receiver sees the IPv4 sender as the system gives it,
    // IPv4-mapped; the reply goes back through that same form.
    {"ipv4_to_dual_stack", AF_INET6, "UDP4:127.0.0.1:", "::ffff:127.0.0.1", AF_INET6},
};

class DualStackPeer : public ::testing::TestWithParam<Net46> {
  protected:
    void SetUp() override {
        // Port "0" lets the system pick a free port; the real number is read back from the
        // descriptor and kept as text, ready to append to socat_target.
        ASSERT_TRUE(srv_.set_recvport("0", GetParam().family));
        port_ = std::to_string(ip46rig::local_port(srv_.getSock()));
    }
    void TearDown() override { EXPECT_TRUE(srv_.close()); }

    RecordingRif rif_;
    lwnwr::Udp46ServerSocket srv_{rif_};
    std::string port_;
};

TEST_P(DualStackPeer, ReplyReachesTheSenderAndALongDatagramTellsItsLength) {
    ip46rig::Child peer;
    ASSERT_TRUE(StartSocat(peer, GetParam().socat_target + port_));
    peer.write_in("ping");
    // A bounded wait before recv_from, so a socat that never sends fails the test with its error
    // output instead of blocking the receive.
    ASSERT_TRUE(ip46rig::readable(srv_.getSock(), 10000)) << peer.err;

    char buf[1000];
    ssize_t count = -1;
    size_t length = 0;
    lwnwr::Peer from;
    // Arguments in order: buffer, bytes stored, buffer capacity, sender, and the datagram's whole
    // length.
    ASSERT_TRUE(srv_.recv_from(buf, count, sizeof buf, from, length));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(count)), "ping");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(from.host(), GetParam().sender_host);
    EXPECT_EQ(from.family(), GetParam().sender_family);
    EXPECT_NE(from.port(), 0);
    EXPECT_EQ(srv_.getStatus(), lwnwr::IP46_OK);

    // The reply goes to the Peer exactly as received, so in the dual-stack case it is sent back
    // through the IPv4-mapped form.
    ASSERT_TRUE(srv_.send_to(from, "pong"));
    EXPECT_TRUE(peer.read_until("pong", 10000)) << peer.err;

    // 3,000 bytes into a 1,000-byte buffer: cut, and the whole length told.
    const std::string big = Pattern(3000);
    peer.write_in(big);
    ASSERT_TRUE(ip46rig::readable(srv_.getSock(), 10000)) << peer.err;
    lwnwr::Peer again;
    ASSERT_TRUE(srv_.recv_from(buf, count, sizeof buf, again, length));
    // 3000 bytes into the 1000-byte buffer: 1000 are stored, 3000 is told as the length, and the
    // stored bytes equal the pattern's first 1000.
    EXPECT_EQ(count, 1000);
    EXPECT_EQ(length, 3000u);
    EXPECT_EQ(std::string(buf, 1000), big.substr(0, 1000));
    // The same socat process sends both datagrams from one port, so both receives must name the
    // same sender.
    EXPECT_EQ(again.host(), from.host());
    EXPECT_EQ(again.port(), from.port());

    peer.terminate();
    EXPECT_EQ(rif_.lines(), Lines{});
}

INSTANTIATE_TEST_SUITE_P(Families, DualStackPeer, ::testing::ValuesIn(kNets46),
                         [](const auto& i) { return std::string(i.param.name); });

// Lengths around the buffer's size: what is stored, and the whole length.
TEST(DualStackRecvFrom, StoresWhatFitsAndTellsTheWholeLength) {
    struct Case {
        size_t sent;
        ssize_t stored;
    };
    // Each pair is bytes sent and bytes stored in the 100-byte buffer: 101 sent stores 100, and
    // 65000 sent also stores 100 while length still reports 65000; 0 sent stores 0.
    const Case cases[] = {{0, 0}, {1, 1}, {99, 99}, {100, 100}, {101, 100}, {65000, 100}};
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    int tx = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    ASSERT_GE(tx, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        const std::string data = Pattern(c.sent);
        ASSERT_EQ(::send(tx, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        char buf[100];
        ssize_t count = -1;
        // Preset to a value no case sends, so a recv_from that leaves length unwritten fails the
        // check.
        size_t length = 12345;
        lwnwr::Peer from;
        ASSERT_TRUE(srv.recv_from(buf, count, sizeof buf, from, length));
        EXPECT_EQ(count, c.stored);
        EXPECT_EQ(length, c.sent);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(count)),
                  data.substr(0, static_cast<size_t>(c.stored)));
        // The sender is a connected plain socket, so its own bound port must be the Peer's port.
        EXPECT_EQ(from.port(), ip46rig::local_port(tx));
    }
    ::close(tx);
    EXPECT_TRUE(srv.close());
    EXPECT_EQ(rif.lines(), Lines{});
}

TEST(DualStackRecvFrom, StopEndsItAsAStop) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET6));
    srv.install_signal_udp_recv_terminator();
    bool result = true;
    ssize_t count = -7;
    size_t length = 7;
    lwnwr::Peer from;
    std::thread rx([&] {
        char buf[64];
        result = srv.recv_from(buf, count, sizeof buf, from, length);
    });
    // The sleep gives the thread time to reach its blocking wait; it makes that likely but does
    // not ensure it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block
    // The stop takes the thread as an unsigned long, hence the cast of the native handle.
    srv.send_signal_udp_recv_terminator(static_cast<unsigned long>(rx.native_handle()));
    rx.join();
    EXPECT_FALSE(result);
    EXPECT_EQ(srv.getStatus(), lwnwr::IP46_OK);
    EXPECT_EQ(srv.last_errno(), 0);
    // A stop leaves every output untouched: count, length and an AF_UNSPEC Peer, with status
    // IP46_OK and errno 0.
    EXPECT_EQ(count, -7);  // untouched
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(from.family(), AF_UNSPEC);
    EXPECT_EQ(rif.lines(), (Lines{{'I', kStopped46}}));
    EXPECT_TRUE(srv.close());
}

// The failures of recv, with its status and text: no descriptor, and a
// time-out of the shared wait.
TEST(DualStackRecvFrom, FailsAsRecvDoes) {
    // Both failures below report this one line, with the cause held only in getStatus and
    // last_errno.
    const Lines failed = {{'E', "Udp46Socket::recv(): ::recv() returned -1 (recv error)"}};
    char buf[16];
    ssize_t count = 0;
    size_t length = 0;
    lwnwr::Peer from;

    RecordingRif rif;
    // Never set up, so the socket has no descriptor and the receive fails with EBADF.
    lwnwr::Udp46ServerSocket none(rif);
    EXPECT_FALSE(none.recv_from(buf, count, sizeof buf, from, length));
    EXPECT_EQ(none.getStatus(), lwnwr::IP46_UDP_RECV);
    EXPECT_EQ(none.last_errno(), EBADF);
    EXPECT_EQ(rif.lines(), failed);

    rif.clear();
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    // A 50 ms SO_RCVTIMEO with nothing sent ends the receive with EAGAIN, which stands in the test
    // for a time-out of the shared wait.
    timeval tv = {0, 50000};
    ASSERT_EQ(::setsockopt(srv.getSock(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    EXPECT_FALSE(srv.recv_from(buf, count, sizeof buf, from, length));
    EXPECT_EQ(srv.getStatus(), lwnwr::IP46_UDP_RECV);
    EXPECT_EQ(srv.last_errno(), EAGAIN);
    EXPECT_EQ(rif.lines(), failed);
    EXPECT_TRUE(srv.close());
}

TEST(DualStackSendTo, FailureIsReportedWithItsErrno) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    // An IPv6 address to an IPv4 socket.
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(9);
    // The Peer is built from the raw address and its length; host and port are read back from it
    // before the send.
    const lwnwr::Peer to(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    EXPECT_EQ(to.host(), "::1");
    EXPECT_EQ(to.port(), 9);
    EXPECT_FALSE(srv.send_to(to, "x"));
    // Sending to an IPv6 address on an IPv4 socket fails with EAFNOSUPPORT, and the status check
    // after it shows that a failed send leaves getStatus at IP46_OK.
    EXPECT_EQ(srv.last_errno(), EAFNOSUPPORT);
    EXPECT_EQ(rif.lines(), (Lines{{'E', "Udp46ServerSocket::send_to: sendto(...) returned -1"},
                                  {'E', "rptstrerror: " + rpti::rptstrerror(EAFNOSUPPORT)}}));
    EXPECT_EQ(srv.getStatus(), lwnwr::IP46_OK);
    EXPECT_TRUE(srv.close());
}

// ---------------------------------------------------------------- IPv4

class Ip4Peer : public ::testing::Test {
  protected:
    void SetUp() override {
        rx_.create();
        // create must come before bind; binding to port 0 lets the system pick a free port.
        rx_.bind(0);  // a free port
        ASSERT_TRUE(rx_.getBindOK());
        port_ = ip46rig::local_port(rx_.getSd());
    }
    void TearDown() override { rx_.close(); }

    RecordingRif rif_;
    lwnwr::UdpSocket rx_{rif_};
    int port_ = 0;
};

TEST_F(Ip4Peer, ReplyReachesTheSenderAndALongDatagramTellsItsLength) {
    ip46rig::Child peer;
    ASSERT_TRUE(StartSocat(peer, "UDP4:127.0.0.1:" + std::to_string(port_)));
    peer.write_in("ping");
    ASSERT_TRUE(ip46rig::readable(rx_.getSd(), 10000)) << peer.err;
    std::string data;
    size_t length = 0;
    lwnwr::Peer from;
    // This recv_from fills a std::string, cut to recv_buf_size, instead of a caller's buffer.
    ASSERT_TRUE(rx_.recv_from(data, from, length));
    EXPECT_TRUE(rx_.getRecvOK());
    EXPECT_EQ(data, "ping");
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(from.host(), "127.0.0.1");
    EXPECT_EQ(from.family(), AF_INET);
    EXPECT_NE(from.port(), 0);

    ASSERT_TRUE(rx_.send_to(from, "pong"));
    EXPECT_TRUE(peer.read_until("pong", 10000)) << peer.err;

    // Cut to the receive buffer, the whole length told.
    const std::string big = Pattern(3000);
    peer.write_in(big);
    ASSERT_TRUE(ip46rig::readable(rx_.getSd(), 10000)) << peer.err;
    ASSERT_TRUE(rx_.recv_from(data, from, length));
    // Only recv_buf_size bytes are kept while length still reports the full 3000.
    EXPECT_EQ(data, big.substr(0, lwnwr::UdpSocket::recv_buf_size));
    EXPECT_EQ(length, 3000u);
    peer.terminate();
    EXPECT_EQ(rif_.lines(), Lines{});
}

// An empty datagram counts as received: data is cleared, length is 0, and an info line is
// reported, the same as for recv.
TEST_F(Ip4Peer, EmptyDatagramIsOneAsForRecv) {
    int tx = ip46rig::udp4_sender(port_);
    ASSERT_EQ(::send(tx, "", 0, 0), 0);
    std::string data = "old";
    size_t length = 99;
    lwnwr::Peer from;
    EXPECT_TRUE(rx_.recv_from(data, from, length));
    EXPECT_EQ(data, "");
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(from.port(), ip46rig::local_port(tx));
    EXPECT_EQ(rif_.lines(), (Lines{{'I', "UdpSocket::recv(): ::revfrom(...) returnd 0"}}));
    ::close(tx);
}

TEST_F(Ip4Peer, StopEndsItAsAStop) {
    rx_.install_signal_recvfrom_terminator();
    bool result = true;
    std::string data = "old";
    size_t length = 7;
    lwnwr::Peer from;
    std::thread th([&] { result = rx_.recv_from(data, from, length); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let it block
    rx_.send_signal_recvfrom_terminator(static_cast<unsigned long>(th.native_handle()));
    th.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(rx_.getRecvOK());
    // A stop clears getRecvOK but keeps getBindOK, unlike the receive failure below.
    EXPECT_TRUE(rx_.getBindOK());
    EXPECT_EQ(rx_.last_errno(), 0);
    EXPECT_EQ(data, "old");
    EXPECT_EQ(length, 7u);
    EXPECT_EQ(from.family(), AF_UNSPEC);
    EXPECT_EQ(rif_.lines(), (Lines{{'I', kStopped4}}));
}

TEST_F(Ip4Peer, FailsAsRecvDoes) {
    timeval tv = {0, 50000};
    ASSERT_EQ(::setsockopt(rx_.getSd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv), 0);
    std::string data = "old";
    size_t length = 7;
    lwnwr::Peer from;
    EXPECT_FALSE(rx_.recv_from(data, from, length));
    EXPECT_FALSE(rx_.getRecvOK());
    // A real receive failure clears getBindOK as well as getRecvOK.
    EXPECT_FALSE(rx_.getBindOK());
    EXPECT_EQ(rx_.last_errno(), EAGAIN);
    EXPECT_EQ(data, "old");
    EXPECT_EQ(rif_.lines(), (Lines{{'E', "UdpSocket::recv(): recvfrom(...) returned -1"},
                                   {'E', "rptstrerror: " + rpti::rptstrerror(EAGAIN)}}));
}

TEST_F(Ip4Peer, SendToAPeerWithoutAddressFails) {
    EXPECT_FALSE(rx_.send_to(lwnwr::Peer(), "x"));
    // The errno of a send to an empty address is not fixed, so the second line is compared with
    // the text of whatever errno was recorded.
    EXPECT_NE(rx_.last_errno(), 0);
    const Lines lines = rif_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (RecordingRif::Line{'E', "UdpSocket::send_to: sendto(...) returned -1"}));
    EXPECT_EQ(lines[1].text, "rptstrerror: " + rpti::rptstrerror(rx_.last_errno()));
}

// ---------------------------------------------------------------- Peer

TEST(Peer, EmptyAndTooLongAddressesHoldNothing) {
    const lwnwr::Peer none;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    // A length one byte beyond sockaddr_storage makes the Peer keep nothing, so it reads the same
    // as a default Peer on every accessor.
    const lwnwr::Peer too_long(reinterpret_cast<const sockaddr*>(&v4),
                               static_cast<socklen_t>(sizeof(sockaddr_storage) + 1));
    for (const lwnwr::Peer* p : {&none, &too_long}) {
        EXPECT_EQ(p->family(), AF_UNSPEC);
        EXPECT_EQ(p->host(), "");
        EXPECT_EQ(p->port(), 0);
        EXPECT_EQ(p->length(), 0u);
    }
}

}  // namespace
