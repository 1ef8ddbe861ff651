// The stop request of a UDP socket, shared by the socket object and every
// copy made of it.
//
// A copy of a socket object names the same descriptor, and a receive
// through any of them is a receive on that one socket; so a stop asked
// through any copy must end a receive through any other. The request lives
// in a small block on the free store, counted by the objects that hold it,
// and is set by one thread and read by another without a lock.
//
// The block is taken when the socket object is made. Should the system have
// no memory for it then, the object keeps a request of its own and each of
// its copies does the same (a copy then takes the request as it is at that
// moment).
#ifndef PERCHKIT_NET_STOP_REQUEST_H
#define PERCHKIT_NET_STOP_REQUEST_H

#include <atomic>
#include <new>

namespace lwnwr {

class StopRequest {
  public:
    StopRequest() noexcept : shared_(new (std::nothrow) Shared) {}
    StopRequest(const StopRequest& other) noexcept
        : shared_(other.shared_), own_(other.own_.load(std::memory_order_acquire)) {
        if (shared_ != nullptr)
            shared_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    StopRequest& operator=(const StopRequest&) = delete;
    ~StopRequest() {
        if (shared_ != nullptr && shared_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete shared_;
    }

    bool load(std::memory_order order = std::memory_order_seq_cst) const noexcept {
        return flag().load(order);
    }
    void store(bool value, std::memory_order order = std::memory_order_seq_cst) noexcept {
        flag().store(value, order);
    }
    // Whether the request is shared with the copies (false only when memory
    // ran out as the object was made).
    bool shared() const noexcept { return shared_ != nullptr; }

    std::atomic<bool>& flag() noexcept { return shared_ != nullptr ? shared_->flag : own_; }
    const std::atomic<bool>& flag() const noexcept {
        return shared_ != nullptr ? shared_->flag : own_;
    }

  private:
    struct Shared {
        std::atomic<bool> flag{false};
        std::atomic<unsigned long> holders{1};
    };

    Shared* shared_;
    std::atomic<bool> own_{false};
};

}  // namespace lwnwr

#endif  // PERCHKIT_NET_STOP_REQUEST_H
