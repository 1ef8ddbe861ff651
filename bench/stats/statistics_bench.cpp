// Per-sample cost of the estimators, side by side with a bare loop of the
// same arithmetic (what the call and the object cost) and with Boost's
// accumulators (what a user would pick otherwise). A table of ratios follows
// the usual benchmark output.
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/accumulators/accumulators.hpp>
#include <boost/accumulators/statistics/mean.hpp>
#include <boost/accumulators/statistics/rolling_mean.hpp>
#include <boost/accumulators/statistics/rolling_variance.hpp>
#include <boost/accumulators/statistics/stats.hpp>
#include <boost/accumulators/statistics/variance.hpp>

#include "stats/statistics.h"

namespace acc = boost::accumulators;

namespace {

constexpr unsigned kFrameSize = 64;
constexpr std::size_t kSamples = 64 * kFrameSize;

const std::vector<float>& Samples() {
    static const std::vector<float> samples = [] {
        std::mt19937 gen(42);
        std::normal_distribution<float> dist(21.5f, 0.9f);
        std::vector<float> v(kSamples);
        for (float& x : v) {
            x = dist(gen);
        }
        return v;
    }();
    return samples;
}

// Seconds per sample, printed as ns/sample.
void CountSamples(benchmark::State& state, std::size_t per_iteration) {
    state.counters["per_sample"] = benchmark::Counter(
        static_cast<double>(per_iteration),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// --- Incremental mean and variance ----------------------------------------

void BM_IncMV_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    vsuc::Inc_MV inc;
    for (auto _ : state) {
        for (float x : in) {
            inc.include(x);
        }
        double mean, var;
        inc.meanvar(mean, var);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(var);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_IncMV_include);

void BM_IncMV_bare(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    std::size_t count = 0;
    double mean = 0.0, sq_dev_sum = 0.0;
    for (auto _ : state) {
        for (float f : in) {
            double x = f;
            double prev_mean = mean;
            count++;
            mean = prev_mean + (x - prev_mean) / static_cast<double>(count);
            sq_dev_sum = sq_dev_sum + (x - prev_mean) * (x - mean);
        }
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(sq_dev_sum);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_IncMV_bare);

void BM_IncMV_boost(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    acc::accumulator_set<double, acc::stats<acc::tag::mean, acc::tag::variance>> a;
    for (auto _ : state) {
        for (float x : in) {
            a(x);
        }
        double var = acc::variance(a);
        benchmark::DoNotOptimize(var);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_IncMV_boost);

// --- Running window, one series ---------------------------------------------

constexpr unsigned kWindow = 10;

void BM_RunMV_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    vsuc::Run_MV run(kWindow);
    for (auto _ : state) {
        for (float x : in) {
            run.include(x);
        }
        double mean, var;
        run.meanvar(mean, var);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(var);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_RunMV_include);

// The window update as written, filling test included; the window is a
// run-time value as in Run_MV.
void BM_RunMV_bare(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    unsigned window = kWindow;
    benchmark::DoNotOptimize(window);
    std::size_t count = 0;
    double sum = 0.0, sum_sq = 0.0;
    for (auto _ : state) {
        const double w = window;
        for (float f : in) {
            double x = f;
            if (count < window) {
                sum = sum + x;
                sum_sq = sum_sq + x * x;
                count++;
            } else {
                sum = (sum * (w - 1.0)) / w + x;
                sum_sq = (sum_sq * (w - 1.0)) / w + x * x;
            }
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(sum_sq);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_RunMV_bare);

using BoostRolling =
    acc::accumulator_set<double, acc::stats<acc::tag::rolling_mean, acc::tag::rolling_variance>>;

void BM_RunMV_boost(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    BoostRolling a(acc::tag::rolling_window::window_size = kWindow);
    for (auto _ : state) {
        for (float x : in) {
            a(x);
        }
        double var = acc::rolling_variance(a);
        benchmark::DoNotOptimize(var);
    }
    CountSamples(state, in.size());
}
BENCHMARK(BM_RunMV_boost);

// --- Running windows over frames of 64 elements -------------------------------

template <unsigned W>
void BM_RunMVArr_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    vsuc::Run_MV_Arr<float, kFrameSize, W> arr;
    double means[kFrameSize], vars[kFrameSize];
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            arr.include(&in[f]);
        }
        benchmark::ClobberMemory();
    }
    arr.meanvar(means, vars);
    benchmark::DoNotOptimize(means);
    CountSamples(state, in.size());
}
BENCHMARK_TEMPLATE(BM_RunMVArr_include, 5);
BENCHMARK_TEMPLATE(BM_RunMVArr_include, 10);
BENCHMARK_TEMPLATE(BM_RunMVArr_include, 25);

// 64 independent windows written out by hand, each with its filling test.
template <unsigned W>
void BM_RunMVArr_bare(benchmark::State& state) {
    struct Window {
        std::size_t count = 0;
        double sum = 0.0, sum_sq = 0.0;
    };
    const std::vector<float>& in = Samples();
    Window win[kFrameSize];
    const double w = W;
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            const float* frame = &in[f];
            for (unsigned i = 0; i < kFrameSize; i++) {
                double x = frame[i];
                Window& e = win[i];
                if (e.count < W) {
                    e.sum = e.sum + x;
                    e.sum_sq = e.sum_sq + x * x;
                    e.count++;
                } else {
                    e.sum = (e.sum * (w - 1.0)) / w + x;
                    e.sum_sq = (e.sum_sq * (w - 1.0)) / w + x * x;
                }
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(win);
    CountSamples(state, in.size());
}
BENCHMARK_TEMPLATE(BM_RunMVArr_bare, 5);
BENCHMARK_TEMPLATE(BM_RunMVArr_bare, 10);
BENCHMARK_TEMPLATE(BM_RunMVArr_bare, 25);

template <unsigned W>
void BM_RunMVArr_boost(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    std::vector<BoostRolling> accs(kFrameSize,
                                   BoostRolling(acc::tag::rolling_window::window_size = W));
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            for (unsigned i = 0; i < kFrameSize; i++) {
                accs[i](in[f + i]);
            }
        }
        benchmark::ClobberMemory();
    }
    double var = acc::rolling_variance(accs[0]);
    benchmark::DoNotOptimize(var);
    CountSamples(state, in.size());
}
BENCHMARK_TEMPLATE(BM_RunMVArr_boost, 5);
BENCHMARK_TEMPLATE(BM_RunMVArr_boost, 10);
BENCHMARK_TEMPLATE(BM_RunMVArr_boost, 25);

// --- Incremental estimators over frames ----------------------------------------

void BM_IncMVArr_include(benchmark::State& state) {
    // Inc_MV_Arr takes its frames through a non-const pointer.
    std::vector<float> in = Samples();
    vsuc::Inc_MV_Arr<float, kFrameSize> arr;
    double means[kFrameSize], vars[kFrameSize];
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            arr.include(&in[f]);
        }
        benchmark::ClobberMemory();
    }
    arr.meanvar(means, vars);
    benchmark::DoNotOptimize(means);
    CountSamples(state, in.size());
}
BENCHMARK(BM_IncMVArr_include);

// Keeps the time per sample of every run for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("per_sample");
            if (r.run_type == Run::RT_Iteration && !r.error_occurred && it != r.counters.end()) {
                seconds_[r.benchmark_name()] = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatio(const std::string& a, const std::string& b) const {
        auto ia = seconds_.find(a);
        auto ib = seconds_.find(b);
        if (ia == seconds_.end() || ib == seconds_.end()) {
            return;
        }
        std::printf("%-28s %7.2f ns  / %-26s %7.2f ns  = %5.2f\n", a.c_str(), ia->second * 1e9,
                    b.c_str(), ib->second * 1e9, ia->second / ib->second);
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nTime per sample, ratios (below 1: ours is faster)\n");
    reporter.PrintRatio("BM_IncMV_include", "BM_IncMV_bare");
    reporter.PrintRatio("BM_IncMV_include", "BM_IncMV_boost");
    reporter.PrintRatio("BM_RunMV_include", "BM_RunMV_bare");
    reporter.PrintRatio("BM_RunMV_include", "BM_RunMV_boost");
    for (const char* w : {"5", "10", "25"}) {
        std::string ours = std::string("BM_RunMVArr_include<") + w + ">";
        reporter.PrintRatio(ours, std::string("BM_RunMVArr_bare<") + w + ">");
        reporter.PrintRatio(ours, std::string("BM_RunMVArr_boost<") + w + ">");
    }
    return 0;
}
