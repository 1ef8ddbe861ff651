#include "report/report.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "support/refusing_new.h"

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

// The format state a caller may leave pending on std::cout or std::cerr.
struct StreamState {
    const char* name;
    std::streamsize width;
    std::ios_base::fmtflags adjust;
    char fill;
    std::ios_base::iostate state;
};

void set_state(std::ostream& s, const StreamState& st) {
    s.width(st.width);
    s.setf(st.adjust, std::ios_base::adjustfield);
    s.fill(st.fill);
    s.setstate(st.state);
}

// Whatever the caller left pending, a line has the bytes the three
// insertions prefix, text and std::endl gave on a stream in the same state
// (a width pads the prefix alone, and is used up), still in one piece.
TEST(ReportLines, APendingFormatGivesTheBytesOfThreeInsertions) {
    const StreamState states[] = {
        {"nothing pending", 0, std::ios_base::right, ' ', std::ios_base::goodbit},
        {"width", 12, std::ios_base::right, ' ', std::ios_base::goodbit},
        {"width, left, fill", 12, std::ios_base::left, '*', std::ios_base::goodbit},
        {"width, internal, fill", 10, std::ios_base::internal, '-', std::ios_base::goodbit},
        {"width of the prefix", 7, std::ios_base::right, '*', std::ios_base::goodbit},
        {"width below the prefix", 3, std::ios_base::left, '*', std::ios_base::goodbit},
        {"width on a failed stream", 12, std::ios_base::right, ' ', std::ios_base::badbit},
    };
    const struct {
        std::ostream& stream;
        void (rpti::SimpleRif::*op)(const std::string&);
        const char* prefix;
    } channels[] = {
        {std::cout, &rpti::SimpleRif::rptinfo, "Info.: "},
        {std::cerr, &rpti::SimpleRif::rpterror, "Error: "},
        {std::cerr, &rpti::SimpleRif::rptfatal, "Fatal: "},
    };
    rpti::SimpleRif rif;
    for (const StreamState& st : states) {
        for (const auto& ch : channels) {
            SCOPED_TRACE(std::string(st.name) + ", " + ch.prefix);
            std::ostringstream ref;
            set_state(ref, st);
            ref << ch.prefix << "x" << std::endl;

            PieceBuf buf;
            std::streambuf* old = ch.stream.rdbuf(&buf);
            const std::ios_base::fmtflags flags = ch.stream.flags();
            const char fill = ch.stream.fill();
            set_state(ch.stream, st);
            (rif.*ch.op)("x");
            const std::streamsize width_after = ch.stream.width();
            ch.stream.rdbuf(old);  // clears the state
            ch.stream.width(0);
            ch.stream.flags(flags);
            ch.stream.fill(fill);

            std::string got;
            for (const std::string& p : buf.pieces)
                got += p;
            EXPECT_EQ(got, ref.str());
            EXPECT_LE(buf.pieces.size(), 1u);
            EXPECT_EQ(width_after, ref.width());
        }
    }
    // The case as it was met: a width of 12 pads "Info.: " by five blanks.
    PieceBuf buf;
    std::streambuf* old = std::cout.rdbuf(&buf);
    std::cout.width(12);
    rif.rptinfo("x");
    std::cout.rdbuf(old);
    EXPECT_EQ(buf.pieces, std::vector<std::string>{"     Info.: x\n"});
}

// A buffer that keeps each write whole under a lock of its own, as stdio
// does for the standard streams.
class LockedPieceBuf : public std::streambuf {
  public:
    std::vector<std::string> pieces;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::lock_guard<std::mutex> hold(lock_);
        pieces.emplace_back(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        const std::lock_guard<std::mutex> hold(lock_);
        if (c != traits_type::eof())
            pieces.emplace_back(1, traits_type::to_char_type(c));
        return c;
    }

  private:
    std::mutex lock_;
};

// Threads reporting at once: every line reaches the stream whole, and the
// reporter itself touches no stream state two of them could race on (the
// thread sanitizer build tells).
TEST(ReportLines, ThreadsReportingAtOnceEachWriteWholeLines) {
    LockedPieceBuf out, err;
    std::streambuf* old_out = std::cout.rdbuf(&out);
    std::streambuf* old_err = std::cerr.rdbuf(&err);
    const int kLines = 200;
    {
        rpti::SimpleRif rif;
        auto report = [&rif](const std::string& who) {
            for (int i = 0; i < kLines; ++i) {
                rif.rptinfo(who);
                rif.rpterror(who);
            }
        };
        std::thread a(report, "first thread");
        std::thread b(report, "second thread");
        a.join();
        b.join();
    }
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    const struct {
        const std::vector<std::string>& pieces;
        const char* prefix;
    } streams[] = {{out.pieces, "Info.: "}, {err.pieces, "Error: "}};
    for (const auto& st : streams) {
        SCOPED_TRACE(st.prefix);
        EXPECT_EQ(st.pieces.size(), 2u * kLines);
        for (const std::string& p : st.pieces) {
            const std::string prefix = st.prefix;
            EXPECT_TRUE(p == prefix + "first thread\n" || p == prefix + "second thread\n") << p;
        }
    }
}

