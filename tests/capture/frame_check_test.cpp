// The frame checker itself, on frames of the simulated camera's pattern made
// here: a whole frame passes, and each way a copy can go wrong is caught.
#include "tests/support/frame_check.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using perchkit_test::CheckResult;
using perchkit_test::FakecamPattern;
using perchkit_test::FrameView;

// Frames are 64x24 YUYV at two bytes a pixel, so kBytes is 3072 and a row is 128 bytes.
constexpr unsigned kW = 64;
constexpr unsigned kH = 24;
constexpr size_t kBytes = kW * kH * 2;

// A frame as the simulated camera serves it, numbered `n`.
std::vector<uint8_t> camera_frame(uint64_t n) {
    // Each byte first gets the pattern byte for its offset. The magic then overwrites the start,
    // and the frame number overwrites bytes 8 to 15, so only these header bytes vary with n.
    std::vector<uint8_t> f(kBytes);
    for (size_t k = 0; k < f.size(); ++k)
        f[k] = fakecam_pattern_byte(k);
    memcpy(f.data(), FAKECAM_MAGIC, sizeof FAKECAM_MAGIC);
    // Least significant byte first: n = 7 gives f[8] = 7 and zeros in f[9] to f[15].
    for (int i = 0; i < 8; ++i)
        f[8 + i] = static_cast<uint8_t>(n >> (8 * i));
    return f;
}

// A bytes value below kBytes stands for a store that recorded fewer bytes than the vector holds.
FrameView view(const std::vector<uint8_t>& f, size_t bytes = kBytes) {
    return FrameView{f.data(), bytes, V4L2_PIX_FMT_YUYV, kW, kH};
}

// Each failure ends in a newline, so a case can search for its finding as a substring and print
// every failure when the finding is absent.
std::string all_failures(const CheckResult& r) {
    std::string s;
    for (const std::string& f : r.failures)
        s += f + "\n";
    return s;
}

TEST(FrameCheck, AWholeFramePassesEveryCheck) {
    FakecamPattern p(kW);
    const std::vector<uint8_t> a = camera_frame(7);
    const std::vector<uint8_t> b = camera_frame(12);
    const CheckResult r = perchkit_test::check_frame(view(b), kW, kH, p);
    EXPECT_TRUE(r.ok()) << all_failures(r);
    // Frames 7 and 12 differ only in their number bytes, which check_changes must accept.
    const CheckResult c = perchkit_test::check_changes(view(a), view(b), p);
    EXPECT_TRUE(c.ok()) << all_failures(c);
}

struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    size_t bytes;  // the byte count the store would record
    const char* finding;
};

TEST(FrameCheck, EachWayACopyGoesWrongIsFound) {
    constexpr size_t row = kW * 2;
    // The row shifts each leave one row duplicated: copy_backward keeps row 0, copy keeps the last
    // row. The flipped byte at 1536 is the first of row 12. The counted case keeps every byte and
    // records only 1536.
    const std::vector<Damage> cases = {
        {"never filled", [](std::vector<uint8_t>& f) { std::fill(f.begin(), f.end(), 0); }, kBytes,
         "every byte of the frame is 0"},
        {"half copied",
         [](std::vector<uint8_t>& f) { std::fill(f.begin() + f.size() / 2, f.end(), 0); }, kBytes,
         "rows are all 0"},
        {"half copied and counted", [](std::vector<uint8_t>&) {}, kBytes / 2, "a full frame is"},
        {"one row down",
         [](std::vector<uint8_t>& f) { std::copy_backward(f.begin(), f.end() - row, f.end()); },
         kBytes, "macropixels outside"},
        {"one row up",
         [](std::vector<uint8_t>& f) { std::copy(f.begin() + row, f.end(), f.begin()); }, kBytes,
         "macropixels outside"},
        {"one macropixel off", [](std::vector<uint8_t>& f) { f[kBytes / 2] ^= 1; }, kBytes, "1 of"},
    };
    FakecamPattern p(kW);
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> f = camera_frame(3);
        d.apply(f);
        const CheckResult r = perchkit_test::check_frame(view(f, d.bytes), kW, kH, p);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(all_failures(r).find(d.finding), std::string::npos) << all_failures(r);
    }
}

TEST(FrameCheck, TwoFramesMustDifferAndOnlyInTheCounters) {
    FakecamPattern p(kW);
    const std::vector<uint8_t> a = camera_frame(5);
    std::vector<uint8_t> moved = camera_frame(9);
    // Flips the top bit of the last byte, on top of the number change from 5 to 9.
    moved[kBytes - 1] ^= 0x80;
    const struct {
        const char* name;
        std::vector<uint8_t> later;
        const char* finding;
    } cases[] = {
        {"the same frame again", camera_frame(5), "served twice"},
        {"a change outside the header", moved, "1 of them outside the counters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CheckResult r = perchkit_test::check_changes(view(a), view(c.later), p);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(all_failures(r).find(c.finding), std::string::npos) << all_failures(r);
    }
    // A short frame is not read past its end (the sanitizer builds see to it).
    const std::vector<uint8_t> half(a.begin(), a.begin() + kBytes / 2);
    // A 1536-byte view is checked against a whole frame and against another short one; both must
    // be reported as not compared.
    for (const auto& c : {std::make_pair(view(half, kBytes / 2), view(a)),
                          std::make_pair(view(half, kBytes / 2), view(half, kBytes / 2))}) {
        const CheckResult r = perchkit_test::check_changes(c.first, c.second, p);
        EXPECT_FALSE(r.ok());
        EXPECT_NE(all_failures(r).find("not compared"), std::string::npos) << all_failures(r);
    }
}

}  // namespace
