// Receive throughput on loopback through Udp46Socket::recv against a plain
// recv() loop on the same kind of socket, measured in the same run with the
// datagrams already queued; and the stop latency of the receive terminator
// under the stress case of the tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "support/recording_rif.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 64;
constexpr size_t kPayload = 64;

// The wildcard IPv4 socket that set_recvport makes, built by hand.
int plain_receiver() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    return fd;
}

// Room for a whole batch, so no datagram is dropped and no receive waits.
void widen(int fd) {
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

void fill(int out) {
    char data[kPayload] = {0};
    for (int i = 0; i < kBatch; ++i)
        send(out, data, sizeof data, 0);
}

double wrapper_batch(lwnwr::Udp46Socket& s, char* buf) {
    ssize_t n = 0;
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        benchmark::DoNotOptimize(s.recv(buf, n, 2048));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double plain_batch(int fd, char* buf) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        benchmark::DoNotOptimize(recv(fd, buf, 2048, 0));
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Both loops take turns batch by batch, so drift in the machine's load falls
// on both alike.
void BM_UdpRecvWrapperVsPlain(benchmark::State& st) {
    perchkit_test::RecordingRif rif(false);
    lwnwr::Udp46ServerSocket srv(rif);
    if (!srv.set_recvport("0", AF_INET)) {
        st.SkipWithError("set_recvport failed");
        return;
    }
    int plain = plain_receiver();
    widen(srv.getSock());
    widen(plain);
    int to_wrapper = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    int to_plain = ip46rig::udp4_sender(ip46rig::local_port(plain));
    char buf[2048];
    double wrapper_s = 0, plain_s = 0;
    long turns = 0;
    for (auto _ : st) {
        double w, p;
        if (turns++ % 2 == 0) {
            fill(to_wrapper);
            w = wrapper_batch(srv, buf);
            fill(to_plain);
            p = plain_batch(plain, buf);
        } else {
            fill(to_plain);
            p = plain_batch(plain, buf);
            fill(to_wrapper);
            w = wrapper_batch(srv, buf);
        }
        wrapper_s += w;
        plain_s += p;
        st.SetIterationTime(w + p);
    }
    const double n = static_cast<double>(turns) * kBatch;
    st.counters["wrapper_dps"] = n / wrapper_s;
    st.counters["plain_dps"] = n / plain_s;
    st.counters["wrapper/plain"] = plain_s / wrapper_s;
    close(to_wrapper);
    close(to_plain);
    close(plain);
    srv.close();
}
BENCHMARK(BM_UdpRecvWrapperVsPlain)->UseManualTime()->MinTime(2.0);

void BM_StopLatency(benchmark::State& st) {
    ip46rig::StressResult r;
    for (auto _ : st)
        r = ip46rig::stop_stress(static_cast<int>(st.range(0)), std::chrono::seconds(2), 7u);
    st.counters["trials"] = r.trials;
    st.counters["lost"] = r.lost;
    st.counters["worst_us"] = r.worst_us();
    st.counters["median_us"] = r.median_us();
}
BENCHMARK(BM_StopLatency)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
