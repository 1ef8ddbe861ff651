#include "stats/statistics.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Equality of the bit patterns: the estimators must agree to the last bit,
// not within a tolerance. Any NaN equals any other; sign and payload of a NaN
// depend on whether the compiler folded the operation.
::testing::AssertionResult SameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) {
        return ::testing::AssertionSuccess();
    }
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a, sizeof a);
    std::memcpy(&ub, &b, sizeof b);
    if (ua == ub) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << a << " and " << b << " differ in their bits";
}

// Values near a large offset, so that rounding differences would show.
std::vector<float> RandomFloats(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(100.0f, 3.0f);
    std::vector<float> v(n);
    for (float& x : v) {
        x = dist(gen);
    }
    return v;
}

// --- Inc_MV and the batch meanvar ---------------------------------------

TEST(IncMV, WelfordSeriesAndBatchAgreeOnMeanAndPopulationVariance) {
    const float values[] = {2, 4, 4, 4, 5, 5, 7, 9};
    vsuc::Inc_MV inc;
    for (float x : values) {
        inc.include(x);
    }
    double mean, var;
    inc.meanvar(mean, var);
    EXPECT_DOUBLE_EQ(mean, 5.0);
    EXPECT_DOUBLE_EQ(var, 4.0);

    vsuc::meanvar(mean, var, values, 8);
    EXPECT_DOUBLE_EQ(mean, 5.0);
    EXPECT_DOUBLE_EQ(var, 4.0);
}

TEST(IncMV, OneSampleHasZeroVarianceAndNoSampleANaNVariance) {
    vsuc::Inc_MV inc;
    double mean = -1, var = -1;
    inc.meanvar(mean, var);
    EXPECT_EQ(mean, 0.0);
    EXPECT_TRUE(std::isnan(var));

    inc.include(-3.75);
    inc.meanvar(mean, var);
    EXPECT_EQ(mean, -3.75);
    EXPECT_EQ(var, 0.0);
}

TEST(IncMV, InitializeForgetsEverySample) {
    vsuc::Inc_MV inc;
    inc.include(100.0);
    inc.include(200.0);
    inc.initialize();
    double mean, var;
    inc.meanvar(mean, var);
    EXPECT_EQ(mean, 0.0);
    EXPECT_TRUE(std::isnan(var));
    inc.include(7.0);
    inc.include(9.0);
    inc.meanvar(mean, var);
    EXPECT_EQ(mean, 8.0);
    EXPECT_EQ(var, 1.0);
}

TEST(IncMV, MeanvarChangesNothing) {
    vsuc::Inc_MV inc;
    for (double x : {1.0, 2.0, 6.0}) {
        inc.include(x);
    }
    double m1, v1, m2, v2;
    inc.meanvar(m1, v1);
    inc.meanvar(m2, v2);
    EXPECT_TRUE(SameBits(m1, m2));
    EXPECT_TRUE(SameBits(v1, v2));
}

TEST(BatchMeanvar, EmptyArrayGivesNaNForBoth) {
    double mean = 0, var = 0;
    vsuc::meanvar(mean, var, nullptr, 0);
    EXPECT_TRUE(std::isnan(mean));
    EXPECT_TRUE(std::isnan(var));
}

TEST(BatchMeanvar, ReadsOnlyTheFirstNValues) {
    const float values[] = {1, 3, 1000};
    double mean, var;
    vsuc::meanvar(mean, var, values, 2);
    EXPECT_EQ(mean, 2.0);
    EXPECT_EQ(var, 1.0);
}

// --- Run_MV ---------------------------------------------------------------

struct WindowCase {
    const char* name;
    unsigned window;
    std::vector<double> samples;
    double mean;
    double var;
};

class RunMVCases : public ::testing::TestWithParam<WindowCase> {};

