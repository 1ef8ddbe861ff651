// Per-sample cost of the estimators, side by side with a bare loop of the
// same arithmetic (what the call and the object cost) and with Boost's
// accumulators (what a user would pick otherwise). Run_MV is also set
// beside the sum-of-squares form it had before (whose variance could come
// out negative): what the sound arithmetic costs per sample.
//
// Built twice: as statistics_bench against the static library
// libperchkit_stats.a, an ordinary link, and as statistics_lto_bench,
// compiled and linked with -flto against the fat LTO archive of the same
// sources, where the out-of-line include calls are inlined. Each estimator benchmark first checks
// that it gives the bare loop's values bit for bit, so both builds are
// shown to compute the same results.
#include <memory>
#include <new>
#include <random>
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
constexpr unsigned kWindow = 10;

// Page-aligned storage for the samples, so that they lie at the same offset
// within a page whatever the benchmarks that ran first left on the heap (see
// OnItsPage below).
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(4096)));
    }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(4096)); }
    bool operator==(const PageAllocator&) const { return true; }
    bool operator!=(const PageAllocator&) const { return false; }
};

using SampleVector = std::vector<float, PageAllocator<float>>;

const SampleVector& Samples() {
    static const SampleVector samples = [] {
        std::mt19937 gen(42);
        std::normal_distribution<float> dist(21.5f, 0.9f);
        SampleVector v(kSamples);
        for (float& x : v) {
            x = dist(gen);
        }
        return v;
    }();
    return samples;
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

// The window's two updates: Welford's while filling, the decayed one after.
struct WindowSums {
    std::size_t count = 0;
    double sum = 0.0, sq_dev_sum = 0.0;

    void include(double v, unsigned window, double w) {
        if (count < window) {
            if (count > 0) {
                const double n = static_cast<double>(count);
                const double d = v - sum / n;
                sq_dev_sum = sq_dev_sum + (d * d * n) / (n + 1.0);
            }
            sum = sum + v;
            count++;
        } else {
            const double d = v - sum * (1.0 / w);
            sum = (sum * (w - 1.0)) / w + v;
            sq_dev_sum = (sq_dev_sum + d * d) * ((w - 1.0) / w);
        }
    }

    // Full windows only, as every one here is when read.
    MeanVar result(double w) const { return {sum / w, sq_dev_sum / w}; }
};

MeanVar Window(const float* x, std::size_t n, std::size_t stride, unsigned window) {
    const double w = window;
    WindowSums s;
    for (std::size_t i = 0; i < n; i += stride) {
        s.include(x[i], window, w);
    }
    return s.result(w);
}

bool Same(const MeanVar& a, double mean, double var) {
    return a.mean == mean && a.var == var;
}

// --- The sides of each comparison -------------------------------------------
//
// Each side keeps its state from pass to pass, as a caller's estimator does,
// and pass() feeds it the whole sample set once and hands its result, or its
// state, to DoNotOptimize so that no pass is dead code. The scalar sides
// run a pass on a local copy of their state and hand over only their
// results, so that the state may live in registers as it would in a caller's
// loop over a local estimator (the bare loops alike).

template <typename Estimator>
struct ScalarOurs {
    Estimator est;
    void pass(const SampleVector& in) {
        Estimator local = est;
        for (float x : in) {
            local.include(x);
        }
        est = local;
        double mean, var;
        est.meanvar(mean, var);
        benchmark::DoNotOptimize(mean);
        benchmark::DoNotOptimize(var);
    }
};

struct IncOurs : ScalarOurs<vsuc::Inc_MV> {};

struct IncBare {
    std::size_t count = 0;
    double mean = 0.0, sq_dev_sum = 0.0;
    void pass(const SampleVector& in) {
        std::size_t n = count;
        double m = mean, sq = sq_dev_sum;
        for (float f : in) {
            double x = f;
            double prev_mean = m;
            n++;
            m = prev_mean + (x - prev_mean) / static_cast<double>(n);
            sq = sq + (x - prev_mean) * (x - m);
        }
        benchmark::DoNotOptimize(m);
        benchmark::DoNotOptimize(sq);
        count = n;
        mean = m;
        sq_dev_sum = sq;
    }
};

// A Boost accumulator set fed sample by sample; `variance` is its extractor.
template <typename Set, const auto& variance>
struct ScalarBoost {
    Set a;
    void pass(const SampleVector& in) {
        for (float x : in) {
            a(x);
        }
        double var = variance(a);
        benchmark::DoNotOptimize(var);
    }
};

using IncBoost =
    ScalarBoost<acc::accumulator_set<double, acc::stats<acc::tag::mean, acc::tag::variance>>,
                acc::variance>;

struct RunOurs : ScalarOurs<vsuc::Run_MV> {
    RunOurs() { est = vsuc::Run_MV(kWindow); }
};

// The window update as written, filling test included; the window is a
// run-time value as in Run_MV.
struct RunBare {
    // Read through volatile: DoNotOptimize on an unsigned (its "+m,r"
    // constraint) gave GCC 12 at -O2 wrong code here, a window that let the
    // filling branch run for good.
    volatile unsigned window = kWindow;
    WindowSums sums;
    void pass(const SampleVector& in) {
        const unsigned wnd = window;
        const double w = wnd;
        WindowSums s = sums;
        for (float f : in) {
            s.include(f, wnd, w);
        }
        benchmark::DoNotOptimize(s.sum);
        benchmark::DoNotOptimize(s.sq_dev_sum);
        sums = s;
    }
};

// Before: Run_MV as it was, its include out of line as the library's is
// (the state makes the same round trip through memory). Only timed.
class OldRunMV {
  public:
    explicit OldRunMV(unsigned length = kWindow) : window(length) {}
    __attribute__((noinline)) void include(double x) {
        if (count < window) {
            sum = sum + x;
            sum_sq = sum_sq + x * x;
            count++;
            return;
        }
        const double w = window;
        sum = (sum * (w - 1.0)) / w + x;
        sum_sq = (sum_sq * (w - 1.0)) / w + x * x;
    }
    void meanvar(double& mean, double& var) const {
        const double w = window;
        mean = sum / w;
        var = sum_sq / w - mean * mean;
    }

  private:
    std::size_t count = 0;
    unsigned window;
    double sum = 0.0, sum_sq = 0.0;
};

struct RunOld : ScalarOurs<OldRunMV> {};

using BoostRolling =
    acc::accumulator_set<double, acc::stats<acc::tag::rolling_mean, acc::tag::rolling_variance>>;

struct RunBoost : ScalarBoost<BoostRolling, acc::rolling_variance> {
    RunBoost() : ScalarBoost{BoostRolling(acc::tag::rolling_window::window_size = kWindow)} {}
};

// The frame estimators take frames of 64 samples in turn.
template <unsigned W>
struct RunArrOurs {
    vsuc::Run_MV_Arr<float, kFrameSize, W> arr;
    void pass(const SampleVector& in) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            arr.include(&in[f]);
        }
        benchmark::DoNotOptimize(arr);
    }
};

