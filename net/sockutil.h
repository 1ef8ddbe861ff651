// Internals shared by the two socket families (ip46socket.cpp and
// ip4socket.cpp): the SIGUSR1 receive terminator, the signal-safe wait of a
// receive, and checks of host and port texts. Not part of the interface.
//
// Everything here is inline: each family is delivered as an object module of
// its own, and a program may link both, so nothing may be defined twice.
//
// The wait's rule for signals. A receive waits in ppoll(), which the system
// never restarts, so after EINTR the wait decides what a single blocking
// recv() on the same socket would have done:
//   - a stop request of the socket ends the wait as stopped;
//   - with SO_RCVTIMEO set, every handled signal ends it with EINTR (Linux
//     never restarts a socket receive that has a time-out), and the
//     time-out's expiry ends it with EAGAIN;
//   - otherwise the wait goes on when every handler that could have run has
//     SA_RESTART, and ends with EINTR when any of them has not. "Could have
//     run" means: a handled signal that the waiting mask left open, other
//     than the fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
//     SIGSYS); SIGUSR1 counts only if the terminator handler recorded that it
//     ran, or if the handler in place is not a terminator handler at all.
#ifndef PERCHKIT_NET_SOCKUTIL_H
#define PERCHKIT_NET_SOCKUTIL_H

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>

#include <atomic>
#include <string>

#include "net/stop_request.h"

namespace lwnwr {
namespace sockutil {

using Handler = void (*)(int);

// Set by a terminator handler in the thread it runs in; cleared by the wait
// just before it waits. Initial-exec TLS: touching it in a handler never
// allocates.
inline thread_local volatile sig_atomic_t terminator_ran
    __attribute__((tls_model("initial-exec"))) = 0;

// The terminator handlers installed so far (one per family at most).
inline std::atomic<Handler> terminator_handlers[2];

inline void note_terminator_ran() noexcept {
    terminator_ran = 1;
}

inline bool is_terminator_handler(Handler h) noexcept {
    for (const std::atomic<Handler>& slot : terminator_handlers)
        if (h != nullptr && slot.load(std::memory_order_acquire) == h)
            return true;
    return false;
}

inline void remember_terminator_handler(Handler h) noexcept {
    for (std::atomic<Handler>& slot : terminator_handlers) {
        Handler held = nullptr;
        if (slot.compare_exchange_strong(held, h, std::memory_order_acq_rel) || held == h)
            return;
    }
}

// Empty mask, flags 0: no SA_RESTART, so the handler interrupts a wait.
inline void install_terminator(Handler h) noexcept {
    remember_terminator_handler(h);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = h;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, nullptr);
}

// A stop must never meet SIGUSR1's default action, which ends the process:
// with no disposition chosen yet, the family's handler goes in first. A
// handler (or SIG_IGN) the program chose stays.
inline void ensure_terminator(Handler h) noexcept {
    struct sigaction cur;
    if (::sigaction(SIGUSR1, nullptr, &cur) != 0)
        return;
    if ((cur.sa_flags & SA_SIGINFO) == 0 && cur.sa_handler == SIG_DFL)
        install_terminator(h);
}

// Takes a pending signal of `set` without waiting; errno is kept.
inline void take_pending(const sigset_t& set) noexcept {
    const timespec now = {0, 0};
    int saved = errno;
    ::sigtimedwait(&set, nullptr, &now);
    errno = saved;
}

// Asks the receiver of `request` on `thread` to stop: the flag first, which
// is what the receiver decides by, then the signal that wakes it. The stop
// counts as in flight until the signal is sent (see settle_stop).
inline void send_stop(StopRequest& request, pthread_t thread) noexcept {
    request.begin_stop();
    ::pthread_kill(thread, SIGUSR1);
    request.end_stop();
}

// A receive that ends stopped takes its stop's SIGUSR1 with it. It may have
// seen the flag before the signal came (a datagram woke it, or it looked at
// the flag first); the signal would then land in the thread's next receive,
// on whatever socket, and end it with EINTR. So, with SIGUSR1 blocked, it
// waits until no stop of the request is in flight, and takes a SIGUSR1 then
// pending: a stop's signal sent to this thread is pending by then, or its
// handler has run already. The wait lasts as long as the stopping thread
// takes from storing the flag to the return of its pthread_kill(); it
// sleeps rather than spins after a while, so that a stopping thread of
// lower priority gets to run. errno is kept.
inline void settle_stop(const StopRequest& request) noexcept {
    int saved = errno;
    sigset_t usr1, caller;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    if (::pthread_sigmask(SIG_BLOCK, &usr1, &caller) != 0)
        return;
    for (int round = 0; request.stop_in_flight(); ++round) {
        if (round < 64) {
            ::sched_yield();
        } else {
            const timespec nap = {0, 100000};
            ::nanosleep(&nap, nullptr);
        }
    }
    take_pending(usr1);
    ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
    errno = saved;
}

// A fault signal comes from an instruction of the thread itself, which
// cannot run while the thread waits in the kernel; sanitizers and crash
// reporters install handlers for them without SA_RESTART.
inline bool raised_by_a_fault(int sig) noexcept {
    return sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
           sig == SIGSYS;
}

// Whether a blocking receive would have been restarted after the handlers
// that could have run during a wait with `waiting` as its mask. errno is
// kept: the look fails for the numbers the C library reserves (32 and 33
// with glibc, on the way to a real-time signal), and that failure must not
// become the receive's error.
inline bool restartable(const sigset_t& waiting) noexcept {
    int saved = errno;
    bool restart = true;
    for (int sig = 1; sig < NSIG && restart; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP || sigismember(&waiting, sig) == 1 ||
            raised_by_a_fault(sig))
            continue;
        struct sigaction sa;
        if (::sigaction(sig, nullptr, &sa) != 0)
            continue;  // reserved by the C library
        bool siginfo = (sa.sa_flags & SA_SIGINFO) != 0;
        if (!siginfo && (sa.sa_handler == SIG_DFL || sa.sa_handler == SIG_IGN))
            continue;  // no handler: nothing to interrupt the wait
        if (sig == SIGUSR1 && !siginfo && terminator_ran == 0 &&
            is_terminator_handler(sa.sa_handler))
            continue;
        restart = (sa.sa_flags & SA_RESTART) != 0;
    }
    errno = saved;
    return restart;
}

