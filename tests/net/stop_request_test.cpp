// Whose stop request a receive answers, for both socket families in one
// program: a stop belongs to the socket a set-up opened (copies made before
// the set-up, such as the elements of a vector filled from one object, do
// not share it); running out of memory for the request fails the set-up
// loudly instead of quietly splitting the request from the copies; and a
// stop's SIGUSR1 that arrives only after its receive returned does not end
// the thread's next receive, on whichever socket.
//
// The program is linked with -Wl,--wrap=pthread_kill, so that a test can
// hold a stop's signal back on purpose, and it replaces the non-throwing
// operator new, so that a test can refuse the library's allocations.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/family_rig.h"
#include "net/signal_rig.h"
#include "support/recording_rif.h"

// ------------------------------------------------------------ the program's hooks

namespace hooks {

// While set, every non-throwing allocation fails, as it does when memory
// runs out.
std::atomic<bool> refuse_nothrow_new{false};

// The next SIGUSR1 sent with pthread_kill is held back this long; `held`
// is set once the sender is inside the wrapper (its stop flag is stored).
std::atomic<int> hold_next_sigusr1_ms{0};
std::atomic<bool> held{false};

}  // namespace hooks

// The throwing operator new underneath, so that whatever allocator is in
// force (a sanitizer's included) sees a matching pair with delete.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (hooks::refuse_nothrow_new.load())
        return nullptr;
    try {
        return ::operator new(n);
    } catch (...) {
        return nullptr;
    }
}

extern "C" int __real_pthread_kill(pthread_t thread, int sig);

