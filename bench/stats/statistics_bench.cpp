// Per-sample cost of the estimators, side by side with a bare loop of the
// same arithmetic (what the call and the object cost) and with Boost's
// accumulators (what a user would pick otherwise). Three more comparisons
// set the window and batch updates against the sum-of-squares forms they
// replaced (which could give negative variances), as bare loops both: what
// the sound arithmetic costs per sample.
//
// Built twice: as statistics_bench against the static library
// libperchkit_stats.a, an ordinary link, and as statistics_lto_bench,
// compiled and linked with -flto against the fat LTO archive of the same
// sources, where the out-of-line include calls are inlined. Each estimator benchmark first checks
// that it gives the bare loop's values bit for bit, so both builds are
// shown to compute the same results.
#include <cstdio>
#include <memory>
#include <new>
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

MeanVar TwoPass(const float* x, std::size_t n) {
    double s = 0.0;
    for (std::size_t i = 0; i < n; i++) {
        s = s + static_cast<double>(x[i]);
    }
    const double mean = s / static_cast<double>(n);
    double q[4] = {0.0, 0.0, 0.0, 0.0};  // four partial sums, as meanvar keeps them
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        for (std::size_t k = 0; k < 4; k++) {
            const double d = static_cast<double>(x[i + k]) - mean;
            q[k] = q[k] + d * d;
        }
    }
    for (; i < n; i++) {
        const double d = static_cast<double>(x[i]) - mean;
        q[0] = q[0] + d * d;
    }
    return {mean, ((q[0] + q[1]) + (q[2] + q[3])) / static_cast<double>(n)};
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

// Before: the sum-of-squares update Run_MV had, whose variance
// sum_sq / w - mean^2 cancels. Only timed.
struct RunOldBare {
    volatile unsigned window = kWindow;  // as in RunBare
    std::size_t count = 0;
    double sum = 0.0, sum_sq = 0.0;
    void pass(const SampleVector& in) {
        const unsigned wnd = window;
        const double w = wnd;
        std::size_t n = count;
        double s = sum, s2 = sum_sq;
        for (float f : in) {
            double x = f;
            if (n < wnd) {
                s = s + x;
                s2 = s2 + x * x;
                n++;
            } else {
                s = (s * (w - 1.0)) / w + x;
                s2 = (s2 * (w - 1.0)) / w + x * x;
            }
        }
        benchmark::DoNotOptimize(s);
        benchmark::DoNotOptimize(s2);
        count = n;
        sum = s;
        sum_sq = s2;
    }
};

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

// Before: Run_MV_Arr's frame loop as it was, the sum-of-squares update over
// all 64 elements without a filling test once every window is full. Only
// timed.
template <unsigned W>
struct RunArrOld {
    struct Window {
        std::size_t count = 0;
        unsigned window = W;
        double sum = 0.0, sum_sq = 0.0;
    };
    Window win[kFrameSize];
    std::size_t frames = 0;
    void pass(const SampleVector& in) {
        const double w = W;
        for (std::size_t f = 0; f < in.size(); f += kFrameSize) {
            const float* frame = &in[f];
            if (frames >= W) {
                for (unsigned i = 0; i < kFrameSize; i++) {
                    const double x = frame[i];
                    win[i].sum = (win[i].sum * (w - 1.0)) / w + x;
                    win[i].sum_sq = (win[i].sum_sq * (w - 1.0)) / w + x * x;
                }
            } else {
                for (unsigned i = 0; i < kFrameSize; i++) {
                    const double x = frame[i];
                    win[i].sum = win[i].sum + x;
                    win[i].sum_sq = win[i].sum_sq + x * x;
                    win[i].count++;
                }
            }
            frames++;
        }
        benchmark::DoNotOptimize(win);
    }
};

// The batch function over all samples at once.
struct BatchOurs {
    MeanVar result = {0.0, 0.0};
    void pass(const SampleVector& in) {
        vsuc::meanvar(result.mean, result.var, in.data(), static_cast<int>(in.size()));
        benchmark::DoNotOptimize(result);
    }
};

