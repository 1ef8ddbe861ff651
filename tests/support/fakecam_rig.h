// The simulated camera (tools/fakecam) as the capture tests drive it: the
// environment that describes it, and the check that a frame holds what it
// wrote.
#ifndef PERCHKIT_TESTS_SUPPORT_FAKECAM_RIG_H
#define PERCHKIT_TESTS_SUPPORT_FAKECAM_RIG_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "tools/fakecam/fakecam.h"

namespace perchkit_test {

// Every variable the simulated camera reads at an open of its device.
inline constexpr const char* kFakecamVars[] = {
    "FAKECAM_DEVICE",  "FAKECAM_FPS",     "FAKECAM_WIDTH",  "FAKECAM_HEIGHT",
    "FAKECAM_BUFFERS", "FAKECAM_CAPTURE", "FAKECAM_FAIL",   "FAKECAM_STALL",
    "FAKECAM_ORDER",   "FAKECAM_SEED",    "FAKECAM_UNPLUG", "FAKECAM_LAG"};

// Leaves the camera at its defaults, so that no test's setting reaches the next.
inline void fakecam_clear_env() {
    for (const char* v : kFakecamVars)
        unsetenv(v);
}

// A camera of small frames at a quick pace, which keeps a suite fast, with
// `buffers` buffers; nothing else set.
inline void fakecam_small_camera(const char* buffers) {
    fakecam_clear_env();
    setenv("FAKECAM_FPS", "200", 1);
    setenv("FAKECAM_WIDTH", "64", 1);
    setenv("FAKECAM_HEIGHT", "48", 1);
    setenv("FAKECAM_BUFFERS", buffers, 1);
}

// The `bytes` at `data` are a frame as the camera writes it: its header, then
// the byte pattern to the last byte. A failure names the first wrong byte.
inline ::testing::AssertionResult is_fakecam_frame(const uint8_t* data, size_t bytes) {
    if (!fakecam_has_header(data))
        return ::testing::AssertionFailure() << "no camera header at the start of the frame";
    for (size_t k = FAKECAM_HEADER_BYTES; k < bytes; ++k) {
        if (data[k] != fakecam_pattern_byte(k))
            return ::testing::AssertionFailure()
                   << "at " << k << ": " << int(data[k]) << ", the pattern has "
                   << int(fakecam_pattern_byte(k));
    }
    return ::testing::AssertionSuccess();
}

}  // namespace perchkit_test

#endif  // PERCHKIT_TESTS_SUPPORT_FAKECAM_RIG_H