extern "C" int __wrap_pthread_kill(pthread_t thread, int sig) {
    if (sig == SIGUSR1) {
        int ms = hooks::hold_next_sigusr1_ms.exchange(0);
        if (ms > 0) {
            hooks::held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
    }
    return __real_pthread_kill(thread, sig);
}

namespace {

using namespace std::chrono_literals;
using perchkit_test::RecordingRif;
using namespace family_rig;

template <class F>
class StopRequests : public ::testing::Test {};

TYPED_TEST_SUITE(StopRequests, Families, FamilyName);

// ------------------------------------------------------------ copies made before a set-up

// A receiving thread that counts datagrams until its receive ends.
template <class F>
struct Loop {
    explicit Loop(typename F::Socket& s)
        : ended(result.get_future()), thread([this, &s] {
              std::string got;
              Ended e;
              while ((e = F::recv(s, got)) == Ended::received)
                  ++datagrams;
              done = true;
              result.set_value(e);
          }) {}

    // False when the loop ended first, or after kLostAfter.
    bool wait_for_datagrams(int n) {
        for (auto until = std::chrono::steady_clock::now() + kLostAfter;
             datagrams < n && !done && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(2ms);
        return datagrams == n;
    }

    std::atomic<int> datagrams{0};
    std::atomic<bool> done{false};
    std::promise<Ended> result;
    std::future<Ended> ended;
    std::thread thread;
};

// The natural way to hold several receivers: a vector filled from one
// object, each element set up on a port of its own and received on by a
// thread of its own. Stopping one element ends its own loop only.
TYPED_TEST(StopRequests, VectorElementsSetUpApartAreStoppedApart) {
    using F = TypeParam;
    RecordingRif rif(false);
    std::vector<typename F::Socket> v(2, typename F::Socket(rif));
    ASSERT_TRUE(F::open(v[0]));
    ASSERT_TRUE(F::open(v[1]));
    F::install(v[0]);
    Loop<F> first(v[0]), second(v[1]);
    std::this_thread::sleep_for(50ms);
    F::stop(v[0], first.thread.native_handle());
    EXPECT_STREQ(name_of(outcome(first.ended, F::port(v[0]))), "stopped");
    first.thread.join();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(send_to(F::port(v[1]), "d" + std::to_string(i)));
    EXPECT_TRUE(second.wait_for_datagrams(10))
        << second.datagrams << " of 10 datagrams received by the element not stopped";
    F::stop(v[1], second.thread.native_handle());
    EXPECT_STREQ(name_of(outcome(second.ended, F::port(v[1]))), "stopped");
    second.thread.join();
    EXPECT_TRUE(rif.texts('E').empty());
    F::close(v[0]);
    F::close(v[1]);
}

// A set-up gives the object a request of its own: it neither clears a stop
// pending on a copy made before it, nor keeps a stop asked before it.
TYPED_TEST(StopRequests, ASetUpNeitherClearsACopysStopNorKeepsAnEarlierOne) {
    using F = TypeParam;
    RecordingRif rif(false);
    std::vector<typename F::Socket> v(2, typename F::Socket(rif));
    ASSERT_TRUE(F::open(v[0]));
    F::install(v[0]);
    // Asked while this thread receives nothing: the request waits for the
    // next receive. A datagram is queued, so a lost stop shows as a receive.
    F::stop(v[0], pthread_self());
    ASSERT_TRUE(send_to(F::port(v[0]), "queued"));
    ASSERT_TRUE(F::open(v[1]));
    std::string got;
    EXPECT_STREQ(name_of(F::recv(v[0], got)), "stopped") << "the set-up of the other element "
                                                            "cleared this one's stop";
    // The stopped element set up again receives again.
    ASSERT_TRUE(F::open(v[0]));
    ASSERT_TRUE(send_to(F::port(v[0]), "again"));
    EXPECT_STREQ(name_of(F::recv(v[0], got)), "received");
    EXPECT_EQ(got, "again");
    EXPECT_TRUE(rif.texts('E').empty());
    F::close(v[0]);
    F::close(v[1]);
}

// ------------------------------------------------------------ out of memory

// Memory refused while the object is made: a thread given the socket by
// value is still stopped through the original.
TYPED_TEST(StopRequests, MemoryRefusedAsTheObjectIsMadeLosesNoStop) {
    using F = TypeParam;
    RecordingRif rif(false);
    hooks::refuse_nothrow_new = true;
    typename F::Socket original(rif);
    hooks::refuse_nothrow_new = false;
    ASSERT_TRUE(F::open(original));
    F::install(original);
    EXPECT_STREQ(name_of(receive_through_copy_stopped_by<F>(original, original)), "stopped");
    EXPECT_TRUE(rif.texts('E').empty());
    F::close(original);
}

// Memory refused while a set-up takes its stop request: the set-up fails
// with a report and leaves no descriptor, instead of opening a socket whose
// copies would not share its stop. A set-up that needs no new request (the
// object shares its request with no copy) goes ahead.
TYPED_TEST(StopRequests, MemoryRefusedAtTheSetUpFailsItLoudly) {
    using F = TypeParam;
    struct Case {
        const char* name;
        bool set_up_before;  // the object holds a socket already
        bool copy_before;    // and a copy of it shares its request
        bool refused;
    };
    const Case cases[] = {
        {"first set-up", false, false, true},
        {"set-up again, request shared with a copy", true, true, true},
        {"set-up again, request held alone", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingRif rif(false);
        typename F::Socket s(rif);
        if (c.set_up_before) {
            ASSERT_TRUE(F::set_up(s));
        }
        std::unique_ptr<typename F::Socket> copy;
        if (c.copy_before)
            copy = std::make_unique<typename F::Socket>(s);
        int fds = signal_rig::open_fds();
        hooks::refuse_nothrow_new = true;
        bool opened = F::set_up(s);
        hooks::refuse_nothrow_new = false;
        EXPECT_EQ(opened, !c.refused);
        EXPECT_EQ(F::holds_socket(s), !c.refused);
        if (c.refused) {
            EXPECT_TRUE(F::refused_state(s));
            EXPECT_EQ(rif.lines(), F::no_memory_lines());
            EXPECT_EQ(signal_rig::open_fds(), fds - (c.set_up_before ? 1 : 0))
                << "the refused set-up left a descriptor open";
        } else {
            EXPECT_TRUE(rif.lines().empty());
            F::close(s);
        }
    }
}

// ------------------------------------------------------------ late stop signal

// A socket of either family behind one interface, so that a case can name
// the families of its two sockets as data.
class AnySocket {
  public:
    virtual ~AnySocket() = default;
    virtual bool open() = 0;
    virtual int port() const = 0;
    virtual void install() = 0;
    virtual void stop(pthread_t t) = 0;
    virtual Ended recv(std::string& got) = 0;
    virtual void close() = 0;
};

template <class F>
class SocketOf : public AnySocket {
  public:
    explicit SocketOf(rpti::ReportInterFace& rif) : s_(rif) {}
    bool open() override { return F::open(s_); }
    int port() const override { return F::port(s_); }
    void install() override { F::install(s_); }
    void stop(pthread_t t) override { F::stop(s_, t); }
    Ended recv(std::string& got) override { return F::recv(s_, got); }
    void close() override { F::close(s_); }

  private:
    typename F::Socket s_;
};

enum class Family { dual, v4 };

std::unique_ptr<AnySocket> make_socket(Family f, rpti::ReportInterFace& rif) {
    if (f == Family::dual)
        return std::make_unique<SocketOf<Dual>>(rif);
    return std::make_unique<SocketOf<V4>>(rif);
}

// How the first receive came to see its stop flag before the stop's signal.
enum class SawFlag { woken_by_a_datagram, at_its_start };

struct LateCase {
    const char* name;
    Family first;   // the socket stopped
    Family second;  // the socket received on next
    SawFlag saw;
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

class LateStopSignal : public ::testing::TestWithParam<LateCase> {};

// The stop's SIGUSR1 is held back 20 ms after its flag is stored. The first
// receive sees the flag and ends as stopped; the thread then receives on a
// second socket, where the signal lands. That receive must go on and take
// the datagram sent afterwards, as the headers promise.
TEST_P(LateStopSignal, DoesNotEndTheNextReceiveOnAnotherSocket) {
    const LateCase& c = GetParam();
    RecordingRif rif(false);
    std::unique_ptr<AnySocket> first = make_socket(c.first, rif);
    std::unique_ptr<AnySocket> second = make_socket(c.second, rif);
    ASSERT_TRUE(first->open());
    ASSERT_TRUE(second->open());
    first->install();
    std::atomic<bool> go{c.saw == SawFlag::woken_by_a_datagram};
    std::atomic<bool> first_done{false};
    Ended first_end = Ended::lost;
    std::atomic<Ended> second_end{Ended::lost};
    std::string got;
    std::thread rx([&] {
        while (!go)
            std::this_thread::sleep_for(1ms);
        first_end = first->recv(got);
        first_done = true;
        second_end = second->recv(got);
    });
    if (c.saw == SawFlag::woken_by_a_datagram)
        std::this_thread::sleep_for(50ms);  // let it wait
    hooks::held = false;
    hooks::hold_next_sigusr1_ms = 20;
    std::thread stopper([&] { first->stop(rx.native_handle()); });
    while (!hooks::held)
        std::this_thread::sleep_for(1ms);
    // The flag is stored and the signal held back.
    if (c.saw == SawFlag::woken_by_a_datagram)
        EXPECT_TRUE(send_to(first->port(), "wake"));
    else
        go = true;
    stopper.join();
    for (int i = 0; i < 2000 && !first_done; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(100ms);  // the signal has landed by now
    EXPECT_TRUE(send_to(second->port(), "next"));
    for (int i = 0; i < 2000 && second_end == Ended::lost; ++i)
        std::this_thread::sleep_for(10ms);
    if (second_end == Ended::lost)
        second->stop(rx.native_handle());  // frees a receive that missed "next"
    rx.join();
    EXPECT_STREQ(name_of(first_end), "stopped");
    EXPECT_STREQ(name_of(second_end.load()), "received");
    EXPECT_EQ(got, "next");
    EXPECT_TRUE(rif.texts('E').empty());
    first->close();
    second->close();
}

std::vector<LateCase> late_cases() {
    static const char* const names[2][2][2] = {
        {{"DualDualWoken", "DualDualAtStart"}, {"DualV4Woken", "DualV4AtStart"}},
        {{"V4DualWoken", "V4DualAtStart"}, {"V4V4Woken", "V4V4AtStart"}}};
    std::vector<LateCase> out;
    for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
            for (int s = 0; s < 2; ++s)
                out.push_back({names[a][b][s], static_cast<Family>(a), static_cast<Family>(b),
                               static_cast<SawFlag>(s)});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Families, LateStopSignal, ::testing::ValuesIn(late_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// The same without holding anything back: datagrams stream into the first
// socket, the stop comes at a random moment, and the thread then receives
// on a second socket. The stop's signal lands after the first receive
// returned only now and then; wherever it lands, the second receive must
// take the datagram sent to it.
TYPED_TEST(StopRequests, StopAtRandomMomentsNeverEndsTheNextReceiveOnAnotherSocket) {
    using F = TypeParam;
#if defined(PERCHKIT_VM_ARCH)
    const int trials = signal_rig::stress_trials(200);  // emulation is slower
#else
    const int trials = signal_rig::stress_trials(1000);
#endif
    RecordingRif rif(false);
    typename F::Socket first(rif), second(rif);
    ASSERT_TRUE(F::open(second));
    F::install(second);
    std::mt19937 pick(20261213u);
    std::uniform_int_distribution<int> delay_us(0, 1500);
    std::atomic<int> target{0};
    std::atomic<bool> running{true};
    std::thread streamer([&] {
        while (running) {
            int port = target.load();
            if (port == 0 || !send_to(port, "tick"))
                std::this_thread::sleep_for(20us);
        }
    });
    int first_not_stopped = 0, second_failed = 0, second_lost = 0;
    for (int i = 0; i < trials; ++i) {
        if (!F::open(first)) {  // a fresh request each time
            ADD_FAILURE() << "set-up " << i << " failed";
            break;
        }
        target = F::port(first);
        std::atomic<bool> first_done{false};
        Ended first_end = Ended::lost;
        std::promise<Ended> result;
        std::future<Ended> ended = result.get_future();
        std::thread rx([&] {
            std::string got;
            while ((first_end = F::recv(first, got)) == Ended::received) {
            }
            first_done = true;
            result.set_value(F::recv(second, got));
        });
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(pick)));
        F::stop(first, rx.native_handle());
        while (!first_done)
            std::this_thread::sleep_for(100us);
        target = 0;
        // A late signal comes within microseconds of the first receive's
        // end; give it time to land in the second receive's wait.
        std::this_thread::sleep_for(2ms);
        EXPECT_TRUE(send_to(F::port(second), "next"));
        Ended how = outcome(ended, F::port(second));
        rx.join();
        first_not_stopped += first_end != Ended::stopped;
        second_failed += how == Ended::failed;
        second_lost += how == Ended::lost;
    }
    running = false;
    streamer.join();
    EXPECT_EQ(second_failed, 0) << "of " << trials
                                << " receives on the second socket ended by the first's stop";
    EXPECT_EQ(first_not_stopped, 0);
    EXPECT_EQ(second_lost, 0);
    std::cout << "late stop signal: " << trials << " trials, " << second_failed
              << " next receives failed" << std::endl;
    F::close(first);
    F::close(second);
}

}  // namespace
