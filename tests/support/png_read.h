// Reads a PNG picture back with libpng, for tests that check what a program
// wrote: its size and its pixels as 8-bit RGB.
#ifndef PERCHKIT_TESTS_SUPPORT_PNG_READ_H
#define PERCHKIT_TESTS_SUPPORT_PNG_READ_H

#include <png.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace perchkit_test {

struct Picture {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows top to bottom
    const uint8_t* at(unsigned x, unsigned y) const {
        return rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
    }
};

// False, with libpng's reason in `why`, when the file is not a whole PNG.
inline bool read_png(const std::string& path, Picture* pic, std::string* why) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        *why = image.message;
        return false;
    }
    image.format = PNG_FORMAT_RGB;
    pic->width = image.width;
    pic->height = image.height;
    pic->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, pic->rgb.data(), 0, nullptr)) {
        *why = image.message;
        png_image_free(&image);
        return false;
    }
    return true;
}

}  // namespace perchkit_test

#endif  // PERCHKIT_TESTS_SUPPORT_PNG_READ_H
