// The IPv4 sockets against an independent peer (socat), both directions.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "net/ip4socket_peer.h"
#include "support/ports.h"
#include "support/recording_rif.h"

namespace {

using ::testing::IsEmpty;

std::string Port(unsigned short port) {
    return std::to_string(port);
}

TEST(SocatPeer, UdpBothDirections) {
    perchkit_test::RecordingRif rif;
    // socat receives one datagram and prints it.
    unsigned short socat_port = ip4test::FreePort(SOCK_DGRAM);
    ip4test::Child receiver("socat -u UDP4-RECVFROM:" + Port(socat_port) + ",bind=127.0.0.1 -");
    ASSERT_TRUE(receiver.started());
    // The send has to come after socat has bound its port: a datagram sent to a UDP port nobody
    // holds is dropped, and Finish would then wait for a datagram that never comes.
    ASSERT_TRUE(perchkit_test::wait_bound("udp", socat_port));
    lwnwr::UdpSocket tx(rif);
    tx.create();
    tx.target("127.0.0.1", socat_port);
    tx.send(std::string("to socat"));
    int status = -1;
    // Finish reads socat's standard output until socat exits, which it does after its one
    // datagram, so the whole text is compared at once.
    EXPECT_EQ(receiver.Finish(status), "to socat");
    EXPECT_EQ(status, 0);
    tx.close();

    // socat sends one datagram to our bound socket.
    lwnwr::UdpSocket rx(rif);
    rx.create();
    unsigned short our_port = ip4test::FreePort(SOCK_DGRAM);
    // FreePort only probes a port, so another process could take it before this bind; the
    // assertion below catches that.
    rx.bind(our_port);
    ASSERT_TRUE(rx.getBindOK());
    // socat starts only after rx is bound, so its datagram waits in rx's queue even if recv() has
    // not begun yet.
    ip4test::Child sender("printf 'from socat' | socat -u - UDP4-SENDTO:127.0.0.1:" +
                          Port(our_port));
    EXPECT_EQ(rx.recv(), "from socat");
    EXPECT_TRUE(rx.getRecvOK());
    sender.Finish(status);
    EXPECT_EQ(status, 0);
    rx.close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST(SocatPeer, TcpClientBothDirections) {
    perchkit_test::RecordingRif rif;
    unsigned short port = ip4test::FreePort(SOCK_STREAM);
    // socat echoes what it receives back on the same connection.
    ip4test::Child echo("socat TCP4-LISTEN:" + Port(port) + ",bind=127.0.0.1,reuseaddr PIPE");
    ASSERT_TRUE(echo.started());
    ASSERT_TRUE(perchkit_test::wait_bound("tcp", port));
    lwnwr::TcpSocket client(rif);
    client.connect("127.0.0.1", port);
    ASSERT_TRUE(client.getConnected());
    const std::string ping = "ping through socat";
    client.send(ping);
    std::string back;
    // TCP keeps no message bounds, so the echo may come back in several pieces; getConnected()
    // ends the loop if the connection drops early.
    while (back.size() < ping.size() && client.getConnected())
        back += client.recv();
    EXPECT_EQ(back, ping);
    // Closing the client ends socat's one connection, so it exits and Finish can return.
    client.close();
    int status = -1;
    echo.Finish(status);
    EXPECT_EQ(status, 0);
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST(SocatPeer, TcpListenerBothDirections) {
    perchkit_test::RecordingRif rif;
    lwnwr::TcpServSocket server(rif);
    unsigned short port = ip4test::FreePort(SOCK_STREAM);
    server.listen(port);
    ASSERT_TRUE(server.getListening());
    // socat sends its line, then prints what comes back until we close.
    ip4test::Child client("printf 'hello' | socat -t 5 - TCP4:127.0.0.1:" + Port(port));
    std::unique_ptr<lwnwr::TcpSocket> conn(server.accept());
    ASSERT_NE(conn, nullptr);
    std::string got;
    while (got.size() < 5 && conn->getConnected())
        got += conn->recv();
    EXPECT_EQ(got, "hello");
    conn->send("world", 5);
    // This close gives socat end-of-file, so it exits and Finish returns the reply.
    conn->close();
    int status = -1;
    EXPECT_EQ(client.Finish(status), "world");
    EXPECT_EQ(status, 0);
    server.close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

}  // namespace