// Before: the one pass over plain and squared sums it had, whose variance
// q / n - mean^2 cancels. Only timed.
struct BatchOld {
    MeanVar result = {0.0, 0.0};
    void pass(const SampleVector& in) {
        double s = 0.0, q = 0.0;
        for (float f : in) {
            const double x = f;
            s = s + x;
            q = q + x * x;
        }
        const double n = static_cast<double>(in.size());
        result.mean = s / n;
        result.var = q / n - result.mean * result.mean;
        benchmark::DoNotOptimize(result);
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

// The other sides make their first pass unchecked: the array loops are held
// to their estimator after timing (Agree below), and the libraries' results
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

bool Correct(benchmark::State& state, BatchOurs& once) {
    const SampleVector& in = Samples();
    once.pass(in);
    return Checked(state, Same(TwoPass(in.data(), in.size()), once.result.mean, once.result.var));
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

// After timing, a case and its bare loop have made as many passes over the
// same samples and must still agree bit for bit: a reference that the
// compiler turned into something else inside the timed loop, which its
// first pass would not show, fails here. Against a library there is no such
// check.
bool Agree(IncOurs& ours, const IncBare& bare) {
    double mean, var;
    ours.est.meanvar(mean, var);
    return Same(Result(bare), mean, var);
}

bool Agree(RunOurs& ours, const RunBare& bare) {
    double mean, var;
    ours.est.meanvar(mean, var);
    return Same(Result(bare), mean, var);
}

template <unsigned W>
bool Agree(RunArrOurs<W>& ours, const RunArrBare<W>& bare) {
    double means[kFrameSize], vars[kFrameSize];
    ours.arr.meanvar(means, vars);
    for (unsigned i = 0; i < kFrameSize; i++) {
        if (!Same(bare.win[i].result(W), means[i], vars[i])) {
            return false;
        }
    }
    return true;
}

bool Agree(IncArrOurs& ours, const IncArrBare& bare) {
    double means[kFrameSize], vars[kFrameSize];
    ours.arr.meanvar(means, vars);
    for (unsigned i = 0; i < kFrameSize; i++) {
        const IncArrBare::Element& e = bare.el[i];
        if (!Same({e.mean, e.sq_dev_sum / static_cast<double>(e.count)}, means[i], vars[i])) {
            return false;
        }
    }
    return true;
}

template <typename Ours, typename Reference>
bool Agree(Ours&, const Reference&) {
    return true;
}

// --- The comparisons ------------------------------------------------------------

// A slice is two passes over the samples (8192 samples, a few to some tens
// of microseconds).
constexpr int kPassesPerSlice = 2;

// Each side's state on a page of its own. On the stack it would lie at
// another offset within its page in every process (address space layout
// randomisation), and whether its stores and the sample loads alias in the
// low 12 address bits moved the frame estimators' ratios by up to 25% from
// one run to the next; page-aligned, the layout is the same in every run.
template <typename Side>
struct alignas(4096) OnItsPage {
    Side side;
};

template <typename Ours, typename Reference>
void Compare(benchmark::State& state) {
    const auto ours_page = std::make_unique<OnItsPage<Ours>>();
    Ours& ours = ours_page->side;
    if (!Correct(state, ours)) {
        return;
    }
    const auto reference_page = std::make_unique<OnItsPage<Reference>>();
    Reference& reference = reference_page->side;
    if (!Correct(state, reference)) {
        return;
    }
    const SampleVector& in = Samples();
    pkbench::Pairs pairs(state, double(kPassesPerSlice) * double(in.size()));
    for (auto _ : state) {
        pairs.time(
            [&] {
                for (int k = 0; k < kPassesPerSlice; ++k) {
                    ours.pass(in);
                }
            },
            [&] {
                for (int k = 0; k < kPassesPerSlice; ++k) {
                    reference.pass(in);
                }
            });
    }
    if (!Agree(ours, reference)) {
        state.SkipWithError("the case and its bare loop disagree after timing");
    }
}

BENCHMARK_TEMPLATE(Compare, IncOurs, IncBare)->Name("BM_IncMV_vs_bare");
BENCHMARK_TEMPLATE(Compare, RunOurs, RunBare)->Name("BM_RunMV_vs_bare");
BENCHMARK_TEMPLATE(Compare, IncArrOurs, IncArrBare)->Name("BM_IncMVArr_vs_bare");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<5>, RunArrBare<5>)->Name("BM_RunMVArr_vs_bare<5>");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<10>, RunArrBare<10>)->Name("BM_RunMVArr_vs_bare<10>");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<25>, RunArrBare<25>)->Name("BM_RunMVArr_vs_bare<25>");
BENCHMARK_TEMPLATE(Compare, IncOurs, IncBoost)->Name("BM_IncMV_vs_boost");
BENCHMARK_TEMPLATE(Compare, RunOurs, RunBoost)->Name("BM_RunMV_vs_boost");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<5>, RunArrBoost<5>)->Name("BM_RunMVArr_vs_boost<5>");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<10>, RunArrBoost<10>)->Name("BM_RunMVArr_vs_boost<10>");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<25>, RunArrBoost<25>)->Name("BM_RunMVArr_vs_boost<25>");
BENCHMARK_TEMPLATE(Compare, RunOurs, RunOld)->Name("BM_RunMV_vs_old");
BENCHMARK_TEMPLATE(Compare, RunBare, RunOldBare)->Name("BM_RunMV_new_vs_old");
BENCHMARK_TEMPLATE(Compare, RunArrOurs<10>, RunArrOld<10>)->Name("BM_RunMVArr_vs_old<10>");
BENCHMARK_TEMPLATE(Compare, BatchOurs, BatchOld)->Name("BM_meanvar_vs_old");

}  // namespace