TEST_P(RunMVCases, ReportsWindowedMeanAndVariance) {
    const WindowCase& c = GetParam();
    vsuc::Run_MV run(c.window);
    for (double x : c.samples) {
        run.include(x);
    }
    double mean, var;
    run.meanvar(mean, var);
    if (std::isnan(c.mean)) {
        EXPECT_TRUE(std::isnan(mean)) << mean;
        EXPECT_TRUE(std::isnan(var)) << var;
        return;
    }
    EXPECT_NEAR(mean, c.mean, 1e-12);
    EXPECT_NEAR(var, c.var, 1e-12);
}

// While filling, the divisor is the window: missing samples count as zeros.
INSTANTIATE_TEST_SUITE_P(
    Windows, RunMVCases,
    ::testing::Values(WindowCase{"FillingCountsMissingAsZeros", 4, {1.0, 1.0}, 0.5, 0.25},
                      WindowCase{"FullStaysAtConstantInput", 2, {1.0, 1.0, 1.0}, 1.0, 0.0},
                      WindowCase{"WindowOfOneIsLatestSample", 1, {3.0, -7.5}, -7.5, 0.0},
                      WindowCase{"WindowOfZeroIsNaN", 0, {1.0, 2.0}, kNaN, kNaN},
                      WindowCase{"NoSampleIsZero", 3, {}, 0.0, 0.0},
                      WindowCase{"Step5", 5, {0, 0, 0, 0, 0, 1}, 0.2, 0.2 - 0.04},
                      WindowCase{"Step10", 10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0.1, 0.1 - 0.01},
                      WindowCase{"Step5Twice", 5, {0, 0, 0, 0, 0, 1, 1}, 0.36, 0.36 - 0.36 * 0.36}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

// The step from 0 to 1 once every window is full: the mean approaches 1 as
// an exponential moving average with weight 1/w.
TEST(RunMV, StepResponseOfFullWindows) {
    struct {
        unsigned window;
        double want[3];
    } cases[] = {{5, {0.2, 0.36, 0.488}}, {10, {0.1, 0.19, 0.271}}, {25, {0.04, 0.0784, 0.115264}}};
    for (const auto& c : cases) {
        SCOPED_TRACE("window " + std::to_string(c.window));
        vsuc::Run_MV run(c.window);
        for (unsigned i = 0; i < 2 * c.window; i++) {
            run.include(0.0);
        }
        for (double want : c.want) {
            run.include(1.0);
            double mean, var;
            run.meanvar(mean, var);
            EXPECT_NEAR(mean, want, 1e-12);
        }
    }
}

// Callers rely on the exact values: the decayed sums multiply before they
// divide. A reordering (s * ((w - 1) / w), or s - s / w) drifts in the last
// bits and shows here.
TEST(RunMV, FullWindowFollowsTheFormulaBitForBit) {
    const unsigned window = 10;
    const double w = window;
    std::vector<float> in = RandomFloats(500, 1);
    vsuc::Run_MV run(window);
    double sum = 0.0, sq_dev_sum = 0.0;
    for (std::size_t i = 0; i < in.size(); i++) {
        double x = in[i];
        if (i < window) {
            if (i > 0) {
                double n = static_cast<double>(i);
                double d = x - sum / n;
                sq_dev_sum = sq_dev_sum + (d * d * n) / (n + 1.0);
            }
            sum = sum + x;
        } else {
            const double d = x - sum * (1.0 / w);
            sum = (sum * (w - 1.0)) / w + x;
            sq_dev_sum = (sq_dev_sum + d * d) * ((w - 1.0) / w);
        }
        run.include(x);
    }
    double mean, var;
    run.meanvar(mean, var);
    EXPECT_TRUE(SameBits(mean, sum / w));
    EXPECT_TRUE(SameBits(var, sq_dev_sum / w));
}

TEST(RunMV, InitializeRestartsWithANewWindow) {
    vsuc::Run_MV run(2);
    for (double x : {5.0, 5.0, 5.0}) {
        run.include(x);
    }
    run.initialize(4);
    run.include(2.0);
    double mean, var;
    run.meanvar(mean, var);
    EXPECT_EQ(mean, 0.5);
    EXPECT_EQ(var, 1.0 - 0.25);

    vsuc::Run_MV unset;
    unset.initialize(1);
    unset.include(3.0);
    unset.meanvar(mean, var);
    EXPECT_EQ(mean, 3.0);
}

// --- minmax -----------------------------------------------------------------

struct MinMaxCase {
    const char* name;
    std::vector<float> values;
    int n;
    double min;
    double max;
};

class MinMaxCases : public ::testing::TestWithParam<MinMaxCase> {};

TEST_P(MinMaxCases, ReportsTrueExtremesOrTheNoDataPair) {
    const MinMaxCase& c = GetParam();
    double min = 0, max = 0;
    vsuc::minmax(min, max, c.values.data(), c.n);
    EXPECT_EQ(min, c.min);
    EXPECT_EQ(max, c.max);
}

const float kFNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Series, MinMaxCases,
    ::testing::Values(MinMaxCase{"Empty", {}, 0, 1000.0, -1000.0},
                      MinMaxCase{"AllAbove1000", {1500.0f, 2000.0f}, 2, 1500.0, 2000.0},
                      MinMaxCase{"AllBelowMinus1000", {-1500.0f, -2000.0f}, 2, -2000.0, -1500.0},
                      MinMaxCase{"Mixed", {3.5f, -2.25f, 7.0f, 0.0f}, 4, -2.25, 7.0},
                      MinMaxCase{"Single", {42.0f}, 1, 42.0, 42.0},
                      MinMaxCase{"NaNsSkipped", {kFNaN, 3.0f, kFNaN, -2.0f, kFNaN}, 5, -2.0, 3.0},
                      MinMaxCase{"OnlyNaNs", {kFNaN, kFNaN}, 2, 1000.0, -1000.0},
                      MinMaxCase{"FirstNOnly", {1.0f, 2.0f, 99.0f}, 2, 1.0, 2.0}),
    [](const ::testing::TestParamInfo<MinMaxCase>& info) { return std::string(info.param.name); });

// --- var2std and vars2stds --------------------------------------------------

TEST(Var2Std, ClampsEverythingNotPositiveToZero) {
    struct {
        double var;
        double sd;
    } cases[] = {{-1e-12, 0.0}, {0.0, 0.0},  {kNaN, 0.0}, {-kInf, 0.0},
                 {4.0, 2.0},    {2.25, 1.5}, {kInf, kInf}};
    for (const auto& c : cases) {
        EXPECT_EQ(vsuc::var2std(c.var), c.sd) << "var " << c.var;
    }
}

TEST(Vars2Stds, WritesIntoTheFirstArrayElementByElement) {
    const double vars[] = {4.0, -1e-12, kNaN, 0.25, 9.0};
    double stds[] = {-1, -1, -1, -1, -1};
    vsuc::vars2stds(stds, vars, 4);
    EXPECT_EQ(stds[0], 2.0);
    EXPECT_EQ(stds[1], 0.0);
    EXPECT_EQ(stds[2], 0.0);
    EXPECT_EQ(stds[3], 0.5);
    EXPECT_EQ(stds[4], -1.0) << "wrote past n";
    EXPECT_EQ(vars[0], 4.0);
}

// --- The frame templates ----------------------------------------------------

// Every element of a frame estimator must give what a scalar estimator fed
// the same element stream gives, bit for bit: the frame path of Run_MV_Arr
// has a loop of its own once the windows are full.
template <unsigned W>
void ExpectRunArrMatchesScalars() {
    constexpr unsigned N = 7;
    constexpr unsigned kFrames = 3 * W + 5;
    SCOPED_TRACE("window " + std::to_string(W));
    std::vector<float> in = RandomFloats(N * kFrames, W + 11);
    vsuc::Run_MV_Arr<float, N, W> arr;
    std::vector<vsuc::Run_MV> scalars(N, vsuc::Run_MV(W));
    double means[N], vars[N];
    for (unsigned f = 0; f < kFrames; f++) {
        const float* frame = &in[f * N];
        arr.include(frame);
        EXPECT_EQ(arr.getFrames(), f + 1);
        arr.meanvar(means, vars);
        for (unsigned i = 0; i < N; i++) {
            scalars[i].include(frame[i]);
            double mean, var;
            scalars[i].meanvar(mean, var);
            ASSERT_TRUE(SameBits(means[i], mean)) << "frame " << f << " element " << i;
            ASSERT_TRUE(SameBits(vars[i], var)) << "frame " << f << " element " << i;
        }
    }
}

TEST(RunMVArr, EveryElementMatchesAScalarEstimator) {
    ExpectRunArrMatchesScalars<0>();
    ExpectRunArrMatchesScalars<1>();
    ExpectRunArrMatchesScalars<5>();
    ExpectRunArrMatchesScalars<10>();
    ExpectRunArrMatchesScalars<25>();
}

TEST(RunMVArr, CountsOneFramePerIncludeWhateverItsSize) {
    std::vector<float> frame(64, 1.0f);
    vsuc::Run_MV_Arr<float, 64, 5> arr;
    EXPECT_EQ(arr.getFrames(), 0u);
    for (int i = 0; i < 12; i++) {
        arr.include(frame.data());
    }
    EXPECT_EQ(arr.getFrames(), 12u);
}

TEST(IncMVArr, EveryElementMatchesAScalarEstimator) {
    constexpr unsigned N = 9;
    constexpr unsigned kFrames = 40;
    std::vector<float> in = RandomFloats(N * kFrames, 3);
    vsuc::Inc_MV_Arr<float, N> arr;
    std::vector<vsuc::Inc_MV> scalars(N);
    double means[N], vars[N];
    arr.meanvar(means, vars);
    for (unsigned i = 0; i < N; i++) {
        EXPECT_EQ(means[i], 0.0);
        EXPECT_TRUE(std::isnan(vars[i]));
    }
    for (unsigned f = 0; f < kFrames; f++) {
        arr.include(&in[f * N]);
        for (unsigned i = 0; i < N; i++) {
            scalars[i].include(in[f * N + i]);
        }
    }
    arr.meanvar(means, vars);
    for (unsigned i = 0; i < N; i++) {
        double mean, var;
        scalars[i].meanvar(mean, var);
        EXPECT_TRUE(SameBits(means[i], mean)) << "element " << i;
        EXPECT_TRUE(SameBits(vars[i], var)) << "element " << i;
    }
}

// --- A count that would wrap ----------------------------------------------

// The count is the first member of a standard-layout class: preset it (and the
// sums) directly, as billions of includes would leave them. On the 32-bit
// board that is 2^32 samples, 49.7 days at 1 kHz.
static_assert(std::is_standard_layout<vsuc::Inc_MV>::value, "state preset below");

struct IncMVState {
    std::size_t count;
    double mean, prev_mean, sq_dev_sum, prev_sq_dev_sum;
};

void PresetNearMax(vsuc::Inc_MV& inc, std::size_t below_max, double mean, double var) {
    IncMVState st{};
    st.count = std::numeric_limits<std::size_t>::max() - below_max;
    st.mean = mean;
    st.sq_dev_sum = var * static_cast<double>(st.count);
    static_assert(sizeof st == sizeof inc, "layout");
    std::memcpy(static_cast<void*>(&inc), &st, sizeof st);
}

std::size_t CountOf(const vsuc::Inc_MV& inc) {
    std::size_t c;
    std::memcpy(&c, static_cast<const void*>(&inc), sizeof c);
    return c;
}

// Samples 5 -+ 2 keep mean 5 and variance 4; past the maximum the estimate
// must go on reading that, not NaN, and the count must stay put.
TEST(IncMV, CountStopsAtItsMaximumAndTheEstimateGoesOn) {
    for (std::size_t below : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE("count starts " + std::to_string(below) + " below its maximum");
        vsuc::Inc_MV inc;
        PresetNearMax(inc, below, 5.0, 4.0);
        for (int i = 0; i < 1000; i++) {
            inc.include(i % 2 ? 7.0 : 3.0);
        }
        EXPECT_EQ(CountOf(inc), std::numeric_limits<std::size_t>::max());
        double mean, var;
        inc.meanvar(mean, var);
        EXPECT_NEAR(mean, 5.0, 1e-6);
        EXPECT_NEAR(var, 4.0, 1e-6);
    }
}

// A saturated estimator is a very long window, not a frozen one: a step in the
// data moves the mean by 1/count of the step per sample.
TEST(IncMV, SaturatedMeanStillFollowsTheSamples) {
    vsuc::Inc_MV inc;
    PresetNearMax(inc, 0, 0.0, 0.0);
    double c = static_cast<double>(std::numeric_limits<std::size_t>::max());
    double step = c;  // one sample of c moves the mean by about 1
    inc.include(step);
    double mean, var;
    inc.meanvar(mean, var);
    EXPECT_NEAR(mean, 1.0, 1e-9);
    EXPECT_TRUE(std::isfinite(var));
    EXPECT_GT(var, 0.0);
}

TEST(IncMVArr, EveryElementStopsCountingAtItsMaximum) {
    constexpr unsigned N = 5;
    using Arr = vsuc::Inc_MV_Arr<float, N>;
    static_assert(std::is_standard_layout<Arr>::value, "state preset below");
    Arr arr;
    // The element estimators are the last member, with no padding after them.
    unsigned char* first =
        reinterpret_cast<unsigned char*>(&arr) + sizeof arr - N * sizeof(vsuc::Inc_MV);
    for (unsigned i = 0; i < N; i++) {
        vsuc::Inc_MV one;
        PresetNearMax(one, i, 5.0, 4.0);
        std::memcpy(first + i * sizeof one, static_cast<const void*>(&one), sizeof one);
    }
    float frame[N];
    for (int f = 0; f < 100; f++) {
        for (unsigned i = 0; i < N; i++) {
            frame[i] = f % 2 ? 7.0f : 3.0f;
        }
        arr.include(frame);
    }
    double means[N], vars[N];
    arr.meanvar(means, vars);
    for (unsigned i = 0; i < N; i++) {
        EXPECT_NEAR(means[i], 5.0, 1e-6) << "element " << i;
        EXPECT_NEAR(vars[i], 4.0, 1e-6) << "element " << i;
    }
}

// --- Accuracy against exact values ------------------------------------------

// Double-double arithmetic, about 106 significant bits on every target (long
// double is plain double on the 32-bit board): the reference below evaluates
// the estimators' own formulas far beyond what double rounding can reach.
// std::fma gives the exact error of a product.
struct DD {
    double hi;
    double lo;
};

DD QuickTwoSum(double a, double b) {
    double s = a + b;
    return {s, b - (s - a)};
}

DD TwoSum(double a, double b) {
    double s = a + b;
    double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

DD Add(DD a, DD b) {
    DD s = TwoSum(a.hi, b.hi);
    DD t = TwoSum(a.lo, b.lo);
    s = QuickTwoSum(s.hi, s.lo + t.hi);
    return QuickTwoSum(s.hi, s.lo + t.lo);
}

DD Neg(DD a) {
    return {-a.hi, -a.lo};
}

DD Mul(DD a, DD b) {
    double p = a.hi * b.hi;
    double e = std::fma(a.hi, b.hi, -p);
    return QuickTwoSum(p, e + (a.hi * b.lo + a.lo * b.hi));
}

DD Div(DD a, DD b) {
    double q1 = a.hi / b.hi;
    DD r = Add(a, Neg(Mul(b, {q1, 0.0})));
    double q2 = r.hi / b.hi;
    r = Add(r, Neg(Mul(b, {q2, 0.0})));
    double q3 = r.hi / b.hi;
    return Add(QuickTwoSum(q1, q2), {q3, 0.0});
}

DD D(double x) {
    return {x, 0.0};
}

// The window's formula (decayed plain and squared sums, divisor w, missing
// samples zeros) evaluated about a centre c, so that the reference does not
// cancel digits where the estimator must not either. With d = x - c, the
// weights summing to n = min(count, w) and p = n / w:
//   mean = S_d / w + c p
//   var  = Q_d / w - (S_d / w)^2 + 2 c (S_d / w)(1 - p) + c^2 p (1 - p),
// which is sum_sq / w - mean^2 written out.
class ExactWindow {
  public:
    ExactWindow(unsigned window, double centre) : w_(window), c_(centre) {}

    void include(double x) {
        DD d = Add(D(x), D(-c_));
        if (n_ < w_) {
            s_ = Add(s_, d);
            q_ = Add(q_, Mul(d, d));
            n_++;
            return;
        }
        DD keep = Div(D(w_ - 1.0), D(w_));
        s_ = Add(Mul(s_, keep), d);
        q_ = Add(Mul(q_, keep), Mul(d, d));
    }

    double mean() const { return Add(Div(s_, D(w_)), Mul(D(c_), Div(D(n_), D(w_)))).hi; }

    double var() const {
        DD u = Div(s_, D(w_));
        DD p = Div(D(n_), D(w_));
        DD rest = Div(D(w_ - n_), D(w_));
        DD v = Add(Div(q_, D(w_)), Neg(Mul(u, u)));
        v = Add(v, Mul(Mul(D(2.0 * c_), u), rest));
        v = Add(v, Mul(Mul(Mul(D(c_), D(c_)), p), rest));
        return v.hi;
    }

  private:
    double w_;
    double c_;
    double n_ = 0.0;
    DD s_ = {0.0, 0.0};
    DD q_ = {0.0, 0.0};
};

// Population variance of a whole series, about a centre c.
double ExactVariance(const std::vector<double>& v, double c) {
    DD s = D(0.0), q = D(0.0);
    for (double x : v) {
        DD d = Add(D(x), D(-c));
        s = Add(s, d);
        q = Add(q, Mul(d, d));
    }
    DD u = Div(s, D(static_cast<double>(v.size())));
    return Add(Div(q, D(static_cast<double>(v.size()))), Neg(Mul(u, u))).hi;
}

// Series far from zero, where the old sum-of-squares forms lost the digits
// of the spread (or went negative), and series the shift must not upset.
struct Series {
    const char* name;
    double centre;     // what the data lie about; also the reference's centre
    double spread;     // standard deviation of the noise; 0 for none
    bool alternating;  // +-centre in turn instead of centre plus noise
    // Allowed relative error of the variance; the absolute floor below is
    // added to it. With 0.01 of spread on 1e9 the samples themselves carry
    // only 7 significant digits of their deviation: Inc_MV's error there is
    // a few 1e-6.
    double rel;
};

const Series kSeries[] = {
    {"Offset1e9Noise0.01", 1e9, 0.01, false, 1e-5},
    {"Offset1e4Noise0.1", 1e4, 0.1, false, 1e-9},
    {"AlternatingPlusMinus1e8", 1e8, 0.0, true, 1e-9},
    {"Constant1e9", 1e9, 0.0, false, 0.0},
    {"Constant12345.678", 12345.678, 0.0, false, 0.0},
    {"Small3e-6Noise1e-8", 3e-6, 1e-8, false, 1e-9},
};

std::vector<double> Make(const Series& s, std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> noise(0.0, s.spread > 0.0 ? s.spread : 1.0);
    std::vector<double> v(n);
    for (std::size_t i = 0; i < n; i++) {
        if (s.alternating) {
            v[i] = i % 2 ? -s.centre : s.centre;
        } else {
            v[i] = s.spread > 0.0 ? s.centre + noise(gen) : s.centre;
        }
    }
    return v;
}

// The square of what rounding allows the mean of `terms` samples about the
// centre (its roundings add up like a random walk): a variance taken about
// that mean cannot be told from zero more finely than this.
double Floor(double centre, double terms) {
    double e = 4.0 * std::sqrt(terms) * std::numeric_limits<double>::epsilon() * std::fabs(centre);
    return e * e;
}

// A variance must not be negative and must follow the exact value of its own
// formula: relative error within the series' allowance above the floor.
::testing::AssertionResult Follows(double var, double exact, const Series& s, double terms) {
    double tol = s.rel * std::fabs(exact) + Floor(s.centre, terms);
    if (var >= 0.0 && std::fabs(var - exact) <= tol) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "variance " << var << ", exact " << exact << ", error " << (var - exact)
           << " (relative " << (var - exact) / exact << "), allowed " << tol;
}

class SoundVariance : public ::testing::TestWithParam<Series> {};

// Inc_MV was always sound; it sets the standard the others are held to.
TEST_P(SoundVariance, IncMVFollowsTheExactVariance) {
    const Series& s = GetParam();
    std::vector<double> in = Make(s, 20000, 1);
    vsuc::Inc_MV inc;
    for (double x : in) {
        inc.include(x);
    }
    double mean, var;
    inc.meanvar(mean, var);
    EXPECT_TRUE(Follows(var, ExactVariance(in, s.centre), s, in.size()));
}

// A window of 1000 over 20 windows' worth of samples, read
// while filling and once full.
TEST_P(SoundVariance, RunMVFollowsTheExactValueOfItsFormula) {
    const Series& s = GetParam();
    const unsigned window = 1000;
    std::vector<double> in = Make(s, 20 * window, 2);
    vsuc::Run_MV run(window);
    ExactWindow exact(window, s.centre);
    for (std::size_t i = 0; i < in.size(); i++) {
        run.include(in[i]);
        exact.include(in[i]);
        double mean, var;
        run.meanvar(mean, var);
        ASSERT_GE(var, 0.0) << "after sample " << i;
        if (i % 997 == 3 || i + 1 == in.size()) {
            ASSERT_TRUE(Follows(var, exact.var(), s, window)) << "after sample " << i;
            ASSERT_NEAR(mean, exact.mean(), 1e-12 * std::fabs(s.centre)) << "after sample " << i;
        }
    }
}

// The frame form runs its own loop once every window is full.
TEST_P(SoundVariance, RunMVArrFollowsTheExactValueOfItsFormula) {
    const Series& s = GetParam();
    constexpr unsigned N = 4;
    constexpr unsigned W = 25;
    constexpr std::size_t kFrames = 40 * W;
    std::vector<double> in = Make(s, N * kFrames, 3);
    vsuc::Run_MV_Arr<float, N, W> arr;
    std::vector<ExactWindow> exact(N, ExactWindow(W, s.centre));
    float frame[N];
    double means[N], vars[N];
    for (std::size_t f = 0; f < kFrames; f++) {
        for (unsigned i = 0; i < N; i++) {
            frame[i] = static_cast<float>(in[f * N + i]);
            exact[i].include(frame[i]);
        }
        arr.include(frame);
    }
    arr.meanvar(means, vars);
    for (unsigned i = 0; i < N; i++) {
        EXPECT_TRUE(Follows(vars[i], exact[i].var(), s, W)) << "element " << i;
    }
}

// The batch function over float data: the series rounded to float first,
// and the reference taken over the very values the function reads.
TEST_P(SoundVariance, BatchMeanvarFollowsTheExactVariance) {
    const Series& s = GetParam();
    std::vector<double> in = Make(s, 100000, 4);
    std::vector<float> values(in.begin(), in.end());
    std::vector<double> widened(values.begin(), values.end());
    double mean, var;
    vsuc::meanvar(mean, var, values.data(), static_cast<int>(values.size()));
    EXPECT_TRUE(Follows(var, ExactVariance(widened, s.centre), s, widened.size()));
}

INSTANTIATE_TEST_SUITE_P(Series, SoundVariance, ::testing::ValuesIn(kSeries),
                         [](const ::testing::TestParamInfo<Series>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (ch == '.' || ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Callers may write `vsuc::Run_MV w = 10;`, as the class always allowed.
static_assert(std::is_convertible<unsigned int, vsuc::Run_MV>::value,
              "Run_MV(unsigned) is implicit");

}  // namespace
