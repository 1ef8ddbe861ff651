// Puts a stop request at the worst moments of a receive: right before the
// receive call and right before the wait, after the receiver has last looked
// at its stop flag; and while the receive weighs whether a signal with
// SA_RESTART lets it wait on (the wait then seems interrupted, and the stop
// comes with the first look at a signal's handler). The test program is
// linked with
//   -Wl,--wrap=recv -Wl,--wrap=recvfrom -Wl,--wrap=ppoll -Wl,--wrap=sigaction
// so the library's calls come through here first. A receive design that
// checks the flag and then blocks loses exactly these stops; a test that
// waits for such a receiver with a bound catches it every time, where random
// timing catches it once in a blue moon.
#ifndef PERCHKIT_TESTS_NET_STOP_WINDOW_H
#define PERCHKIT_TESTS_NET_STOP_WINDOW_H

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include <gtest/gtest.h>

namespace stop_window {

// Which call to stop in front of.
enum class Before { receive, wait, restart_rule };

using StopFn = void (*)(void* socket);

struct Arm {
    std::atomic<Before> where{Before::receive};
    std::atomic<void*> socket{nullptr};
    std::atomic<StopFn> stop{nullptr};
    // restart_rule: the wait has been made to end with EINTR.
    std::atomic<bool> interrupted{false};
};

inline Arm& arm() {
    static Arm a;
    return a;
}

// The next call of the chosen kind asks `socket` to stop first, once.
inline void arm_once(Before where, void* socket, StopFn stop) {
    arm().where = where;
    arm().stop = stop;
    arm().interrupted = false;
    arm().socket = socket;
}

inline void fire(Before at) {
    if (arm().where != at)
        return;
    void* s = arm().socket.exchange(nullptr);
    if (s != nullptr)
        arm().stop.load()(s);
}

// As if a handler with SA_RESTART had run during the wait: ppoll() ends
// with EINTR once, without waiting.
inline bool interrupt_wait() {
    Arm& a = arm();
    if (a.where != Before::restart_rule || a.socket.load() == nullptr)
        return false;
    return !a.interrupted.exchange(true);
}

// Every moment, for a parameterised test, with readable names.
inline const Before kMoments[] = {Before::receive, Before::wait, Before::restart_rule};

inline std::string moment_name(const ::testing::TestParamInfo<Before>& info) {
    switch (info.param) {
        case Before::receive:
            return "BeforeReceive";
        case Before::wait:
            return "BeforeWait";
        case Before::restart_rule:
            return "WhileWeighingRestart";
    }
    return "Unknown";
}

}  // namespace stop_window

extern "C" {
ssize_t __real_recv(int fd, void* buf, size_t len, int flags);
ssize_t __real_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* fromlen);
int __real_ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask);
int __real_sigaction(int sig, const struct sigaction* act, struct sigaction* old);

ssize_t __wrap_recv(int fd, void* buf, size_t len, int flags) {
    stop_window::fire(stop_window::Before::receive);
    return __real_recv(fd, buf, len, flags);
}

ssize_t __wrap_recvfrom(int fd, void* buf, size_t len, int flags, sockaddr* from,
                        socklen_t* fromlen) {
    stop_window::fire(stop_window::Before::receive);
    return __real_recvfrom(fd, buf, len, flags, from, fromlen);
}

int __wrap_ppoll(pollfd* fds, nfds_t n, const timespec* timeout, const sigset_t* mask) {
    stop_window::fire(stop_window::Before::wait);
    if (stop_window::interrupt_wait()) {
        errno = EINTR;
        return -1;
    }
    return __real_ppoll(fds, n, timeout, mask);
}

// The restart rule reads the handlers with queries (no new action).
int __wrap_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    if (act == nullptr && stop_window::arm().interrupted)
        stop_window::fire(stop_window::Before::restart_rule);
    return __real_sigaction(sig, act, old);
}
}

#endif  // PERCHKIT_TESTS_NET_STOP_WINDOW_H
