// Signals around a receive, for both socket families in one program (which
// also shows that the two modules link together): an early stop never meets
// SIGUSR1's default action, a stop taken with SIGUSR1 blocked leaves nothing
// pending, a stop through one copy of a socket ends a receive through
// another, a stop amid a storm of restarting signals ends as a stop, and
// other signals end a receive exactly when one blocking recv() on the same
// socket would end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/family_rig.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

namespace {

using namespace std::chrono_literals;
using perchkit_test::RecordingRif;
using namespace family_rig;
using Clock = std::chrono::steady_clock;

template <class F>
class Signals : public ::testing::Test {};

TYPED_TEST_SUITE(Signals, Families, FamilyName);

// ---------------------------------------------------------------- early stop

// The documented receiver installs the terminator in the receiving thread; a
// stop sent right after that thread starts must find a handler all the same,
// never SIGUSR1's default action, which ends the process.
TYPED_TEST(Signals, StopRightAfterTheThreadStartsNeverEndsTheProcess) {
    using F = TypeParam;
#if defined(PERCHKIT_VM_ARCH)
    const int runs = 100;  // emulation is slower
#else
    const int runs = 300;
#endif
    int deaths = 0, other = 0;
    for (int i = 0; i < runs; ++i) {
        int end = signal_rig::in_child([] {
            signal_rig::default_action(SIGUSR1);
            RecordingRif rif(false);
            typename F::Socket s(rif);
            if (!F::open(s))
                return 2;
            std::thread rx([&s] {
                F::install(s);
                std::string got;
                while (F::recv(s, got) == Ended::received) {
                }
            });
            F::stop(s, rx.native_handle());
            rx.join();
            bool clean = F::stopped_cleanly(s);
            return F::close(s) && clean ? 0 : 3;
        });
        deaths += end == 128 + SIGUSR1;
        other += end != 0 && end != 128 + SIGUSR1;
    }
    EXPECT_EQ(deaths, 0) << "of " << runs << " processes killed by the stop";
    EXPECT_EQ(other, 0);
}

// With SIGUSR1 still at its default the stop puts the family's handler in; a
// disposition the program chose itself stays as it was.
TYPED_TEST(Signals, StopInstallsTheHandlerOnlyOverTheDefaultAction) {
    using F = TypeParam;
    struct Case {
        const char* name;
        void (*before)(int);
        int flags;
        void (*after)(int);
    };
    const Case cases[] = {
        {"default", SIG_DFL, 0, F::handler},
        {"own handler with SA_RESTART", signal_rig::test_empty_handler, SA_RESTART,
         signal_rig::test_empty_handler},
        {"ignored", SIG_IGN, 0, SIG_IGN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int end = signal_rig::in_child([&c] {
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = c.before;
            sa.sa_flags = c.flags;
            sigaction(SIGUSR1, &sa, nullptr);
            RecordingRif rif(false);
            typename F::Socket s(rif);
            F::stop(s, pthread_self());
            struct sigaction now;
            sigaction(SIGUSR1, nullptr, &now);
            return now.sa_handler == c.after && (now.sa_flags & SA_RESTART) == c.flags ? 0 : 1;
        });
        EXPECT_EQ(end, 0);
    }
}

// ---------------------------------------------------------------- pending stop

// A receiving thread that blocks SIGUSR1 stops one socket, then receives on
// another. The stop's signal waits pending, either because it came while the
// thread was busy or because the stopping thread, which stores the flag
// first, signalled only after the receive had returned. Neither may end the
// next receive as a receive error.
enum class StopSignal { while_busy, after_the_receive };

template <class F>
void ExpectNextReceiveUnharmed(StopSignal when) {
    RecordingRif rif(false);
    typename F::Socket first(rif), second(rif);
    ASSERT_TRUE(F::open(first));
    ASSERT_TRUE(F::open(second));
    F::install(first);
    bool stopped = false, pending_after = true, received = false;
    std::string got;
    std::thread rx([&] {
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        F::stop(first, pthread_self());
        stopped = F::recv(first, got) == Ended::stopped;
        pending_after = signal_rig::sigusr1_pending();
        if (when == StopSignal::after_the_receive)
            pthread_kill(pthread_self(), SIGUSR1);
        received = F::recv(second, got) == Ended::received;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(send_to(bound_port(F::fd(second)), "next"));
    rx.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(pending_after) << "the stop left its SIGUSR1 pending";
    EXPECT_TRUE(received);
    EXPECT_EQ(got, "next");
    EXPECT_TRUE(rif.texts('E').empty());
    F::close(first);
    F::close(second);
}

TYPED_TEST(Signals, StopTakenWithSigusr1BlockedLeavesNothingPending) {
    ExpectNextReceiveUnharmed<TypeParam>(StopSignal::while_busy);
}

TYPED_TEST(Signals, LateStopSignalDoesNotEndTheNextReceive) {
    ExpectNextReceiveUnharmed<TypeParam>(StopSignal::after_the_receive);
}

// ---------------------------------------------------------------- copies

TYPED_TEST(Signals, StopThroughAnyCopyEndsAReceiveThroughAnother) {
    using F = TypeParam;
    struct Case {
        const char* name;
        bool stop_through_a_copy;  // else through the object the thread's copy came from
    };
    for (const Case c :
         {Case{"stop through the original", false}, Case{"stop through another copy", true}}) {
        SCOPED_TRACE(c.name);
        RecordingRif rif(false);
        typename F::Socket original(rif);
        ASSERT_TRUE(F::open(original));
        F::install(original);
        typename F::Socket other(original);
        EXPECT_EQ(
            receive_through_copy_stopped_by<F>(original, c.stop_through_a_copy ? other : original),
            Ended::stopped);
        EXPECT_TRUE(rif.texts('E').empty());
        F::close(original);
    }
}

// ---------------------------------------------------------------- storm

// A program's own signal with SA_RESTART goes to the receiving thread every
// 100 us (PERCHKIT_STORM_GAP_US) while a stop comes at a random moment of
// its first two milliseconds. Every stop must end the receive as stopped: never lost, never
// a receive failure because the stop's own signal ran while the receive
// weighed the restart rule.
TYPED_TEST(Signals, StopAmidRestartingSignalsAlwaysEndsAsAStop) {
    using F = TypeParam;
#if defined(PERCHKIT_VM_ARCH)
    const int trials = signal_rig::stress_trials(200);  // emulation is slower
#else
    const int trials = signal_rig::stress_trials(400);
#endif
    const auto storm_gap = std::chrono::microseconds(signal_rig::stress_gap_us(100));
    signal_rig::install_handler(SIGALRM, true);
    std::mt19937 pick(20261213u);
    std::uniform_int_distribution<int> delay_us(0, 2000);
    int failed = 0, lost = 0, received = 0;
    Clock::duration slowest{};
    RecordingRif rif(false);
    for (int i = 0; i < trials; ++i) {
        std::promise<Ended> result;
        std::future<Ended> ended = result.get_future();
        typename F::Socket sock(rif);
        ASSERT_TRUE(F::open(sock));
        F::install(sock);
        std::thread rx([&] {
            std::string got;
            result.set_value(F::recv(sock, got));
        });
        std::atomic<bool> calm{false};
        std::thread storm([&] {
            while (!calm) {
                pthread_kill(rx.native_handle(), SIGALRM);
                std::this_thread::sleep_for(storm_gap);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(pick)));
        auto asked = Clock::now();
        F::stop(sock, rx.native_handle());
        Ended how = Ended::lost;
        if (ended.wait_for(kLostAfter) == std::future_status::ready)
            how = ended.get();
        else
            send_to(bound_port(F::fd(sock)), "unblock");
        slowest = std::max(slowest, Clock::now() - asked);
        calm = true;
        storm.join();
        rx.join();
        failed += how == Ended::failed;
        lost += how == Ended::lost;
        received += how == Ended::received;
        F::close(sock);
    }
    signal_rig::default_action(SIGALRM);
    EXPECT_EQ(failed, 0) << "of " << trials << " stops ended as receive failures";
    EXPECT_EQ(lost, 0) << "of " << trials << " stops lost";
    EXPECT_EQ(received, 0);
    std::cout << "storm: " << trials << " stops, " << failed << " failed, " << lost
              << " lost, slowest "
              << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms"
              << std::endl;
}

// ---------------------------------------------------------------- other signals

// Apart from the stop, a receive behaves as one blocking recv() on the same
// socket would: a handler with SA_RESTART does not end it, one without ends
// it with EINTR, and SO_RCVTIMEO bounds it (then every handled signal ends
// it, as the system does for a receive with a time-out). SIGUSR1 under a
// handler of the program's own, not a terminator, is a signal like any
// other, and so is one with SA_SIGINFO, and so is a real-time signal (the
// look at the handlers passes the C library's reserved numbers on its way
// there). A failed receive leaves its error in errno.
struct WaitCase {
    const char* name;
    int sig;         // the signal whose handler the program installs
    bool restart;    // SA_RESTART on that handler
    bool siginfo;    // SA_SIGINFO on that handler
    int timeout_ms;  // SO_RCVTIMEO, 0 for none
    bool pester;     // the signal sent while the receive waits
    int err;         // 0: the datagram sent afterwards arrives; else the failure's errno
    long min_ms;     // the receive lasts at least this long
};

const WaitCase kWaitCases[] = {
    {"SA_RESTART handler: the receive goes on", SIGUSR2, true, false, 0, true, 0, 150},
    {"handler without SA_RESTART: EINTR", SIGUSR2, false, false, 0, true, EINTR, 0},
    {"time-out expires: EAGAIN", SIGUSR2, false, false, 60, false, EAGAIN, 50},
    {"time-out set, SA_RESTART handler: EINTR", SIGUSR2, true, false, 5000, true, EINTR, 0},
    {"own SIGUSR1 handler without SA_RESTART: EINTR", SIGUSR1, false, false, 0, true, EINTR, 0},
    {"own SIGUSR1 handler with SA_RESTART: the receive goes on", SIGUSR1, true, false, 0, true, 0,
     150},
    {"SA_SIGINFO handler without SA_RESTART: EINTR", SIGUSR2, false, true, 0, true, EINTR, 0},
    {"SA_SIGINFO SIGUSR1 handler with SA_RESTART: the receive goes on", SIGUSR1, true, true, 0,
     true, 0, 150},
    // A sub-second time-out. The system reads 999 ms back as a whole second
    // (it keeps time-outs in clock ticks, rounded up), so its deadline takes
    // no carry from the nanoseconds; failure_paths_test covers the carry.
    {"time-out of 0.999 s expires: EAGAIN", SIGUSR2, false, false, 999, false, EAGAIN, 990},
    // Real-time signals, whose look passes the C library's reserved numbers
    // first. Low ones: qemu-arm, which runs the ARM tests, cannot deliver
    // the highest (SIGRTMAX).
    {"real-time handler without SA_RESTART: EINTR", SIGRTMIN + 2, false, false, 0, true, EINTR, 0},
    {"real-time handler with SA_RESTART: the receive goes on", SIGRTMIN + 2, true, false, 0, true,
     0, 150},
    {"real-time SA_SIGINFO handler without SA_RESTART: EINTR", SIGRTMIN + 4, false, true, 0, true,
     EINTR, 0},
};

TYPED_TEST(Signals, OtherSignalsEndAReceiveAsOneBlockingRecvWould) {
    using F = TypeParam;
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif(false);
        typename F::Socket s(rif);
        ASSERT_TRUE(F::open(s));
        F::install(s);
        // After the terminator: a SIGUSR1 handler of the program replaces it.
        signal_rig::install_handler(c.sig, c.restart, c.siginfo);
        if (c.timeout_ms > 0)
            signal_rig::set_receive_timeout(F::fd(s), std::chrono::milliseconds(c.timeout_ms));
        bool got = false;
        int err = 0;
        std::string text;
        auto start = Clock::now();
        Clock::time_point end;
        std::atomic<bool> done{false};
        std::thread rx([&] {
            got = F::recv(s, text) == Ended::received;
            err = errno;
            end = Clock::now();
            done = true;
        });
        // A receive that must end by itself gets long enough to reach its
        // wait on a slow emulated machine; one that must go on, 150 ms.
        const std::chrono::milliseconds span = c.err != 0 ? 3000ms : 150ms;
        if (c.pester) {
            signal_rig::pester(rx.native_handle(), c.sig, span, &done);
        } else {
            for (auto until = Clock::now() + span; !done && Clock::now() < until;)
                std::this_thread::sleep_for(5ms);
        }
        if (!done) {
            EXPECT_TRUE(send_to(bound_port(F::fd(s)), "late"));
        }
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(10ms);
        if (!done)
            F::stop(s, rx.native_handle());
        rx.join();
        signal_rig::default_action(c.sig);
        EXPECT_TRUE(done);
        EXPECT_EQ(got, c.err == 0);
        EXPECT_EQ(text, c.err == 0 ? "late" : "");
        EXPECT_EQ(rif.texts('E'), c.err == 0 ? std::vector<std::string>{} : F::failure(c.err));
        if (c.err != 0) {
            EXPECT_EQ(err, c.err) << "errno after the failed receive: " << strerror(err);
        }
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count(),
                  c.min_ms);
        F::close(s);
    }
}

}  // namespace
