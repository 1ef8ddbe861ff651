// SingleCapture against the simulated camera, whose objects are linked into
// this program (see tools/fakecam/fakecam.h for its environment variables).
#include "capture/single_capture.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report/report.h"
#include "support/fakecam_rig.h"
#include "support/recording_rif.h"
#include "tools/fakecam/fakecam.h"

// Array allocations of at least this many bytes fail, once a test sets it
// (0: none fail); the frame store is the one large array the library makes.
std::atomic<size_t> g_refuse_arrays_from{0};

void* operator new[](size_t n) {
    const size_t limit = g_refuse_arrays_from.load();
    if (limit != 0 && n >= limit)
        throw std::bad_alloc();
    if (void* p = malloc(n != 0 ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
    free(p);
}
void operator delete[](void* p, size_t) noexcept {
    free(p);
}

namespace {

using perchkit_test::RecordingRif;

const char* const kDevice = "/dev/video0";

// Re-executing the test program is the safe way with threads about, but the
// board's build runs under user-mode emulation, where a child cannot exec an
// ARM program; there the death tests fork, with no other thread running.
#if defined(PERCHKIT_VM_ARCH)
const char* const kDeathTestStyle = "fast";
#else
const char* const kDeathTestStyle = "threadsafe";
#endif

// Each test describes its camera through the environment; small frames at a
// quick pace keep the suite fast.
class SingleCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
        perchkit_test::fakecam_small_camera("4");
    }
    void TearDown() override { perchkit_test::fakecam_clear_env(); }
};

// The frame served is the camera's, whole, and newer than the one served
// before it (`last`, empty for the first frame); `last` moves on to it.
void expect_next_camera_frame(const v4lh::Image_Buffer& img, std::optional<uint64_t>& last) {
    ASSERT_TRUE(perchkit_test::is_fakecam_frame(img.data, img.bytesused));
    const uint64_t number = fakecam_frame_number(img.data);
    if (last) {
        EXPECT_GT(number, *last);
    }
    last = number;
}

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

// Streams, stops and streams again: the second start must hand the driver
// back the buffers that STREAMOFF returned.
void restart_cycle(const std::string& device) {
    rpti::SimpleRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture(device, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    cap.stop_capture();
    cap.start_capture();
    cap.stop_capture();
    cap.deinit_capture();
}

// The frame store of the test camera's 64x48 frames cannot be had.
void refuse_frame_store() {
    g_refuse_arrays_from = 64 * 48 * 2;
}

// No thread can get its stack, so creating one fails with EAGAIN.
void refuse_threads() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, SIZE_MAX / 4 * 3);
    pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}

struct SetupCase {
    const char* name;
    const char* fail;  // FAKECAM_FAIL, or null
    const char* var;   // another variable to set, or null
    const char* value;
    std::string fatal;
    void (*arrange)() = nullptr;  // run in the dying process first
    void (*run)(const std::string&) = full_cycle;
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
        {"wait for a frame", "POLL:EIO", nullptr, nullptr,
         "SingleCapture::capture_process: poll(...): " + rpti::rptstrerror(EIO)},
        // A camera that delivers nothing keeps the count of buffer calls
        // fixed: four at set-up, then the restart's.
        {"buffer query on restart", "QUERYBUF:EIO:4", "FAKECAM_STALL", "0",
         "SingleCapture::start_capture: ioctl(.. VIDEOC_QUERYBUF ...): " + rpti::rptstrerror(EIO),
         nullptr, restart_cycle},
        {"requeue on restart", "QBUF:EIO:4", "FAKECAM_STALL", "0",
         "SingleCapture::start_capture: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(EIO),
         nullptr, restart_cycle},
        {"stream off", "STREAMOFF:EIO", nullptr, nullptr,
         "SingleCapture::stop_capture: ioctl(.. VIDEOC_STREAMOFF ...): " + rpti::rptstrerror(EIO)},
        {"unmapping", "MUNMAP:EINVAL:2", nullptr, nullptr,
         "SingleCapture::stop_capture(): munmapping failed: " + rpti::rptstrerror(EINVAL)},
        {"no memory for the frame store", nullptr, nullptr, nullptr,
         "SingleCapture::init_capture: out of memory", refuse_frame_store},
        {"no capture thread", nullptr, nullptr, nullptr,
         "SingleCapture::start_capture: cannot create capture_thread: " + rpti::rptstrerror(EAGAIN),
         refuse_threads},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.fail)
            setenv("FAKECAM_FAIL", c.fail, 1);
        if (c.var)
            setenv(c.var, c.value, 1);
        EXPECT_EXIT(
            {
                if (c.arrange)
                    c.arrange();
                c.run(kDevice);
            },
            ::testing::ExitedWithCode(1), "Fatal: " + literal(c.fatal) + "\n");
    }
}

