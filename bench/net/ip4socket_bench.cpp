// UDP receive on loopback: UdpSocket::recv(), which returns each datagram as
// a string, against recvfrom() copying into a string. Each iteration queues a
// batch of datagrams with the timer paused, then receives them; and the
// latency from a sender's sendto() to the receiving thread's return from
// UdpSocket::recv (latency.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "latency.h"
#include "net/ip4socket.h"
#include "report/report.h"

namespace {

// Well inside the default receive buffer, so no datagram of a batch is
// dropped and no receive waits.
constexpr int kBatch = 64;
constexpr size_t kPayload = 256;

class NullRif : public rpti::ReportInterFace {
  public:
    void rptinfo(const std::string&) override {}
    void rpterror(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    void rptfatal(const std::string&) override {}
    bool rptdbg() const override { return false; }
    void rptsetdbg(bool) override {}
};

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port);
    return sa;
}

unsigned short BoundPort(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A plain socket bound to a free loopback port.
int BoundSocket() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    return fd;
}

unsigned short FreePort() {
    int fd = BoundSocket();
    unsigned short port = BoundPort(fd);
    ::close(fd);
    return port;
}

void Send(int tx, unsigned short port, int count) {
    static const std::string payload(kPayload, 'd');
    sockaddr_in to = Loopback(port);
    for (int i = 0; i < count; ++i)
        ::sendto(tx, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
}

// The library's receiver on a free port; false when it could not bind.
bool OpenReceiver(lwnwr::UdpSocket& rx, unsigned short& port) {
    rx.create();
    port = FreePort();
    rx.bind(port);
    return rx.getBindOK();
}

void BM_UdpSocketRecv(benchmark::State& state) {
    NullRif rif;
    lwnwr::UdpSocket rx(rif);
    unsigned short port = 0;
    if (!OpenReceiver(rx, port)) {
        state.SkipWithError("bind failed");
        return;
    }
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Send(tx, port, kBatch);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            std::string d = rx.recv();
            bytes += d.size();
            benchmark::DoNotOptimize(d);
        }
    }
    if (bytes != std::size_t(state.iterations()) * kBatch * kPayload || !rx.getRecvOK())
        state.SkipWithError("recv failed or returned the wrong bytes");
    state.counters["per_datagram"] = kBatch;
    ::close(tx);
    rx.close();
}
BENCHMARK(BM_UdpSocketRecv)->Name("udp4_recv/UdpSocket::recv");

void BM_RecvfromString(benchmark::State& state) {
    int rx = BoundSocket();
    unsigned short port = BoundPort(rx);
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    char buf[2048];
    sockaddr_in peer{};
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Send(tx, port, kBatch);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            socklen_t len = sizeof peer;
            ssize_t n =
                ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
            std::string d(buf, n > 0 ? static_cast<size_t>(n) : 0);
            bytes += d.size();
            benchmark::DoNotOptimize(d);
        }
    }
    if (bytes != std::size_t(state.iterations()) * kBatch * kPayload)
        state.SkipWithError("recvfrom failed or returned the wrong bytes");
    state.counters["per_datagram"] = kBatch;
    ::close(tx);
    ::close(rx);
}
BENCHMARK(BM_RecvfromString)->Name("udp4_recv/ref:recvfrom + std::string");

void BM_UdpSocketLatency(benchmark::State& state) {
    NullRif rif;
    lwnwr::UdpSocket rx(rif);
    unsigned short port = 0;
    if (!OpenReceiver(rx, port)) {
        state.SkipWithError("bind failed");
        return;
    }
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    pklatency::Events events;
    for (auto _ : state)
        events = pklatency::measure([&] { Send(tx, port, 1); },
                                    [&] { return rx.recv().size() == kPayload; });
    ::close(tx);
    rx.close();
    pklatency::report(state, events);
}
// 10,000 events are the sample: one repetition.
BENCHMARK(BM_UdpSocketLatency)
    ->Name("udp4_latency/sendto to UdpSocket::recv")
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
