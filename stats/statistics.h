// Mean and variance estimators for measured values.
//
// Four ways to follow a series: the batch meanvar over an array; Inc_MV, the
// incremental (Welford) estimator over every sample since the last restart;
// Run_MV, a running window that keeps decayed sums instead of its samples;
// and Inc_MV_Arr / Run_MV_Arr, which keep one such estimator per element of a
// fixed-size frame (one per pixel, one per sensor channel). var2std and
// vars2stds turn variances into standard deviations; minmax finds extremes.
//
// Example:
//   vsuc::Run_MV win(10);
//   for (double x : readings) win.include(x);
//   double mean, var;
//   win.meanvar(mean, var);
//   double sd = vsuc::var2std(var);
//
// Calling order: construct (or initialize), include any number of samples,
// read out with meanvar at any time. A Run_MV made with Run_MV() needs
// initialize(window) first. The variance is the population variance.
//
// Run_MV divides by the window length even while it is still filling, as if
// the missing samples were zeros. Once full, each new sample first shrinks the
// sums by (window - 1) / window, which makes the mean an exponential moving
// average with weight 1 / window.
//
// Variances are never negative. Every estimator sums squared deviations from
// a mean rather than squares of the samples, so an offset far larger than the
// spread (1e9 +- 0.01) costs no digits of the variance; Run_MV and the batch
// meanvar give what the mean of squares minus the square of the mean gives in
// exact arithmetic.
//
// Threads and signals: nothing is locked and nothing allocates; an estimator
// belongs to one thread at a time. The free functions touch only their
// arguments. Everything is plain arithmetic on the object or the arguments,
// so a signal handler may use an estimator that nothing else touches.
//
// Failure: nothing reports. Degenerate input gives IEEE results: no samples or
// a window of 0 give a NaN variance (and a NaN mean for the batch and window
// estimators). Sizes are the caller's to respect: frames and read-out arrays
// hold N values, arrays given to the free functions at least n.
#ifndef PERCHKIT_STATS_STATISTICS_H
#define PERCHKIT_STATS_STATISTICS_H

#include <cmath>
#include <cstddef>

namespace vsuc {

template <typename T, unsigned int N, unsigned int W>
class Run_MV_Arr;

class Inc_MV {
  public:
    Inc_MV() : count(0), mean(0.0), prev_mean(0.0), sq_dev_sum(0.0), prev_sq_dev_sum(0.0) {}

    void initialize();
    // The count stops at its maximum (SIZE_MAX); from there on the estimate
    // goes on following the samples as a window of that many samples.
    void include(double x);
    void meanvar(double& mean, double& var);

  private:
    void saturated_include(double x);

    std::size_t count;
    double mean;
    double prev_mean;
    double sq_dev_sum;
    double prev_sq_dev_sum;
};

class Run_MV {
  public:
    // Zeroed rather than left unset, so that a forgotten initialize gives
    // NaNs (a window of 0) instead of reading indeterminate memory.
    Run_MV() : count(0), window(0), sum(0.0), sq_dev_sum(0.0) {}
    Run_MV(unsigned int length) : count(0), window(length), sum(0.0), sq_dev_sum(0.0) {}

    void initialize(unsigned int window);
    void include(double x);
    void meanvar(double& mean, double& var);

  private:
    template <typename T, unsigned int N, unsigned int W>
    friend class Run_MV_Arr;

    void fill_include(double x);

