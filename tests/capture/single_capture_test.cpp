// SingleCapture against the simulated camera, whose objects are linked into
// this program (see tools/fakecam/fakecam.h for its environment variables).
#include "capture/single_capture.h"

#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "support/recording_rif.h"
#include "tools/fakecam/fakecam.h"

namespace {

using perchkit_test::RecordingRif;

const char* const kDevice = "/dev/video0";

// Re-executing the test program is the safe way with threads about, but the
// board's build runs under user-mode emulation, where a child cannot exec an
// ARM program; there the death tests fork, with no other thread running.
#if defined(__arm__)
const char* const kDeathTestStyle = "fast";
#else
const char* const kDeathTestStyle = "threadsafe";
#endif

const char* const kVars[] = {"FAKECAM_DEVICE", "FAKECAM_FPS",     "FAKECAM_WIDTH",
                             "FAKECAM_HEIGHT", "FAKECAM_BUFFERS", "FAKECAM_CAPTURE",
                             "FAKECAM_FAIL",   "FAKECAM_STALL"};

// Each test describes its camera through the environment; small frames at a
// quick pace keep the suite fast.
class SingleCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
        for (const char* v : kVars)
            unsetenv(v);
        setenv("FAKECAM_FPS", "200", 1);
        setenv("FAKECAM_WIDTH", "64", 1);
        setenv("FAKECAM_HEIGHT", "48", 1);
        setenv("FAKECAM_BUFFERS", "4", 1);
    }
    void TearDown() override {
        for (const char* v : kVars)
            unsetenv(v);
    }
};

// Escapes a literal text for the death-test regular expression.
std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c) != nullptr)
            out += '\\';
        out += c;
    }
    return out;
}

void full_cycle(const std::string& device) {
    rpti::SimpleRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture(device, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    cap.capture_buffer();
    cap.capture_buffer();
    cap.stop_capture();
    cap.deinit_capture();
}

struct SetupCase {
    const char* name;
    const char* fail;  // FAKECAM_FAIL, or null
    const char* var;   // another variable to set, or null
    const char* value;
    std::string fatal;
};

TEST_F(SingleCaptureTest, EveryFailingStepEndsTheProcessWithItsText) {
    const SetupCase cases[] = {
        {"capability query", "QUERYCAP:EIO", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEO_QUERYCAP ...): " + rpti::rptstrerror(EIO)},
        {"no capture capability", nullptr, "FAKECAM_CAPTURE", "0",
         "SingleCapture::init_capture: The device does not handle single-planar video capture"},
        {"format", "S_FMT:EINVAL", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEO_S_FMT ...): " + rpti::rptstrerror(EINVAL)},
        {"buffer request", "REQBUFS:ENOMEM", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_REQBUFS ...): " + rpti::rptstrerror(ENOMEM)},
        {"no buffer granted", nullptr, "FAKECAM_BUFFERS", "0",
         "SingleCapture::init_capture: The driver granted no buffers"},
        {"buffer query", "QUERYBUF:EIO:2", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_QUERYBUFS ...): " + rpti::rptstrerror(EIO)},
        {"mapping", "MMAP:ENOMEM:1", nullptr, nullptr,
         "SingleCapture::init_capture: mmap(...): " + rpti::rptstrerror(ENOMEM)},
        {"first queueing", "QBUF:EINVAL:3", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(EINVAL)},
        {"stream on", "STREAMON:EIO", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_STREAMON ...): " + rpti::rptstrerror(EIO)},
        {"dequeue", "DQBUF:EIO:2", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(EIO)},
        // Four queue requests at set-up, then the first requeue.
        {"requeue", "QBUF:ENODEV:5", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(ENODEV)},
        {"stream off", "STREAMOFF:EIO", nullptr, nullptr,
         "SingleCapture::stop_capture: ioctl(.. VIDEOC_STREAMOFF ...): " + rpti::rptstrerror(EIO)},
        {"unmapping", "MUNMAP:EINVAL:2", nullptr, nullptr,
         "SingleCapture::stop_capture(): munmapping failed: " + rpti::rptstrerror(EINVAL)},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.fail)
            setenv("FAKECAM_FAIL", c.fail, 1);
        if (c.var)
            setenv(c.var, c.value, 1);
        EXPECT_EXIT(full_cycle(kDevice), ::testing::ExitedWithCode(1),
                    "Fatal: " + literal(c.fatal) + "\n");
    }
}

