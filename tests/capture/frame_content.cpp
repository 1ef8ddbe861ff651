// frame_content: captures through v4lh::SingleCapture and checks the pixels
// the frame store holds against the camera's known pattern.
//
//   frame_content [--pattern vivid|fakecam] [--dump PREFIX] [DEVICE [WIDTHxHEIGHT]]
//
// Defaults: --pattern vivid, /dev/video0, 1280x720. One program with its
// device and size as arguments, so that any machine or VM with the camera can
// run it as it stands. --dump writes the two frames' bytes to PREFIX-1.yuyv
// and PREFIX-2.yuyv, to look at when a check fails.
//
// Steps: the first frame served right after the stream starts (a copy from a
// buffer the driver has not filled yet shows there as zeros), then one frame a
// second later; each is checked where it lies in the frame store, and the
// second against the first: they must differ, and only in the counters;
// then, after stop_capture and start_capture again, one more frame.
// Exit status 0 when every check passes, 1 when one fails, 2 for bad usage.
#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/single_capture.h"
#include "report/report.h"
#include "tests/support/frame_check.h"

namespace {

struct Args {
    std::string pattern = "vivid";
    std::string dump;
    std::string device = "/dev/video0";
    unsigned width = 1280;
    unsigned height = 720;
};

bool parse_size(const char* text, unsigned* w, unsigned* h) {
    char x = 0;
    char rest = 0;
    return sscanf(text, "%u%c%u%c", w, &x, h, &rest) == 3 && x == 'x' && *w > 0 && *h > 0 &&
           *w % 2 == 0;
}

bool parse(int argc, char** argv, Args* a) {
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "--pattern") == 0)
            a->pattern = argv[i + 1];
        else if (strcmp(argv[i], "--dump") == 0)
            a->dump = argv[i + 1];
        else
            return false;
    }
    if (i < argc)
        a->device = argv[i++];
    if (i < argc && !parse_size(argv[i++], &a->width, &a->height))
        return false;
    return i == argc && (a->pattern == "vivid" || a->pattern == "fakecam");
}

void dump(const std::string& path, const perchkit_test::FrameView& f) {
    FILE* out = fopen(path.c_str(), "wb");
    if (out == nullptr || fwrite(f.data, 1, f.bytes, out) != f.bytes)
        std::cerr << "frame_content: cannot write " << path << "\n";
    if (out != nullptr)
        fclose(out);
}

void print(const char* what, const perchkit_test::CheckResult& r) {
    for (const std::string& n : r.notes)
        std::cout << what << ": " << n << "\n";
    for (const std::string& f : r.failures)
        std::cout << what << ": FAIL: " << f << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Args a;
    if (!parse(argc, argv, &a)) {
        std::cerr << "usage: frame_content [--pattern vivid|fakecam] [--dump PREFIX] "
                     "[DEVICE [WIDTHxHEIGHT]]\n";
        return 2;
    }
    std::unique_ptr<perchkit_test::FramePattern> pattern;
    if (a.pattern == "vivid")
        pattern.reset(new perchkit_test::VividBars(a.width));
    else
        pattern.reset(new perchkit_test::FakecamPattern(a.width));

    rpti::SimpleRif rif;
    rif.rptsetdbg(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(a.device, V4L2_PIX_FMT_YUYV, a.width, a.height);
    std::cout << "frame_content: " << a.device << " granted " << cap.getFrameWidth() << "x"
              << cap.getFrameHeight() << ", " << cap.getBufferCount() << " buffers; pattern "
              << a.pattern << "\n";
    cap.start_capture();

    perchkit_test::CheckResult all;
    std::vector<uint8_t> first;
    const v4lh::Image_Buffer* store = cap.getImageBuffer();
    if (cap.capture_buffer()) {
        const perchkit_test::FrameView f = perchkit_test::view_of(*store);
        if (!a.dump.empty())
            dump(a.dump + "-1.yuyv", f);
        const perchkit_test::CheckResult r =
            perchkit_test::check_frame(f, a.width, a.height, *pattern);
        print("first frame", r);
        all.add(r);
        // Kept only to compare with the next frame; the checks above read
        // the store itself.
        first.assign(f.data, f.data + f.bytes);
    } else {
        all.failures.push_back("no first frame");
    }

    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!first.empty() && cap.capture_buffer()) {
        const perchkit_test::FrameView f = perchkit_test::view_of(*store);
        if (!a.dump.empty())
            dump(a.dump + "-2.yuyv", f);
        perchkit_test::CheckResult r = perchkit_test::check_frame(f, a.width, a.height, *pattern);
        print("frame 1 s later", r);
        all.add(r);
        const perchkit_test::FrameView earlier{first.data(), first.size(), f.pixelformat, f.width,
                                               f.height};
        r = perchkit_test::check_changes(earlier, f, *pattern);
        print("between the two", r);
        all.add(r);
    } else if (!first.empty()) {
        all.failures.push_back("no second frame");
    }

    // A stop hands every buffer back to the program; a start after it must
    // stream again. Where it does not, the capture thread can be left
    // blocked in the driver for good, so the wait is bounded here.
    cap.stop_capture();
    cap.start_capture();
    auto again = std::async(std::launch::async, [&cap] { return cap.capture_buffer(); });
    if (again.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::cout << "frame_content: FAIL (no frame within 5 s of a restart)\n";
        std::cout.flush();
        std::_Exit(1);
    }
    if (again.get()) {
        const perchkit_test::CheckResult r =
            perchkit_test::check_frame(perchkit_test::view_of(*store), a.width, a.height, *pattern);
        print("frame after a restart", r);
        all.add(r);
    } else {
        all.failures.push_back("no frame after a restart");
    }

    cap.stop_capture();
    cap.deinit_capture();
    std::cout << "frame_content: " << (all.ok() ? "PASS" : "FAIL") << " (" << all.failures.size()
              << " failed checks)\n";
    return all.ok() ? 0 : 1;
}
