// Word splitter throughput on about 1 MB of command and configuration lines,
// next to a character-by-character splitter, boost::algorithm::split and
// (where Abseil is found: not on the boards) absl::StrSplit, each producing
// owning strings over the same runs of lines.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#ifdef PERCHKIT_BENCH_ABSL
#include <absl/strings/str_split.h>
#include <absl/strings/string_view.h>
#endif
#include <benchmark/benchmark.h>

#include "text/white_parser.h"

namespace {

// Deterministic mix of shell commands, key/value settings, indented and
// commented lines, with blanks, tabs and runs of both between words.
std::vector<std::string> make_corpus(size_t bytes) {
    static const char* const commands[] = {"ifconfig", "route", "set",    "capture", "echo",
                                           "mount",    "ip",    "sysctl", "service", "listen"};
    static const char* const args[] = {"eth0",
                                       "192.168.1.20",
                                       "netmask",
                                       "255.255.255.0",
                                       "up",
                                       "-net",
                                       "10.0.0.0/8",
                                       "gw",
                                       "/dev/video0",
                                       "--width",
                                       "1280",
                                       "--height",
                                       "720",
                                       "YUYV",
                                       "net.ipv4.ip_forward",
                                       "1",
                                       "/mnt/data",
                                       "rw,noatime",
                                       "8090",
                                       "restart",
                                       "fe80::ba27:ebff:fe12:3456",
                                       "#",
                                       "comment",
                                       "rate=25"};
    static const char* const seps[] = {" ", " ", " ", "\t", "  ", " \t", "\t\t"};
    std::vector<std::string> lines;
    uint32_t state = 12345;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    size_t total = 0;
    while (total < bytes) {
        std::string line;
        if (next(4) == 0) {
            line += next(2) ? "\t" : "    ";
        }
        if (next(3) == 0) {
            line += "option_" + std::to_string(next(1000)) + seps[next(7)] + "=" + seps[next(7)] +
                    "value_" + std::to_string(next(100000));
        } else {
            line += commands[next(10)];
            for (uint32_t k = 1 + next(8); k > 0; --k) {
                line += seps[next(7)];
                line += args[next(24)];
            }
        }
        if (next(5) == 0) {
            line += seps[next(7)];
        }
        total += line.size();
        lines.push_back(std::move(line));
    }
    return lines;
}

const std::vector<std::string>& corpus() {
    static const std::vector<std::string> lines = make_corpus(1 << 20);
    return lines;
}

// The obvious splitter: look at each character, grow the word in place.
void per_char_split(std::deque<std::string>& words, const std::string& line) {
    words.clear();
    bool in_word = false;
    for (char c : line) {
        if (c == ' ' || c == '\t') {
            in_word = false;
        } else if (in_word) {
            words.back().push_back(c);
        } else {
            words.emplace_back(1, c);
            in_word = true;
        }
    }
}

// Every word of the corpus, one after another, from the splitter given
// (each splitter here empties its list first).
template <typename Split>
std::string all_words(Split split) {
    std::deque<std::string> words;
    std::string all;
    for (const std::string& line : corpus()) {
        split(words, line);
        for (const std::string& w : words) {
            all += w;
            all += '\n';
        }
    }
    return all;
}

// The corpus in runs of whole lines of about 32 KB: a pair of slices splits
// the same run, and the runs are taken in turn.
constexpr size_t kChunkBytes = 32 * 1024;

struct Chunk {
    size_t begin, end;
};

const std::vector<Chunk>& chunks() {
    static const std::vector<Chunk> all = [] {
        std::vector<Chunk> v;
        size_t begin = 0, bytes = 0;
        for (size_t i = 0; i < corpus().size(); ++i) {
            bytes += corpus()[i].size();
            if (bytes >= kChunkBytes) {
                v.push_back({begin, i + 1});
                begin = i + 1;
                bytes = 0;
            }
        }
        return v;
    }();
    return all;
}

void white_parser_split(std::deque<std::string>& words, const std::string& line) {
    words.clear();
    stut::white_parser(words, line);
}

// Token compression merges separator runs; leading and trailing separators
// still give one empty word each, which boost's interface keeps.
void boost_split(std::vector<std::string>& words, const std::string& line) {
    boost::algorithm::split(words, line, boost::algorithm::is_any_of(" \t"),
                            boost::algorithm::token_compress_on);
}

#ifdef PERCHKIT_BENCH_ABSL
void absl_split(std::vector<std::string>& words, const std::string& line) {
    words.clear();
    for (absl::string_view w : absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty())) {
        words.emplace_back(w);
    }
}
#endif

// One splitter over the runs of lines in turn, one run per iteration, into
// its own word list.
template <typename Words, void (*Split)(Words&, const std::string&)>
void Splits(benchmark::State& state) {
    // A splitter that returns wrong words must not report a speed.
    if (all_words(white_parser_split) != all_words(per_char_split)) {
        state.SkipWithError("white_parser's words differ from the per-character splitter's");
        return;
    }
    const std::vector<Chunk>& runs = chunks();
    const std::vector<std::string>& lines = corpus();
    Words words;
    size_t k = 0;
    for (auto _ : state) {
        const Chunk run = runs[k];
        k = (k + 1) % runs.size();
        for (size_t i = run.begin; i < run.end; ++i) {
            Split(words, lines[i]);
            benchmark::DoNotOptimize(words);
        }
    }
    // Per megabyte: a run exceeds kChunkBytes by less than a line, so the
    // runs' mean length is taken.
    double bytes = 0;
    for (const Chunk& c : runs) {
        for (size_t i = c.begin; i < c.end; ++i) {
            bytes += double(lines[i].size());
        }
    }
    state.counters["per_MB"] = bytes / double(runs.size()) / 1e6;
}

BENCHMARK_TEMPLATE(Splits, std::deque<std::string>, white_parser_split)
    ->Name("white_parser/white_parser");
BENCHMARK_TEMPLATE(Splits, std::deque<std::string>, per_char_split)
    ->Name("white_parser/ref:per-character splitter");
BENCHMARK_TEMPLATE(Splits, std::vector<std::string>, boost_split)
    ->Name("white_parser/ref:boost::algorithm::split");
#ifdef PERCHKIT_BENCH_ABSL
BENCHMARK_TEMPLATE(Splits, std::vector<std::string>, absl_split)
    ->Name("white_parser/ref:absl::StrSplit");
#endif

}  // namespace

BENCHMARK_MAIN();
