// The stop request of a UDP socket: set by the thread that asks a receiver
// to stop, read by the receiving thread, without a lock.
//
// The request belongs to the socket a set-up opened. A copy of a socket
// object names the same descriptor, and a receive through any of them is a
// receive on that one socket, so a stop asked through any copy must end a
// receive through any other: the set-up (renew) puts the request in a small
// block on the free store, counted by the objects that hold it, and the
// copies made afterwards share it. Copies made before the set-up (the
// elements of a vector filled from one object) each get their own at their
// own set-up. An object not yet set up holds a request of its own, which its
// copies take as it is.
//
// The block is the only thing a request allocates, and only a set-up takes
// one: when there is no memory for it, renew() says so and the set-up fails,
// so no socket is ever held whose copies would not share its stop.
//
// A request also counts the stops in flight: asked (the flag stored) and
// their signal not yet sent. A receive that ends stopped waits until none is
// in flight before it takes a SIGUSR1 left pending, so that a stop's signal
// never lands on the thread's next receive.
#ifndef PERCHKIT_NET_STOP_REQUEST_H
#define PERCHKIT_NET_STOP_REQUEST_H

#include <atomic>
#include <new>

namespace lwnwr {

class StopRequest {
  public:
    StopRequest() noexcept = default;
    StopRequest(const StopRequest& other) noexcept
        : shared_(other.shared_.load(std::memory_order_acquire)) {
        Shared* s = shared_.load(std::memory_order_relaxed);
        if (s != nullptr)
            s->holders.fetch_add(1, std::memory_order_relaxed);
        own_.flag.store(other.own_.flag.load(std::memory_order_acquire), std::memory_order_relaxed);
    }
    StopRequest& operator=(const StopRequest&) = delete;
    ~StopRequest() { drop(shared_.load(std::memory_order_acquire)); }

    // A fresh request, not asked, for a socket a set-up has just opened; the
    // copies made from now on share it. The block is kept when no copy
    // shares it, so only a first set-up, or one after copies were made,
    // allocates. False when that allocation failed; the request is then as
    // it was.
    bool renew() noexcept {
        Shared* held = shared_.load(std::memory_order_acquire);
        if (held != nullptr && held->holders.load(std::memory_order_acquire) == 1) {
            held->state.flag.store(false, std::memory_order_release);
            return true;
        }
        Shared* fresh = new (std::nothrow) Shared;
        if (fresh == nullptr)
            return false;
        shared_.store(fresh, std::memory_order_release);
        drop(held);
        return true;
    }

    bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return flag().load(order);
    }

    // The stopping side: begin_stop() counts the stop in flight and stores
    // the flag, the stopper then sends its signal, and end_stop() ends the
    // count. Once stop_in_flight() is false after the flag was seen, the
    // signal of every stop asked so far has been sent.
    void begin_stop() noexcept {
        state().in_flight.fetch_add(1, std::memory_order_relaxed);
        state().flag.store(true, std::memory_order_release);
    }
    void end_stop() noexcept { state().in_flight.fetch_sub(1, std::memory_order_release); }
    bool stop_in_flight() const noexcept {
        return state().in_flight.load(std::memory_order_acquire) != 0;
    }

    std::atomic<bool>& flag() noexcept { return state().flag; }
    const std::atomic<bool>& flag() const noexcept { return state().flag; }

  private:
    struct State {
        std::atomic<bool> flag{false};
        std::atomic<unsigned> in_flight{0};
    };
    struct Shared {
        State state;
        std::atomic<unsigned long> holders{1};
    };

    static void drop(Shared* s) noexcept {
        if (s != nullptr && s->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete s;
    }

    State& state() noexcept {
        Shared* s = shared_.load(std::memory_order_acquire);
        return s != nullptr ? s->state : own_;
    }
    const State& state() const noexcept {
        const Shared* s = shared_.load(std::memory_order_acquire);
        return s != nullptr ? s->state : own_;
    }

    // Atomic so that a stop through this object that overlaps its set-up
    // reads the old block or the new one, never a torn pointer (the stop
    // then goes to either socket).
    std::atomic<Shared*> shared_{nullptr};
    State own_;
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_STOP_REQUEST_H