enum class Wait { ready, stopped, failed };

// Waits for a socket to become readable, for one receive call. SIGUSR1
// stays blocked from the last look at the stop flag until ppoll() opens the
// mask in the same step as it starts waiting, so a request that lands in
// between is held pending and ends the wait at once.
class ReadableWait {
  public:
    explicit ReadableWait(int fd) noexcept : fd_(fd) {}

    // `err` holds the errno of a failed wait: EAGAIN when SO_RCVTIMEO expired.
    Wait wait(const std::atomic<bool>& stop, int& err) noexcept {
        start();
        for (;;) {
            sigset_t usr1, caller;
            sigemptyset(&usr1);
            sigaddset(&usr1, SIGUSR1);
            ::pthread_sigmask(SIG_BLOCK, &usr1, &caller);
            // With SIGUSR1 blocked by the caller, a pending one may be the
            // late signal of an earlier stop, sent after its receive had
            // already seen the flag. It must not end this wait. Taking it
            // before the look at the flag loses nothing: a request stores its
            // flag before it signals.
            if (sigismember(&caller, SIGUSR1) == 1)
                take_pending(usr1);
            if (stop.load(std::memory_order_acquire)) {
                ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
                return Wait::stopped;
            }
            timespec left;
            if (bounded_ && !time_left(left)) {
                ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
                err = EAGAIN;
                return Wait::failed;
            }
            sigset_t waiting = caller;
            sigdelset(&waiting, SIGUSR1);
            pollfd pfd = {fd_, POLLIN, 0};
            terminator_ran = 0;
            int r = ::ppoll(&pfd, 1, bounded_ ? &left : nullptr, &waiting);
            int e = errno;
            // SIGUSR1 is blocked again from here until the outcome is
            // settled: a stop that lands meanwhile stays pending instead of
            // running its handler, which the restart rule would count as a
            // signal without SA_RESTART.
            Wait outcome = Wait::failed;
            bool done = settled(r, e, waiting, stop, err, outcome);
            // A SIGUSR1 pending since ppoll() returned is taken here, by a
            // handler that only notes it; the request is in `stop`, where the
            // next round looks first.
            ::pthread_sigmask(SIG_SETMASK, &caller, nullptr);
            if (done)
                return outcome;
        }
    }

