// The snapshot example counts a picture's bytes before it allocates them: a
// count that does not fit the machine's size_t is refused, never wrapped. On
// a 32-bit board (the armhf build, under qemu-arm and on the ARM kernel)
// 65535 x 65535 x 3 bytes do not fit; on a 64-bit one they do.
#include <stdint.h>

#include <gtest/gtest.h>

#include "examples/snapshot/picture_size.h"

namespace {

TEST(PictureSize, ACountThatDoesNotFitSizeTIsRefused) {
    const bool wide = sizeof(size_t) >= 8;
    const struct {
        unsigned width, height, depth;
        uint64_t bytes;  // the exact count
    } cases[] = {
        {1280, 720, 3, 2764800ULL},
        {1280, 720, 2, 1843200ULL},
        {65535, 65535, 3, 12884508675ULL},
        {65535, 65535, 2, 8589672450ULL},
        // The largest that fits 32 bits, and the next row over.
        {65535, 21845, 3, 4294836225ULL},
        {65535, 21846, 3, 4295032830ULL},
        {65535, 32769, 2, 4294967295ULL + 65535ULL},
        {4294967295U, 4294967295U, 3, 0},  // fits no 64-bit count either
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                     std::to_string(c.depth));
        const bool fits = c.bytes != 0 && (wide || c.bytes <= SIZE_MAX);
        size_t bytes = 0;
        EXPECT_EQ(picture_bytes(c.width, c.height, c.depth, &bytes), fits);
        if (fits) {
            EXPECT_EQ(bytes, c.bytes);
        }
    }
}

}  // namespace