// Without memory for the whole line it goes out in the three insertions,
// pending width and all: the same bytes, and the caller goes on.
TEST(ReportLines, WithoutMemoryForTheWholeLineTheBytesAreTheSame) {
    const std::string text(300, 't');
    std::ostringstream ref;
    ref.width(12);
    ref << "Info.: " << text << std::endl;
    const std::string want = ref.str();

    std::string got;
    got.reserve(1024);
    // Appends into room reserved before memory is refused.
    class Into : public std::streambuf {
      public:
        explicit Into(std::string* s) : s_(s) {}

      protected:
        std::streamsize xsputn(const char* p, std::streamsize n) override {
            s_->append(p, static_cast<size_t>(n));
            return n;
        }
        int_type overflow(int_type c) override {
            if (c != traits_type::eof())
                s_->push_back(traits_type::to_char_type(c));
            return c;
        }

      private:
        std::string* s_;
    } buf(&got);
    rpti::SimpleRif rif;
    std::streambuf* old = std::cout.rdbuf(&buf);
    std::cout.width(12);
    g_refuse_from = text.size();
    rif.rptinfo(text);
    g_refuse_from = 0;
    std::cout.rdbuf(old);
    EXPECT_EQ(got, want);
    EXPECT_EQ(std::cout.width(), 0);
}

// A buffer that fails in one of the ways a full disk, a closed pipe or a
// program's own buffer can: it keeps what it took.
class FailingBuf : public std::streambuf {
  public:
    enum Way { kTakesNothing, kTakesPart, kTakesAllThenThrows, kFlushFails };
    explicit FailingBuf(Way way) : way_(way) {}
    std::string got;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        switch (way_) {
            case kTakesNothing:
                return 0;
            case kTakesPart:
                got.append(s, static_cast<size_t>(n / 2));
                return n / 2;
            case kTakesAllThenThrows:
                got.append(s, static_cast<size_t>(n));
                throw std::runtime_error("the buffer's own failure");
            case kFlushFails:
                break;
        }
        got.append(s, static_cast<size_t>(n));
        return n;
    }
    int_type overflow(int_type c) override {
        if (way_ != kFlushFails)
            return traits_type::eof();
        got.push_back(traits_type::to_char_type(c));
        return c;
    }
    int sync() override { return way_ == kFlushFails ? -1 : 0; }

  private:
    Way way_;
};

// A caller that turned stream exceptions on: a failed write is neither
// retried nor thrown (the members do not throw, so an exception would end
// the process). Each channel writes at most its line once, also when asked
// again on the failed stream; the stream keeps its mask and tells the
// failure by its state. Each case runs in a child, which a throw would end.
TEST(ReportLines, AFailingWriteWithExceptionsOnIsNeitherThrownNorWrittenTwice) {
    const struct {
        const char* name;
        FailingBuf::Way way;
    } ways[] = {
        {"takes nothing", FailingBuf::kTakesNothing},
        {"takes part", FailingBuf::kTakesPart},
        {"takes all, then throws", FailingBuf::kTakesAllThenThrows},
        {"flush fails", FailingBuf::kFlushFails},
    };
    const std::ios_base::iostate masks[] = {std::ios_base::badbit, std::ios_base::failbit,
                                            std::ios_base::badbit | std::ios_base::failbit};
    const struct {
        std::ostream& stream;
        void (rpti::SimpleRif::*op)(const std::string&);
        const char* line;
    } channels[] = {
        {std::cout, &rpti::SimpleRif::rptinfo, "Info.: a line\n"},
        {std::cerr, &rpti::SimpleRif::rpterror, "Error: a line\n"},  // unit-buffered
        {std::cerr, &rpti::SimpleRif::rptfatal, "Fatal: a line\n"},
    };
    for (const auto& w : ways) {
        for (const std::ios_base::iostate mask : masks) {
            for (const auto& ch : channels) {
                SCOPED_TRACE(std::string(w.name) + ", mask " + std::to_string(mask) + ", " +
                             ch.line);
                int pipefd[2];
                ASSERT_EQ(pipe(pipefd), 0);
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    close(pipefd[0]);
                    FailingBuf buf(w.way);
                    ch.stream.rdbuf(&buf);
                    ch.stream.exceptions(mask);
                    rpti::SimpleRif rif;
                    (rif.*ch.op)("a line");
                    (rif.*ch.op)("a line");
                    const bool kept = ch.stream.exceptions() == mask && !ch.stream.good();
                    const std::string report = (kept ? "kept " : "lost ") + buf.got;
                    const ssize_t n = write(pipefd[1], report.data(), report.size());
                    _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 3);
                }
                close(pipefd[1]);
                std::string report;
                char chunk[256];
                for (ssize_t n; (n = read(pipefd[0], chunk, sizeof chunk)) > 0;)
                    report.append(chunk, static_cast<size_t>(n));
                close(pipefd[0]);
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
                ASSERT_EQ(WEXITSTATUS(status), 0);
                ASSERT_EQ(report.substr(0, 5), "kept ") << "mask lost or failure not in the state";
                const std::string got = report.substr(5);
                const std::string line = ch.line;
                EXPECT_EQ(line.substr(0, got.size()), got) << "more than the line once";
            }
        }
    }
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
