// UdpSocket on loopback: datagrams, report texts and flags, descriptors
// the socket no longer holds, and the receive terminator.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "net/ip4socket_peer.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

#ifndef IP4SOCKET_STRESS_TRIALS
#define IP4SOCKET_STRESS_TRIALS 1000
#endif

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Line = perchkit_test::RecordingRif::Line;

extern "C" void ForeignEmptyHandler(int) {}

// The dual-stack family installs a handler of its own; any empty one
// installed without SA_RESTART must serve just as well.
void InstallForeignHandler() {
    struct sigaction action {};
    action.sa_handler = ForeignEmptyHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(SIGUSR1, &action, nullptr);
}

const char kTerminated[] =
    "UdpSocket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == EINTR";

class UdpSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lwnwr::UdpSocket probe(rif);
        probe.install_signal_recvfrom_terminator();
        BindReceiver(rx);
    }
    void TearDown() override { rx.close(); }

    // Binds to a free port; retried, since another test may take the port
    // between the probe and the bind.
    void BindReceiver(lwnwr::UdpSocket& s) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            s.create();
            port = ip4test::FreePort(SOCK_DGRAM);
            s.bind(port);
            if (s.getBindOK())
                break;
            s.close();
        }
        ASSERT_TRUE(s.getBindOK());
        rif.clear();
    }

    // Runs recv() in a thread of its own until it returns; the future is
    // ready once it has.
    std::future<std::string> RecvInThread(std::thread& thread) {
        auto task =
            std::make_shared<std::packaged_task<std::string()>>([this] { return rx.recv(); });
        std::future<std::string> result = task->get_future();
        thread = std::thread([task] { (*task)(); });
        return result;
    }

    perchkit_test::RecordingRif rif;
    lwnwr::UdpSocket rx{rif};
    unsigned short port = 0;
    ip4test::RawUdp peer;
};

struct DatagramCase {
    const char* name;
    std::string sent;
    std::string expected;
};

TEST_F(UdpSocketTest, ReceivesDatagramsWholeOrCutTo2048Bytes) {
    const std::vector<DatagramCase> cases = {
        {"text", "hello", "hello"},
        {"zero bytes", std::string("a\0b\0\0c", 6), std::string("a\0b\0\0c", 6)},
        {"exactly 2048", std::string(2048, 'x'), std::string(2048, 'x')},
        {"3000 cut", std::string(2048, 'y') + std::string(952, 'z'), std::string(2048, 'y')},
    };
    for (const DatagramCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.SendTo(port, c.sent));
        EXPECT_EQ(rx.recv(), c.expected);
        EXPECT_TRUE(rx.getRecvOK());
        EXPECT_TRUE(rx.getBindOK());
    }
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST_F(UdpSocketTest, EmptyDatagramKeepsTheLoopRunning) {
    ASSERT_TRUE(peer.SendTo(port, ""));
    ASSERT_TRUE(peer.SendTo(port, "next"));
    EXPECT_EQ(rx.recv(), "");
    EXPECT_TRUE(rx.getRecvOK());
    EXPECT_EQ(rx.recv(), "next");
    EXPECT_THAT(rif.lines(), ElementsAre(Line{'I', "UdpSocket::recv(): ::revfrom(...) returnd 0"}));

    rif.rptsetdbg(false);
    rif.clear();
    ASSERT_TRUE(peer.SendTo(port, ""));
    EXPECT_EQ(rx.recv(), "");
    EXPECT_TRUE(rx.getRecvOK());
    EXPECT_THAT(rif.lines(), IsEmpty());
}

TEST_F(UdpSocketTest, SendsBothOverloadsToTheTarget) {
    lwnwr::UdpSocket tx(rif);
    tx.create();
    tx.target("127.0.0.1", peer.port());
    const std::string with_zeros("p\0q", 3);
    tx.send(with_zeros);
    tx.send("abcdef", 4);
    std::string got;
    ASSERT_TRUE(peer.Recv(got));
    EXPECT_EQ(got, with_zeros);
    ASSERT_TRUE(peer.Recv(got));
    EXPECT_EQ(got, "abcd");
    tx.close();
    EXPECT_THAT(rif.lines(), IsEmpty());
}