extern "C" void say_atexit_ran() {
    const char text[] = "atexit handler ran\n";
    static_cast<void>(write(STDERR_FILENO, text, sizeof text - 1));
}

extern "C" void say_quick_exit_ran() {
    const char text[] = "at_quick_exit handler ran\n";
    static_cast<void>(write(STDERR_FILENO, text, sizeof text - 1));
}

// Writes its lines to a fully buffered standard error and never flushes:
// only the end of the process brings them out.
class BufferedRif : public rpti::ReportInterFace {
  public:
    BufferedRif() {
        static char buf[BUFSIZ];
        setvbuf(stderr, buf, _IOFBF, sizeof buf);
    }
    void rptinfo(const std::string&) override {}
    void rpterror(const std::string& text) override {
        fprintf(stderr, "Error: %s\n", text.c_str());
    }
    void rptfatal(const std::string& text) override {
        fprintf(stderr, "Fatal: %s\n", text.c_str());
    }
    bool rptdbg() const override { return false; }
    void rptsetdbg(bool) override {}
};

// A failure on the capture thread ends the process from that thread while
// the consumer still waits: the handlers registered with atexit (and the
// static destructors) must not run beside it, those registered with
// at_quick_exit do, and the standard streams are flushed. Standard error
// must hold exactly these lines: a sanitizer's report would add its own.
TEST_F(SingleCaptureTest, FailureOnTheCaptureThreadEndsTheProcessWithoutExitHandlers) {
    const struct {
        const char* fail;
        std::string fatal;
    } cases[] = {
        {"DQBUF:EIO:2",
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(EIO)},
        {"QBUF:ENODEV:5",
         "SingleCapture::capture_process: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(ENODEV)},
        {"POLL:EIO:3", "SingleCapture::capture_process: poll(...): " + rpti::rptstrerror(EIO)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fail);
        setenv("FAKECAM_FAIL", c.fail, 1);
        EXPECT_EXIT(
            {
                BufferedRif rif;
                atexit(say_atexit_ran);
                at_quick_exit(say_quick_exit_ran);
                v4lh::SingleCapture cap(rif);
                cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
                cap.start_capture();
                while (cap.capture_buffer()) {
                }
                _exit(3);
            },
            ::testing::ExitedWithCode(1),
            "^Fatal: " + literal(c.fatal) + "\nat_quick_exit handler ran\n$");
    }
}

// Where a failure happens decides what the program still sees of the capture.
enum class Where { setup, start, thread, release };

struct ReturnCase {
    const char* name;
    Where where;
    const char* fail;  // FAKECAM_FAIL, or null
    const char* var;   // another variable to set, or null
    const char* value;
    std::string fatal;
    const char* step;
    int err;                      // last_errno() after the failure
    bool restart = false;         // a start and a stop before the failing start
    int mappings_left = 0;        // mappings the library could not release
    void (*arrange)() = nullptr;  // before the set-up
    void (*undo)() = nullptr;     // after the start
};

pthread_attr_t g_thread_defaults;

void refuse_threads_for_now() {
    pthread_getattr_default_np(&g_thread_defaults);
    refuse_threads();
}

void allow_threads_again() {
    pthread_setattr_default_np(&g_thread_defaults);
    pthread_attr_destroy(&g_thread_defaults);
}

void allow_frame_store() {
    g_refuse_arrays_from = 0;
}

// Set-up, start, a consumer that asks for up to 20 frames, stop, release.
// Returns the frames served.
int session(v4lh::SingleCapture& cap, const ReturnCase& c) {
    if (c.arrange)
        c.arrange();
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    if (c.restart) {
        cap.start_capture();
        cap.stop_capture();
    }
    cap.start_capture();
    if (c.undo)
        c.undo();
    auto consumer = std::async(std::launch::async, [&cap] {
        int n = 0;
        while (n < 20 && cap.capture_buffer())
            ++n;
        return n;
    });
    const bool back = consumer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(back) << "a waiting consumer was not let go";
    if (!back)
        cap.stop_capture();
    const int served = consumer.get();
    cap.stop_capture();
    cap.deinit_capture();
    return served;
}

// With failures that return, each failure is reported with its usual text and
// leaves the object released and able to start again: the program goes on
// and receives frames after a new set-up.
TEST_F(SingleCaptureTest, WithFailuresThatReturnEveryFailureLeavesTheProgramRunning) {
    const ReturnCase cases[] = {
        {"open", Where::setup, "OPEN:ENOENT", nullptr, nullptr,
         "SingleCapture::init_capture: open: /dev/video0 - " + rpti::rptstrerror(ENOENT), "open",
         ENOENT},
        {"capability query", Where::setup, "QUERYCAP:EIO", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEO_QUERYCAP ...): " + rpti::rptstrerror(EIO),
         "capability query", EIO},
        {"no capture capability", Where::setup, nullptr, "FAKECAM_CAPTURE", "0",
         "SingleCapture::init_capture: The device does not handle single-planar video capture",
         "no capture capability", 0},
        {"format", Where::setup, "S_FMT:EINVAL", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEO_S_FMT ...): " + rpti::rptstrerror(EINVAL),
         "format", EINVAL},
        {"buffer request", Where::setup, "REQBUFS:ENOMEM", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_REQBUFS ...): " + rpti::rptstrerror(ENOMEM),
         "buffer request", ENOMEM},
        {"no buffer granted", Where::setup, nullptr, "FAKECAM_BUFFERS", "0",
         "SingleCapture::init_capture: The driver granted no buffers", "no buffer granted", 0},
        {"buffer query", Where::setup, "QUERYBUF:EIO:2", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_QUERYBUFS ...): " + rpti::rptstrerror(EIO),
         "buffer query", EIO},
        {"mapping", Where::setup, "MMAP:ENOMEM:1", nullptr, nullptr,
         "SingleCapture::init_capture: mmap(...): " + rpti::rptstrerror(ENOMEM), "mapping", ENOMEM},
        {"first queueing", Where::setup, "QBUF:EINVAL:3", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(EINVAL),
         "first queueing", EINVAL},
        {"no memory for the frame store", Where::setup, nullptr, nullptr, nullptr,
         "SingleCapture::init_capture: out of memory", "out of memory at set-up", 0, false, 0,
         refuse_frame_store, allow_frame_store},
        {"buffer query at start", Where::start, "QUERYBUF:EIO:4", nullptr, nullptr,
         "SingleCapture::start_capture: ioctl(.. VIDEOC_QUERYBUF ...): " + rpti::rptstrerror(EIO),
         "buffer query at start", EIO},
        // The camera delivers nothing, so the queue requests are counted:
        // four at set-up, none at the first start (all are queued), then
        // the restart's.
        {"queueing at start", Where::start, "QBUF:EIO:4", "FAKECAM_STALL", "0",
         "SingleCapture::start_capture: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(EIO),
         "queueing at start", EIO, true},
        {"stream on", Where::start, "STREAMON:EIO", nullptr, nullptr,
         "SingleCapture::init_capture: ioctl(.. VIDEOC_STREAMON ...): " + rpti::rptstrerror(EIO),
         "stream on", EIO},
        {"no capture thread", Where::start, nullptr, nullptr, nullptr,
         "SingleCapture::start_capture: cannot create capture_thread: " + rpti::rptstrerror(EAGAIN),
         "capture thread not created", EAGAIN, false, 0, refuse_threads_for_now,
         allow_threads_again},
        {"wait for a frame", Where::thread, "POLL:EIO:3", nullptr, nullptr,
         "SingleCapture::capture_process: poll(...): " + rpti::rptstrerror(EIO), "wait for a frame",
         EIO},
        {"dequeue", Where::thread, "DQBUF:EIO:2", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(EIO),
         "dequeue", EIO},
        {"requeue", Where::thread, "QBUF:ENODEV:5", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_QBUF ...): " + rpti::rptstrerror(ENODEV),
         "requeue", ENODEV},
        {"device gone, ENODEV", Where::thread, "DQBUF:ENODEV:3:0", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(ENODEV),
         "dequeue", ENODEV},
        {"device gone, EIO", Where::thread, "DQBUF:EIO:3:0", nullptr, nullptr,
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(EIO),
         "dequeue", EIO},
        {"device unplugged (POLLERR)", Where::thread, nullptr, "FAKECAM_UNPLUG", "3",
         "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(ENODEV),
         "dequeue", ENODEV},
        {"stream off", Where::release, "STREAMOFF:EIO", nullptr, nullptr,
         "SingleCapture::stop_capture: ioctl(.. VIDEOC_STREAMOFF ...): " + rpti::rptstrerror(EIO),
         "stream off", EIO},
        {"unmapping", Where::release, "MUNMAP:EINVAL:2", nullptr, nullptr,
         "SingleCapture::stop_capture(): munmapping failed: " + rpti::rptstrerror(EINVAL),
         "unmapping", EINVAL, false, 1},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.fail)
            setenv("FAKECAM_FAIL", c.fail, 1);
        if (c.var)
            setenv(c.var, c.value, 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.set_failure_ends_process(false);
        EXPECT_FALSE(cap.failed());
        EXPECT_EQ(cap.last_errno(), 0);
        EXPECT_EQ(cap.failed_step(), nullptr);

        const int served = session(cap, c);
        EXPECT_TRUE(cap.failed());
        EXPECT_STREQ(cap.failed_step(), c.step);
        EXPECT_EQ(cap.last_errno(), c.err);
        EXPECT_EQ(rif.texts('F'), std::vector<std::string>{c.fatal});
        EXPECT_FALSE(cap.capture_buffer());
        EXPECT_FALSE(fakecam_is_open());
        EXPECT_EQ(fakecam_live_mappings(), c.mappings_left);
        EXPECT_EQ(cap.getImageBuffer(), nullptr);
        if (c.where == Where::release) {
            EXPECT_EQ(served, 20);
        } else {
            EXPECT_LT(served, 20);
        }
        if (c.where == Where::setup) {
            EXPECT_EQ(rif.texts('E'),
                      std::vector<std::string>{
                          "SingleCapture::start_capture: no device set up; call refused"});
        } else {
            EXPECT_TRUE(rif.texts('E').empty());
        }

        // The same object, set up again on a camera that works.
        SetUp();
        rif.clear();
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        EXPECT_FALSE(cap.failed());
        EXPECT_EQ(cap.last_errno(), 0);
        EXPECT_EQ(cap.failed_step(), nullptr);
        cap.start_capture();
        for (int n = 0; n < 3; ++n) {
            ASSERT_TRUE(cap.capture_buffer());
            EXPECT_TRUE(fakecam_has_header(cap.getImageBuffer()->data));
        }
        cap.stop_capture();
        cap.deinit_capture();
        EXPECT_FALSE(cap.failed());
        EXPECT_TRUE(rif.lines().empty());
        EXPECT_EQ(fakecam_live_mappings(), 0);
    }
}

