#include "report/report.h"

#include <errno.h>
#include <string.h>

#include <iostream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A string buffer that counts flushes, so a test sees that every message is
// pushed out on its own.
class CountingBuf : public std::stringbuf {
  public:
    int syncs = 0;

  protected:
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

// Swaps std::cout and std::cerr for counting buffers for one test.
class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_out_ = std::cout.rdbuf(&out_);
        old_err_ = std::cerr.rdbuf(&err_);
    }
    void TearDown() override {
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }

    CountingBuf out_, err_;
    std::streambuf* old_out_ = nullptr;
    std::streambuf* old_err_ = nullptr;
    rpti::SimpleRif rif_;
};

struct LineCase {
    const char* name;
    void (rpti::SimpleRif::*op)(const std::string&);
    std::string text;
    std::string want_out;
    std::string want_err;
};

TEST_F(ReportTest, EachChannelWritesOneFlushedLineToItsStream) {
    const LineCase cases[] = {
        {"info", &rpti::SimpleRif::rptinfo, "hello", "Info.: hello\n", ""},
        {"error", &rpti::SimpleRif::rpterror, "bad", "", "Error: bad\n"},
        {"fatal", &rpti::SimpleRif::rptfatal, "worse", "", "Fatal: worse\n"},
        {"empty info", &rpti::SimpleRif::rptinfo, "", "Info.: \n", ""},
        {"empty error", &rpti::SimpleRif::rpterror, "", "", "Error: \n"},
        {"newline kept", &rpti::SimpleRif::rptinfo, "a\nb\n", "Info.: a\nb\n\n", ""},
        {"zero byte kept", &rpti::SimpleRif::rpterror, std::string("x\0y", 3), "",
         std::string("Error: x\0y\n", 11)},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        out_.str("");
        err_.str("");
        out_.syncs = err_.syncs = 0;
        (rif_.*c.op)(c.text);
        EXPECT_EQ(out_.str(), c.want_out);
        EXPECT_EQ(err_.str(), c.want_err);
        // The stream that got the line was flushed (std::cerr is unit-buffered
        // and tied to std::cout, so only the receiving stream is telling).
        CountingBuf& got = c.want_out.empty() ? err_ : out_;
        EXPECT_GE(got.syncs, 1);
    }
}

// A buffer that keeps each write it is handed as one piece. Through stdio
// (std::cout's usual buffer) each such write goes out whole, under the
// stream's lock, so a line handed over in one piece never has another
// thread's text inside it.
class PieceBuf : public std::streambuf {
  public:
    std::vector<std::string> pieces;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        pieces.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (c != traits_type::eof())
            pieces.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }
};

TEST(ReportLines, EachLineIsHandedToTheStreamInOnePiece) {
    PieceBuf out, err;
    std::streambuf* old_out = std::cout.rdbuf(&out);
    std::streambuf* old_err = std::cerr.rdbuf(&err);
    rpti::SimpleRif rif;
    rif.rptinfo("from one thread");
    rif.rpterror("from another");
    rif.rptfatal("and a third");
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    EXPECT_EQ(out.pieces, std::vector<std::string>{"Info.: from one thread\n"});
    EXPECT_EQ(err.pieces,
              (std::vector<std::string>{"Error: from another\n", "Fatal: and a third\n"}));
}

TEST_F(ReportTest, FatalReturnsAndTheCallerGoesOn) {
    rif_.rptfatal("first");
    rif_.rptinfo("after");
    EXPECT_EQ(err_.str(), "Fatal: first\n");
    EXPECT_EQ(out_.str(), "Info.: after\n");
}

TEST_F(ReportTest, SwitchStartsOnAndDoesNotGateOutput) {
    EXPECT_TRUE(rif_.rptdbg());
    rif_.rptsetdbg(false);
    EXPECT_FALSE(rif_.rptdbg());
    rif_.rptinfo("still written");
    rif_.rpterror("also");
    EXPECT_EQ(out_.str(), "Info.: still written\n");
    EXPECT_EQ(err_.str(), "Error: also\n");
    rif_.rptsetdbg(true);
    EXPECT_TRUE(rif_.rptdbg());
}

TEST_F(ReportTest, WorksThroughTheInterface) {
    rpti::ReportInterFace& rif = rif_;
    rif.rptinfo("via base");
    rif.rpterror("via base");
    EXPECT_EQ(out_.str(), "Info.: via base\n");
    EXPECT_EQ(err_.str(), "Error: via base\n");
}

TEST(RptStrError, MatchesStrerrorAndIgnoresErrno) {
    for (int e : {EINTR, ENOENT, EADDRINUSE, ECONNREFUSED, 0, 99999}) {
        SCOPED_TRACE(e);
        std::string want = strerror(e);
        errno = EPERM;
        EXPECT_EQ(rpti::rptstrerror(e), want);
    }
    EXPECT_EQ(rpti::rptstrerror(EINTR), "Interrupted system call");
}

static_assert(std::is_abstract<rpti::ReportInterFace>::value, "interface is abstract");
static_assert(!std::has_virtual_destructor<rpti::ReportInterFace>::value,
              "implementations are destroyed through their own type");
static_assert(std::is_base_of<rpti::ReportInterFace, rpti::SimpleRif>::value, "");
static_assert(
    noexcept(std::declval<rpti::SimpleRif&>().rptinfo(std::declval<const std::string&>())), "");
static_assert(
    noexcept(std::declval<rpti::SimpleRif&>().rpterror(std::declval<const std::string&>())), "");
static_assert(
    noexcept(std::declval<rpti::SimpleRif&>().rptfatal(std::declval<const std::string&>())), "");

}  // namespace
