// Frames lent from the capture's own buffers (SingleCapture::lend_frame),
// against the simulated camera linked into this program.
#include <linux/videodev2.h>
#include <stdint.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "capture/single_capture.h"
#include "support/fakecam_rig.h"
#include "support/recording_rif.h"
#include "tools/fakecam/fakecam.h"

namespace {

using perchkit_test::RecordingRif;
using Refusal = v4lh::Frame_Lease::Refusal;

const char* const kDevice = "/dev/video0";
constexpr unsigned kFrameBytes = 64 * 48 * 2;

class FrameLeaseTest : public ::testing::Test {
  protected:
    void SetUp() override { perchkit_test::fakecam_small_camera("5"); }
    void TearDown() override { perchkit_test::fakecam_clear_env(); }
};

// A frame as the camera makes it: its header, whose number is the driver's
// sequence number, and the pattern after it.
void expect_camera_frame(const v4lh::Frame_Lease& lease) {
    ASSERT_TRUE(lease.valid());
    ASSERT_EQ(lease.bytesused(), kFrameBytes);
    ASSERT_TRUE(perchkit_test::is_fakecam_frame(lease.data(), lease.bytesused()));
    EXPECT_EQ(fakecam_frame_number(lease.data()), lease.sequence());
}

std::vector<unsigned char> bytes_of(const v4lh::Frame_Lease& lease) {
    return std::vector<unsigned char>(lease.data(), lease.data() + lease.bytesused());
}

TEST_F(FrameLeaseTest, LentFrameIsTheDriversFrameAndStaysPutWhileTheStreamGoesOn) {
    for (const char* order : {"fifo", "lifo", "random"}) {
        SCOPED_TRACE(order);
        SetUp();
        setenv("FAKECAM_ORDER", order, 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        cap.start_capture();

        v4lh::Frame_Lease lease = cap.lend_frame();
        ASSERT_TRUE(lease.valid());
        EXPECT_EQ(lease.refusal(), Refusal::none);
        EXPECT_EQ(lease.width(), cap.getFrameWidth());
        EXPECT_EQ(lease.height(), cap.getFrameHeight());
        EXPECT_EQ(lease.pixelformat(), cap.getFrameFormat());
        EXPECT_EQ(lease.timestamp().tv_nsec % 1000, 0);
        EXPECT_GT(lease.timestamp().tv_sec + lease.timestamp().tv_nsec, 0);
        expect_camera_frame(lease);
        const std::vector<unsigned char> lent = bytes_of(lease);

        // The copy of a later frame: the same bytes past the header.
        ASSERT_TRUE(cap.capture_buffer());
        const v4lh::Image_Buffer* img = cap.getImageBuffer();
        ASSERT_EQ(img->bytesused, lease.bytesused());
        ASSERT_TRUE(fakecam_has_header(img->data));
        EXPECT_GT(fakecam_frame_number(img->data), lease.sequence());
        EXPECT_EQ(std::vector<unsigned char>(img->data + FAKECAM_HEADER_BYTES,
                                             img->data + img->bytesused),
                  std::vector<unsigned char>(lent.begin() + FAKECAM_HEADER_BYTES, lent.end()));

        // Ten more frames go by in the other buffers; the camera writes a
        // frame's header at the dequeue, so a lent buffer that went back to
        // the driver would show a later number.
        const uint64_t copied = fakecam_frame_number(img->data);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(cap.capture_buffer());
        EXPECT_GT(fakecam_frame_number(img->data), copied + 3);
        EXPECT_EQ(bytes_of(lease), lent);
        lease.release();
        EXPECT_FALSE(lease.valid());
        EXPECT_EQ(lease.data(), nullptr);
        lease.release();  // a second release does nothing

        cap.stop_capture();
        cap.deinit_capture();
        EXPECT_EQ(fakecam_live_mappings(), 0);
        EXPECT_TRUE(rif.lines().empty());
    }
}

// At most the buffer count less two leases at once; beyond that lend_frame
// refuses at once, and a release makes room again.
TEST_F(FrameLeaseTest, LeasesStopTwoBuffersShortOfTheCount) {
    const struct {
        const char* buffers;
        unsigned limit;
    } cases[] = {{"2", 0}, {"3", 1}, {"5", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.buffers);
        SetUp();
        setenv("FAKECAM_BUFFERS", c.buffers, 1);
        RecordingRif rif(false);
        v4lh::SingleCapture cap(rif);
        cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
        EXPECT_EQ(cap.getLeaseLimit(), c.limit);
        cap.start_capture();
        std::vector<v4lh::Frame_Lease> held;
        for (unsigned i = 0; i < c.limit; ++i) {
            held.push_back(cap.lend_frame());
            expect_camera_frame(held.back());
        }
        // Distinct frames, each in a buffer of its own.
        for (size_t i = 1; i < held.size(); ++i) {
            EXPECT_GT(held[i].sequence(), held[i - 1].sequence());
            EXPECT_NE(held[i].data(), held[i - 1].data());
        }
        const auto t0 = std::chrono::steady_clock::now();
        v4lh::Frame_Lease over = cap.lend_frame();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
        EXPECT_FALSE(over.valid());
        EXPECT_EQ(over.refusal(), Refusal::limit);
        EXPECT_EQ(over.data(), nullptr);
        // The driver still has its two buffers: frames flow.
        EXPECT_TRUE(cap.capture_buffer());
        if (!held.empty()) {
            held.front().release();
            v4lh::Frame_Lease again = cap.lend_frame();
            expect_camera_frame(again);
        }
        held.clear();
        cap.stop_capture();
        cap.deinit_capture();
        EXPECT_EQ(fakecam_live_mappings(), 0);
    }
}

// A stop does not wait for leases and a start does not queue a lent buffer:
// a lease held across both reads the same frame, and its buffer goes back
// to the driver once released.
TEST_F(FrameLeaseTest, LeasesHeldAcrossStopAndStartKeepTheirFrame) {
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    v4lh::Frame_Lease a = cap.lend_frame();
    v4lh::Frame_Lease b = cap.lend_frame();
    ASSERT_TRUE(a.valid() && b.valid());
    const std::vector<unsigned char> a_bytes = bytes_of(a), b_bytes = bytes_of(b);
    cap.stop_capture();

    v4lh::Frame_Lease refused = cap.lend_frame();
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(refused.refusal(), Refusal::stopped);
    EXPECT_EQ(bytes_of(a), a_bytes);
    a.release();  // while stopped: queued by the next start

    cap.start_capture();
    EXPECT_EQ(fakecam_queued_at_streamon(), 4) << "all but the lent buffer";
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(cap.capture_buffer());
    v4lh::Frame_Lease c = cap.lend_frame();
    expect_camera_frame(c);
    EXPECT_GT(c.sequence(), 0u);
    EXPECT_EQ(bytes_of(b), b_bytes);
    b.release();  // while streaming: the capture thread queues it
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(cap.capture_buffer());
    cap.stop_capture();
    c.release();

    cap.start_capture();
    EXPECT_EQ(fakecam_queued_at_streamon(), 5);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(cap.capture_buffer());
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_EQ(fakecam_live_mappings(), 0);
    EXPECT_TRUE(rif.lines().empty());
}

// Unmapping under a lease would leave it reading released memory: the
// release waits for the last lease, whatever the lease's state.
TEST_F(FrameLeaseTest, DeinitWithALeaseOutIsRefusedUntilItIsReleased) {
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    v4lh::Frame_Lease lease = cap.lend_frame();
    const std::vector<unsigned char> lent = bytes_of(lease);

    cap.deinit_capture();  // stops, then refuses to unmap
    EXPECT_EQ(rif.texts('E'),
              (std::vector<std::string>{
                  "SingleCapture::deinit_capture: frames still lent; call refused"}));
    EXPECT_EQ(fakecam_live_mappings(), 5);
    EXPECT_EQ(fakecam_is_open(), 1);
    EXPECT_FALSE(cap.lend_frame().valid());
    EXPECT_EQ(bytes_of(lease), lent);

    lease.release();
    cap.deinit_capture();
    EXPECT_EQ(fakecam_live_mappings(), 0);
    EXPECT_EQ(fakecam_is_open(), 0);
    EXPECT_EQ(rif.texts('E').size(), 1u);
    EXPECT_EQ(rif.texts('F').size(), 0u);
}

// Lenders on many threads at once, with a consumer of copies beside them:
// every lease is a whole frame, the limit holds, and all buffers come back.
TEST_F(FrameLeaseTest, ManyThreadsLendAndReleaseAtOnce) {
    setenv("FAKECAM_FPS", "0", 1);
    setenv("FAKECAM_BUFFERS", "6", 1);
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();

    constexpr int kThreads = 6;
    constexpr int kRounds = 100;
    std::atomic<int> lent{0}, refused{0}, other{0}, bad{0}, most{0}, out{0};
    std::vector<std::thread> lenders;
    for (int t = 0; t < kThreads; ++t) {
        lenders.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                v4lh::Frame_Lease lease = cap.lend_frame();
                if (!lease.valid()) {
                    ++(lease.refusal() == Refusal::limit ? refused : other);
                    continue;
                }
                const int now = ++out;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                ++lent;
                if (lease.bytesused() != kFrameBytes || !fakecam_has_header(lease.data()) ||
                    fakecam_frame_number(lease.data()) != lease.sequence() ||
                    lease.data()[kFrameBytes - 1] != fakecam_pattern_byte(kFrameBytes - 1))
                    ++bad;
                --out;
            }
        });
    }
    int copies = 0;
    for (int i = 0; i < 100; ++i)
        copies += cap.capture_buffer() ? 1 : 0;
    for (std::thread& t : lenders)
        t.join();
    EXPECT_EQ(copies, 100);
    EXPECT_EQ(lent + refused, kThreads * kRounds);
    EXPECT_EQ(other, 0) << "refused for another reason than the limit";
    EXPECT_GT(lent, 0);
    EXPECT_EQ(bad, 0);
    EXPECT_LE(most, 4);

    // Every buffer came back: the limit's worth can be lent again.
    std::vector<v4lh::Frame_Lease> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(cap.lend_frame());
        ASSERT_TRUE(held.back().valid());
    }
    held.clear();
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_EQ(fakecam_live_mappings(), 0);
    EXPECT_TRUE(rif.lines().empty());
}