// Failures that return are not the default: the same dequeue failure ends the
// process unless the program asked otherwise.
TEST_F(SingleCaptureTest, FailuresEndTheProcessUnlessTheProgramAsksOtherwise) {
    setenv("FAKECAM_FAIL", "DQBUF:EIO:2", 1);
    for (bool ends : {true, false}) {
        SCOPED_TRACE(ends);
        EXPECT_EXIT(
            {
                RecordingRif rif(false);
                v4lh::SingleCapture cap(rif);
                if (!ends)
                    cap.set_failure_ends_process(false);
                cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
                cap.start_capture();
                while (cap.capture_buffer()) {
                }
                cap.stop_capture();
                cap.deinit_capture();
                _exit(cap.failed() && cap.last_errno() == EIO ? 5 : 6);
            },
            ::testing::ExitedWithCode(ends ? 1 : 5), "");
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
    // Copy-initialised from the reporting object, as callers may.
    v4lh::SingleCapture cap = rif;
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    EXPECT_TRUE(cap.capture_buffer());
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_TRUE(rif.lines().empty());
}

// Whatever order the driver returns the buffers in, the frame served is the
// one just dequeued: complete, and newer than the one before.
TEST_F(SingleCaptureTest, ServedFramesAreCompleteAndInOrder) {
    for (const char* order : {"fifo", "lifo"}) {
        SCOPED_TRACE(order);
        SetUp();
        setenv("FAKECAM_ORDER", order, 1);
        RecordingRif rif;
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        const v4lh::Image_Buffer* img = cap.getImageBuffer();
        cap.start_capture();

        std::optional<uint64_t> last;
        for (int n = 0; n < 6; ++n) {
            ASSERT_TRUE(cap.capture_buffer());
            EXPECT_TRUE(img->valid);
            EXPECT_EQ(img->width, cap.getFrameWidth());
            EXPECT_EQ(img->height, cap.getFrameHeight());
            EXPECT_EQ(img->pixelformat, cap.getFrameFormat());
            EXPECT_EQ(img->bytesused, 64u * 48u * 2u);
            EXPECT_EQ(img->timestamp.tv_nsec % 1000, 0);
            EXPECT_GT(img->timestamp.tv_sec + img->timestamp.tv_nsec, 0);
            ASSERT_NO_FATAL_FAILURE(expect_next_camera_frame(*img, last));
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
        // stop_capture clears the flag before it says it joins, so the
        // thread may see the stop and say so first: those two lines come
        // in either order, and are compared sorted.
        const std::vector<std::string> want = {
            "SingleCapture::capture_process: Capture_process terminating",
            "SingleCapture::stop_capture: About to join capture_thread",
            "SingleCapture::stop_capture: About to VIDEOC_STERAMOFF",
            "SingleCapture::stop_capture(): v4l2 frames: " + std::to_string(cap.getV4l2Frames()) +
                ", used_frames: 6",
            "SingleCapture::stop_capture: About to munmap buffers"};
        std::vector<std::string> got = rif.texts('I');
        if (got.size() >= 2)
            std::sort(got.begin(), got.begin() + 2);
        EXPECT_EQ(got, want);
    }
}

// A driver may hand its buffers back in any order. Each record must stay the
// record of its own buffer: a start after a stop then queues every buffer
// once, and frames keep coming from the buffer the driver filled.
TEST_F(SingleCaptureTest, RestartsQueueEveryBufferWhateverOrderTheDriverReturnsThem) {
    for (const char* order : {"fifo", "lifo", "random"}) {
        SCOPED_TRACE(order);
        SetUp();
        setenv("FAKECAM_ORDER", order, 1);
        setenv("FAKECAM_BUFFERS", "10", 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        const v4lh::Image_Buffer* img = cap.getImageBuffer();
        for (int round = 0; round < 4; ++round) {
            SCOPED_TRACE(round);
            cap.start_capture();
            EXPECT_EQ(fakecam_queued_at_streamon(), 10) << "buffers queued at the start";
            std::optional<uint64_t> last;
            for (int n = 0; n < 4; ++n) {
                ASSERT_TRUE(cap.capture_buffer());
                ASSERT_NO_FATAL_FAILURE(expect_next_camera_frame(*img, last));
            }
            cap.stop_capture();
            ASSERT_EQ(cap.getBuffers().size(), 10u);
            for (unsigned i = 0; i < 10; ++i)
                EXPECT_EQ(cap.getBuffers()[i].v4l2buf.index, i) << "record " << i;
        }
        cap.deinit_capture();
        EXPECT_EQ(cap.getV4l2Frames() % 10, 0u);
        EXPECT_TRUE(rif.lines().empty());
    }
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

// A stop hands every buffer back to the program: a start after it must queue
// them again, or the camera has nowhere to put a frame and requests wait for
// good (a real driver may even block the dequeue past the stop).
TEST_F(SingleCaptureTest, StartAfterStopStreamsAgain) {
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        cap.start_capture();
        auto consumer = std::async(std::launch::async,
                                   [&cap] { return cap.capture_buffer() && cap.capture_buffer(); });
        const bool prompt = consumer.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        cap.stop_capture();  // lets a request still waiting go
        EXPECT_TRUE(prompt) << "no frame served within 3 s of the start";
        EXPECT_TRUE(consumer.get());
    }
    cap.deinit_capture();
    EXPECT_EQ(cap.getUsedFrames(), 6u);
    EXPECT_TRUE(rif.lines().empty());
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

// A capture thread held up between its look at the device and its wait, for
// longer than a frame period (a loaded board, user-mode emulation), must
// still wake for the frame that came due meanwhile: frames are served and
// stop returns. The alarm ends a process whose thread sleeps for good.
TEST_F(SingleCaptureTest, ThreadHeldUpPastTheNextFrameStillWakes) {
    setenv("FAKECAM_LAG", "12000", 1);  // over twice the period at 200 fps
    EXPECT_EXIT(
        {
            alarm(10);
            rpti::SimpleRif rif;
            rif.rptsetdbg(false);
            v4lh::SingleCapture cap(rif);
            cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
            cap.start_capture();
            int served = 0;
            for (int n = 0; n < 5; ++n)
                served += cap.capture_buffer() ? 1 : 0;
            cap.stop_capture();
            cap.deinit_capture();
            _exit(served == 5 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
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

extern "C" void on_alarm(int) {}

// SIGALRM 20 times a second, with an empty handler that has no SA_RESTART,
// as a program's own timer might have. The signal goes to whichever thread
// does not block it.
class AlarmRain {
  public:
    AlarmRain() {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_alarm;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_);
        const itimerval every_50ms = {{0, 50000}, {0, 50000}};
        setitimer(ITIMER_REAL, &every_50ms, nullptr);
    }
    ~AlarmRain() {
        const itimerval off = {{0, 0}, {0, 0}};
        setitimer(ITIMER_REAL, &off, nullptr);
        // One may still be pending when every thread left blocks it (the
        // capture thread has ended); ignoring discards it, where the default
        // action would end the test program once SIGALRM is unblocked.
        struct sigaction ign;
        memset(&ign, 0, sizeof ign);
        ign.sa_handler = SIG_IGN;
        sigaction(SIGALRM, &ign, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }
    AlarmRain(const AlarmRain&) = delete;
    AlarmRain& operator=(const AlarmRain&) = delete;

  private:
    struct sigaction old_;
};

struct StopCase {
    const char* name;
    const char* fps;
    const char* buffers;
    const char* stall;  // FAKECAM_STALL, or null: frames never stop
    bool alarms;        // SIGALRM at 20 Hz at the capture thread
    int run_ms;         // streaming before stop_capture
};

// One stop rule: after stop_capture the capture thread completes its pass
// while the camera delivers, and ends early only once the camera has sent
// nothing for 2 s, whatever signals interrupt its wait.
TEST_F(SingleCaptureTest, StopCompletesALiveCamerasPassAndIsBoundedOnASilentOne) {
    const StopCase cases[] = {
        // Stopped half a frame period after the first frame of a pass.
        {"1 fps", "1", "2", nullptr, false, 1500},
        {"4 fps", "4", "2", nullptr, false, 375},
        {"30 fps", "30", "4", nullptr, false, 150},
        {"30 fps, alarms", "30", "4", nullptr, true, 150},
        {"silent from the start", "30", "4", "0", false, 100},
        {"silent mid-pass, alarms", "30", "4", "5", true, 400},
    };
    sigset_t alrm;
    sigemptyset(&alrm);
    sigaddset(&alrm, SIGALRM);
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        setenv("FAKECAM_FPS", c.fps, 1);
        setenv("FAKECAM_BUFFERS", c.buffers, 1);
        if (c.stall)
            setenv("FAKECAM_STALL", c.stall, 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        // The capture thread takes this thread's mask, with SIGALRM open.
        cap.start_capture();
        pthread_sigmask(SIG_BLOCK, &alrm, nullptr);
        bool prompt;
        {
            std::unique_ptr<AlarmRain> rain(c.alarms ? new AlarmRain : nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(c.run_ms));
            auto stopper = std::async(std::launch::async, [&cap] { cap.stop_capture(); });
            prompt = stopper.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
            rain.reset();  // so that a stop held up by the signals can end
            stopper.wait();
        }
        pthread_sigmask(SIG_UNBLOCK, &alrm, nullptr);
        cap.deinit_capture();

        EXPECT_TRUE(prompt) << "stop_capture took more than 3 s";
        if (c.stall == nullptr) {
            EXPECT_GT(cap.getV4l2Frames(), 0u);
            EXPECT_EQ(cap.getV4l2Frames() % cap.getBufferCount(), 0u)
                << cap.getV4l2Frames() << " frames: the pass was cut short";
        } else {
            EXPECT_EQ(cap.getV4l2Frames(), strtoul(c.stall, nullptr, 10));
        }
        EXPECT_TRUE(rif.lines().empty());
    }
}

void start_twice(v4lh::SingleCapture& cap) {
    cap.start_capture();
    cap.start_capture();
    cap.capture_buffer();
    cap.stop_capture();
    cap.deinit_capture();
}

void deinit_while_streaming(v4lh::SingleCapture& cap) {
    cap.start_capture();
    cap.capture_buffer();
    cap.deinit_capture();
}

void init_while_streaming(v4lh::SingleCapture& cap) {
    cap.start_capture();
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.capture_buffer();
    cap.stop_capture();
    cap.deinit_capture();
}

// A cleanup path that stops once more after the device is released.
void stop_after_deinit(v4lh::SingleCapture& cap) {
    cap.start_capture();
    cap.capture_buffer();
    cap.stop_capture();
    cap.deinit_capture();
    cap.stop_capture();
    cap.deinit_capture();
}

void start_after_deinit(v4lh::SingleCapture& cap) {
    cap.deinit_capture();
    cap.start_capture();
    if (cap.capture_buffer())
        _exit(4);
    cap.stop_capture();
}

// Runs a misuse, then gives the device's descriptor number to other files
// and waits: a capture thread left behind would now reach them, and end the
// process through its fatal report. Exits 0 when the device was released.
void misuse_then_reuse_descriptors(void (*misuse)(v4lh::SingleCapture&)) {
    rpti::SimpleRif rif;
    rif.rptsetdbg(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    misuse(cap);
    for (int i = 0; i < 4; ++i)
        open("/dev/null", O_RDONLY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    _exit(fakecam_is_open() || fakecam_live_mappings() != 0 ? 3 : 0);
}

struct MisuseCase {
    const char* name;
    void (*misuse)(v4lh::SingleCapture&);
    std::string error;  // expected on standard error
};

TEST_F(SingleCaptureTest, MisuseLeavesNoThreadBehindItsDescriptor) {
    const MisuseCase cases[] = {
        {"second start_capture", start_twice,
         literal("Error: SingleCapture::start_capture: already capturing; call refused\n")},
        {"deinit_capture while streaming", deinit_while_streaming, ""},
        {"init_capture while streaming", init_while_streaming,
         literal("Error: SingleCapture::init_capture: the device is already set up; call "
                 "refused\n")},
        {"stop_capture after deinit_capture", stop_after_deinit, ""},
        {"start_capture after deinit_capture", start_after_deinit,
         literal("Error: SingleCapture::start_capture: no device set up; call refused\n")},
    };
    for (const MisuseCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(misuse_then_reuse_descriptors(c.misuse), ::testing::ExitedWithCode(0), c.error);
    }
}

}  // namespace
