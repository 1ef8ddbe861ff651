// demos::print_line: one line to standard output in one insertion, and the
// line all the same when there is no memory to put it in one piece.
#include <stdlib.h>

#include <atomic>
#include <iostream>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "demos/usage.h"

#include "support/refusing_new.h"

namespace {

// Keeps what it is handed and counts the writes, without allocating while
// a test refuses memory (its text has room for 1024 bytes).
class PieceBuf : public std::streambuf {
  public:
    PieceBuf() { text.reserve(1024); }
    std::string text;
    int pieces = 0;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        text.append(s, static_cast<size_t>(n));
        ++pieces;
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof()) {
            text.push_back(traits_type::to_char_type(c));
            ++pieces;
        }
        return c;
    }
};

TEST(PrintLine, WritesTheLineAndItsNewlineInOnePiece) {
    PieceBuf buf;
    std::streambuf* old = std::cout.rdbuf(&buf);
    demos::print_line("receiver() terminating");
    std::cout.rdbuf(old);
    EXPECT_EQ(buf.text, "receiver() terminating\n");
    EXPECT_EQ(buf.pieces, 1);
}

// Without memory for the line and its newline they go out apart: the same
// bytes, and the program goes on.
TEST(PrintLine, WithoutMemoryForTheWholeLineItGoesOutInPieces) {
    const std::string line(300, 'r');
    PieceBuf buf;
    std::streambuf* old = std::cout.rdbuf(&buf);
    g_refuse_from = line.size() + 1;
    bool thrown = false;
    try {
        demos::print_line(line);
    } catch (const std::bad_alloc&) {
        thrown = true;
    }
    g_refuse_from = 0;
    std::cout.rdbuf(old);
    EXPECT_FALSE(thrown);
    EXPECT_EQ(buf.text, line + "\n");
}

}  // namespace
