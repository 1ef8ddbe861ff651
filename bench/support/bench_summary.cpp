#include "bench_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include <benchmark/benchmark.h>

namespace pkbench {
namespace {

using Run = benchmark::BenchmarkReporter::Run;

std::string key(const Run& r) {
    const std::string& args = r.run_name.args;
    return args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + args;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Shows the median and the minimum of each benchmark (every repetition when
// there is only one) and keeps the seconds per iteration of every
// repetition for the ratios.
class Collector : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal: a reporter of one's own is not given the
    // library's output options.
    explicit Collector(Time time)
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular), time_(time) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            const std::string name = key(r);
            if (r.error_occurred) {
                failed_.insert(name);
                shown.push_back(r);
            } else if (r.run_type == Run::RT_Iteration) {
                seconds_[name].push_back(seconds(r));
                auto best = best_.find(name);
                if (best == best_.end() || seconds(r) < seconds(best->second))
                    best_[name] = r;
                if (r.repetitions <= 1)
                    shown.push_back(r);
            } else if (r.aggregate_name == "median" && best_.count(name)) {
                shown.push_back(r);
                Run min = best_[name];
                min.run_type = Run::RT_Aggregate;
                min.aggregate_name = "min";
                shown.push_back(min);
            }
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    const std::vector<double>* samples(const std::string& name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? nullptr : &it->second;
    }

    bool failed(const std::string& name) const { return failed_.count(name) != 0; }

  private:
    double seconds(const Run& r) const {
        const double total = time_ == Time::cpu ? r.cpu_accumulated_time : r.real_accumulated_time;
        return total / static_cast<double>(r.iterations);
    }

    Time time_;
    std::map<std::string, std::vector<double>> seconds_;
    std::map<std::string, Run> best_;
    std::set<std::string> failed_;
};

std::string per_item(double seconds, const Ratio& row) {
    const double s = seconds / row.items;
    char text[64];
    if (s < 1e-6)
        std::snprintf(text, sizeof text, "%.2f ns/%s", s * 1e9, row.item.c_str());
    else if (s < 1e-3)
        std::snprintf(text, sizeof text, "%.2f us/%s", s * 1e6, row.item.c_str());
    else
        std::snprintf(text, sizeof text, "%.2f ms/%s", s * 1e3, row.item.c_str());
    return text;
}

// One row as text fields: case, its median, reference, its median, ratio
// of medians, ratio of minima; FAILED in place of the figures when either
// side reported an error (the console output above names it).
// Empty when neither side ran (filtered out).
std::vector<std::string> evaluate(const Collector& c, const Ratio& row) {
    for (const std::string* name : {&row.benchmark, &row.reference}) {
        if (c.failed(*name))
            return {row.label, "FAILED", row.reference_label, "", "FAILED", ""};
    }
    const std::vector<double>* ours = c.samples(row.benchmark);
    const std::vector<double>* ref = c.samples(row.reference);
    if (!ours || !ref)
        return {};
    const double ours_med = median(*ours), ref_med = median(*ref);
    const double ours_min = *std::min_element(ours->begin(), ours->end());
    const double ref_min = *std::min_element(ref->begin(), ref->end());
    char med[32], min[32];
    std::snprintf(med, sizeof med, "%.2f", ours_med / ref_med);
    std::snprintf(min, sizeof min, "%.2f", ours_min / ref_min);
    return {row.label, per_item(ours_med, row), row.reference_label, per_item(ref_med, row), med,
            min};
}

void print_row(const std::vector<std::string>& f) {
    std::printf("%-30s %-18s %-32s %-18s %6s %6s\n", f[0].c_str(), f[1].c_str(), f[2].c_str(),
                f[3].c_str(), f[4].c_str(), f[5].c_str());
}

}  // namespace

int run(int argc, char** argv, Time time, const std::vector<Ratio>& ratios) {
    // Defaults first, so that the same flags given on the command line win.
    // Many short repetitions rather than a few long ones: a burst of load
    // then spoils one of them, which the median leaves out.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char min_time[] = "--benchmark_min_time=0.2";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], repetitions, min_time, interleave};
    args.insert(args.end(), argv + 1, argv + argc);
    // The median and the minimum are made from every repetition, which the
    // aggregates-only flags would keep from the reporter; it shows no more
    // than those two anyway.
    static char every_run[] = "--benchmark_report_aggregates_only=false";
    static char every_shown[] = "--benchmark_display_aggregates_only=false";
    args.push_back(every_run);
    args.push_back(every_shown);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    Collector collector(time);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    int status = 0;
    std::vector<std::vector<std::string>> rows;
    for (const Ratio& row : ratios) {
        std::vector<std::string> f = evaluate(collector, row);
        if (f.empty())
            continue;
        if (f[1] == "FAILED")
            status = 1;
        rows.push_back(f);
    }
    std::printf(
        "\nRatios: median over median, min over min (below 1: faster than the "
        "reference; %s time)\n",
        time == Time::cpu ? "CPU" : "real");
    print_row({"case", "median", "reference", "median", "ratio", "min"});
    for (const auto& f : rows)
        print_row(f);

    if (const char* path = std::getenv("PERCHKIT_BENCH_SUMMARY")) {
        if (FILE* out = std::fopen(path, "a")) {
            for (const auto& f : rows)
                std::fprintf(out, "%s\t%s\t%s\t%s\t%s\t%s\n", f[0].c_str(), f[1].c_str(),
                             f[2].c_str(), f[3].c_str(), f[4].c_str(), f[5].c_str());
            std::fclose(out);
        }
    }
    return status;
}

}  // namespace pkbench
