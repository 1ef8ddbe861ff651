#include "capture/image_buffer.h"

#include <string.h>

namespace v4lh {

// The block is left uncleared: every frame overwrites what it uses, and
// clearing 2 MB at set-up buys nothing.
Image_Buffer::Image_Buffer(unsigned int size)
    : data(new uint8_t[size]),
      capacity(size),
      pixelformat(0),
      width(0),
      height(0),
      bytesused(0),
      timestamp{0, 0},
      valid(false) {}

Image_Buffer::~Image_Buffer() {
    delete[] data;
}

void Image_Buffer::fill_buffer(unsigned int pixelformat, unsigned int width, unsigned int height,
                               unsigned int bytesused, const unsigned char* src) noexcept {
    // A driver that reports more bytes than its buffer holds must not make
    // us write past the block.
    const uint32_t n = bytesused < capacity ? bytesused : capacity;
    if (n > 0)
        memcpy(data, src, n);
    valid = false;
    this->pixelformat = pixelformat;
    this->width = width;
    this->height = height;
    this->bytesused = n;
}

}  // namespace v4lh
