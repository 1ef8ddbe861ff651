// Per-sample cost of the estimators, side by side with a bare loop of the
// same arithmetic (what the call and the object cost) and with Boost's
// accumulators (what a user would pick otherwise).
//
// Built twice: as statistics_bench against the static library
// libperchkit_stats.a, an ordinary link, and as statistics_lto_bench,
// compiled and linked with -flto against the fat LTO archive of the same
// sources, where the out-of-line include calls are inlined. Each estimator benchmark first checks
// that it gives the bare loop's values bit for bit, so both builds are
// shown to compute the same results.
#include <cstdio>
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

#include "bench_summary.h"
#include "stats/statistics.h"

namespace acc = boost::accumulators;

namespace {

constexpr unsigned kFrameSize = 64;
constexpr std::size_t kSamples = 64 * kFrameSize;
constexpr unsigned kWindow = 10;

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

// --- The reference values: the bare arithmetic over one column of samples ---

struct MeanVar {
    double mean;
    double var;
};

MeanVar Welford(const float* x, std::size_t n, std::size_t stride) {
    std::size_t count = 0;
    double mean = 0.0, sq_dev_sum = 0.0;
    for (std::size_t i = 0; i < n; i += stride) {
        const double v = x[i];
        const double prev_mean = mean;
        count++;
        mean = prev_mean + (v - prev_mean) / static_cast<double>(count);
        sq_dev_sum = sq_dev_sum + (v - prev_mean) * (v - mean);
    }
    return {mean, sq_dev_sum / static_cast<double>(count)};
}

MeanVar Window(const float* x, std::size_t n, std::size_t stride, unsigned window) {
    const double w = window;
    std::size_t count = 0;
    double sum = 0.0, sum_sq = 0.0;
    for (std::size_t i = 0; i < n; i += stride) {
        const double v = x[i];
        if (count < window) {
            sum = sum + v;
            sum_sq = sum_sq + v * v;
            count++;
        } else {
            sum = (sum * (w - 1.0)) / w + v;
            sum_sq = (sum_sq * (w - 1.0)) / w + v * v;
        }
    }
    const double mean = sum / w;
    return {mean, sum_sq / w - mean * mean};
}

bool Same(const MeanVar& a, double mean, double var) {
    return a.mean == mean && a.var == var;
}

// One pass of an estimator over the samples must give the reference bits;
// a broken build stops here instead of reporting a speed.
bool Checked(benchmark::State& state, bool same) {
    if (!same) {
        state.SkipWithError("result differs from the bare loop");
    }
    return same;
}

// --- Incremental mean and variance ----------------------------------------

void BM_IncMV_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    {
        vsuc::Inc_MV once;
        for (float x : in) {
            once.include(x);
        }
        double mean, var;
        once.meanvar(mean, var);
        if (!Checked(state, Same(Welford(in.data(), in.size(), 1), mean, var))) {
            return;
        }
    }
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

void BM_RunMV_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    {
        vsuc::Run_MV once(kWindow);
        for (float x : in) {
            once.include(x);
        }
        double mean, var;
        once.meanvar(mean, var);
        if (!Checked(state, Same(Window(in.data(), in.size(), 1, kWindow), mean, var))) {
            return;
        }
    }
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

// Every element of the frame estimator against its own column of samples.
template <typename Arr, typename Reference>
bool FramesMatch(Arr& arr, const std::vector<float>& in, Reference reference) {
    double means[kFrameSize], vars[kFrameSize];
    arr.meanvar(means, vars);
    for (unsigned i = 0; i < kFrameSize; i++) {
        if (!Same(reference(&in[i], in.size() - i), means[i], vars[i])) {
            return false;
        }
    }
    return true;
}

template <unsigned W>
void BM_RunMVArr_include(benchmark::State& state) {
    const std::vector<float>& in = Samples();
    {
        vsuc::Run_MV_Arr<float, kFrameSize, W> once;
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            once.include(&in[f]);
        }
        auto column = [](const float* x, std::size_t n) { return Window(x, n, kFrameSize, W); };
        if (!Checked(state, FramesMatch(once, in, column))) {
            return;
        }
    }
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
    {
        vsuc::Inc_MV_Arr<float, kFrameSize> once;
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            once.include(&in[f]);
        }
        auto column = [](const float* x, std::size_t n) { return Welford(x, n, kFrameSize); };
        if (!Checked(state, FramesMatch(once, in, column))) {
            return;
        }
    }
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

// 64 Welford updates per frame written out by hand, array of structs.
void BM_IncMVArr_bare(benchmark::State& state) {
    struct Element {
        std::size_t count = 0;
        double mean = 0.0, sq_dev_sum = 0.0;
    };
    const std::vector<float>& in = Samples();
    Element el[kFrameSize];
    for (auto _ : state) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            const float* frame = &in[f];
            for (unsigned i = 0; i < kFrameSize; i++) {
                double x = frame[i];
                Element& e = el[i];
                double prev_mean = e.mean;
                e.count++;
                e.mean = prev_mean + (x - prev_mean) / static_cast<double>(e.count);
                e.sq_dev_sum = e.sq_dev_sum + (x - prev_mean) * (x - e.mean);
            }
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(el);
    CountSamples(state, in.size());
}
BENCHMARK(BM_IncMVArr_bare);

}  // namespace

int main(int argc, char** argv) {
    const double n = kSamples;
    std::vector<pkbench::Ratio> rows = {
        {"Inc_MV::include", "BM_IncMV_include", "bare Welford loop", "BM_IncMV_bare", n, "sample"},
        {"Run_MV::include", "BM_RunMV_include", "bare window loop", "BM_RunMV_bare", n, "sample"},
        {"Inc_MV_Arr<float,64>", "BM_IncMVArr_include", "bare Welford loop, 64 structs",
         "BM_IncMVArr_bare", n, "sample"},
    };
    for (const char* w : {"5", "10", "25"}) {
        rows.push_back({std::string("Run_MV_Arr<float,64,") + w + ">",
                        std::string("BM_RunMVArr_include<") + w + ">",
                        "bare window loop, 64 structs", std::string("BM_RunMVArr_bare<") + w + ">",
                        n, "sample"});
    }
#ifdef PERCHKIT_BENCH_LTO
    // What linking with -flto changes: the estimators that call the
    // library's out-of-line include, against the same bare loops.
    for (pkbench::Ratio& row : rows) {
        row.label += " -flto";
    }
    static char filter[] =
        "--benchmark_filter=^BM_(IncMV|RunMV|IncMVArr|RunMVArr)_(include|bare)(<10>)?$";
    std::vector<char*> args{argv[0], filter};
    args.insert(args.end(), argv + 1, argv + argc);
    return pkbench::run(static_cast<int>(args.size()), args.data(), pkbench::Time::cpu, rows);
#else
    rows.push_back({"Inc_MV::include", "BM_IncMV_include", "Boost.Accumulators variance",
                    "BM_IncMV_boost", n, "sample"});
    rows.push_back({"Run_MV::include", "BM_RunMV_include", "Boost.Accumulators rolling",
                    "BM_RunMV_boost", n, "sample"});
    for (const char* w : {"5", "10", "25"}) {
        rows.push_back({std::string("Run_MV_Arr<float,64,") + w + ">",
                        std::string("BM_RunMVArr_include<") + w + ">", "Boost.Accumulators rolling",
                        std::string("BM_RunMVArr_boost<") + w + ">", n, "sample"});
    }
    return pkbench::run(argc, argv, pkbench::Time::cpu, rows);
#endif
}
