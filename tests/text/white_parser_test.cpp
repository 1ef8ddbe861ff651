#include "text/white_parser.h"

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Words = std::deque<std::string>;

struct SplitCase {
    const char* what;
    std::string line;
    Words words;
};

// std::string built from (pointer, length) so cases may hold zero bytes.
std::string bytes(const char* s, size_t n) {
    return std::string(s, n);
}

const std::vector<SplitCase>& split_cases() {
    static const std::vector<SplitCase> cases = {
        {"empty line", "", {}},
        {"blanks and tabs only", " \t  \t\t ", {}},
        {"one word", "alpha", {"alpha"}},
        {"one character", "x", {"x"}},
        {"tab then two blanks", "alpha\t  beta", {"alpha", "beta"}},
        {"leading and trailing separators", " \t alpha beta\t \t", {"alpha", "beta"}},
        {"separator runs count once", "a  \t\t  b \t c", {"a", "b", "c"}},
        {"newline stays in the last word", "set rate 25\n", {"set", "rate", "25\n"}},
        {"other white space is word text", "a\r\nb\vc\fd e", {"a\r\nb\vc\fd", "e"}},
        {"lone newline is a word", "\n", {"\n"}},
        {"zero byte is word text", bytes("a\0b c", 5), {bytes("a\0b", 3), "c"}},
        {"high bytes are word text", "\xff\x80 \xa0", {"\xff\x80", "\xa0"}},
        {"long word beyond small-string size",
         "k " + std::string(300, 'w'),
         {"k", std::string(300, 'w')}},
    };
    return cases;
}

TEST(WhiteParser, SplitsAtBlanksAndTabsOnly) {
    for (const SplitCase& c : split_cases()) {
        Words words;
        stut::white_parser(words, c.line);
        EXPECT_EQ(words, c.words) << c.what;
    }
}

// Earlier contents stay in front, and the first word of a call never
// extends the last element of the queue, even when the previous line ended
// inside a word.
TEST(WhiteParser, AppendsBehindEarlierWords) {
    Words words = {"kept"};
    stut::white_parser(words, "one two");
    stut::white_parser(words, "three\t");
    stut::white_parser(words, "");
    stut::white_parser(words, "four");
    EXPECT_EQ(words, (Words{"kept", "one", "two", "three", "four"}));
}

}  // namespace
