// owlshot end to end, unmodified, against the simulated camera taken in by
// LD_PRELOAD. The scenarios run at the same time: the normal one takes ten
// seconds by design.
#include <stdlib.h>
#include <sys/stat.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace {

using test_child::Child;

std::string bin() {
    return test_child::env_or("PERCHKIT_BIN", "build/host/bin");
}

std::vector<std::string> program_lines(const std::string& out) {
    std::vector<std::string> mine;
    for (const std::string& l : test_child::lines(out))
        if (l.rfind("Info.: ", 0) != 0)
            mine.push_back(l);
    return mine;
}

TEST(Owlshot, RunsItsTimelineAndFailsCleanlyWithoutACamera) {
    const std::string owlshot = bin() + "/owlshot";
    const std::string preload = bin() + "/../lib/libfakecam.so";
    struct stat st;
    ASSERT_EQ(stat(preload.c_str(), &st), 0) << preload;

    Child normal = test_child::start({owlshot}, {{"LD_PRELOAD", preload}, {"FAKECAM_FPS", "30"}});
    // The camera answers another path, so /dev/video0 is the real, absent one.
    const bool have_video0 = stat("/dev/video0", &st) == 0;
    Child absent = test_child::start(
        {owlshot}, {{"LD_PRELOAD", preload}, {"FAKECAM_DEVICE", "/dev/owlshot-test-none"}});
    Child nocap = test_child::start({owlshot}, {{"LD_PRELOAD", preload}, {"FAKECAM_CAPTURE", "0"}});
    // Half a second of frames, then silence: the consumer's second request
    // waits for a frame that never comes.
    Child stalled = test_child::start(
        {owlshot}, {{"LD_PRELOAD", preload}, {"FAKECAM_FPS", "30"}, {"FAKECAM_STALL", "15"}});
    test_child::wait(normal);
    test_child::wait(absent);
    test_child::wait(nocap);
    // Ten seconds of capture, four for the consumer, two for a silent camera.
    test_child::wait(stalled, 25);

    {
        SCOPED_TRACE("camera at 30 frames per second");
        EXPECT_EQ(normal.status, 0) << normal.err;
        EXPECT_EQ(normal.err, "");
        const auto mine = program_lines(normal.out);
        ASSERT_EQ(mine.size(), 8u) << normal.out;
        const std::vector<std::string> before = {
            "Initializing SingleCapture", "Starting SingleCapture",
            "Starting Simulated consumer thread",
            "Main sleeping for 10 seconds while sim_consumer captures",
            "Setting run_flag false and joining simulated consumer thread"};
        EXPECT_EQ(std::vector<std::string>(mine.begin(), mine.begin() + 5), before);
        const std::string prefix = "sim_consumer(): terminating, numcaps: ";
        ASSERT_EQ(mine[5].rfind(prefix, 0), 0u) << mine[5];
        const unsigned long numcaps = strtoul(mine[5].c_str() + prefix.size(), nullptr, 10);
        EXPECT_GE(numcaps, 9u);
        EXPECT_LE(numcaps, 11u);
        EXPECT_EQ(mine[6], "Stopping and deinitializing the SingleCapture");
        EXPECT_EQ(mine[7], "Goodbye from owlshot");
        // The library's count of served frames agrees with the consumer's.
        EXPECT_NE(normal.out.find(", used_frames: " + std::to_string(numcaps) + "\n"),
                  std::string::npos)
            << normal.out;
    }
    if (have_video0) {
        std::cout
            << "note: this machine has a /dev/video0, the absent-camera case is not checked\n";
    } else {
        SCOPED_TRACE("no camera");
        EXPECT_EQ(absent.status, 1);
        EXPECT_EQ(absent.out, "Initializing SingleCapture\n");
        EXPECT_EQ(absent.err,
                  "Fatal: SingleCapture::init_capture: open: /dev/video0 - No such file or "
                  "directory\n");
    }
    {
        SCOPED_TRACE("no capture capability");
        EXPECT_EQ(nocap.status, 1);
        EXPECT_EQ(program_lines(nocap.out), std::vector<std::string>{"Initializing SingleCapture"});
        EXPECT_EQ(nocap.err,
                  "Fatal: SingleCapture::init_capture: The device does not handle single-planar "
                  "video capture\n");
    }
    {
        SCOPED_TRACE("camera that stops delivering");
        EXPECT_FALSE(stalled.hung) << "owlshot still running after 25 s\n" << stalled.out;
        EXPECT_EQ(stalled.status, 0) << stalled.err;
        EXPECT_EQ(stalled.err, "");
        // The consumer, let go by stop_capture, reports among the library's
        // lines; main's own come in this order.
        const std::string consumer = "sim_consumer(): terminating, numcaps: 1\n";
        EXPECT_NE(stalled.out.find(consumer), std::string::npos) << stalled.out;
        std::vector<std::string> mains;
        for (const std::string& l : program_lines(stalled.out))
            if (l.rfind("sim_consumer(): ", 0) != 0)
                mains.push_back(l);
        const std::vector<std::string> want = {
            "Initializing SingleCapture",
            "Starting SingleCapture",
            "Starting Simulated consumer thread",
            "Main sleeping for 10 seconds while sim_consumer captures",
            "Setting run_flag false and joining simulated consumer thread",
            "Stopping and deinitializing the SingleCapture",
            "Goodbye from owlshot"};
        EXPECT_EQ(mains, want) << stalled.out;
        EXPECT_NE(stalled.out.find("v4l2 frames: 15, used_frames: 1\n"), std::string::npos)
            << stalled.out;
    }
}

}  // namespace
