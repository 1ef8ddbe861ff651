// UDP receive cost: UdpSocket::recv(), which returns each datagram as a
// string, against a plain recvfrom() loop that copies into a string, timed in
// turns. Each iteration queues a batch of datagrams on two loopback ports and
// then times only their receipt, so the sends stay outside the measurement.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "bench_summary.h"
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

// Each iteration queues a batch on both sockets, outside the slices, then
// times the receipt of one batch through UdpSocket::recv and of the other by
// recvfrom() into a string.
void BM_UdpSocketRecv_vs_recvfrom(benchmark::State& state) {
    NullRif rif;
    lwnwr::UdpSocket rx(rif);
    rx.create();
    unsigned short port = FreePort();
    rx.bind(port);
    if (!rx.getBindOK()) {
        state.SkipWithError("bind failed");
        return;
    }
    int plain = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = Loopback(0);
    ::bind(plain, reinterpret_cast<sockaddr*>(&local), sizeof local);
    unsigned short plain_port = BoundPort(plain);
    int tx = ::socket(AF_INET, SOCK_DGRAM, 0);
    char buf[2048];
    sockaddr_in peer{};
    std::size_t bytes = 0, expected = 0;
    {
        pkbench::Pairs pairs(state, kBatch);
        for (auto _ : state) {
            Fill(tx, port);
            Fill(tx, plain_port);
            pairs.time(
                [&] {
                    for (int i = 0; i < kBatch; ++i) {
                        std::string d = rx.recv();
                        bytes += d.size();
                        benchmark::DoNotOptimize(d);
                    }
                },
                [&] {
                    for (int i = 0; i < kBatch; ++i) {
                        socklen_t len = sizeof peer;
                        ssize_t n = ::recvfrom(plain, buf, sizeof buf, 0,
                                               reinterpret_cast<sockaddr*>(&peer), &len);
                        std::string d(buf, n > 0 ? static_cast<size_t>(n) : 0);
                        benchmark::DoNotOptimize(d);
                    }
                });
            expected += kBatch * kPayload;
            if (bytes != expected || !rx.getRecvOK()) {
                state.SkipWithError("recv failed or returned the wrong bytes");
                break;
            }
        }
    }
    ::close(tx);
    ::close(plain);
    rx.close();
}
BENCHMARK(BM_UdpSocketRecv_vs_recvfrom);

}  // namespace

int main(int argc, char** argv) {
    return pkbench::run(argc, argv,
                        {{"UdpSocket::recv", "BM_UdpSocketRecv_vs_recvfrom",
                          "recvfrom + std::string", "datagram"}});
}
