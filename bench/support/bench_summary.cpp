#include "bench_summary.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace pkbench {
namespace {

// The median of a list of numbers, 0 when it is empty.
double median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

Pairs::Pairs(benchmark::State& state, double items) : state_(state), items_(items) {
    // The first runs of a benchmark only estimate how many iterations fill
    // the minimum time; the vectors grow outside the timed slices anyway.
    const std::size_t expected = static_cast<std::size_t>(
        std::min<benchmark::IterationCount>(state.max_iterations, 1 << 20));
    case_.reserve(expected);
    reference_.reserve(expected);
}

Pairs::~Pairs() {
    const std::size_t n = std::min(case_.size(), reference_.size());
    if (state_.error_occurred() || n == 0)
        return;
    std::vector<double> ratios(n);
    for (std::size_t i = 0; i < n; ++i)
        ratios[i] = reference_[i] > 0 ? case_[i] / reference_[i] : 0;
    const double ns = 1e9 / items_;
    state_.counters["ratio"] = median(ratios);
    state_.counters["case_ns"] = median(case_) * ns;
    state_.counters["reference_ns"] = median(reference_) * ns;
    state_.counters["case_min_ns"] = *std::min_element(case_.begin(), case_.end()) * ns;
    state_.counters["reference_min_ns"] =
        *std::min_element(reference_.begin(), reference_.end()) * ns;
}

namespace {

using Run = benchmark::BenchmarkReporter::Run;

std::string key(const Run& r) {
    const std::string& args = r.run_name.args;
    return args.empty() ? r.run_name.function_name : r.run_name.function_name + "/" + args;
}

double counter(const Run& r, const char* name) {
    auto it = r.counters.find(name);
    return it == r.counters.end() ? 0 : it->second.value;
}

// A repetition in which either side ran more than this much slower than in
// its own quickest repetition is an outlier.
constexpr double kOutlierSlack = 1.10;

double least(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}

// What the repetitions of one comparison gave, one entry per repetition.
struct Sides {
    std::vector<double> ratio, case_ns, reference_ns, case_min_ns, reference_min_ns;

    void add(double r, double case_time, double reference_time, double case_fastest,
             double reference_fastest) {
        ratio.push_back(r);
        case_ns.push_back(case_time);
        reference_ns.push_back(reference_time);
        case_min_ns.push_back(case_fastest);
        reference_min_ns.push_back(reference_fastest);
    }

    double case_min() const { return least(case_min_ns); }
    double reference_min() const { return least(reference_min_ns); }

    // The repetitions the medians are taken over. Other guests' load on
    // this kind of machine comes in spells of a second or more that slow
    // one side's code more than the other's: Boost's 64 rolling windows ran
    // at 5.5 ns a sample for several repetitions in a row and at 3.15 in
    // the others, while perchkit's side of the same slices stayed at 1.25,
    // so a median over all repetitions fell on either ratio, by how long
    // the spells lasted. A repetition's slowdown is the larger of its two
    // sides' times over that side's quickest; every repetition slowed by no
    // more than kOutlierSlack is kept, and at least the less slowed half,
    // for rows whose repetitions all scatter wider than that (threads
    // waking each other), where the quickest few alone would be chance.
    std::vector<std::size_t> kept() const {
        const double case_best = least(case_ns), reference_best = least(reference_ns);
        std::vector<std::pair<double, std::size_t>> by_slowdown;
        for (std::size_t i = 0; i < ratio.size(); ++i)
            by_slowdown.emplace_back(
                std::max(case_ns[i] / case_best, reference_ns[i] / reference_best), i);
        std::sort(by_slowdown.begin(), by_slowdown.end());
        std::vector<std::size_t> keep;
        for (const auto& [slowdown, i] : by_slowdown) {
            if (slowdown > kOutlierSlack && 2 * keep.size() >= by_slowdown.size())
                break;
            keep.push_back(i);
        }
        return keep;
    }