// What inet_aton reads is a target, the short, octal and hexadecimal forms
// included; everything else is refused and the previous target kept.
TEST_F(UdpSocketTest, TargetTakesWhatInetAtonReads) {
    lwnwr::UdpSocket tx(rif);
    tx.create();
    for (const char* good : {"127.0.0.1", "127.1", "0177.0.0.1", "0x7f.0.0.1", "127.0.0.1 "}) {
        SCOPED_TRACE(good);
        tx.target(good, peer.port());
        tx.send(std::string(good));
        std::string got;
        ASSERT_TRUE(peer.Recv(got));
        EXPECT_EQ(got, good);
    }
    EXPECT_THAT(rif.lines(), IsEmpty());
    struct Bad {
        std::string text;
        std::string shown;
    };
    const Bad bad[] = {
        {"localhost", "\"localhost\""},
        {"1.2.3.4.5", "\"1.2.3.4.5\""},
        {"256.0.0.1", "\"256.0.0.1\""},
        {"", "\"\""},
        {"127.0.0.1x", "\"127.0.0.1x\""},
        {std::string("127.0.0.1\0evil", 14), "\"127.0.0.1\\0evil\""},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.shown);
        rif.clear();
        tx.target(b.text, 9);
        tx.send("kept");
        std::string got;
        ASSERT_TRUE(peer.Recv(got)) << "the previous target must stay";
        EXPECT_EQ(got, "kept");
        EXPECT_THAT(rif.texts('E'),
                    ElementsAre("UdpSocket::target: not an IPv4 address: " + b.shown));
    }
    tx.close();
}

TEST_F(UdpSocketTest, SendWithoutAnyValidTargetIsRefused) {
    lwnwr::UdpSocket tx(rif);
    tx.create();
    tx.send("never");
    tx.target("nowhere", 9);
    tx.send("never", 5);
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::send: no valid target, nothing sent",
                                            "UdpSocket::target: not an IPv4 address: \"nowhere\"",
                                            "UdpSocket::send: no valid target, nothing sent"));
    tx.close();
}

// close() forgets the socket, not the target: create, target, send, close,
// create, send sends twice.
TEST_F(UdpSocketTest, TargetOutlivesCloseAndCreate) {
    lwnwr::UdpSocket tx(rif);
    tx.create();
    tx.target("127.0.0.1", peer.port());
    tx.send("first");
    tx.close();
    tx.create();
    tx.send(std::string("second"));
    std::string got;
    ASSERT_TRUE(peer.Recv(got));
    EXPECT_EQ(got, "first");
    ASSERT_TRUE(peer.Recv(got));
    EXPECT_EQ(got, "second");
    EXPECT_THAT(rif.lines(), IsEmpty());
    tx.close();
}

TEST_F(UdpSocketTest, PortInUseLeavesCreatedButUnboundAndHoldsNoDescriptor) {
    lwnwr::UdpSocket second(rif);
    second.create();
    second.bind(port);
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::bind: bind(...) returned -1",
                                            "rptstrerror: " + rpti::rptstrerror(EADDRINUSE)));
    EXPECT_FALSE(second.getBindOK());
    EXPECT_TRUE(second.getCreatOK());

    // The closed number is handed out again; nothing of `second` may touch it.
    int reused = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(ip4test::IsOpen(reused));
    rif.clear();
    EXPECT_EQ(second.recv(), "");
    EXPECT_FALSE(second.getRecvOK());
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::recv(): recvfrom(...) returned -1",
                                            "rptstrerror: " + rpti::rptstrerror(EBADF)));
    second.close();
    second.close();
    EXPECT_TRUE(ip4test::IsOpen(reused));
    EXPECT_FALSE(second.getCreatOK());
    ::close(reused);
}

TEST_F(UdpSocketTest, CloseHoldingNoDescriptorLeavesDescriptorZeroAlone) {
    ASSERT_TRUE(ip4test::IsOpen(0)) << "the test needs descriptor 0 open";
    lwnwr::UdpSocket never_created(rif);
    never_created.close();
    rx.close();
    rx.close();
    EXPECT_TRUE(ip4test::IsOpen(0));
    EXPECT_FALSE(rx.getCreatOK());
    EXPECT_FALSE(rx.getBindOK());
    EXPECT_FALSE(rx.getRecvOK());
    EXPECT_THAT(rif.lines(), IsEmpty());
}

// ------------------------------------------------------------ terminator

TEST_F(UdpSocketTest, StopEndsABlockedReceive) {
    for (bool dbg : {true, false}) {
        SCOPED_TRACE(dbg ? "debug on" : "debug off");
        rif.rptsetdbg(dbg);
        rif.clear();
        std::thread t;
        std::future<std::string> result = RecvInThread(t);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rx.send_signal_recvfrom_terminator(t.native_handle());
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        t.join();
        EXPECT_EQ(result.get(), "");
        EXPECT_FALSE(rx.getRecvOK());
        EXPECT_TRUE(rx.getBindOK());
        if (dbg)
            EXPECT_THAT(rif.lines(), ElementsAre(Line{'I', kTerminated}));
        else
            EXPECT_THAT(rif.lines(), IsEmpty());
        rx.close();
        BindReceiver(rx);
    }
}