// 64 independent windows written out by hand, each with its filling test.
template <unsigned W>
struct RunArrBare {
    WindowSums win[kFrameSize];
    void pass(const SampleVector& in) {
        const double w = W;
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            const float* frame = &in[f];
            for (unsigned i = 0; i < kFrameSize; i++) {
                win[i].include(frame[i], W, w);
            }
        }
        benchmark::DoNotOptimize(win);
    }
};

template <unsigned W>
struct RunArrBoost {
    std::vector<BoostRolling> accs{kFrameSize,
                                   BoostRolling(acc::tag::rolling_window::window_size = W)};
    void pass(const SampleVector& in) {
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            for (unsigned i = 0; i < kFrameSize; i++) {
                accs[i](in[f + i]);
            }
        }
        benchmark::DoNotOptimize(accs);
    }
};

struct IncArrOurs {
    vsuc::Inc_MV_Arr<float, kFrameSize> arr;
    void pass(const SampleVector& in) {
        // Inc_MV_Arr takes its frames through a non-const pointer but only
        // reads them; a copy of its own would lie elsewhere than the
        // samples the other sides read (see OnItsPage).
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            arr.include(const_cast<float*>(&in[f]));
        }
        benchmark::DoNotOptimize(arr);
    }
};

// 64 Welford updates per frame written out by hand, array of structs.
struct IncArrBare {
    struct Element {
        std::size_t count = 0;
        double mean = 0.0, sq_dev_sum = 0.0;
    };
    Element el[kFrameSize];
    void pass(const SampleVector& in) {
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
        benchmark::DoNotOptimize(el);
    }
};

// --- Results, checked before anything is timed -------------------------------

// The first pass of a side, made on the very object then timed (where it
// lies matters, see OnItsPage), must give the reference bits; a broken build
// stops here instead of reporting a speed.
bool Checked(benchmark::State& state, bool same) {
    if (!same) {
        state.SkipWithError("result differs from the bare loop");
    }
    return same;
}

bool Correct(benchmark::State& state, IncOurs& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    double mean, var;
    once.est.meanvar(mean, var);
    return Checked(state, Same(Welford(in.data(), in.size(), 1), mean, var));
}

bool Correct(benchmark::State& state, RunOurs& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    double mean, var;
    once.est.meanvar(mean, var);
    return Checked(state, Same(Window(in.data(), in.size(), 1, kWindow), mean, var));
}

// What a scalar bare loop's state says, as the estimators would.
MeanVar Result(const IncBare& b) {
    return {b.mean, b.sq_dev_sum / static_cast<double>(b.count)};
}

MeanVar Result(const RunBare& b) {
    return b.sums.result(kWindow);
}

// The bare loops are checked too: a reference that computes something else
// (or nothing) would make any ratio meaningless.
bool Correct(benchmark::State& state, IncBare& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    const MeanVar r = Result(once);
    return Checked(state, Same(Welford(in.data(), in.size(), 1), r.mean, r.var));
}