    // The full-window update, shared with Run_MV_Arr so that both produce the
    // same bits. The product comes before the quotient on purpose; callers
    // depend on the exact values of the mean.
    //
    // With weights decaying by (w - 1)/w and the new sample weighing 1, the
    // weights stay summing to w; the weighted squared deviations from the
    // weighted mean m = sum / w shrink by that factor and grow by (w - 1)/w
    // of (x - m)^2 (West's weighted form of Welford's update). sq_dev_sum / w
    // is then exactly the decayed mean of squares minus the square of the
    // decayed mean, without subtracting the two. The squared deviations take
    // the factor as one rounded number, which saves a division per sample
    // (the old sums' two divisions went as one packed instruction; these
    // would not): its rounding, half a unit in the last place of (w - 1)/w,
    // compounds to at most about w/2 units in the last place of the variance.
    void decay_include(double x, double w) {
        const double d = x - sum * (1.0 / w);
        sum = (sum * (w - 1.0)) / w + x;
        sq_dev_sum = (sq_dev_sum + d * d) * ((w - 1.0) / w);
    }

    std::size_t count;
    unsigned int window;
    double sum;
    // Squared deviations from sum / count while filling, from sum / window
    // once full (weighted as the sum is).
    double sq_dev_sum;
};

// One Inc_MV per element of a frame of N values of type T.
template <typename T, unsigned int N>
class Inc_MV_Arr {
  public:
    Inc_MV_Arr() : size(N) {
        for (unsigned int i = 0; i < size; i++) {
            estimators[i].initialize();
        }
    }

    // frame holds N values.
    void include(T* frame) {
        for (unsigned int i = 0; i < size; i++) {
            estimators[i].include(static_cast<double>(frame[i]));
        }
    }

    // means and vars each hold N values.
    void meanvar(double* means, double* vars) {
        for (unsigned int i = 0; i < N; i++) {
            estimators[i].meanvar(means[i], vars[i]);
        }
    }

  private:
    unsigned int size;
    Inc_MV estimators[N];
};

// One Run_MV of window W per element of a frame of N values of type T.
template <typename T, unsigned int N, unsigned int W>
class Run_MV_Arr {
  public:
    Run_MV_Arr() : size(N), window(W), frames(0) {
        for (unsigned int i = 0; i < size; i++) {
            estimators[i].initialize(window);
        }
    }

    // frame holds N values.
    void include(const T* frame) {
        // Every element has seen exactly `frames` samples, so once that
        // reaches the window all of them are full. The loop without the
        // per-element filling test has independent iterations, which the
        // compiler can vectorise; the arithmetic is Run_MV's, bit for bit.
        if (frames >= window) {
            for (unsigned int i = 0; i < N; i++) {
                estimators[i].decay_include(static_cast<double>(frame[i]), static_cast<double>(W));
            }
        } else {
            for (unsigned int i = 0; i < size; i++) {
                estimators[i].include(static_cast<double>(frame[i]));
            }
        }
        frames++;
    }

    // means and vars each hold N values.
    void meanvar(double* means, double* vars) {
        for (unsigned int i = 0; i < N; i++) {
            estimators[i].meanvar(means[i], vars[i]);
        }
    }

    std::size_t getFrames() const { return frames; }

  private:
    unsigned int size;
    unsigned int window;
    Run_MV estimators[N];
    // Unsigned: a signed count would overflow (undefined) after 2^31 frames
    // on a 32-bit board, weeks of a kilohertz sensor.
    std::size_t frames;
};

// Smallest and largest of values[0..n). NaNs are skipped. With no number to
// look at, min is 1000.0 and max is -1000.0, which callers take as "no data".
void minmax(double& min, double& max, const float* values, int n);

// Mean and population variance of values[0..n): the mean from the plain sum,
// the variance from a second pass over the squared deviations from that mean
// (never negative); n = 0 gives NaN for both.
void meanvar(double& mean, double& var, const float* values, int n);

// stds[i] = var2std(vars[i]) for i in [0, n).
void vars2stds(double* stds, const double* vars, int n);

// Anything not positive maps to 0: a NaN variance (no samples, a window of
// 0) as well as a negative one a caller computed elsewhere.
inline double var2std(double var) {
    if (var > 0.0) {
        return std::sqrt(var);
    }
    return 0.0;
}

}  // namespace vsuc

#endif
