// The latency of a hand-over from one thread to another, event by event:
// the median, the 99th percentile and the worst of kEvents.
//
//   pklatency::Events e = pklatency::measure([&] { send one(); },
//                                            [&] { return received one(); });
//   pklatency::report(state, e);
//
// measure() starts a thread that calls receive() once per event (it blocks
// until the event has come and returns false when it is not the one sent);
// the calling thread calls send() once per event, the first once the
// receiver has started and had time to block. An event's time runs from
// just before send() to receive()'s return in the other thread. Before the
// next send the sender waits for that return and then sleeps a while, so
// that the receiver is blocked again, as a control loop's receiving thread
// is when the next datagram or frame comes. On the ARM kernels under QEMU's
// instruction counting the clock counts instructions, so these are the
// instructions of the sender's call, the wake-up and the receiver's return,
// kernel included.
#ifndef PERCHKIT_BENCH_LATENCY_H
#define PERCHKIT_BENCH_LATENCY_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

namespace pklatency {

constexpr int kEvents = 10000;

struct Events {
    std::vector<std::int64_t> ns;
    bool ok = true;
};

inline std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename Send, typename Receive>
Events measure(Send&& send, Receive&& receive) {
    Events events;
    events.ns.resize(kEvents);
    std::atomic<int> received{-1};
    std::atomic<std::int64_t> returned{0};
    bool all_right = true;
    std::thread receiver([&] {
        received.store(0, std::memory_order_release);
        for (int i = 0; i < kEvents; ++i) {
            const bool right = receive();
            returned.store(now_ns(), std::memory_order_relaxed);
            all_right &= right;
            received.store(i + 1, std::memory_order_release);
        }
    });
    // Not the thread's start-up in the first event's time.
    while (received.load(std::memory_order_acquire) != 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < kEvents; ++i) {
        const std::int64_t sent = now_ns();
        send();
        while (received.load(std::memory_order_acquire) != i + 1)
            std::this_thread::yield();
        events.ns[std::size_t(i)] = returned.load(std::memory_order_relaxed) - sent;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    receiver.join();
    events.ok = all_right;
    return events;
}

// The figures as the benchmark's counters, in nanoseconds (instructions on
// the ARM kernels).
inline void report(benchmark::State& state, Events events) {
    if (!events.ok || events.ns.empty()) {
        state.SkipWithError("an event was not received as sent");
        return;
    }
    std::sort(events.ns.begin(), events.ns.end());
    const std::size_t n = events.ns.size();
    state.counters["events"] = double(n);
    state.counters["median_ns"] = double(events.ns[n / 2]);
    state.counters["p99_ns"] = double(events.ns[(n * 99 + 99) / 100 - 1]);
    state.counters["worst_ns"] = double(events.ns[n - 1]);
}

}  // namespace pklatency

#endif
