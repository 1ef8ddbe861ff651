// Receive on loopback through Udp46ServerSocket::recv against plain recv()
// on the same kind of socket, with a batch of datagrams queued while the
// timer is paused; the latency from a sender's send() to the receiving
// thread's return from Udp46ServerSocket::recv, over IPv4 and IPv6
// (latency.h); and the stop latency of the receive terminator under the
// stress case of the tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "latency.h"
#include "net/ip46socket.h"
#include "net/ip46socket_rig.h"
#include "support/recording_rif.h"

namespace {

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

void fill(int out, int count) {
    char data[kPayload] = {0};
    for (int i = 0; i < count; ++i)
        send(out, data, sizeof data, 0);
}

void BM_Udp46Recv(benchmark::State& st) {
    perchkit_test::RecordingRif rif(false);
    lwnwr::Udp46ServerSocket srv(rif);
    if (!srv.set_recvport("0", AF_INET)) {
        st.SkipWithError("set_recvport failed");
        return;
    }
    widen(srv.getSock());
    int to_wrapper = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    char buf[2048];
    bool all = true;
    ssize_t total = 0;
    for (auto _ : st) {
        st.PauseTiming();
        fill(to_wrapper, kBatch);
        st.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            ssize_t n = 0;
            all &= srv.recv(buf, n, sizeof buf);
            total += n;
        }
    }
    if (!all || total != ssize_t(st.iterations()) * kBatch * ssize_t(kPayload))
        st.SkipWithError("recv failed or returned the wrong byte count");
    st.counters["per_datagram"] = kBatch;
    close(to_wrapper);
    srv.close();
}
BENCHMARK(BM_Udp46Recv)->Name("udp46_recv/Udp46ServerSocket::recv");

void BM_PlainRecv(benchmark::State& st) {
    int plain = plain_receiver();
    widen(plain);
    int to_plain = ip46rig::udp4_sender(ip46rig::local_port(plain));
    char buf[2048];
    ssize_t total = 0;
    for (auto _ : st) {
        st.PauseTiming();
        fill(to_plain, kBatch);
        st.ResumeTiming();
        for (int i = 0; i < kBatch; ++i)
            total += recv(plain, buf, sizeof buf, 0);
    }
    if (total != ssize_t(st.iterations()) * kBatch * ssize_t(kPayload))
        st.SkipWithError("recv failed or returned the wrong byte count");
    st.counters["per_datagram"] = kBatch;
    close(to_plain);
    close(plain);
}
BENCHMARK(BM_PlainRecv)->Name("udp46_recv/ref:recv()");

// A datagram socket connected to the receiver's loopback address of the
// family given.
int connected_sender(int family, int port) {
    if (family == AF_INET)
        return ip46rig::udp4_sender(port);
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<uint16_t>(port));
    to.sin6_addr = in6addr_loopback;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

void BM_Udp46Latency(benchmark::State& st) {
    const int family = int(st.range(0)) == 6 ? AF_INET6 : AF_INET;
    perchkit_test::RecordingRif rif(false);
    lwnwr::Udp46ServerSocket srv(rif);
    if (!srv.set_recvport("0", family)) {
        st.SkipWithError("set_recvport failed");
        return;
    }
    int out = connected_sender(family, ip46rig::local_port(srv.getSock()));
    if (out < 0) {
        st.SkipWithError("no sender socket");
        return;
    }
    char buf[2048];
    pklatency::Events events;
    for (auto _ : st)
        events =
            pklatency::measure([&] { fill(out, 1); },
                               [&] {
                                   ssize_t n = 0;
                                   return srv.recv(buf, n, sizeof buf) && n == ssize_t(kPayload);
                               });
    close(out);
    srv.close();
    pklatency::report(st, events);
}
// 10,000 events are the sample: one repetition.
BENCHMARK(BM_Udp46Latency)
    ->Name("udp46_latency/IPv4 send to Udp46ServerSocket::recv")
    ->Arg(4)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(BM_Udp46Latency)
    ->Name("udp46_latency/IPv6 send to Udp46ServerSocket::recv")
    ->Arg(6)
    ->Iterations(1)
    ->Repetitions(1);

void BM_StopLatency(benchmark::State& st) {
    ip46rig::StressResult r;
    for (auto _ : st)
        r = ip46rig::stop_stress(static_cast<int>(st.range(0)), std::chrono::seconds(2), 7u);
    st.counters["trials"] = r.trials;
    st.counters["lost"] = r.lost;
    st.counters["worst_us"] = r.worst_us();
    st.counters["median_us"] = r.median_us();
    if (r.lost > 0)
        st.SkipWithError("a stop request was lost");
}
// A few seconds a repetition.
BENCHMARK(BM_StopLatency)
    ->Name("udp46_stop_latency")
    ->Arg(500)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
