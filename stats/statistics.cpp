#include "stats/statistics.h"

#include <limits>

namespace vsuc {

void Inc_MV::initialize() {
    count = 0;
    mean = 0.0;
    prev_mean = 0.0;
    sq_dev_sum = 0.0;
    prev_sq_dev_sum = 0.0;
}

// Welford's update: the deviation from the old mean times the deviation from
// the new one adds exactly the growth of the squared-deviation sum, without
// the cancellation of a sum-of-squares formula.
void Inc_MV::include(double x) {
    prev_mean = mean;
    prev_sq_dev_sum = sq_dev_sum;
    if (count == std::numeric_limits<std::size_t>::max()) {
        saturated_include(x);
        return;
    }
    count++;
    double c = static_cast<double>(count);
    mean = prev_mean + (x - prev_mean) / c;
    sq_dev_sum = prev_sq_dev_sum + (x - prev_mean) * (x - mean);
}

// A wrapped count would divide by zero and leave NaN for good; a 32-bit
// count wraps after 49.7 days at 1 kHz. Held at its maximum c, the estimator
// becomes a window of c samples: the mean moves by 1/c of each deviation as
// before, and the squared-deviation sum first sheds 1/c of itself, so that
// sq_dev_sum / c stays the variance instead of growing without bound.
void Inc_MV::saturated_include(double x) {
    double c = static_cast<double>(count);
    mean = prev_mean + (x - prev_mean) / c;
    sq_dev_sum = prev_sq_dev_sum - prev_sq_dev_sum / c + (x - prev_mean) * (x - mean);
}

void Inc_MV::meanvar(double& mean_out, double& var_out) {
    mean_out = mean;
    var_out = sq_dev_sum / static_cast<double>(count);
}

void Run_MV::initialize(unsigned int window_length) {
    count = 0;
    window = window_length;
    sum = 0.0;
    sq_dev_sum = 0.0;
}

void Run_MV::include(double x) {
    if (count < window) {
        fill_include(x);
        return;
    }
    decay_include(x, static_cast<double>(window));
}

// Welford's update over the n samples seen so far: a sample at distance d
// from their mean adds n/(n + 1) of d^2 to the squared deviations from the
// new mean. The first sample adds nothing.
void Run_MV::fill_include(double x) {
    if (count > 0) {
        double n = static_cast<double>(count);
        double d = x - sum / n;
        sq_dev_sum = sq_dev_sum + (d * d * n) / (n + 1.0);
    }
    sum = sum + x;
    count++;
}

// Dividing by the window also while filling reads the missing samples as
// zeros, so the estimate rises smoothly from 0 instead of jumping about.
// Those zeros add their spread about the window's mean: with n samples of
// mean m = sum / n, the mean of squares minus the square of the mean is
// sq_dev_sum / w + m^2 (n / w)(1 - n / w), and m^2 (n / w)(1 - n / w) is
// mean^2 (w - n) / n. Once full (and with no sample yet) that term is 0;
// with a window of 0 the NaN mean makes it NaN.
void Run_MV::meanvar(double& mean_out, double& var_out) {
    double w = static_cast<double>(window);
    mean_out = sum / w;
    double missing = 0.0;
    if (count > 0 && count < window) {
        double n = static_cast<double>(count);
        missing = (w - n) / n;
    }
    var_out = sq_dev_sum / w + mean_out * mean_out * missing;
}

void minmax(double& min, double& max, const float* values, int n) {
    min = 1000.0;
    max = -1000.0;
    // The first number seeds both extremes, so series lying wholly above 1000
    // or below -1000 are reported truly; the fixed values remain only as the
    // "no data" answer.
    bool seen = false;
    for (int i = 0; i < n; i++) {
        double v = static_cast<double>(values[i]);
        if (std::isnan(v)) {
            continue;
        }
        if (!seen) {
            min = v;
            max = v;
            seen = true;
            continue;
        }
        if (min > v) {
            min = v;
        }
        if (v > max) {
            max = v;
        }
    }
}

namespace {

// Four partial sums: the additions of one do not wait for the others', so
// the second pass costs a fraction of the first, whose single sum keeps the
// mean's bits as they always were.
double sum_sq_dev(const float* values, int n, double mean) {
    double q[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; k++) {
            double d = static_cast<double>(values[i + k]) - mean;
            q[k] = q[k] + d * d;
        }
    }
    for (; i < n; i++) {
        double d = static_cast<double>(values[i]) - mean;
        q[0] = q[0] + d * d;
    }
    return (q[0] + q[1]) + (q[2] + q[3]);
}

}  // namespace

// Two passes: sum(x^2)/n - mean^2 subtracts two numbers that share every
// digit the offset takes up (100,000 floats of 1e9 gave -605,440), while the
// squared deviations from the mean carry only the spread. The textbook's
// corrected two-pass form would also subtract (sum of deviations)^2 / n, which
// is n times the square of the mean's rounding error: for float samples far
// below the rounding of the squared deviations themselves. Left out, the
// variance stays a sum of squares and is never negative.
void meanvar(double& mean, double& var, const float* values, int n) {
    double s = 0.0;
    for (int i = 0; i < n; i++) {
        s = s + static_cast<double>(values[i]);
    }
    double count = static_cast<double>(n);
    mean = s / count;
    var = sum_sq_dev(values, n, mean) / count;
}

void vars2stds(double* stds, const double* vars, int n) {
    for (int i = 0; i < n; i++) {
        stds[i] = var2std(vars[i]);
    }
}

}  // namespace vsuc
