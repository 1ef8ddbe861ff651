// Helpers for the dual-stack socket tests and benchmark: loopback ports,
// waiting for a peer to bind, and the receive-terminator stress trial.
#ifndef PERCHKIT_TESTS_NET_IP46SOCKET_RIG_H
#define PERCHKIT_TESTS_NET_IP46SOCKET_RIG_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/ip46socket.h"
#include "support/ports.h"
#include "support/recording_rif.h"

namespace ip46rig {

using Clock = std::chrono::steady_clock;

// The port a socket is bound to (either family).
inline int local_port(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return -1;
    if (ss.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// A TCP listener on a free loopback port, made with plain calls.
struct PlainListener {
    PlainListener() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(fd, 8);
        port = local_port(fd);
    }
    ~PlainListener() { ::close(fd); }
    int fd;
    int port;
};

// A plain datagram socket connected to 127.0.0.1:port, for feeding a receiver.
inline int udp4_sender(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

using perchkit_test::port_bound;
using perchkit_test::wait_bound;

// Whether fd becomes readable within the time; guards blocking calls so that
// a missing peer fails a test instead of hanging it.
inline bool readable(int fd, int timeout_ms) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, timeout_ms) == 1;
}

// A program started with pipes on its standard input, output and error.
class Child {
  public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        close_in();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            int st;
            waitpid(pid_, &st, 0);
        }
        for (int fd : {out_, err_})
            if (fd >= 0)
                close(fd);
    }

    bool start(const std::vector<std::string>& args) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int rc = posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        in_ = in[1];
        out_ = out[0];
        err_ = err[0];
        if (rc != 0)
            pid_ = -1;
        return rc == 0;
    }

    void write_in(const std::string& s) {
        if (in_ >= 0 && write(in_, s.data(), s.size()) < 0)
            close_in();
    }
    void close_in() {
        if (in_ >= 0)
            close(in_);
        in_ = -1;
    }
    void terminate() {
        if (pid_ > 0 && !exited_)
            kill(pid_, SIGTERM);
    }

    // Collects output until `needle` shows on standard output or time is up.
    bool read_until(const std::string& needle, int timeout_ms) {
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.find(needle) == std::string::npos) {
            if (Clock::now() >= until || !pump(10))
                return out.find(needle) != std::string::npos;
        }
        return true;
    }

    // Waits for the exit and collects all output; -1 if still running.
    int wait_exit(int timeout_ms) {
        auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        while (!exited_ && pid_ > 0) {
            pump(10);
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            } else if (Clock::now() >= until) {
                return -1;
            }
        }
        while (pump(10)) {
        }
        return status_;
    }

    std::string out, err;

  private:
    // One round of reading; false once both pipes are at their end.
    bool pump(int timeout_ms) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (poll(p, 2, timeout_ms) <= 0)
            return out_ >= 0 || err_ >= 0;
        char buf[4096];
        int* fds[2] = {&out_, &err_};
        std::string* dst[2] = {&out, &err};
        for (int i = 0; i < 2; ++i) {
            if (p[i].revents == 0)
                continue;
            ssize_t n = read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                dst[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return out_ >= 0 || err_ >= 0;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
};

// A thread that receives on `srv` until recv returns false, optionally
// spinning after each datagram so that stop requests land while it is busy.
class Receiver {
  public:
    Receiver(lwnwr::Udp46Socket& srv, int busy_max_us, unsigned seed)
        : srv_(srv), busy_max_us_(busy_max_us), rng_(seed) {
        th_ = std::thread([this] { run(); });
    }
    ~Receiver() {
        if (th_.joinable())
            th_.join();
    }

    unsigned long handle() { return static_cast<unsigned long>(th_.native_handle()); }

    // Waits for the loop to end; false if it has not ended in time.
    bool wait_end(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> g(mu_);
        return cv_.wait_for(g, timeout, [this] { return ended_; });
    }
    // After a failed wait: unblock the thread by any means so it can be joined.
    void force_end(int port) {
        int fd = udp4_sender(port);
        for (int i = 0; i < 1000 && !wait_end(std::chrono::milliseconds(5)); ++i) {
            ::send(fd, "x", 1, 0);
            pthread_kill(th_.native_handle(), SIGUSR1);
        }
        close(fd);
    }

    Clock::time_point end_time() const { return end_; }
    long datagrams() const { return datagrams_; }
    int final_status() const { return status_; }

  private:
    void run() {
        char buf[256];
        ssize_t n = 0;
        std::uniform_int_distribution<int> busy(0, busy_max_us_);
        while (srv_.recv(buf, n, sizeof buf)) {
            ++datagrams_;
            if (busy_max_us_ > 0) {
                auto until = Clock::now() + std::chrono::microseconds(busy(rng_));
                while (Clock::now() < until) {
                }
            }
        }
        std::lock_guard<std::mutex> g(mu_);
        end_ = Clock::now();
        status_ = srv_.getStatus();
        ended_ = true;
        cv_.notify_all();
    }

    lwnwr::Udp46Socket& srv_;
    int busy_max_us_;
    std::mt19937 rng_;
    std::thread th_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool ended_ = false;
    Clock::time_point end_;
    long datagrams_ = 0;
    int status_ = -1;
};

struct StressResult {
    int trials = 0;
    int lost = 0;  // trials whose receiver did not end within the bound
    std::vector<double> latencies_us;

    double worst_us() const {
        return latencies_us.empty() ? 0
                                    : *std::max_element(latencies_us.begin(), latencies_us.end());
    }
    double median_us() const {
        if (latencies_us.empty())
            return 0;
        std::vector<double> v = latencies_us;
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    }
};

// Each trial: datagrams stream into a busy receiver, the stop request comes
// at a random moment, and the stream ends with it, so a lost request leaves
// the receiver blocked for good. The latency runs from the request to the
// end of the receiving loop.
inline StressResult stop_stress(int trials, std::chrono::milliseconds bound, unsigned seed) {
    StressResult res;
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    std::uniform_int_distribution<int> gap_us(0, 30);
    // A few lost requests prove the fault; waiting out every trial would not.
    for (int t = 0; t < trials && res.lost < 3; ++t) {
        perchkit_test::RecordingRif rif(false);
        lwnwr::Udp46ServerSocket srv(rif);
        if (!srv.set_recvport("0", AF_INET))
            break;
        int port = local_port(srv.getSock());
        srv.install_signal_udp_recv_terminator();
        int out = udp4_sender(port);
        std::atomic<bool> streaming{true};
        unsigned trial_seed = static_cast<unsigned>(rng());
        std::thread sender([&, trial_seed] {
            std::mt19937 r(trial_seed);
            while (streaming.load()) {
                ::send(out, "datagram", 8, 0);
                auto until = Clock::now() + std::chrono::microseconds(gap_us(r));
                while (Clock::now() < until) {
                }
            }
        });
        Receiver rx(srv, 40, trial_seed ^ 0x5a5a5a5au);
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
        Clock::time_point asked = Clock::now();
        srv.send_signal_udp_recv_terminator(rx.handle());
        streaming.store(false);
        sender.join();
        ++res.trials;
        if (rx.wait_end(bound)) {
            res.latencies_us.push_back(
                std::chrono::duration<double, std::micro>(rx.end_time() - asked).count());
        } else {
            ++res.lost;
            rx.force_end(port);
        }
        close(out);
        srv.close();
    }
    return res;
}

}  // namespace ip46rig

#endif  // PERCHKIT_TESTS_NET_IP46SOCKET_RIG_H
