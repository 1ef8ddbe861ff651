// UDP receive cost: UdpSocket::recv(), which returns each datagram as a
// string, against a plain recvfrom() loop that copies into a string, in the
// same run. Each iteration queues a batch of datagrams on a loopback port and
// then times only their receipt (manual timing, so the sends stay outside
// the measurement without pausing the clock in the loop).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_summary.h"
#include "net/ip4socket.h"
#include "report/report.h"

namespace {

using Clock = std::chrono::steady_clock;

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

unsigned short FreePort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    unsigned short port = BoundPort(fd);
    ::close(fd);
    return port;
}

void Fill(int tx, unsigned short port) {
    static const std::string payload(kPayload, 'd');
    sockaddr_in to = Loopback(port);
    for (int i = 0; i < kBatch; ++i)
        ::sendto(tx, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
}

double Since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_UdpSocketRecv(benchmark::State& state) {
    NullRif rif;
    lwnwr::UdpSocket rx(rif);
    rx.create();
    unsigned short port = FreePort();
    rx.bind(port);
    if (!rx.getBindOK()) {
        state.SkipWithError("bind failed");
        return;
    }
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    for (auto _ : state) {
        Fill(tx, port);
        std::size_t bytes = 0;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::string d = rx.recv();
            bytes += d.size();
            benchmark::DoNotOptimize(d);
        }
        state.SetIterationTime(Since(t0));
        if (bytes != kBatch * kPayload || !rx.getRecvOK()) {
            state.SkipWithError("recv failed or returned the wrong bytes");
            break;
        }
    }
    ::close(tx);
    rx.close();
}

void BM_PlainRecvfrom(benchmark::State& state) {
    int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Loopback(0);
    ::bind(rx, reinterpret_cast<sockaddr*>(&local), sizeof local);
    unsigned short port = BoundPort(rx);
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    char buf[2048];
    sockaddr_in peer{};
    for (auto _ : state) {
        Fill(tx, port);
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            socklen_t len = sizeof peer;
            ssize_t n =
                ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
            std::string d(buf, n > 0 ? static_cast<size_t>(n) : 0);
            benchmark::DoNotOptimize(d);
        }
        state.SetIterationTime(Since(t0));
    }
    ::close(tx);
    ::close(rx);
}

BENCHMARK(BM_PlainRecvfrom)->UseManualTime();
BENCHMARK(BM_UdpSocketRecv)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    return pkbench::run(argc, argv, pkbench::Time::real,
                        {{"UdpSocket::recv", "BM_UdpSocketRecv", "recvfrom + std::string",
                          "BM_PlainRecvfrom", kBatch, "datagram"}});
}
