#include "text/white_parser.h"

#include <cstddef>

namespace {

const char white_space = ' ';
const char white_tab = '\t';

inline bool is_white(char c) {
    return c == white_space || c == white_tab;
}

}  // namespace

namespace stut {

// Each word is stored with one allocation at most: the run is measured first
// and copied whole, instead of growing the element a character at a time.
void white_parser(std::deque<std::string>& words, const std::string& line) noexcept {
    const char* p = line.data();
    const char* const end = p + line.size();
    while (p != end) {
        while (p != end && is_white(*p)) {
            ++p;
        }
        const char* word = p;
        while (p != end && !is_white(*p)) {
            ++p;
        }
        if (p != word) {
            words.emplace_back(word, static_cast<std::size_t>(p - word));
        }
    }
}

}  // namespace stut