// A lease moves to another thread, which reads and releases it; the moved-
// from lease holds nothing, and an assignment releases the lease it replaces.
TEST_F(FrameLeaseTest, LeaseMovesBetweenThreads) {
    setenv("FAKECAM_BUFFERS", "3", 1);  // room for one lease
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    for (int round = 0; round < 3; ++round) {
        v4lh::Frame_Lease lease = cap.lend_frame();
        ASSERT_TRUE(lease.valid());
        const unsigned seq = lease.sequence();
        std::thread reader([seq, moved = std::move(lease)]() mutable {
            EXPECT_EQ(moved.sequence(), seq);
            expect_camera_frame(moved);
            moved.release();
        });
        EXPECT_FALSE(lease.valid());  // NOLINT(bugprone-use-after-move): what a move leaves
        EXPECT_EQ(lease.data(), nullptr);
        reader.join();
    }
    v4lh::Frame_Lease first = cap.lend_frame();
    ASSERT_TRUE(first.valid());
    EXPECT_EQ(cap.lend_frame().refusal(), Refusal::limit);
    first = v4lh::Frame_Lease();  // releases
    first = cap.lend_frame();
    EXPECT_TRUE(first.valid());
    first.release();
    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_EQ(fakecam_live_mappings(), 0);
}

// With failures that return, a failed capture thread refuses lenders,
// waiting ones included, and the leases held stay readable and releasable.
TEST_F(FrameLeaseTest, AfterAFailureLeasesAreRefusedAndHeldOnesStaySafe) {
    setenv("FAKECAM_FAIL", "DQBUF:EIO:20", 1);
    RecordingRif rif(false);
    v4lh::SingleCapture cap(rif);
    cap.set_failure_ends_process(false);
    cap.init_capture(kDevice, V4L2_PIX_FMT_YUYV, 1280, 720);
    cap.start_capture();
    v4lh::Frame_Lease held = cap.lend_frame();
    ASSERT_TRUE(held.valid());
    const std::vector<unsigned char> lent = bytes_of(held);

    v4lh::Frame_Lease last;
    for (int i = 0; i < 100; ++i) {
        last = cap.lend_frame();
        if (!last.valid())
            break;
    }
    EXPECT_FALSE(last.valid());
    EXPECT_EQ(last.refusal(), Refusal::failed);
    EXPECT_TRUE(cap.failed());
    EXPECT_STREQ(cap.failed_step(), "dequeue");
    EXPECT_EQ(cap.lend_frame().refusal(), Refusal::failed);
    EXPECT_EQ(bytes_of(held), lent);
    held.release();

    cap.stop_capture();
    cap.deinit_capture();
    EXPECT_EQ(fakecam_live_mappings(), 0);
    EXPECT_EQ(fakecam_is_open(), 0);
}

}  // namespace
