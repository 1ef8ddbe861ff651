// The common frame of every perchkit benchmark program: a case and its
// reference timed in turns, the median and the minimum of each comparison,
// and a closing table of ratios.
//
// A comparison is one benchmark whose loop runs a short slice of the case and
// then the same amount of work of the reference, once per iteration:
//
//   void BM_Recv_vs_recvfrom(benchmark::State& state) {
//       ... set up both sides ...
//       pkbench::Pairs pairs(state, kBatch);     // items in one slice
//       for (auto _ : state) {
//           fill_both();                         // outside the slices
//           pairs.time([&] { ...kBatch items through perchkit... },
//                      [&] { ...the same kBatch items without... });
//       }
//   }
//
// and main ends with
//
//   return pkbench::run(argc, argv, {{"UdpSocket::recv", "BM_Recv_vs_recvfrom",
//                                     "recvfrom + std::string", "datagram"}});
//
// Load on a shared machine comes and goes over milliseconds to seconds; two
// slices a few microseconds apart see the same machine, so the ratio of the
// two is what the code costs, whatever the load. Each repetition's ratio is
// the median of its pairs' ratios (a slice that was preempted is an outlier
// that the median leaves out), and each side's time is the median of its
// slices. Slices are timed with the monotonic clock.
//
// Unless the command line says otherwise, every benchmark runs 9 repetitions
// of at least 0.2 s each in random interleaved order. The closing table gives,
// per comparison, the median over the repetitions of each side's time and of
// the ratio, and the fastest slice of the case over the fastest of the
// reference. A repetition in which either side ran more than 10% slower than
// in its quickest is left out of the medians (a spell of other load on the
// machine; see Sides::kept).
//
// A benchmark checks its own result and calls SkipWithError when it is wrong;
// run() then reports that row as FAILED and returns 1, so a broken build never
// shows a figure. With the environment variable PERCHKIT_BENCH_SUMMARY naming
// a file, every repetition of each comparison is also appended there, one
// tab-separated line each, for tools/run-bench's closing table (table()
// below); a file that cannot be written fails the program.
//
// Spells of other load can last seconds, longer than a program's run, and
// while they last every repetition is slow. So tools/run-bench runs each
// program several times, in turns with the others, and its closing table
// pools the repetitions of all runs before it leaves the slow ones out.
#ifndef PERCHKIT_BENCH_SUMMARY_H
#define PERCHKIT_BENCH_SUMMARY_H

#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace pkbench {

class Pairs {
  public:
    // items: what one slice of either side handles (samples, datagrams, ...).
    Pairs(benchmark::State& state, double items);
    // Sets the benchmark's counters from the pairs timed: the median time
    // per item of each side ("case_ns", "reference_ns"), their fastest slices
    // ("case_min_ns", "reference_min_ns") and the median of the pair ratios
    // ("ratio"). Nothing when the benchmark skipped with an error.
    ~Pairs();
    Pairs(const Pairs&) = delete;
    Pairs& operator=(const Pairs&) = delete;

    // One pair, the case first on even calls and the reference first on odd
    // ones, so that neither side always finds the caches as the other left
    // them.
    template <typename Case, typename Reference>
    void time(Case&& case_slice, Reference&& reference_slice) {
        in_turns([&] { time_case(case_slice); }, [&] { time_reference(reference_slice); });
    }

    // The same order for a benchmark that sets each side up around its
    // slice (starts a thread for it and stops it after, say): each side
    // times its own slice with time_case or time_reference.
    template <typename CaseSide, typename ReferenceSide>
    void in_turns(CaseSide&& case_side, ReferenceSide&& reference_side) {
        if (case_.size() % 2 == 0) {
            case_side();
            reference_side();
        } else {
            reference_side();
            case_side();
        }
    }

    template <typename Slice>
    void time_case(Slice&& slice) {
        case_.push_back(timed(slice));
    }
    template <typename Slice>
    void time_reference(Slice&& slice) {
        reference_.push_back(timed(slice));
    }

  private:
    using Clock = std::chrono::steady_clock;

    template <typename Slice>
    static double timed(Slice& slice) {
        const Clock::time_point t0 = Clock::now();
        slice();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    }

    benchmark::State& state_;
    double items_;
    std::vector<double> case_, reference_;
};

struct Ratio {
    std::string label;            // the case as a reader names it
    std::string benchmark;        // the comparison's registered name, arguments included
    std::string reference_label;  // what it is measured against
    std::string item = "iteration";
};

int run(int argc, char** argv, const std::vector<Ratio>& ratios);

// The table of several runs of the programs, from the repetitions they
// appended to the file at path: per comparison, the medians over the
// repetitions of all runs kept as above, the fastest slice of all over the
// fastest of the reference's, and how many repetitions were kept. Returns 1
// when a comparison failed in any run, 2 when the file cannot be read or
// holds something else.
int table(const char* path);

}  // namespace pkbench

#endif
