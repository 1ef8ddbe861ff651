// Error of Inc_MV and of the batch meanvar against a two-pass long double
// reference, and of Run_MV (window 1000) against its own formula evaluated in
// long double about the offset, on 10^6 samples around 10^4. Each estimator
// sums squared deviations, not squares, so the offset costs none of the
// variance's digits. Prints one table; takes no arguments.
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "stats/statistics.h"

namespace {

struct Reference {
    long double mean;
    long double var;
};

Reference TwoPass(const std::vector<float>& v) {
    long double s = 0.0L;
    for (float x : v) {
        s += x;
    }
    long double mean = s / v.size();
    long double q = 0.0L;
    for (float x : v) {
        long double d = x - mean;
        q += d * d;
    }
    return {mean, q / v.size()};
}

// The window's formula (decayed plain and squared sums, divisor w) for the
// full window, in long double about the centre c: with d = x - c the
// variance is Q_d / w - (S_d / w)^2 once full, which cancels only the
// mean's distance from c, not the offset.
Reference WindowFormula(const std::vector<float>& v, unsigned window, long double c) {
    const long double w = window;
    long double s = 0.0L, q = 0.0L;
    for (std::size_t i = 0; i < v.size(); i++) {
        const long double d = v[i] - c;
        if (i < window) {
            s += d;
            q += d * d;
        } else {
            s = s * (w - 1.0L) / w + d;
            q = q * (w - 1.0L) / w + d * d;
        }
    }
    const long double u = s / w;
    return {u + c, q / w - u * u};
}

void PrintRow(const char* what, double mean, double var, const Reference& ref) {
    long double mean_err = std::fabs(mean - ref.mean);
    long double var_err = std::fabs(var - ref.var);
    std::printf("  %-14s mean %.12f  abs err %.3Le  rel err %.3Le\n", what, mean, mean_err,
                mean_err / std::fabs(ref.mean));
    std::printf("  %-14s var  %.12f  abs err %.3Le  rel err %.3Le\n", "", var, var_err,
                var_err / ref.var);
}

}  // namespace

int main() {
    const std::size_t n = 1000000;
    const double offset = 1e4;
    for (double sigma : {1.0, 0.1}) {
        std::mt19937_64 gen(7);
        std::normal_distribution<double> dist(offset, sigma);
        std::vector<float> v(n);
        for (float& x : v) {
            x = static_cast<float>(dist(gen));
        }
        Reference ref = TwoPass(v);
        std::printf("n = %zu, offset %g, sigma %g: reference mean %.12Lf, var %.12Lf\n", n, offset,
                    sigma, ref.mean, ref.var);

        vsuc::Inc_MV inc;
        for (float x : v) {
            inc.include(x);
        }
        double mean, var;
        inc.meanvar(mean, var);
        PrintRow("Inc_MV", mean, var, ref);

        vsuc::meanvar(mean, var, v.data(), static_cast<int>(n));
        PrintRow("meanvar", mean, var, ref);

        const unsigned window = 1000;
        vsuc::Run_MV run(window);
        for (float x : v) {
            run.include(x);
        }
        run.meanvar(mean, var);
        Reference formula = WindowFormula(v, window, offset);
        std::printf("  window %u: its formula's mean %.12Lf, var %.12Lf\n", window, formula.mean,
                    formula.var);
        PrintRow("Run_MV", mean, var, formula);
    }
    return 0;
}
