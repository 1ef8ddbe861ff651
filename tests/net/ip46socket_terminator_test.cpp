// The receive terminator: a stop request ends the receiving loop whatever the
// receiving thread is doing when it comes, and whichever family's empty
// SIGUSR1 handler is in force.
#include <signal.h>
#include <string.h>

#include <chrono>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

namespace {

using namespace std::chrono_literals;
using perchkit_test::RecordingRif;

const char* const kStopped =
    "Udp46Socket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == EINTR";

extern "C" void foreign_empty_handler(int) {}

// Who installed the SIGUSR1 handler last: this family, or another one with an
// empty handler of its own (flags 0, as the IPv4 family does, or with
// SA_RESTART, which must not turn the stop into a restarted wait).
enum class Handler { own, foreign, foreign_restart };

void install(lwnwr::Udp46Socket& s, Handler h) {
    s.install_signal_udp_recv_terminator();
    if (h == Handler::own)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = foreign_empty_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = h == Handler::foreign_restart ? SA_RESTART : 0;
    sigaction(SIGUSR1, &sa, nullptr);
}

struct StopCase {
    const char* name;
    Handler handler;
    bool dbg;
};

class StopWhileBlocked : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopWhileBlocked, EndsAsStoppedReceiveWithStatusZero) {
    const StopCase& c = GetParam();
    RecordingRif rif(c.dbg);
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    install(srv, c.handler);
    int port = ip46rig::local_port(srv.getSock());
    {
        ip46rig::Receiver rx(srv, 0, 1);
        std::this_thread::sleep_for(50ms);  // let it block
        srv.send_signal_udp_recv_terminator(rx.handle());
        bool ended = rx.wait_end(10s);
        if (!ended)
            rx.force_end(port);
        ASSERT_TRUE(ended) << "the stop request was lost";
        EXPECT_EQ(rx.final_status(), 0);
        EXPECT_EQ(rx.datagrams(), 0);
    }
    std::vector<RecordingRif::Line> want;
    if (c.dbg)
        want.push_back({'I', kStopped});
    EXPECT_EQ(rif.lines(), want);
    EXPECT_TRUE(srv.close());
}

INSTANTIATE_TEST_SUITE_P(Handlers, StopWhileBlocked,
                         ::testing::Values(StopCase{"own_dbg", Handler::own, true},
                                           StopCase{"own_quiet", Handler::own, false},
                                           StopCase{"foreign", Handler::foreign, true},
                                           StopCase{"foreign_restart", Handler::foreign_restart,
                                                    true}),
                         [](const auto& i) { return std::string(i.param.name); });

// A request made while the receiver is elsewhere holds for every later
// receive, even with datagrams queued.
TEST(Terminator, RequestBeforeRecvStopsItAtOnceEvenWithDataQueued) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    srv.install_signal_udp_recv_terminator();
    int out = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    ASSERT_EQ(send(out, "queued", 6, 0), 6);
    // The signal goes to this thread and finds it outside any receive.
    srv.send_signal_udp_recv_terminator(static_cast<unsigned long>(pthread_self()));
    char buf[16];
    ssize_t n = 77;
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(srv.recv(buf, n, sizeof buf));
        EXPECT_EQ(srv.getStatus(), 0);
    }
    EXPECT_EQ(n, 77) << "count must stay unchanged";
    EXPECT_EQ(rif.texts('I'), (std::vector<std::string>{kStopped, kStopped}));
    EXPECT_TRUE(rif.texts('E').empty());
    close(out);
    EXPECT_TRUE(srv.close());
}

// Without a stop request an interruption is a receive error.
TEST(Terminator, SignalWithoutRequestIsReceiveError) {
    RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    srv.install_signal_udp_recv_terminator();
    int port = ip46rig::local_port(srv.getSock());
    ip46rig::Receiver rx(srv, 0, 1);
    // A signal that lands before the receiver waits interrupts nothing; send
    // until one does.
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        pthread_kill(static_cast<pthread_t>(rx.handle()), SIGUSR1);
        ended = rx.wait_end(10ms);
    }
    if (!ended)
        rx.force_end(port);
    ASSERT_TRUE(ended);
    EXPECT_EQ(rx.final_status(), 13);
    EXPECT_EQ(rif.lines(), (std::vector<RecordingRif::Line>{
                               {'E', "Udp46Socket::recv(): ::recv() returned -1 (recv error)"}}));
    EXPECT_TRUE(srv.close());
}

// The stress case: datagrams stream into a receiver that spins after each
// one, the stop comes at a random moment and the stream ends with it. A
// request that interrupted nothing would leave the receiver blocked.
TEST(Terminator, StopAtRandomMomentsAlwaysEndsTheReceiver) {
#if defined(PERCHKIT_VM_ARCH)
    const int trials = signal_rig::stress_trials(200);  // emulation is slower
#else
    const int trials = signal_rig::stress_trials(400);
#endif
    ip46rig::StressResult r = ip46rig::stop_stress(trials, 2s, 20261212u);
    ASSERT_EQ(r.lost, 0) << "receivers still blocked after the stop request";
    ASSERT_EQ(r.trials, trials);
    std::cout << "stop stress: " << r.trials << " trials, " << r.lost << " lost, worst "
              << r.worst_us() << " us, median " << r.median_us() << " us" << std::endl;
    RecordProperty("trials", r.trials);
    RecordProperty("worst_us", static_cast<int>(r.worst_us()));
    RecordProperty("median_us", static_cast<int>(r.median_us()));
}

}  // namespace
