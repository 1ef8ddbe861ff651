// TcpSocket and TcpServSocket on loopback.
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "net/ip4socket_peer.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TcpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A send to a gone peer must not raise SIGPIPE; with the default
        // action in place, one would end this test program.
        ::signal(SIGPIPE, SIG_DFL);
        for (int attempt = 0; attempt < 5 && !server.getListening(); ++attempt) {
            port = ip4test::FreePort(SOCK_STREAM);
            server.listen(port);
        }
        ASSERT_TRUE(server.getListening());
        rif.clear();
    }
    void TearDown() override { server.close(); }

    // A client connected to the listener and the connection accepted for it.
    std::unique_ptr<lwnwr::TcpSocket> Connect(lwnwr::TcpSocket& client) {
        std::future<lwnwr::TcpSocket*> accepted =
            std::async(std::launch::async, [this] { return server.accept(); });
        client.connect("127.0.0.1", port);
        return std::unique_ptr<lwnwr::TcpSocket>(accepted.get());
    }

    perchkit_test::RecordingRif rif;
    lwnwr::TcpServSocket server{rif};
    unsigned short port = 0;
};

TEST_F(TcpTest, ClientAndAcceptedConnectionTalkBothWays) {
    lwnwr::TcpSocket client(rif);
    EXPECT_FALSE(client.getConnected());
    std::unique_ptr<lwnwr::TcpSocket> conn = Connect(client);
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(client.getConnected());
    EXPECT_TRUE(conn->getConnected());

    const std::string request("req\0uest", 8);
    client.send(request);
    std::string got;
    while (got.size() < request.size() && conn->getConnected())
        got += conn->recv();
    EXPECT_EQ(got, request);

    conn->send("reply!!", 5);
    char buffer[16];
    int length = -1;
    int total = 0;
    while (total < 5 && client.getConnected()) {
        client.recv(buffer + total, length, static_cast<int>(sizeof buffer) - total);
        total += length;
    }
    EXPECT_EQ(std::string(buffer, 5), "reply");

    client.send("", 0);  // nothing to send is no failure
    EXPECT_TRUE(client.getConnected());

    // The peer's orderly close ends both receives quietly; `length` is left.
    client.close();
    EXPECT_FALSE(client.getConnected());
    EXPECT_EQ(conn->recv(), "");
    EXPECT_FALSE(conn->getConnected());
    lwnwr::TcpSocket other(rif);
    std::unique_ptr<lwnwr::TcpSocket> second = Connect(other);
    ASSERT_NE(second, nullptr);
    second->close();
    length = 77;
    other.recv(buffer, length, sizeof buffer);
    EXPECT_EQ(length, 77);
    EXPECT_FALSE(other.getConnected());
    other.close();
    conn->close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST_F(TcpTest, SendToAGonePeerIsAReportedFailure) {
    struct Overload {
        const char* text;
        void (*send)(lwnwr::TcpSocket&);
    };
    const Overload overloads[] = {
        {"TcpSocket::send: ssize ::send(...) returned -1",
         [](lwnwr::TcpSocket& s) { s.send(std::string(4096, 's')); }},
        {"TcpSocket::send: ssize ::send(..) returned -1",
         [](lwnwr::TcpSocket& s) { s.send(std::string(4096, 'b').data(), 4096); }},
    };
    for (const Overload& o : overloads) {
        SCOPED_TRACE(o.text);
        lwnwr::TcpSocket client(rif);
        std::unique_ptr<lwnwr::TcpSocket> conn = Connect(client);
        ASSERT_NE(conn, nullptr);
        conn->close();
        // The first send after the peer's close may still be accepted; the
        // reset it draws makes a later one fail.
        for (int i = 0; i < 100 && client.getConnected(); ++i) {
            o.send(client);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(client.getConnected());
        EXPECT_THAT(rif.texts('E'), ElementsAre(o.text));
        rif.clear();
        client.close();
        rif.clear();
    }
}

TEST_F(TcpTest, FailedConnectLeavesNoDescriptorBehind) {
    server.close();  // nobody listens on the port any more
    lwnwr::TcpSocket client(rif);
    client.connect("127.0.0.1", port);
    EXPECT_FALSE(client.getConnected());
    EXPECT_THAT(rif.texts('E'), ElementsAre("connect returned != 0",
                                            "rptstrerror: " + rpti::rptstrerror(ECONNREFUSED)));

    int reused = ::socket(AF_INET, SOCK_STREAM, 0);  // likely the closed number
    rif.clear();
    client.send("x");
    EXPECT_EQ(client.recv(), "");
    client.close();
    EXPECT_TRUE(ip4test::IsOpen(reused));
    EXPECT_THAT(rif.texts('E'), ElementsAre("TcpSocket::send: ssize ::send(...) returned -1",
                                            "TcpSocket::recv returned -1"));
    ::close(reused);
}

// A zero byte would cut the address short; it is refused as an invalid
// address before any socket is made.
TEST_F(TcpTest, AddressWithAZeroByteIsRefused) {
    lwnwr::TcpSocket client(rif);
    int fds = signal_rig::open_fds();
    client.connect(std::string("127.0.0.1\0evil.invalid", 22), port);
    EXPECT_FALSE(client.getConnected());
    EXPECT_EQ(signal_rig::open_fds(), fds);
    EXPECT_THAT(rif.texts('E'),
                ElementsAre("connect returned != 0", "rptstrerror: " + rpti::rptstrerror(EINVAL)));
}

// connect() reads the address as inet_aton() does (as UdpSocket::target()
// does): the short and octal forms, and a blank ends the address. Text that
// inet_aton() does not read is refused with a line that names it, before any
// socket is made; it never becomes the broadcast address.
TEST_F(TcpTest, ConnectTakesWhatInetAtonReadsAndRefusesTheRest) {
    struct Case {
        std::string address;
        bool read;  // inet_aton reads it as 127.0.0.1
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.1", true},
        {"0177.0.0.1", true},
        {"0x7f.0.0.1", true},
        {"127.0.0.1 junk", true},
        {"10.0.0.300", false},
        {"127.0.0.1x", false},
        {"localhost", false},
        {"", false},
        {"127.0.0.1.", false},
        {"-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("\"" + c.address + "\"");
        rif.clear();
        lwnwr::TcpSocket client(rif);
        int fds = signal_rig::open_fds();
        // The listener's backlog completes a connection without accept().
        client.connect(c.address, port);
        EXPECT_EQ(client.getConnected(), c.read);
        if (!c.read) {
            EXPECT_EQ(signal_rig::open_fds(), fds) << "a socket was made";
        }
        EXPECT_THAT(rif.texts('E'),
                    c.read ? std::vector<std::string>{}
                           : std::vector<std::string>{
                                 "TcpSocket::connect: not an IPv4 address: \"" + c.address + "\""});
        client.close();
    }
}

// A second set-up on an object that still holds a descriptor lets the first
// one go, as close() would: no descriptor is left behind.
TEST_F(TcpTest, SetUpTwiceLeavesNoDescriptorBehind) {
    lwnwr::UdpSocket udp(rif);
    lwnwr::TcpSocket client(rif);
    lwnwr::TcpServSocket listener(rif);
    const unsigned short other = ip4test::FreePort(SOCK_STREAM);
    struct Sequence {
        const char* name;
        std::function<void()> setup, close;
    };
    const Sequence sequences[] = {
        {"create", [&] { udp.create(); }, [&] { udp.close(); }},
        {"connect", [&] { client.connect("127.0.0.1", port); }, [&] { client.close(); }},
        {"listen", [&] { listener.listen(other); }, [&] { listener.close(); }},
    };
    for (const Sequence& q : sequences) {
        SCOPED_TRACE(q.name);
        int fds = signal_rig::open_fds();
        q.setup();
        q.setup();
        q.close();
        EXPECT_EQ(signal_rig::open_fds(), fds);
    }
    EXPECT_TRUE(client.getConnected() == false);
    EXPECT_THAT(rif.texts('E'), IsEmpty());
}

TEST_F(TcpTest, ListenOnABusyPortFailsAtBind) {
    lwnwr::TcpServSocket second(rif);
    second.listen(port);
    EXPECT_FALSE(second.getListening());
    EXPECT_THAT(rif.texts('E'), ElementsAre("TcpServSocket::listen: bind(...) returned != 0"));
    rif.clear();
    second.close();  // holds nothing: nothing to report
    EXPECT_THAT(rif.lines(), IsEmpty());
    EXPECT_EQ(second.accept(), nullptr);
}

TEST_F(TcpTest, PortInTimeWaitCanBeListenedOnAgain) {
    lwnwr::TcpSocket client(rif);
    std::unique_ptr<lwnwr::TcpSocket> conn = Connect(client);
    ASSERT_NE(conn, nullptr);
    conn->close();  // the accepting side closes first and keeps TIME_WAIT
    EXPECT_EQ(client.recv(), "");
    client.close();
    server.close();
    server.listen(port);
    EXPECT_TRUE(server.getListening());
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST_F(TcpTest, InterruptedAcceptReturnsNullWithoutReport) {
    lwnwr::UdpSocket(rif).install_signal_recvfrom_terminator();
    std::promise<lwnwr::TcpSocket*> result;
    std::future<lwnwr::TcpSocket*> accepted = result.get_future();
    std::thread acceptor([&] { result.set_value(server.accept()); });
    for (int i = 0;
         i < 500 && accepted.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i)
        ::pthread_kill(acceptor.native_handle(), SIGUSR1);
    ASSERT_EQ(accepted.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    acceptor.join();
    EXPECT_EQ(accepted.get(), nullptr);
    EXPECT_TRUE(server.getListening());
    EXPECT_THAT(rif.lines(), IsEmpty());
}

}  // namespace
