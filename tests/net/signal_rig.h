// Helpers shared by the signal and descriptor tests of both socket families:
// a handler of the test's own with or without SA_RESTART, signals sent to a
// thread for a while, a child process whose death is observed rather than
// suffered, and the count of open descriptors.
#ifndef PERCHKIT_TESTS_NET_SIGNAL_RIG_H
#define PERCHKIT_TESTS_NET_SIGNAL_RIG_H

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace signal_rig {

extern "C" inline void test_empty_handler(int) {}
extern "C" inline void test_empty_info_handler(int, siginfo_t*, void*) {}

// SIGUSR2 (or `sig`) gets an empty handler, with SA_RESTART or without, and
// with SA_SIGINFO when `siginfo`.
inline void install_handler(int sig, bool restart, bool siginfo = false) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    if (siginfo)
        sa.sa_sigaction = test_empty_info_handler;
    else
        sa.sa_handler = test_empty_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = (restart ? SA_RESTART : 0) | (siginfo ? SA_SIGINFO : 0);
    sigaction(sig, &sa, nullptr);
}

inline void default_action(int sig) {
    signal(sig, SIG_DFL);
}

// Sends `sig` to the thread every 5 ms for the given time, so that some of
// the signals land while the thread waits in its receive; stops early once
// `done` is set. A signal that lands before the thread has entered its
// receive is lost, and on a slow emulated machine reaching it can take
// longer than a short span: a case that expects the receive to end by the
// signal gives a long span and `done`.
inline void pester(pthread_t thread, int sig, std::chrono::milliseconds span,
                   const std::atomic<bool>* done = nullptr) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until && !(done && *done)) {
        pthread_kill(thread, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline void set_receive_timeout(int fd, std::chrono::milliseconds t) {
    timeval tv;
    tv.tv_sec = static_cast<time_t>(t.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((t.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// How a child ended: its exit status, or 128 + the signal that killed it.
// The child gets `seconds` before SIGALRM ends it (a hang shows as 142).
inline int in_child(const std::function<int()>& body, unsigned seconds = 10) {
    pid_t pid = fork();
    if (pid == 0) {
        alarm(seconds);
        _exit(body());
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

inline int open_fds() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Trials of a stress test: PERCHKIT_STRESS_TRIALS when set (for a long run
// by hand), else the test's own number.
inline int stress_trials(int fallback) {
    const char* env = getenv("PERCHKIT_STRESS_TRIALS");
    int n = env != nullptr ? atoi(env) : 0;
    return n > 0 ? n : fallback;
}

// The gap between two signals of a storm: PERCHKIT_STORM_GAP_US when set.
inline int stress_gap_us(int fallback) {
    const char* env = getenv("PERCHKIT_STORM_GAP_US");
    int n = env != nullptr ? atoi(env) : 0;
    return n > 0 ? n : fallback;
}

inline bool sigusr1_pending() {
    sigset_t p;
    sigpending(&p);
    return sigismember(&p, SIGUSR1) == 1;
}

}  // namespace signal_rig

#endif  // PERCHKIT_TESTS_NET_SIGNAL_RIG_H
