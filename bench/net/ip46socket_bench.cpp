// Receive cost on loopback through Udp46Socket::recv against a plain recv()
// loop on the same kind of socket, measured in the same run with the
// datagrams already queued; and the stop latency of the receive terminator
// under the stress case of the tests.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_summary.h"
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

void fill(int out) {
    char data[kPayload] = {0};
    for (int i = 0; i < kBatch; ++i)
        send(out, data, sizeof data, 0);
}

// Each iteration queues a batch on both sockets, outside the slices, then
// times the receipt of one batch through the wrapper and of the other by
// plain recv() calls.
void BM_Udp46Recv_vs_recv(benchmark::State& st) {
    perchkit_test::RecordingRif rif(false);
    lwnwr::Udp46ServerSocket srv(rif);
    if (!srv.set_recvport("0", AF_INET)) {
        st.SkipWithError("set_recvport failed");
        return;
    }
    widen(srv.getSock());
    int to_wrapper = ip46rig::udp4_sender(ip46rig::local_port(srv.getSock()));
    int plain = plain_receiver();
    widen(plain);
    int to_plain = ip46rig::udp4_sender(ip46rig::local_port(plain));
    char buf[2048];
    bool all = true;
    ssize_t total = 0, expected = 0;
    {
        pkbench::Pairs pairs(st, kBatch);
        for (auto _ : st) {
            fill(to_wrapper);
            fill(to_plain);
            pairs.time(
                [&] {
                    for (int i = 0; i < kBatch; ++i) {
                        ssize_t n = 0;
                        all &= srv.recv(buf, n, 2048);
                        total += n;
                    }
                },
                [&] {
                    for (int i = 0; i < kBatch; ++i)
                        benchmark::DoNotOptimize(recv(plain, buf, 2048, 0));
                });
            expected += ssize_t(kBatch * kPayload);
            if (!all || total != expected) {
                st.SkipWithError("recv failed or returned the wrong byte count");
                break;
            }
        }
    }
    close(to_plain);
    close(plain);
    close(to_wrapper);
    srv.close();
}
BENCHMARK(BM_Udp46Recv_vs_recv);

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
// A few seconds a repetition: three are enough to see the spread.
BENCHMARK(BM_StopLatency)->Arg(500)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return pkbench::run(
        argc, argv,
        {{"Udp46ServerSocket::recv", "BM_Udp46Recv_vs_recv", "recv() loop", "datagram"}});
}
