#include "capture/image_buffer.h"

#include <linux/videodev2.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

std::vector<unsigned char> bytes(size_t n, unsigned char v) {
    return std::vector<unsigned char>(n, v);
}

TEST(ImageBuffer, NewStoreIsEmptyAndInvalid) {
    // Copy-initialised from a size, as callers may.
    v4lh::Image_Buffer store = 4096u;
    // Exercises v4lh::Image_Buffer on its own. A new store has its capacity allocated but holds no
    // frame. fill_buffer copies a frame with its format and size, and leaves valid and the
    // timestamp to the caller. The refill cases show the byte count capped at capacity, and bytes
    // past a shorter frame keeping what an earlier fill left.
    EXPECT_NE(store.data, nullptr);
    EXPECT_EQ(store.capacity, 4096u);
    EXPECT_FALSE(store.valid);
    EXPECT_EQ(store.pixelformat, 0u);
    EXPECT_EQ(store.width, 0u);
    EXPECT_EQ(store.height, 0u);
    EXPECT_EQ(store.bytesused, 0u);
    EXPECT_EQ(store.timestamp.tv_sec, 0);
    EXPECT_EQ(store.timestamp.tv_nsec, 0);
}

TEST(ImageBuffer, FillCopiesFrameAndLeavesCompletionToCaller) {
    v4lh::Image_Buffer store(64);
    // valid and the timestamp are set before the fill, so the checks after it show that
    // fill_buffer left them as they were.
    store.timestamp = {12, 345000};
    store.valid = true;
    std::vector<unsigned char> src(40);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<unsigned char>(i * 3 + 1);

    store.fill_buffer(V4L2_PIX_FMT_YUYV, 4, 5, 40, src.data());

    EXPECT_EQ(memcmp(store.data, src.data(), 40), 0);
    EXPECT_EQ(store.pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    EXPECT_EQ(store.width, 4u);
    EXPECT_EQ(store.height, 5u);
    EXPECT_EQ(store.bytesused, 40u);
    EXPECT_FALSE(store.valid);
    EXPECT_EQ(store.timestamp.tv_sec, 12);
    EXPECT_EQ(store.timestamp.tv_nsec, 345000);
}

// A first fill of 0xAA bytes, then a second of 0x55 bytes: what the second
// stores, and what stays of the first beyond it.
struct RefillCase {
    const char* name;
    unsigned first;
    unsigned second;
    unsigned want_bytesused;
};

TEST(ImageBuffer, RefillStoresAtMostCapacityAndKeepsTheTail) {
    constexpr unsigned kCap = 64;
    // With kCap 64, a 64-byte fill then a 16-byte one leaves bytes 0 to 15 at 0x55 and 16 to 63 at
    // 0xAA. A 1000-byte second fill stores only 64.
    const RefillCase cases[] = {
        {"empty frame copies nothing", 64, 0, 0},
        {"shorter frame keeps the older tail", 64, 16, 16},
        {"equal frame", 32, 32, 32},
        {"oversized frame is cut to capacity", 10, 1000, kCap},
    };
    for (const RefillCase& c : cases) {
        SCOPED_TRACE(c.name);
        v4lh::Image_Buffer store(kCap);
        const auto a = bytes(c.first, 0xAA);
        const auto b = bytes(c.second, 0x55);
        store.fill_buffer(1, 1, 1, c.first, a.data());
        store.fill_buffer(2, 3, 4, c.second, b.data());
        EXPECT_EQ(store.bytesused, c.want_bytesused);
        EXPECT_FALSE(store.valid);
        EXPECT_EQ(store.pixelformat, 2u);
        EXPECT_EQ(store.width, 3u);
        EXPECT_EQ(store.height, 4u);
        for (unsigned i = 0; i < c.want_bytesused; ++i)
            ASSERT_EQ(store.data[i], 0x55) << "at " << i;
        // The tail ends at the smaller of the first fill and the capacity, so it is empty in the
        // equal and oversized cases.
        for (unsigned i = c.want_bytesused; i < c.first && i < kCap; ++i)
            ASSERT_EQ(store.data[i], 0xAA) << "at " << i;
    }
}

TEST(ImageBuffer, ZeroBytesMayComeWithoutSource) {
    v4lh::Image_Buffer store(8);
    // A zero count with a null source is accepted and copies nothing.
    store.fill_buffer(V4L2_PIX_FMT_YUYV, 0, 0, 0, nullptr);
    EXPECT_EQ(store.bytesused, 0u);
}

}  // namespace
