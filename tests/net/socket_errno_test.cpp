// Why a call failed: last_errno() on the socket classes of both families
// (the errno of the last failed system call, 0 until one fails, 0 again at
// each set-up), and lwnwr::status_text() for the dual-stack status codes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "net/ip4socket.h"
#include "support/recording_rif.h"

namespace {

using perchkit_test::RecordingRif;
using Lines = std::vector<RecordingRif::Line>;

using ip46rig::PlainListener;

// A loopback port on which nothing listens: the listener's, once it is gone.
int RefusingPort() {
    PlainListener l;
    return l.port;
}

TEST(LastErrno, ZeroBeforeAnyFailure) {
    RecordingRif rif;
    EXPECT_EQ(lwnwr::Udp46ServerSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::Udp46ClientSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::Tcp46ClientSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::Tcp46ServerSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::UdpSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::TcpSocket(rif).last_errno(), 0);
    EXPECT_EQ(lwnwr::TcpServSocket(rif).last_errno(), 0);
}

// The silent failure the docs name: a refused connect says nothing, its
// errno says why. The next connect starts again at 0.
TEST(LastErrno, RefusedConnectIsEconnrefusedUntilTheNextSetUp) {
    RecordingRif rif;
    const std::string refusing = std::to_string(RefusingPort());
    PlainListener open;

    lwnwr::Tcp46ClientSocket dual(rif);
    EXPECT_FALSE(dual.connect("127.0.0.1", refusing, AF_INET));
    EXPECT_EQ(dual.getStatus(), lwnwr::IP46_CONNECT);
    EXPECT_EQ(dual.last_errno(), ECONNREFUSED);
    EXPECT_EQ(rif.lines(), Lines{});
    ASSERT_TRUE(dual.connect("127.0.0.1", std::to_string(open.port), AF_INET));
    EXPECT_EQ(dual.last_errno(), 0);
    EXPECT_TRUE(dual.close());

    lwnwr::TcpSocket v4(rif);
    v4.connect("127.0.0.1", static_cast<unsigned short>(std::stoi(refusing)));
    EXPECT_FALSE(v4.getConnected());
    EXPECT_EQ(v4.last_errno(), ECONNREFUSED);
    v4.connect("127.0.0.1", static_cast<unsigned short>(open.port));
    ASSERT_TRUE(v4.getConnected());
    EXPECT_EQ(v4.last_errno(), 0);
    v4.close();
}

// A port in use, for each class that binds: the errno beside the status.
TEST(LastErrno, PortInUseIsEaddrinuse) {
    RecordingRif rif;
    PlainListener tcp_taken;
    const int udp_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    ASSERT_EQ(::bind(udp_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const int udp_port = ip46rig::local_port(udp_fd);

    lwnwr::Udp46ServerSocket udp46(rif);
    EXPECT_FALSE(udp46.set_recvport(std::to_string(udp_port), AF_INET));
    EXPECT_EQ(udp46.getStatus(), lwnwr::IP46_UDP_BIND);
    EXPECT_EQ(udp46.last_errno(), EADDRINUSE);

    lwnwr::Tcp46ServerSocket tcp46(rif);
    tcp46.setReuseAddr(false);
    EXPECT_FALSE(tcp46.set_listening(std::to_string(tcp_taken.port), AF_INET));
    EXPECT_EQ(tcp46.getStatus(), lwnwr::IP46_BIND);
    EXPECT_EQ(tcp46.last_errno(), EADDRINUSE);

    lwnwr::UdpSocket udp4(rif);
    udp4.create();
    udp4.bind(static_cast<unsigned short>(udp_port));
    EXPECT_FALSE(udp4.getBindOK());
    EXPECT_EQ(udp4.last_errno(), EADDRINUSE);
    // create() is a new set-up.
    udp4.create();
    EXPECT_EQ(udp4.last_errno(), 0);
    udp4.close();

    lwnwr::TcpServSocket tcp4(rif);
    tcp4.listen(static_cast<unsigned short>(tcp_taken.port));
    EXPECT_FALSE(tcp4.getListening());
    EXPECT_EQ(tcp4.last_errno(), EADDRINUSE);
    ::close(udp_fd);
}

// Calls made on an object that holds no descriptor count as EBADF; a set-up
// that then works clears it.
TEST(LastErrno, NoDescriptorIsEbadfAndASetUpClearsIt) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket udp46(rif);
    EXPECT_FALSE(udp46.close());
    EXPECT_EQ(udp46.last_errno(), EBADF);
    ASSERT_TRUE(udp46.set_recvport("0", AF_INET));
    EXPECT_EQ(udp46.last_errno(), 0);
    EXPECT_TRUE(udp46.close());

    lwnwr::Udp46ClientSocket cli(rif);
    EXPECT_FALSE(cli.send("x"));
    EXPECT_EQ(cli.last_errno(), EBADF);
    ASSERT_TRUE(cli.set_target("127.0.0.1", "9", AF_INET));
    EXPECT_EQ(cli.last_errno(), 0);
    EXPECT_TRUE(cli.close());

    lwnwr::Tcp46ServerSocket lst(rif);
    EXPECT_EQ(lst.accept(), nullptr);  // silent
    EXPECT_EQ(lst.last_errno(), EBADF);
    ASSERT_TRUE(lst.set_listening("0", AF_INET));
    EXPECT_EQ(lst.last_errno(), 0);
    EXPECT_TRUE(lst.close());

    lwnwr::TcpSocket tcp4(rif);
    tcp4.send(std::string("x"));
    EXPECT_EQ(tcp4.last_errno(), EBADF);
    lwnwr::TcpServSocket lst4(rif);
    EXPECT_EQ(lst4.accept(), nullptr);
    EXPECT_EQ(lst4.last_errno(), EBADF);
}

// A TCP send to a peer that has gone: the one line says nothing of why.
TEST(LastErrno, SendToAVanishedPeerTellsWhy) {
    RecordingRif rif;
    PlainListener l;
    lwnwr::Tcp46ClientSocket cli(rif);
    ASSERT_TRUE(cli.connect("127.0.0.1", std::to_string(l.port), AF_INET));
    int served = ::accept(l.fd, nullptr, nullptr);
    ASSERT_GE(served, 0);
    // A reset, not an orderly close: the next send fails at once.
    linger hard = {1, 0};
    ::setsockopt(served, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(served);
    ASSERT_TRUE(ip46rig::readable(cli.getCs(), 5000));
    bool sent = true;
    for (int i = 0; i < 10 && sent; ++i)
        sent = cli.send("x");
    EXPECT_FALSE(sent);
    EXPECT_EQ(cli.getStatus(), lwnwr::IP46_TCP_SEND);
    EXPECT_TRUE(cli.last_errno() == ECONNRESET || cli.last_errno() == EPIPE)
        << rpti::rptstrerror(cli.last_errno());
}

TEST(StatusText, EveryCodeHasItsOwnSentenceAndOthersAreUnknown) {
    const std::string unknown = lwnwr::status_text(-1);
    EXPECT_EQ(unknown, "Unknown status code.");
    const int codes[] = {lwnwr::IP46_OK,          lwnwr::IP46_RESOLVE,  lwnwr::IP46_CONNECT,
                         lwnwr::IP46_PEER_CLOSED, lwnwr::IP46_TCP_RECV, lwnwr::IP46_TCP_SEND,
                         lwnwr::IP46_BIND,        lwnwr::IP46_LISTEN,   lwnwr::IP46_CLOSE,
                         lwnwr::IP46_UDP_CONNECT, lwnwr::IP46_UDP_BIND, lwnwr::IP46_UDP_RECV};
    std::set<std::string> seen;
    for (int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = lwnwr::status_text(code);
        EXPECT_NE(text, unknown);
        EXPECT_EQ(text.back(), '.');
        EXPECT_TRUE(seen.insert(text).second) << "shared with another code: " << text;
    }
    for (int code : {1, 2, 14, 99, -3})
        EXPECT_EQ(std::string(lwnwr::status_text(code)), unknown) << code;
    EXPECT_EQ(std::string(lwnwr::status_text(lwnwr::IP46_CONNECT)),
              "No resolved address accepted the TCP connection.");
}

}  // namespace
