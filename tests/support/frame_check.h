// Checks the pixels of a served YUYV frame against the pattern the camera is
// known to show: vivid's 75% colour bars under its text overlay, or the
// simulated camera's byte pattern under its header.
//
// A frame copied from the wrong driver buffer, at the wrong offset or only in
// part keeps its size, format and timestamp; only its pixels tell. The checks
// read the frame store in place (FrameView points into it) and report every
// finding, so that one run shows all that is wrong.
//
// Example:
//   perchkit_test::VividBars bars(1280);
//   perchkit_test::CheckResult r = perchkit_test::check_frame(view_of(*store), 1280, 720, bars);
//   for (const std::string& f : r.failures) std::cerr << f << "\n";
#ifndef PERCHKIT_TESTS_SUPPORT_FRAME_CHECK_H
#define PERCHKIT_TESTS_SUPPORT_FRAME_CHECK_H

#include <linux/videodev2.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "capture/image_buffer.h"
#include "tools/fakecam/fakecam.h"

namespace perchkit_test {

// A frame as served, not a copy of it.
struct FrameView {
    const uint8_t* data;
    size_t bytes;
    uint32_t pixelformat;
    unsigned width;
    unsigned height;
};

inline FrameView view_of(const v4lh::Image_Buffer& store) {
    return FrameView{store.data, store.bytesused, store.pixelformat, store.width, store.height};
}

// Pixels [x0, x1) of rows [y0, y1).
struct Box {
    unsigned x0, y0, x1, y1;
    bool holds(unsigned x, unsigned y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// What a camera shows, one macropixel (two pixels: Y0 U Y1 V) at a time.
class FramePattern {
  public:
    virtual ~FramePattern() = default;
    // Fills `out` with the macropixel at pixel pair `mx` of row `y` as the
    // pattern has it (under the overlay too) and says in which region it is
    // counted; -1 where it is not compared (the overlay, seams between bars).
    virtual int expect(unsigned mx, unsigned y, uint8_t out[4]) const = 0;
    virtual std::vector<std::string> region_names() const = 0;
    // Content drawn over the pattern; its last row must not be pattern alone.
    virtual Box overlay() const = 0;
    // The only place two frames of a still scene may differ (the counters).
    virtual Box counters() const = 0;
    virtual int luma_tolerance() const = 0;
    virtual int chroma_tolerance() const = 0;
};

// vivid's default test pattern: eight vertical bars of 75% colour, white to
// black, with a block of text at the top left whose counters change from
// frame to frame.
//
// The expected codes are the bars' BT.601 limited-range YCbCr (Y 16..235,
// Cb/Cr 16..240) from R'G'B' at 75% of full scale. vivid derives its bars from
// tables of its own: measured, its codes sit up to 2 below these (white Y 179,
// yellow Y 160). A tolerance of 4 codes covers that with room to spare, while
// no bar passes for another (any two are at least 19 luma codes apart) and a
// zero byte passes nowhere (black is Y 16, Cb/Cr 128).
//
// Layout at 1280x720, measured with Debian's 6.1 kernel: eight lines of text,
// 16 rows each, from row 16 to row 143, at most out to column 438, each on a
// black band; only the counters change, in lines 1 (time and frame count), 4
// (the autogain's gain) and 6 (a read-only counter), rows 16..111.
// The bars are checked everywhere outside the text block, to the last row
// and column, without seams: vivid's bar edges fall on whole pixels.
class VividBars : public FramePattern {
  public:
    static constexpr Box kText{16, 16, 448, 144};
    static constexpr Box kCounters{16, 16, 448, 112};

    explicit VividBars(unsigned width) : width_(width) {}

    int expect(unsigned mx, unsigned y, uint8_t out[4]) const override {
        const unsigned x = mx * 2;
        const unsigned bar = std::min(7u, x * 8 / width_);
        const uint8_t* c = kBars[bar];
        out[0] = c[0];
        out[1] = c[1];
        out[2] = c[0];
        out[3] = c[2];
        return kText.holds(x, y) ? -1 : static_cast<int>(bar);
    }
    std::vector<std::string> region_names() const override {
        return {"bar 1 white",   "bar 2 yellow", "bar 3 cyan", "bar 4 green",
                "bar 5 magenta", "bar 6 red",    "bar 7 blue", "bar 8 black"};
    }
    Box overlay() const override { return kText; }
    Box counters() const override { return kCounters; }
    int luma_tolerance() const override { return 4; }
    int chroma_tolerance() const override { return 4; }

  private:
    // Y, Cb, Cr of the 75% bars, BT.601 limited range.
    static constexpr uint8_t kBars[8][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                            {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                            {35, 212, 114},  {16, 128, 128}};
    unsigned width_;
};

// The simulated camera (tools/fakecam): byte k of a frame is k % 251, except
// for a 16-byte header at the start that names the camera and numbers the
// frame. Exact: tolerance 0.
class FakecamPattern : public FramePattern {
  public:
    explicit FakecamPattern(unsigned width) : width_(width) {}

    int expect(unsigned mx, unsigned y, uint8_t out[4]) const override {
        const size_t at = static_cast<size_t>(y) * width_ * 2 + mx * 4;
        for (size_t i = 0; i < 4; ++i)
            out[i] = fakecam_pattern_byte(at + i);
        return at < FAKECAM_HEADER_BYTES ? -1 : 0;
    }
    std::vector<std::string> region_names() const override { return {"byte pattern"}; }
    Box overlay() const override { return header(); }
    Box counters() const override { return header(); }
    int luma_tolerance() const override { return 0; }
    int chroma_tolerance() const override { return 0; }

  private:
    Box header() const { return Box{0, 0, FAKECAM_HEADER_BYTES / 2, 1}; }
    unsigned width_;
};

struct CheckResult {
    std::vector<std::string> failures;
    std::vector<std::string> notes;  // what was measured
    bool ok() const { return failures.empty(); }
    void add(const CheckResult& o) {
        failures.insert(failures.end(), o.failures.begin(), o.failures.end());
        notes.insert(notes.end(), o.notes.begin(), o.notes.end());
    }
};

namespace detail {

inline const uint8_t* row_of(const FrameView& f, unsigned y) {
    return f.data + static_cast<size_t>(y) * f.width * 2;
}

// Largest difference of a macropixel from the pattern, luma and chroma apart.
inline void deviation(const uint8_t* got, const uint8_t* want, int* dy, int* dc) {
    *dy = std::max(abs(got[0] - want[0]), abs(got[2] - want[2]));
    *dc = std::max(abs(got[1] - want[1]), abs(got[3] - want[3]));
}

struct RegionStats {
    size_t count = 0;
    size_t outside = 0;
    double sum[3] = {0, 0, 0};
    int worst_y = 0;
    int worst_c = 0;
    unsigned first_x = 0, first_y = 0;
    uint8_t want[4] = {0, 0, 0, 0};
    bool one_colour = true;
};

}  // namespace detail

// Size and format as asked, every byte of the frame there, and no run of
// all-zero rows at the bottom (a frame copied in part, or a driver buffer
// that was never filled, leaves zeros).
inline CheckResult check_full(const FrameView& f, unsigned width, unsigned height) {
    CheckResult r;
    std::ostringstream o;
    if (f.pixelformat != V4L2_PIX_FMT_YUYV || f.width != width || f.height != height) {
        o << "frame is " << f.width << "x" << f.height << " format 0x" << std::hex << f.pixelformat
          << std::dec << ", wanted " << width << "x" << height << " YUYV";
        r.failures.push_back(o.str());
        return r;
    }
    const size_t full = static_cast<size_t>(width) * height * 2;
    if (f.bytes != full) {
        o << "frame holds " << f.bytes << " bytes, a full frame is " << full;
        r.failures.push_back(o.str());
        return r;
    }
    unsigned zero_rows = 0;
    for (unsigned y = height; y-- > 0;) {
        const uint8_t* row = detail::row_of(f, y);
        if (std::any_of(row, row + width * 2, [](uint8_t b) { return b != 0; }))
            break;
        ++zero_rows;
    }
    if (zero_rows == height)
        r.failures.push_back("every byte of the frame is 0: a buffer the driver never filled");
    else if (zero_rows > 0)
        r.failures.push_back("the last " + std::to_string(zero_rows) + " of " +
                             std::to_string(height) + " rows are all 0: the frame is not whole");
    else
        r.notes.push_back("frame whole: " + std::to_string(f.bytes) + " bytes, last row not 0");
    return r;
}

// Every compared macropixel within the tolerances, region by region, and the
// overlay where the pattern says it is: its last row holds something other
// than the pattern, so a frame moved up or down by a row does not pass.
inline CheckResult check_pattern(const FrameView& f, const FramePattern& p) {
    CheckResult r;
    const std::vector<std::string> names = p.region_names();
    std::vector<detail::RegionStats> stats(names.size());
    const Box ov = p.overlay();
    size_t overlay_edge_marks = 0;
    uint8_t want[4];
    for (unsigned y = 0; y < f.height; ++y) {
        const uint8_t* row = detail::row_of(f, y);
        for (unsigned mx = 0; mx < f.width / 2; ++mx) {
            const uint8_t* got = row + mx * 4;
            const int region = p.expect(mx, y, want);
            int dy, dc;
            detail::deviation(got, want, &dy, &dc);
            if (region < 0) {
                if (y + 1 == ov.y1 && ov.holds(mx * 2, y) &&
                    (dy > p.luma_tolerance() || dc > p.chroma_tolerance()))
                    ++overlay_edge_marks;
                continue;
            }
            detail::RegionStats& s = stats[region];
            ++s.count;
            s.sum[0] += (got[0] + got[2]) / 2.0;
            s.sum[1] += got[1];
            s.sum[2] += got[3];
            if (s.count > 1 && !std::equal(want, want + 4, s.want))
                s.one_colour = false;
            std::copy(want, want + 4, s.want);
            if (dy > p.luma_tolerance() || dc > p.chroma_tolerance()) {
                if (s.outside++ == 0) {
                    s.first_x = mx * 2;
                    s.first_y = y;
                }
            }
            s.worst_y = std::max(s.worst_y, dy);
            s.worst_c = std::max(s.worst_c, dc);
        }
    }
    for (size_t i = 0; i < stats.size(); ++i) {
        const detail::RegionStats& s = stats[i];
        std::ostringstream o;
        o.setf(std::ios::fixed);
        o.precision(1);
        o << names[i] << ": ";
        if (s.count == 0) {
            o << "nothing of it in the frame";
            r.failures.push_back(o.str());
            continue;
        }
        o << "mean Y " << s.sum[0] / s.count << " U " << s.sum[1] / s.count << " V "
          << s.sum[2] / s.count;
        if (s.one_colour)
            o << " (pattern " << int(s.want[0]) << " " << int(s.want[1]) << " " << int(s.want[3])
              << ")";
        o << ", worst |dY| " << s.worst_y << " |dUV| " << s.worst_c << ", " << s.outside << " of "
          << s.count << " macropixels outside " << p.luma_tolerance() << "/"
          << p.chroma_tolerance();
        if (s.outside > 0) {
            o << ", first at x " << s.first_x << " y " << s.first_y;
            r.failures.push_back(o.str());
        } else {
            r.notes.push_back(o.str());
        }
    }
    if (ov.y1 > 0 && ov.y1 <= f.height) {
        std::string text = "overlay's last row " + std::to_string(ov.y1 - 1) + ": " +
                           std::to_string(overlay_edge_marks) + " macropixels off the pattern";
        if (overlay_edge_marks == 0)
            r.failures.push_back(text + ": the overlay is not where it belongs (frame shifted?)");
        else
            r.notes.push_back(text);
    }
    return r;
}

inline CheckResult check_frame(const FrameView& f, unsigned width, unsigned height,
                               const FramePattern& p) {
    CheckResult r = check_full(f, width, height);
    if (f.width == width && f.height == height &&
        f.bytes >= static_cast<size_t>(width) * height * 2)
        r.add(check_pattern(f, p));
    return r;
}

// Two frames of the same scene taken apart in time: they differ, and only
// within the pattern's counters. Identical frames mean the same buffer was
// served twice; changes elsewhere mean a frame that is not the camera's.
inline CheckResult check_changes(const FrameView& earlier, const FrameView& later,
                                 const FramePattern& p) {
    CheckResult r;
    const size_t full = static_cast<size_t>(later.width) * later.height * 2;
    if (earlier.width != later.width || earlier.height != later.height || earlier.bytes < full ||
        later.bytes < full) {
        r.failures.push_back("the two frames are not both whole frames of one size: not compared");
        return r;
    }
    const Box counters = p.counters();
    size_t inside = 0, outside = 0;
    Box seen{later.width, later.height, 0, 0};
    for (unsigned y = 0; y < later.height; ++y) {
        const uint8_t* a = detail::row_of(earlier, y);
        const uint8_t* b = detail::row_of(later, y);
        for (unsigned x = 0; x < later.width; ++x) {
            if (a[2 * x] == b[2 * x] && a[2 * x + 1] == b[2 * x + 1])
                continue;
            (counters.holds(x, y) ? inside : outside)++;
            seen = Box{std::min(seen.x0, x), std::min(seen.y0, y), std::max(seen.x1, x + 1),
                       std::max(seen.y1, y + 1)};
        }
    }
    std::ostringstream o;
    o << inside + outside << " pixels differ";
    if (inside + outside > 0)
        o << ", within x " << seen.x0 << ".." << seen.x1 - 1 << " y " << seen.y0 << ".."
          << seen.y1 - 1;
    o << "; counters at x " << counters.x0 << ".." << counters.x1 - 1 << " y " << counters.y0
      << ".." << counters.y1 - 1;
    if (outside > 0)
        r.failures.push_back(o.str() + ": " + std::to_string(outside) +
                             " of them outside the counters");
    else if (inside == 0)
        r.failures.push_back(o.str() + ": the same frame was served twice");
    else
        r.notes.push_back(o.str());
    return r;
}

}  // namespace perchkit_test

#endif  // PERCHKIT_TESTS_SUPPORT_FRAME_CHECK_H
