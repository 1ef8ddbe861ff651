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
    double sum = 0.0, sum_sq = 0.0;
    for (std::size_t i = 0; i < in.size(); i++) {
        double x = in[i];
        if (i < window) {
            sum = sum + x;
            sum_sq = sum_sq + x * x;
        } else {
            sum = (sum * (w - 1.0)) / w + x;
            sum_sq = (sum_sq * (w - 1.0)) / w + x * x;
        }
        run.include(x);
    }
    double mean, var;
    run.meanvar(mean, var);
    EXPECT_TRUE(SameBits(mean, sum / w));
    EXPECT_TRUE(SameBits(var, sum_sq / w - (sum / w) * (sum / w)));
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

// Callers may write `vsuc::Run_MV w = 10;`, as the class always allowed.
static_assert(std::is_convertible<unsigned int, vsuc::Run_MV>::value,
              "Run_MV(unsigned) is implicit");

}  // namespace