    // The median of one figure over the repetitions kept.
    double kept_median(const std::vector<double>& figure) const {
        std::vector<double> v;
        for (std::size_t i : kept())
            v.push_back(figure[i]);
        return median(v);
    }
};

std::string per_item(double ns, const std::string& item) {
    char text[64];
    if (ns < 1e3)
        std::snprintf(text, sizeof text, "%.2f ns/%s", ns, item.c_str());
    else if (ns < 1e6)
        std::snprintf(text, sizeof text, "%.2f us/%s", ns / 1e3, item.c_str());
    else
        std::snprintf(text, sizeof text, "%.2f ms/%s", ns / 1e6, item.c_str());
    return text;
}

// Keeps what every comparison's repetitions gave and shows, per comparison,
// one line of medians and one of minima; every run of a benchmark that is
// not a comparison (counters of its own, a few fixed runs) is shown as the
// library shows it.
class Collector : public benchmark::ConsoleReporter {
  public:
    // Colour only on a terminal: a reporter of one's own is not given the
    // library's output options.
    Collector() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> others;
        for (const Run& r : runs) {
            const std::string name = key(r);
            if (r.error_occurred) {
                failed_.insert(name);
                others.push_back(r);
            } else if (r.run_type != Run::RT_Iteration) {
                if (r.aggregate_name == "median" && sides_.count(name))
                    show(name);
            } else if (r.counters.count("ratio")) {
                sides_[name].add(counter(r, "ratio"), counter(r, "case_ns"),
                                 counter(r, "reference_ns"), counter(r, "case_min_ns"),
                                 counter(r, "reference_min_ns"));
                if (r.repetitions <= 1)
                    show(name);
            } else {
                others.push_back(r);
            }
        }
        if (!others.empty())
            ConsoleReporter::ReportRuns(others);
    }

    const Sides* sides(const std::string& name) const {
        auto it = sides_.find(name);
        return it == sides_.end() ? nullptr : &it->second;
    }

    bool failed(const std::string& name) const { return failed_.count(name) != 0; }

  private:
    void show(const std::string& name) {
        const Sides& s = sides_[name];
        std::printf("%-40s median %12.2f ns vs %12.2f ns  ratio %6.3f  (%zu of %zu repetitions)\n",
                    name.c_str(), s.kept_median(s.case_ns), s.kept_median(s.reference_ns),
                    s.kept_median(s.ratio), s.kept().size(), s.ratio.size());
        std::printf("%-40s min    %12.2f ns vs %12.2f ns  ratio %6.3f\n", name.c_str(),
                    s.case_min(), s.reference_min(), s.case_min() / s.reference_min());
        std::fflush(stdout);
    }

    std::map<std::string, Sides> sides_;
    std::set<std::string> failed_;
};

// One row as text fields: case, its median, reference, its median, median
// ratio, ratio of the fastest slices, repetitions kept; FAILED in place of
// the figures when the comparison reported an error (the console output
// names it).
std::vector<std::string> figures(const std::string& label, const std::string& item,
                                 const std::string& reference_label, const Sides& s) {
    char med[32], min[32], kept[32];
    std::snprintf(med, sizeof med, "%.3f", s.kept_median(s.ratio));
    std::snprintf(min, sizeof min, "%.3f", s.case_min() / s.reference_min());
    std::snprintf(kept, sizeof kept, "%zu of %zu", s.kept().size(), s.ratio.size());
    return {label,
            per_item(s.kept_median(s.case_ns), item),
            reference_label,
            per_item(s.kept_median(s.reference_ns), item),
            med,
            min,
            kept};
}

std::vector<std::string> failed_row(const std::string& label, const std::string& reference_label) {
    return {label, "FAILED", reference_label, "", "FAILED", "", ""};
}

// The row of one comparison of this program; empty when it did not run
// (filtered out).
std::vector<std::string> evaluate(const Collector& c, const Ratio& row) {
    if (c.failed(row.benchmark))
        return failed_row(row.label, row.reference_label);
    const Sides* s = c.sides(row.benchmark);
    if (!s)
        return {};
    return figures(row.label, row.item, row.reference_label, *s);
}

// The repetitions of one comparison for tools/run-bench, which pools those
// of several runs of each program: one line per repetition, unrounded.
void append_repetitions(std::FILE* out, const Collector& c, const Ratio& row) {
    if (c.failed(row.benchmark)) {
        std::fprintf(out, "%s\t%s\t%s\tFAILED\n", row.label.c_str(), row.item.c_str(),
                     row.reference_label.c_str());
        return;
    }
    const Sides* s = c.sides(row.benchmark);
    if (!s)
        return;
    for (std::size_t i = 0; i < s->ratio.size(); ++i)
        std::fprintf(out, "%s\t%s\t%s\t%.6g\t%.6g\t%.6g\t%.6g\t%.6g\n", row.label.c_str(),
                     row.item.c_str(), row.reference_label.c_str(), s->case_ns[i],
                     s->reference_ns[i], s->ratio[i], s->case_min_ns[i], s->reference_min_ns[i]);
}

void print_row(const std::vector<std::string>& f) {
    std::printf("%-30s %-18s %-32s %-18s %6s %6s  %s\n", f[0].c_str(), f[1].c_str(), f[2].c_str(),
                f[3].c_str(), f[4].c_str(), f[5].c_str(), f[6].c_str());
}

}  // namespace

