// libFuzzer target: the splitter against a plain character-by-character
// model. The input is cut in two at a position taken from its first byte,
// and both parts go through one queue, so appending across calls is checked
// as well as the splitting itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

#include "text/white_parser.h"

namespace {

void model(std::deque<std::string>& words, const std::string& line) {
    bool in_word = false;
    for (char c : line) {
        bool sep = c == ' ' || c == '\t';
        if (sep) {
            in_word = false;
        } else if (in_word) {
            words.back().push_back(c);
        } else {
            words.emplace_back(1, c);
            in_word = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    size_t cut = data[0] % size;
    const char* text = reinterpret_cast<const char*>(data + 1);
    std::string first(text, cut);
    std::string second(text + cut, size - 1 - cut);

    std::deque<std::string> got = {"seed"};
    std::deque<std::string> want = {"seed"};
    stut::white_parser(got, first);
    stut::white_parser(got, second);
    model(want, first);
    model(want, second);
    if (got != want) {
        std::abort();
    }
    return 0;
}