TEST_F(SingleCaptureTest, MissingDeviceIsFatalWithPathAndErrorText) {
    const std::string path = "/nonexistent/video7";
    EXPECT_EXIT(full_cycle(path), ::testing::ExitedWithCode(1),
                literal("Fatal: SingleCapture::init_capture: open: " + path + " - " +
                        rpti::rptstrerror(ENOENT)));
}

TEST_F(SingleCaptureTest, NoCapabilityStopsBeforeAnyFormatIsSet) {
    setenv("FAKECAM_CAPTURE", "0", 1);
    // Were the format set, its failure would be the fatal text.
    setenv("FAKECAM_FAIL", "S_FMT:EIO", 1);
    EXPECT_EXIT(full_cycle(kDevice), ::testing::ExitedWithCode(1),
                literal("does not handle single-planar video capture"));
}

struct GrantCase {
    const char* name;
    const char* width;
    const char* height;
    const char* buffers;
    unsigned want_w, want_h, want_n;
};

TEST_F(SingleCaptureTest, InitUsesWhatTheDriverGrantsAndDeinitReleasesIt) {
    const GrantCase cases[] = {
        {"as asked", "", "", "", 1280, 720, 10},
        {"smaller frame, four buffers", "640", "480", "4", 640, 480, 4},
        {"one buffer", "", "", "1", 1280, 720, 1},
    };
    for (const GrantCase& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("FAKECAM_WIDTH", c.width, 1);
        setenv("FAKECAM_HEIGHT", c.height, 1);
        setenv("FAKECAM_BUFFERS", c.buffers, 1);
        RecordingRif rif;
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);

        const std::vector<std::string> want = {
            "SingleCapture::init_capture: opened /dev/video0",
            "SingleCapture::init_capture: obtained frame width: " + std::to_string(c.want_w) +
                ", height: " + std::to_string(c.want_h),
            "SingleCapture::init_capture: old bufrequest.count = 10, new bufrequest.count = " +
                std::to_string(c.want_n)};
        EXPECT_EQ(rif.texts('I'), want);
        EXPECT_TRUE(rif.texts('F').empty());
        EXPECT_EQ(cap.getFrameWidth(), c.want_w);
        EXPECT_EQ(cap.getFrameHeight(), c.want_h);
        EXPECT_EQ(cap.getFrameFormat(), static_cast<unsigned>(V4L2_PIX_FMT_YUYV));
        EXPECT_EQ(cap.getBufferCount(), c.want_n);
        ASSERT_EQ(cap.getBuffers().size(), c.want_n);
        for (unsigned i = 0; i < c.want_n; ++i) {
            const auto& b = cap.getBuffers()[i];
            EXPECT_EQ(b.v4l2buf.index, i);
            EXPECT_NE(b.v4l2buf.flags & V4L2_BUF_FLAG_QUEUED, 0u);
            EXPECT_EQ(b.v4l2buf.length, c.want_w * c.want_h * 2);
            EXPECT_NE(b.start, nullptr);
        }
        EXPECT_EQ(fakecam_live_mappings(), static_cast<int>(c.want_n));
        ASSERT_NE(cap.getImageBuffer(), nullptr);
        EXPECT_EQ(cap.getImageBuffer()->capacity, c.want_w * c.want_h * 2);
        EXPECT_FALSE(cap.getImageBuffer()->valid);

        rif.clear();
        cap.deinit_capture();
        EXPECT_EQ(rif.texts('I'),
                  std::vector<std::string>{"SingleCapture::stop_capture: About to munmap buffers"});
        EXPECT_EQ(cap.getImageBuffer(), nullptr);
        EXPECT_EQ(fakecam_live_mappings(), 0);
        EXPECT_FALSE(fakecam_is_open());
    }
}

TEST_F(SingleCaptureTest, WithDiagnosticsOffAWholeRunIsSilent) {
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    EXPECT_TRUE(cap.capture_buffer());
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_TRUE(rif.lines().empty());
}

