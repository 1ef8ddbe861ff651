// A simulated V4L2 capture camera for tests and for trying programs on a
// machine without a camera. Built as libfakecam.so for LD_PRELOAD, or linked
// into a test program, it answers open/ioctl/mmap/munmap/poll/close for one
// device path and hands every other descriptor to the C library.
//
// Environment, read at each open of the device:
//   FAKECAM_DEVICE   path served (default /dev/video0)
//   FAKECAM_FPS      frames per second, 0 = as fast as dequeued (default 30)
//   FAKECAM_WIDTH    granted width  (default: the width asked for)
//   FAKECAM_HEIGHT   granted height (default: the height asked for)
//   FAKECAM_BUFFERS  granted buffer count, 0 allowed (default: as asked, at most 32)
//   FAKECAM_CAPTURE  0 = an output-only device without the capture capability
//   FAKECAM_FAIL     REQ:ERRNO[:AFTER[:TIMES]] fail request REQ (OPEN, QUERYCAP,
//                    S_FMT, REQBUFS, QUERYBUF, QBUF, DQBUF, STREAMON, STREAMOFF,
//                    MMAP, MUNMAP, POLL) with ERRNO (name such as EIO, or number)
//                    after AFTER good calls (default 0), TIMES times (default 1,
//                    0 = for ever)
//   FAKECAM_STALL    stop delivering frames after this many
//   FAKECAM_UNPLUG   the device is gone when the frame after this many comes
//                    due: poll answers POLLERR | POLLHUP and every request
//                    fails with ENODEV; unmapping and closing still work
//   FAKECAM_ORDER    lifo = dequeue the buffer queued last, random = any
//                    queued buffer (default fifo)
//   FAKECAM_SEED     start of the random order, the same order for the same
//                    seed (default 1)
//   FAKECAM_LAG      microseconds a poll is held up after each look at the
//                    device, as a loaded or emulated machine may hold it
//                    (default 0)
//
// Frames: YUYV-sized (2 bytes a pixel), bytesused the full frame. Each frame
// starts with a 16-byte header, the text "fakecam" and its NUL, then the frame
// number (from 0, little-endian 64-bit); byte k past the header holds k % 251.
// Timestamps are CLOCK_MONOTONIC. A poll waits in the kernel, so a handled
// signal ends it with EINTR.
#ifndef PERCHKIT_TOOLS_FAKECAM_FAKECAM_H
#define PERCHKIT_TOOLS_FAKECAM_FAKECAM_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#define FAKECAM_MAGIC "fakecam"
#define FAKECAM_HEADER_BYTES 16

static inline int fakecam_has_header(const uint8_t* frame) {
    return memcmp(frame, FAKECAM_MAGIC, sizeof FAKECAM_MAGIC) == 0;
}

static inline uint64_t fakecam_frame_number(const uint8_t* frame) {
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = (n << 8) | frame[8 + i];
    return n;
}

static inline uint8_t fakecam_pattern_byte(size_t offset) {
    return (uint8_t)(offset % 251);
}

#ifdef __cplusplus
extern "C" {
#endif

// For tests linked with the camera: buffer mappings still in place,
// whether the device is open, and how many buffers were queued when the
// stream was last switched on.
int fakecam_live_mappings(void);
int fakecam_is_open(void);
int fakecam_queued_at_streamon(void);

#ifdef __cplusplus
}
#endif

#endif  // PERCHKIT_TOOLS_FAKECAM_FAKECAM_H