TEST_F(UdpSocketTest, StopRequestedBeforeRecvEndsTheNextOneEvenWithDataQueued) {
    ASSERT_TRUE(peer.SendTo(port, "queued"));
    // The signal lands while this thread is not receiving at all.
    rx.send_signal_recvfrom_terminator(pthread_self());
    EXPECT_EQ(rx.recv(), "");
    EXPECT_FALSE(rx.getRecvOK());
    EXPECT_TRUE(rx.getBindOK());
    EXPECT_EQ(rx.recv(), "");  // the request holds until create()
    EXPECT_THAT(rif.lines(), ElementsAre(Line{'I', kTerminated}, Line{'I', kTerminated}));
}

TEST_F(UdpSocketTest, CloseThenCreateClearsTheStopRequest) {
    rx.send_signal_recvfrom_terminator(pthread_self());
    rx.close();
    BindReceiver(rx);
    ASSERT_TRUE(peer.SendTo(port, "again"));
    EXPECT_EQ(rx.recv(), "again");
    EXPECT_TRUE(rx.getRecvOK());
}

TEST_F(UdpSocketTest, SignalWithoutStopRequestIsAReceiveError) {
    std::thread t;
    std::future<std::string> result = RecvInThread(t);
    // A signal that lands before the receiver blocks SIGUSR1 interrupts
    // nothing; repeat until one does.
    for (int i = 0;
         i < 500 && result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready;
         ++i)
        ::pthread_kill(t.native_handle(), SIGUSR1);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    t.join();
    EXPECT_EQ(result.get(), "");
    EXPECT_FALSE(rx.getRecvOK());
    EXPECT_FALSE(rx.getBindOK());
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::recv(): recvfrom(...) returned -1",
                                            "rptstrerror: " + rpti::rptstrerror(EINTR)));
}

// Many receivers stopped at random moments while datagrams stream in: as a
// receiver starts, while it waits, or between two receives. Half the time
// the stream dries up just before the stop, so that only the stop can end
// the receiver; a lost one shows as a receiver that does not end.
class TerminatorStress : public UdpSocketTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TerminatorStress, StopIsNeverLost) {
    if (GetParam())
        InstallForeignHandler();
    rif.rptsetdbg(false);
    const int trials = signal_rig::stress_trials(IP4SOCKET_STRESS_TRIALS);
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> soon_us(0, 50);
    std::uniform_int_distribution<int> later_us(0, 1500);
    std::bernoulli_distribution coin(0.5);

    std::atomic<bool> running{true};
    std::atomic<bool> flowing{false};
    std::atomic<unsigned short> target{port};
    std::thread streamer([&] {
        ip4test::RawUdp out;
        while (running.load()) {
            if (flowing.load())
                out.SendTo(target.load(), "tick");
            else
                std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });

    int run = 0;
    int ended = 0;
    long delivered = 0;
    double worst_ms = 0;
    // Three lost stops are proof enough; more would only take time.
    for (int trial = 0; trial < trials && run - ended < 3; ++trial, ++run) {
        std::promise<long> done;
        std::future<long> count = done.get_future();
        flowing.store(true);
        std::thread receiver([&] {
            long n = 0;
            rx.recv();
            while (rx.getRecvOK()) {
                ++n;
                rx.recv();
            }
            done.set_value(n);
        });
        std::this_thread::sleep_for(
            std::chrono::microseconds(coin(random) ? soon_us(random) : later_us(random)));
        if (coin(random))
            flowing.store(false);
        auto stop = std::chrono::steady_clock::now();
        rx.send_signal_recvfrom_terminator(receiver.native_handle());
        flowing.store(false);
        bool in_time = count.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stop)
                .count();
        if (!in_time) {
            ADD_FAILURE() << "trial " << trial << ": stop request lost";
            while (count.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
                ::pthread_kill(receiver.native_handle(), SIGUSR1);
        }
        receiver.join();
        ended += in_time;
        delivered += count.get();
        worst_ms = std::max(worst_ms, ms);
        ASSERT_TRUE(rx.getBindOK()) << "trial " << trial;
        ASSERT_THAT(rif.texts('E'), IsEmpty()) << "trial " << trial;
        rx.close();
        BindReceiver(rx);
        target.store(port);
    }
    running.store(false);
    streamer.join();
    EXPECT_EQ(ended, trials);
    std::cout << "[ figures  ] " << run << " trials, " << ended << " ended by the stop, "
              << delivered << " datagrams received, slowest end " << worst_ms << " ms\n";
    RecordProperty("trials", run);
    RecordProperty("ended", ended);
    RecordProperty("slowest_end_us", static_cast<int>(worst_ms * 1000));
}

INSTANTIATE_TEST_SUITE_P(Handlers, TerminatorStress, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ForeignHandler" : "OwnHandler";
                         });

