// The common frame of every perchkit benchmark program: interleaved
// repetitions, the median and the minimum of each benchmark, and a closing
// table of ratios against named references.
//
// Each program registers its benchmarks as usual and ends main with
//
//   return pkbench::run(argc, argv, pkbench::Time::real,
//                       {{"UdpSocket::recv", "BM_UdpSocketRecv",
//                         "recvfrom + std::string", "BM_PlainRecvfrom", 64, "datagram"}});
//
// Unless the command line says otherwise, every benchmark runs 9 repetitions
// of at least 0.2 s each in random interleaved order, so a change in the
// machine's load falls on the measured code and its reference alike. Every ratio is the case's
// median over the reference's median (and minimum over minimum) from this
// one run: below 1 the case is faster.
//
// A project benchmark checks its own result and calls SkipWithError when it
// is wrong; run() then reports the rows that depend on it as failed and
// returns 1, so a broken build never shows a figure. With the environment
// variable PERCHKIT_BENCH_SUMMARY naming a file, the rows are also appended
// there, one tab-separated line each, for tools/run-bench's closing table.
#ifndef PERCHKIT_BENCH_SUMMARY_H
#define PERCHKIT_BENCH_SUMMARY_H

#include <string>
#include <vector>

namespace pkbench {

// Which clock the ratios use: CPU time for computation on one thread, real
// time where waiting (receive, hand-off between threads) is the cost.
enum class Time { real, cpu };

struct Ratio {
    std::string label;            // the case as a reader names it
    std::string benchmark;        // its registered name, arguments included
    std::string reference_label;  // what it is measured against
    std::string reference;        // the reference's registered name
    double items = 1;             // items handled per iteration by both
    std::string item = "iteration";
};

int run(int argc, char** argv, Time time, const std::vector<Ratio>& ratios);

}  // namespace pkbench

#endif
