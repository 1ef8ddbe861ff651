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
    sum_sq = 0.0;
}

void Run_MV::include(double x) {
    if (count < window) {
        sum = sum + x;
        sum_sq = sum_sq + x * x;
        count++;
        return;
    }
    decay_include(x, static_cast<double>(window));
}

// Dividing by the window also while filling reads the missing samples as
// zeros, so the estimate rises smoothly from 0 instead of jumping about.
void Run_MV::meanvar(double& mean_out, double& var_out) {
    double w = static_cast<double>(window);
    mean_out = sum / w;
    var_out = sum_sq / w - mean_out * mean_out;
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

void meanvar(double& mean, double& var, const float* values, int n) {
    double s = 0.0;
    double q = 0.0;
    for (int i = 0; i < n; i++) {
        double x = static_cast<double>(values[i]);
        s = s + x;
        q = q + x * x;
    }
    double count = static_cast<double>(n);
    mean = s / count;
    var = q / count - mean * mean;
}

void vars2stds(double* stds, const double* vars, int n) {
    for (int i = 0; i < n; i++) {
        stds[i] = var2std(vars[i]);
    }
}

}  // namespace vsuc
