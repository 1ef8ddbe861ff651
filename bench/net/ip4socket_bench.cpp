// UDP receive throughput: UdpSocket::recv(), which returns each datagram as
// a string, against a plain recvfrom() loop that copies into a string, in
// the same run. Each iteration queues a batch of datagrams on a loopback
// port with the clock stopped and times only their receipt. The ratio of
// the two medians is printed at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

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
        state.PauseTiming();
        Fill(tx, port);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            std::string d = rx.recv();
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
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
        state.PauseTiming();
        Fill(tx, port);
        state.ResumeTiming();
        for (int i = 0; i < kBatch; ++i) {
            socklen_t len = sizeof peer;
            ssize_t n =
                ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
            std::string d(buf, n > 0 ? static_cast<size_t>(n) : 0);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(tx);
    ::close(rx);
}

BENCHMARK(BM_PlainRecvfrom)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_UdpSocketRecv)->Repetitions(7)->ReportAggregatesOnly(true);

// Keeps the median time of each benchmark for the closing ratio.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ours = reporter.medians.find("BM_UdpSocketRecv");
    auto plain = reporter.medians.find("BM_PlainRecvfrom");
    if (ours != reporter.medians.end() && plain != reporter.medians.end() && plain->second > 0)
        std::printf("UdpSocket::recv / plain recvfrom time per datagram (medians): %.3f\n",
                    ours->second / plain->second);
    benchmark::Shutdown();
    return 0;
}
