// IPv4 socket cases that need a network namespace of their own: the fixed
// port 8090 on more than one local address, and lookups and connects that
// would otherwise leave the machine, and a broadcast that needs a route.
// Runs with only loopback up and no routes, so an unknown name fails at
// once.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "net/ip4socket_peer.h"
#include "support/recording_rif.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Ip4InNamespace, UnknownNameFailsAtOnceWithoutReport) {
    perchkit_test::RecordingRif rif;
    std::string address = "stale";
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        lwnwr::IpSocket::name2ip4address(address, "no-such-host.perchkit.invalid", 0, 0, &rif));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(address, "");
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST(Ip4InNamespace, Port8090ReceivesOnEveryLocalAddress) {
    ASSERT_EQ(std::system("ip addr add 10.9.0.1/32 dev lo"), 0);
    perchkit_test::RecordingRif rif;
    lwnwr::UdpSocket rx(rif);
    rx.create();
    rx.bind(8090);
    ASSERT_TRUE(rx.getBindOK());
    lwnwr::UdpSocket tx(rif);
    tx.create();
    for (const char* address : {"127.0.0.1", "127.3.2.1", "10.9.0.1"}) {
        SCOPED_TRACE(address);
        tx.target(address, 8090);
        tx.send(std::string(address));
        EXPECT_EQ(rx.recv(), address);
        EXPECT_TRUE(rx.getRecvOK());
    }
    tx.close();
    rx.close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

// A host name is not an address: connect() refuses it, naming the text,
// where it once aimed at 255.255.255.255. The namespace keeps a regression
// from sending anything off the machine.
TEST(Ip4InNamespace, ConnectToAHostNameIsRefusedNamingIt) {
    perchkit_test::RecordingRif rif;
    lwnwr::TcpSocket client(rif);
    client.connect("localhost", 8090);
    EXPECT_FALSE(client.getConnected());
    EXPECT_THAT(rif.texts('E'),
                ElementsAre("TcpSocket::connect: not an IPv4 address: \"localhost\""));
}

TEST(Ip4InNamespace, ListenerOnPort8090) {
    perchkit_test::RecordingRif rif;
    lwnwr::TcpServSocket server(rif);
    server.listen(8090);
    ASSERT_TRUE(server.getListening());
    lwnwr::TcpSocket client(rif);
    client.connect("127.0.0.1", 8090);
    std::unique_ptr<lwnwr::TcpSocket> conn(server.accept());
    ASSERT_NE(conn, nullptr);
    client.send("8090");
    EXPECT_EQ(conn->recv(), "8090");
    client.close();
    conn->close();
    server.close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

// Without SO_BROADCAST the kernel refuses a send to 255.255.255.255 with
// EACCES, but only once a route leads somewhere: with loopback alone it
// answers ENETUNREACH. A veth pair with a default route gives this
// namespace what a board, a CI machine and a laptop all have.
TEST(Ip4InNamespace, LimitedBroadcastNeedsPermission) {
    ASSERT_EQ(std::system("ip link add pk4r type veth peer name pk4s && "
                          "ip addr add 10.77.0.1/24 dev pk4r && ip link set pk4r up && "
                          "ip link set pk4s up && ip route add default via 10.77.0.2 dev pk4r"),
              0);
    perchkit_test::RecordingRif rif;
    lwnwr::UdpSocket tx(rif);
    tx.create();
    tx.target("255.255.255.255", 9);  // valid text: no report
    EXPECT_THAT(rif.lines(), IsEmpty());
    tx.send("x");
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::send: sendto(...) returned -1",
                                            "rptstrerror: " + rpti::rptstrerror(EACCES)));
    tx.close();
    // The later cases expect a namespace without routes.
    EXPECT_EQ(std::system("ip link del pk4r"), 0);
}

}  // namespace
