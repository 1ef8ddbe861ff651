// Frame store of the video capture library: one heap block holding a copy of
// the camera frame a consumer last asked for, with its pixel format,
// geometry, byte count and capture time.
//
// SingleCapture creates one store per device set-up, sized to the driver's
// buffer length, fills it from its capture thread and deletes it at teardown.
// A fill is completed by the caller: fill_buffer leaves `valid` false, the
// caller writes `timestamp` and then sets `valid`.
//
// Example:
//   v4lh::Image_Buffer store(frame_bytes);
//   store.fill_buffer(V4L2_PIX_FMT_YUYV, 1280, 720, n, mapping);
//   store.timestamp = when;
//   store.valid = true;
//
// Threads: the store takes no lock. Its writer holds the owning capture
// object's frame lock; a reader reads it only while nothing writes it.
// Failure: the constructor lets std::bad_alloc through; nothing else fails.
#ifndef PERCHKIT_CAPTURE_IMAGE_BUFFER_H
#define PERCHKIT_CAPTURE_IMAGE_BUFFER_H

#include <stdint.h>
#include <time.h>

namespace v4lh {

class Image_Buffer {
  public:
    Image_Buffer(unsigned int size);
    ~Image_Buffer();
    Image_Buffer(const Image_Buffer&) = delete;
    Image_Buffer& operator=(const Image_Buffer&) = delete;

    // Copies one frame as the driver delivered it. A byte count above
    // `capacity` is cut to `capacity`, and the count actually stored is
    // what `bytesused` records. Leaves `timestamp` alone and `valid` false.
    void fill_buffer(unsigned int pixelformat, unsigned int width, unsigned int height,
                     unsigned int bytesused, const unsigned char* src) noexcept;

    uint8_t* data;
    uint32_t capacity;
    uint32_t pixelformat;
    uint32_t width;
    uint32_t height;
    uint32_t bytesused;
    timespec timestamp;
    bool valid;
};

}  // namespace v4lh

#endif  // PERCHKIT_CAPTURE_IMAGE_BUFFER_H