bool Correct(benchmark::State& state, RunBare& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    const MeanVar r = Result(once);
    return Checked(state, Same(Window(in.data(), in.size(), 1, kWindow), r.mean, r.var));
}

// The other sides make their first pass unchecked: the bare array loops
// are the estimators' own arithmetic written out, and the libraries' results
// are theirs. Every side thus enters the timed loop one pass in.
template <typename Side>
bool Correct(benchmark::State&, Side& once) {
    once.pass(Samples());
    return true;
}

// Every element of the frame estimator against its own column of samples.
template <typename Arr, typename Reference>
bool FramesMatch(Arr& arr, const SampleVector& in, Reference reference) {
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
bool Correct(benchmark::State& state, RunArrOurs<W>& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    auto column = [](const float* x, std::size_t n) { return Window(x, n, kFrameSize, W); };
    return Checked(state, FramesMatch(once.arr, in, column));
}

bool Correct(benchmark::State& state, IncArrOurs& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    auto column = [](const float* x, std::size_t n) { return Welford(x, n, kFrameSize); };
    return Checked(state, FramesMatch(once.arr, in, column));
}

// --- The comparisons ------------------------------------------------------------

// Each side's state on a page of its own. On the stack it would lie at
// another offset within its page in every process (address space layout
// randomisation), and whether its stores and the sample loads alias in the
// low 12 address bits moved the frame estimators' figures by up to 25% from
// one run to the next; page-aligned, the layout is the same in every run.
template <typename Side>
struct alignas(4096) OnItsPage {
    Side side;
};

// One side: its first pass checked, then one pass over the samples per
// iteration.
template <typename Side>
void Passes(benchmark::State& state) {
    const auto page = std::make_unique<OnItsPage<Side>>();
    Side& side = page->side;
    if (!Correct(state, side)) {
        return;
    }
    const SampleVector& in = Samples();
    for (auto _ : state) {
        side.pass(in);
    }
    state.counters["per_sample"] = double(in.size());
}

#ifdef PERCHKIT_BENCH_LTO
// What linking with -flto changes: the estimators that call the library's
// out-of-line include, against the same bare loops.
#define PK_LTO " -flto"
#else
#define PK_LTO ""
#endif

BENCHMARK_TEMPLATE(Passes, IncOurs)->Name("IncMV/Inc_MV::include" PK_LTO);
BENCHMARK_TEMPLATE(Passes, IncBare)->Name("IncMV/ref:bare Welford loop");
BENCHMARK_TEMPLATE(Passes, RunOurs)->Name("RunMV/Run_MV::include" PK_LTO);
BENCHMARK_TEMPLATE(Passes, RunBare)->Name("RunMV/ref:bare window loop");
BENCHMARK_TEMPLATE(Passes, IncArrOurs)->Name("IncMVArr/Inc_MV_Arr<float,64>" PK_LTO);
BENCHMARK_TEMPLATE(Passes, IncArrBare)->Name("IncMVArr/ref:bare Welford loop, 64 structs");
BENCHMARK_TEMPLATE(Passes, RunArrOurs<10>)->Name("RunMVArr10/Run_MV_Arr<float,64,10>" PK_LTO);
BENCHMARK_TEMPLATE(Passes, RunArrBare<10>)->Name("RunMVArr10/ref:bare window loop, 64 structs");
#ifndef PERCHKIT_BENCH_LTO
BENCHMARK_TEMPLATE(Passes, RunArrOurs<5>)->Name("RunMVArr5/Run_MV_Arr<float,64,5>");
BENCHMARK_TEMPLATE(Passes, RunArrBare<5>)->Name("RunMVArr5/ref:bare window loop, 64 structs");
BENCHMARK_TEMPLATE(Passes, RunArrOurs<25>)->Name("RunMVArr25/Run_MV_Arr<float,64,25>");
BENCHMARK_TEMPLATE(Passes, RunArrBare<25>)->Name("RunMVArr25/ref:bare window loop, 64 structs");
BENCHMARK_TEMPLATE(Passes, IncBoost)->Name("IncMV/ref:Boost.Accumulators variance");
BENCHMARK_TEMPLATE(Passes, RunBoost)->Name("RunMV/ref:Boost.Accumulators rolling");
BENCHMARK_TEMPLATE(Passes, RunOld)->Name("RunMV/ref:sum-of-squares Run_MV (before)");
BENCHMARK_TEMPLATE(Passes, RunArrBoost<5>)->Name("RunMVArr5/ref:Boost.Accumulators rolling");
BENCHMARK_TEMPLATE(Passes, RunArrBoost<10>)->Name("RunMVArr10/ref:Boost.Accumulators rolling");
BENCHMARK_TEMPLATE(Passes, RunArrBoost<25>)->Name("RunMVArr25/ref:Boost.Accumulators rolling");
#endif

}  // namespace

BENCHMARK_MAIN();