int run(int argc, char** argv, const std::vector<Ratio>& ratios) {
    // Defaults first, so that the same flags given on the command line win.
    static char repetitions[] = "--benchmark_repetitions=9";
    static char min_time[] = "--benchmark_min_time=0.2";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char*> args{argv[0], repetitions, min_time, interleave};
    args.insert(args.end(), argv + 1, argv + argc);
    // The medians and minima are made from every repetition, which the
    // aggregates-only flags would keep from the reporter; it shows no more
    // than those anyway.
    static char every_run[] = "--benchmark_report_aggregates_only=false";
    static char every_shown[] = "--benchmark_display_aggregates_only=false";
    args.push_back(every_run);
    args.push_back(every_shown);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    Collector collector;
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
        "\nRatios, case over reference timed in alternating slices: median of the pair ratios,\n"
        "and fastest slice over fastest slice (below 1: faster than the reference)\n");
    print_row({"case", "median", "reference", "median", "ratio", "min", "kept"});
    for (const auto& f : rows)
        print_row(f);

    if (const char* path = std::getenv("PERCHKIT_BENCH_SUMMARY")) {
        std::FILE* out = std::fopen(path, "a");
        if (!out) {
            // The closing table would lack these rows without a word.
            std::perror(path);
            return 1;
        }
        for (const Ratio& row : ratios)
            append_repetitions(out, collector, row);
        if (std::fclose(out) != 0) {
            std::perror(path);
            return 1;
        }
    }
    return status;
}

namespace {

// The repetitions of one comparison, from every run.
struct Pooled {
    std::string label, item, reference_label;
    bool failed = false;
    Sides sides;
};

// One line of append_repetitions into all, grouped by case and reference in
// the order they first came; false, and nothing taken, when the line is not
// one of those.
bool take_line(const std::string& line, std::vector<Pooled>& all) {
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');)
        f.push_back(field);
    const bool failed = f.size() == 4 && f[3] == "FAILED";
    double v[5];
    if (!failed) {
        if (f.size() != 8)
            return false;
        for (int i = 0; i < 5; ++i) {
            char* end = nullptr;
            v[i] = std::strtod(f[3 + i].c_str(), &end);
            if (end == f[3 + i].c_str() || *end != '\0')
                return false;
        }
    }
    auto it = std::find_if(all.begin(), all.end(), [&](const Pooled& p) {
        return p.label == f[0] && p.reference_label == f[2];
    });
    if (it == all.end()) {
        Pooled p;
        p.label = f[0];
        p.item = f[1];
        p.reference_label = f[2];
        all.push_back(p);
        it = all.end() - 1;
    }
    if (failed)
        it->failed = true;
    else
        it->sides.add(v[2], v[0], v[1], v[3], v[4]);
    return true;
}

}  // namespace

int table(const char* path) {
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "bench_table: cannot read %s\n", path);
        return 2;
    }
    std::vector<Pooled> all;
    int status = 0;
    for (std::string line; std::getline(in, line);) {
        if (!take_line(line, all)) {
            std::fprintf(stderr, "bench_table: not a result line: %s\n", line.c_str());
            status = 2;
        }
    }
    print_row({"case", "median", "reference", "median", "ratio", "min", "kept"});
    for (const Pooled& p : all) {
        if (p.failed || p.sides.ratio.empty()) {
            print_row(failed_row(p.label, p.reference_label));
            status = status ? status : 1;
        } else {
            print_row(figures(p.label, p.item, p.reference_label, p.sides));
        }
    }
    return status;
}

}  // namespace pkbench