  private:
    // What one ppoll() result means, decided while SIGUSR1 is blocked; false
    // when the wait goes on. A stop request ends the wait whatever ended
    // ppoll(). If a stop's SIGUSR1 was taken during ppoll(), its flag was
    // stored before, so the first look sees it; a request that comes later
    // finds SIGUSR1 blocked and cannot make the restart rule count its
    // handler, and the second look sees it before a failure is returned.
    bool settled(int r, int e, const sigset_t& waiting, const std::atomic<bool>& stop, int& err,
                 Wait& outcome) noexcept {
        if (r > 0) {
            outcome = Wait::ready;
            return true;
        }
        if (r < 0 && e == EINTR && !bounded_ && !stop.load(std::memory_order_acquire) &&
            restartable(waiting))
            return false;
        outcome = stop.load(std::memory_order_acquire) ? Wait::stopped : Wait::failed;
        if (outcome == Wait::failed)
            err = r == 0 ? EAGAIN : e;
        return true;
    }

    // The time-out is read once per receive call, so a wait that goes on
    // after a restart or an empty wake-up keeps its deadline.
    void start() noexcept {
        if (started_)
            return;
        started_ = true;
        timeval tv = {0, 0};
        socklen_t len = sizeof tv;
        if (::getsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0 ||
            (tv.tv_sec == 0 && tv.tv_usec == 0))
            return;
        bounded_ = true;
        ::clock_gettime(CLOCK_MONOTONIC, &deadline_);
        deadline_.tv_sec += tv.tv_sec;
        deadline_.tv_nsec += static_cast<long>(tv.tv_usec) * 1000;
        if (deadline_.tv_nsec >= 1000000000L) {
            deadline_.tv_sec += 1;
            deadline_.tv_nsec -= 1000000000L;
        }
    }

    bool time_left(timespec& left) const noexcept {
        timespec now;
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        left.tv_sec = deadline_.tv_sec - now.tv_sec;
        left.tv_nsec = deadline_.tv_nsec - now.tv_nsec;
        if (left.tv_nsec < 0) {
            left.tv_sec -= 1;
            left.tv_nsec += 1000000000L;
        }
        return left.tv_sec > 0 || (left.tv_sec == 0 && left.tv_nsec > 0);
    }

    int fd_;
    bool started_ = false;
    bool bounded_ = false;
    timespec deadline_ = {0, 0};
};

// ------------------------------------------------------------- texts

// A text for a report line: bytes of value 0 shown as \0, so that a refused
// text is named whole rather than cut at its first zero byte.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out + "\"";
}

inline bool holds_nul(const std::string& text) noexcept {
    return text.find('\0') != std::string::npos;
}

// Why a host text cannot go to getaddrinfo, or nullptr when it can. The
// resolver takes "*" for no host at all (the loopback address, for a
// client), and a zero byte would cut the text short.
inline const char* host_text_fault(const std::string& host) noexcept {
    if (holds_nul(host))
        return "holds a zero byte";
    if (host == "*")
        return "means no host to the resolver";
    return nullptr;
}

// Why a port text cannot go to getaddrinfo, or nullptr when it can. The
// resolver reads a text that strtoul takes whole as a number and keeps that
// number modulo 65536 ("65537" is port 1; "" is port 0, any free port), so
// such a text must be a port number 0-65535 written without a minus sign.
// It takes "*" for no port at all (port 0 again). Anything else is a service
// name for the resolver to look up, and fails there if it names none.
inline const char* port_text_fault(const std::string& port) noexcept {
    if (port.empty())
        return "empty";
    if (holds_nul(port))
        return "holds a zero byte";
    if (port == "*")
        return "means no port to the resolver";
    size_t i = 0;
    while (i < port.size() && (port[i] == ' ' || (port[i] >= '\t' && port[i] <= '\r')))
        ++i;
    bool minus = i < port.size() && port[i] == '-';
    if (i < port.size() && (port[i] == '+' || port[i] == '-'))
        ++i;
    if (i == port.size())
        return nullptr;  // no digits: a (strange) service name
    unsigned long value = 0;
    for (size_t k = i; k < port.size(); ++k) {
        if (port[k] < '0' || port[k] > '9')
            return nullptr;  // not a number: a service name
        if (value <= 65535)
            value = value * 10 + static_cast<unsigned long>(port[k] - '0');
    }
    if (minus || value > 65535)
        return "not a port number 0-65535";
    return nullptr;
}

}  // namespace sockutil
}  // namespace lwnwr

#endif  // PERCHKIT_NET_SOCKUTIL_H