// ------------------------------------------------------------ copies

// The socket is a plain value: a copy has the state and the descriptor
// number as they were and shares the stop request, whichever object it is
// asked through, until it or the original is created again; only one is
// closed.
TEST_F(UdpSocketTest, CopyTakesStateAndDescriptorAndSharesTheStopRequest) {
    static_assert(std::is_copy_constructible_v<lwnwr::UdpSocket>);
    lwnwr::UdpSocket earlier(rx);
    earlier.send_signal_recvfrom_terminator(pthread_self());
    lwnwr::UdpSocket later(rx);
    EXPECT_EQ(earlier.getSd(), rx.getSd());
    EXPECT_EQ(later.getSd(), rx.getSd());
    EXPECT_TRUE(later.getBindOK());
    ASSERT_TRUE(peer.SendTo(port, "one"));
    for (lwnwr::UdpSocket* s : {&rx, &earlier, &later}) {
        EXPECT_EQ(s->recv(), "");
        EXPECT_FALSE(s->getRecvOK());
    }
}

// The stop asked of the object copied from does not reach a copy's own
// new socket: create() gives the copy a fresh request.
TEST(UdpSocketCopies, CreateOnACopyGivesItAFreshStopRequest) {
    perchkit_test::RecordingRif rif;
    lwnwr::UdpSocket first(rif);
    first.create();
    lwnwr::UdpSocket copy(first);
    first.send_signal_recvfrom_terminator(pthread_self());
    copy.create();  // lets the shared descriptor go and opens a new one
    copy.bind(0);
    ASSERT_TRUE(copy.getBindOK());
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    getsockname(copy.getSd(), reinterpret_cast<sockaddr*>(&sa), &len);
    ip4test::RawUdp peer;
    ASSERT_TRUE(peer.SendTo(ntohs(sa.sin_port), "two"));
    EXPECT_EQ(copy.recv(), "two");
    EXPECT_TRUE(copy.getRecvOK());
    copy.close();
    EXPECT_TRUE(rif.texts('E').empty());
}

// ------------------------------------------------------- name resolution

struct NameCase {
    const char* name;
    int socktype;
    int protocol;
    bool several;  // the lookup lists more than one entry
};

TEST(Name2Ip4Address, ResolvesToDottedDecimal) {
    const NameCase cases[] = {
        {"127.0.0.1", SOCK_DGRAM, IPPROTO_UDP, false},
        {"10.20.30.40", SOCK_STREAM, 0, false},
        {"localhost", SOCK_DGRAM, IPPROTO_UDP, false},
        {"localhost", 0, 0, true},
    };
    const char warning[] =
        "IpSocket::name2ip4address: WARNING: getaddrinfo returned >1 address, the first is used.";
    for (const NameCase& c : cases) {
        for (bool dbg : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.socktype) +
                         (dbg ? " dbg" : ""));
            perchkit_test::RecordingRif rif(dbg);
            std::string address = "stale";
            EXPECT_TRUE(
                lwnwr::IpSocket::name2ip4address(address, c.name, c.socktype, c.protocol, &rif));
            EXPECT_EQ(address, std::string(c.name) == "localhost" ? "127.0.0.1" : c.name);
            if (c.several && dbg)
                EXPECT_THAT(rif.lines(), ElementsAre(Line{'I', warning}));
            else
                EXPECT_THAT(rif.lines(), IsEmpty());
        }
    }
    std::string address;
    EXPECT_TRUE(lwnwr::IpSocket::name2ip4address(address, "localhost", 0, 0, nullptr));
    EXPECT_EQ(address, "127.0.0.1");
}

// A zero byte would cut the name short and resolve another one: a failed
// lookup, not reported.
TEST(Name2Ip4Address, NameWithAZeroByteFails) {
    perchkit_test::RecordingRif rif;
    std::string address = "stale";
    EXPECT_FALSE(
        lwnwr::IpSocket::name2ip4address(address, std::string("127.0.0.1\0x", 11), 0, 0, &rif));
    EXPECT_EQ(address, "");
    EXPECT_THAT(rif.lines(), IsEmpty());
}

}  // namespace