TEST_F(SingleCaptureTest, ServedFramesAreCompleteAndInOrder) {
    RecordingRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    const v4lh::Image_Buffer* img = cap.getImageBuffer();
    cap.start_capture();

    uint64_t last = 0;
    for (int n = 0; n < 6; ++n) {
        ASSERT_TRUE(cap.capture_buffer());
        EXPECT_TRUE(img->valid);
        EXPECT_EQ(img->width, cap.getFrameWidth());
        EXPECT_EQ(img->height, cap.getFrameHeight());
        EXPECT_EQ(img->pixelformat, cap.getFrameFormat());
        EXPECT_EQ(img->bytesused, 64u * 48u * 2u);
        EXPECT_EQ(img->timestamp.tv_nsec % 1000, 0);
        EXPECT_GT(img->timestamp.tv_sec + img->timestamp.tv_nsec, 0);
        ASSERT_TRUE(fakecam_has_header(img->data));
        const uint64_t number = fakecam_frame_number(img->data);
        if (n > 0) {
            EXPECT_GT(number, last);
        }
        last = number;
        for (uint32_t k = FAKECAM_HEADER_BYTES; k < img->bytesused; ++k)
            ASSERT_EQ(img->data[k], fakecam_pattern_byte(k)) << "at " << k;
        // Let a few frames go by unasked.
        std::this_thread::sleep_for(std::chrono::milliseconds(12));
    }
    rif.clear();
    cap.stop_capture();
    cap.deinit_capture();

    EXPECT_EQ(cap.getUsedFrames(), 6u);
    EXPECT_GE(cap.getV4l2Frames(), 6u);
    EXPECT_EQ(cap.getV4l2Frames() % cap.getBufferCount(), 0u)
        << "the thread ends at the end of a pass";
    const std::vector<std::string> want = {
        "SingleCapture::stop_capture: About to join capture_thread",
        "SingleCapture::capture_process: Capture_process terminating",
        "SingleCapture::stop_capture: About to VIDEOC_STERAMOFF",
        "SingleCapture::stop_capture(): v4l2 frames: " + std::to_string(cap.getV4l2Frames()) +
            ", used_frames: 6",
        "SingleCapture::stop_capture: About to munmap buffers"};
    EXPECT_EQ(rif.texts('I'), want);
}

TEST_F(SingleCaptureTest, StartAnnouncesStreamAndThreadAndFramesFlowUnasked) {
    RecordingRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    rif.clear();
    cap.start_capture();
    EXPECT_EQ(rif.texts('I'), (std::vector<std::string>{
                                  "SingleCapture::stop_capture: About to VIDEOC_STERAMON",
                                  "SingleCapture::start_capture: about to create capture_thread"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_EQ(cap.getUsedFrames(), 0u);
    EXPECT_GE(cap.getV4l2Frames(), 8u);
    EXPECT_EQ(cap.getV4l2Frames() % 4, 0u);
}

TEST_F(SingleCaptureTest, RequestOutsideStreamingFailsAtOnce) {
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    EXPECT_FALSE(cap.capture_buffer());
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    EXPECT_FALSE(cap.capture_buffer());
    cap.start_capture();
    EXPECT_TRUE(cap.capture_buffer());
    cap.stop_capture();
    EXPECT_FALSE(cap.capture_buffer());
    cap.deinit_capture();
}

// The camera delivers 6 frames and falls silent in the middle of the second
// pass: stop must still return, and a waiting consumer must be let go.
TEST_F(SingleCaptureTest, StallDoesNotHoldUpStopOrAWaitingConsumer) {
    setenv("FAKECAM_STALL", "6", 1);
    RecordingRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto consumer = std::async(std::launch::async, [&cap] { return cap.capture_buffer(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    auto stopper = std::async(std::launch::async, [&cap] { cap.stop_capture(); });
    ASSERT_EQ(stopper.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "stop_capture hangs on a silent camera";
    ASSERT_EQ(consumer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(consumer.get());
    cap.deinit_capture();
    EXPECT_EQ(cap.getV4l2Frames(), 6u);
    EXPECT_EQ(cap.getUsedFrames(), 0u);
    EXPECT_TRUE(rif.texts('F').empty());
}

// An interrupted request is repeated; were it taken as a failure, the
// process would end here with status 1.
TEST_F(SingleCaptureTest, InterruptedRequestsAreRepeated) {
    const char* const fails[] = {"REQBUFS:EINTR",   "QUERYBUF:EINTR:1", "QBUF:EINTR:6:2",
                                 "DQBUF:EINTR:3:3", "POLL:EINTR:2:2",   "STREAMOFF:EINTR"};
    for (const char* f : fails) {
        SCOPED_TRACE(f);
        setenv("FAKECAM_FAIL", f, 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        cap.start_capture();
        for (int n = 0; n < 3; ++n)
            EXPECT_TRUE(cap.capture_buffer());
        cap.stop_capture();
        cap.deinit_capture();
        EXPECT_EQ(cap.getUsedFrames(), 3u);
        EXPECT_TRUE(rif.lines().empty());
    }
}

}  // namespace