int main(int argc, char** argv) {
    std::vector<pkbench::Ratio> rows = {
        {"Inc_MV::include", "BM_IncMV_vs_bare", "bare Welford loop", "sample"},
        {"Run_MV::include", "BM_RunMV_vs_bare", "bare window loop", "sample"},
        {"Inc_MV_Arr<float,64>", "BM_IncMVArr_vs_bare", "bare Welford loop, 64 structs", "sample"},
    };
    for (const char* w : {"5", "10", "25"}) {
        rows.push_back({std::string("Run_MV_Arr<float,64,") + w + ">",
                        std::string("BM_RunMVArr_vs_bare<") + w + ">",
                        "bare window loop, 64 structs", "sample"});
    }
#ifdef PERCHKIT_BENCH_LTO
    // What linking with -flto changes: the estimators that call the
    // library's out-of-line include, against the same bare loops.
    for (pkbench::Ratio& row : rows) {
        row.label += " -flto";
    }
    static char filter[] = "--benchmark_filter=^BM_(IncMV|RunMV|IncMVArr|RunMVArr)_vs_bare(<10>)?$";
    std::vector<char*> args{argv[0], filter};
    args.insert(args.end(), argv + 1, argv + argc);
    return pkbench::run(static_cast<int>(args.size()), args.data(), rows);
#else
    rows.push_back(
        {"Inc_MV::include", "BM_IncMV_vs_boost", "Boost.Accumulators variance", "sample"});
    rows.push_back(
        {"Run_MV::include", "BM_RunMV_vs_boost", "Boost.Accumulators rolling", "sample"});
    for (const char* w : {"5", "10", "25"}) {
        rows.push_back({std::string("Run_MV_Arr<float,64,") + w + ">",
                        std::string("BM_RunMVArr_vs_boost<") + w + ">",
                        "Boost.Accumulators rolling", "sample"});
    }
    rows.push_back(
        {"Run_MV::include", "BM_RunMV_vs_old", "old Run_MV::include, out of line", "sample"});
    rows.push_back({"Run_MV update, squared deviations", "BM_RunMV_new_vs_old",
                    "old sum-of-squares update", "sample"});
    rows.push_back({"Run_MV_Arr<float,64,10>", "BM_RunMVArr_vs_old<10>",
                    "old sum-of-squares frame loop", "sample"});
    rows.push_back({"meanvar, two passes", "BM_meanvar_vs_old",
                    "old one pass, plain and squared sums", "sample"});
    return pkbench::run(argc, argv, rows);
#endif
}
