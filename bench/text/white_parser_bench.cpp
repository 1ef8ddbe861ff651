// Word splitter throughput on about 1 MB of command and configuration lines,
// next to a character-by-character splitter, boost::algorithm::split and
// absl::StrSplit, each producing owning strings. The closing table gives
// white_parser's time per megabyte over each of theirs.
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include <absl/strings/str_split.h>
#include <absl/strings/string_view.h>
#include <benchmark/benchmark.h>

#include "bench_summary.h"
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

int64_t corpus_bytes() {
    int64_t n = 0;
    for (const std::string& l : corpus()) {
        n += static_cast<int64_t>(l.size());
    }
    return n;
}

// The obvious splitter: look at each character, grow the word in place.
void per_char_split(std::deque<std::string>& words, const std::string& line) {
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

void BM_per_char(benchmark::State& state) {
    std::deque<std::string> words;
    for (auto _ : state) {
        for (const std::string& line : corpus()) {
            words.clear();
            per_char_split(words, line);
            benchmark::DoNotOptimize(words);
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

// Every word of the corpus, one after another, from the splitter given.
template <typename Split>
std::string all_words(Split split) {
    std::deque<std::string> words;
    std::string all;
    for (const std::string& line : corpus()) {
        words.clear();
        split(words, line);
        for (const std::string& w : words) {
            all += w;
            all += '\n';
        }
    }
    return all;
}

void BM_white_parser(benchmark::State& state) {
    // A splitter that returns wrong words must not report a speed.
    auto ours = [](std::deque<std::string>& w, const std::string& l) { stut::white_parser(w, l); };
    if (all_words(ours) != all_words(per_char_split)) {
        state.SkipWithError("white_parser's words differ from the per-character splitter's");
        return;
    }
    std::deque<std::string> words;
    for (auto _ : state) {
        for (const std::string& line : corpus()) {
            words.clear();
            stut::white_parser(words, line);
            benchmark::DoNotOptimize(words);
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

// Token compression merges separator runs; leading and trailing separators
// still give one empty word each, which boost's interface keeps.
void BM_boost_split(benchmark::State& state) {
    std::vector<std::string> words;
    for (auto _ : state) {
        for (const std::string& line : corpus()) {
            boost::algorithm::split(words, line, boost::algorithm::is_any_of(" \t"),
                                    boost::algorithm::token_compress_on);
            benchmark::DoNotOptimize(words);
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

void BM_absl_StrSplit(benchmark::State& state) {
    std::vector<std::string> words;
    for (auto _ : state) {
        for (const std::string& line : corpus()) {
            words.clear();
            for (absl::string_view w :
                 absl::StrSplit(line, absl::ByAnyChar(" \t"), absl::SkipEmpty())) {
                words.emplace_back(w);
            }
            benchmark::DoNotOptimize(words);
        }
    }
    state.SetBytesProcessed(state.iterations() * corpus_bytes());
}

BENCHMARK(BM_white_parser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_per_char)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_boost_split)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_absl_StrSplit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::printf("corpus: %zu lines, %lld bytes\n", corpus().size(),
                static_cast<long long>(corpus_bytes()));
    const double mb = static_cast<double>(corpus_bytes()) / 1e6;
    return pkbench::run(
        argc, argv, pkbench::Time::cpu,
        {{"white_parser", "BM_white_parser", "absl::StrSplit", "BM_absl_StrSplit", mb, "MB"},
         {"white_parser", "BM_white_parser", "boost::algorithm::split", "BM_boost_split", mb, "MB"},
         {"white_parser", "BM_white_parser", "per-character splitter", "BM_per_char", mb, "MB"}});
}
