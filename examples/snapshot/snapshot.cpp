// snapshot: captures one frame from a V4L2 camera and writes it as a PNG
// picture. A small program built against an installed perchkit: the
// reporting interface and the capture library, with Debian's libpng for the
// picture.
//
//   snapshot [-d DEVICE] [-s WIDTHxHEIGHT] [-o FILE] [-v]
//
// Defaults: /dev/video0, 1280x720, snapshot.png. The camera is asked for YUYV
// at that size; the driver may grant another size, and the picture has the
// size granted. -v shows the capture library's diagnostic texts.
//
// Exit status 0 with the picture written; 1 when the device or the file
// cannot be used (one line on standard error says which and why), and 2 for
// a bad command line. The device and the file are opened once before the
// capture starts: the capture library treats every failure as fatal (it
// reports "Fatal: ..." and ends the process with status 1), so a missing
// device or an unwritable file is told here in the program's own words. The
// library's fatal line remains for what only the driver can refuse (a device
// that does not capture, for one); the picture file is removed then.
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <png.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "capture/single_capture.h"
#include "report/report.h"

namespace {

const char kUsage[] =
    "usage: snapshot [-d DEVICE] [-s WIDTHxHEIGHT] [-o FILE] [-v]\n"
    "Captures one frame from a V4L2 camera (YUYV) and writes it as a PNG picture.\n"
    "  -d DEVICE        camera device (default /dev/video0)\n"
    "  -s WIDTHxHEIGHT  frame size to ask for (default 1280x720)\n"
    "  -o FILE          picture to write (default snapshot.png)\n"
    "  -v               show the capture library's diagnostic texts\n"
    "  -h, --help       this text\n";

struct Options {
    std::string device = "/dev/video0";
    unsigned width = 1280;
    unsigned height = 720;
    std::string output = "snapshot.png";
    bool verbose = false;
};

bool parse_size(const char* text, unsigned* w, unsigned* h) {
    char x = 0;
    char rest = 0;
    return sscanf(text, "%u%c%u%c", w, &x, h, &rest) == 3 && x == 'x' && *w > 0 && *h > 0;
}

// 0 to go on, otherwise the exit status.
int parse(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << kUsage;
            return -1;
        }
        if (a == "-v") {
            o->verbose = true;
            continue;
        }
        if ((a == "-d" || a == "-s" || a == "-o") && i + 1 < argc) {
            const char* value = argv[++i];
            if (a == "-d")
                o->device = value;
            else if (a == "-o")
                o->output = value;
            else if (!parse_size(value, &o->width, &o->height)) {
                std::cerr << "snapshot: bad size \"" << value << "\", wanted WIDTHxHEIGHT\n"
                          << kUsage;
                return 2;
            }
            continue;
        }
        std::cerr << "snapshot: unknown argument \"" << a << "\"\n" << kUsage;
        return 2;
    }
    return 0;
}

// The picture being written. The capture library ends the process on a
// failure of the camera; the file must not stay behind empty then.
std::string g_unfinished;

void remove_unfinished() {
    if (!g_unfinished.empty())
        unlink(g_unfinished.c_str());
}

inline uint8_t clamp8(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// YUYV to 8-bit RGB as V4L2 defines YUYV by default: BT.601 coefficients,
// limited range (Y 16..235, Cb/Cr 16..240), in 8.8 fixed point.
void yuyv_to_rgb(const uint8_t* src, unsigned width, unsigned height, uint8_t* rgb) {
    const size_t pairs = static_cast<size_t>(width / 2) * height;
    for (size_t i = 0; i < pairs; ++i, src += 4) {
        const int d = src[1] - 128;
        const int e = src[3] - 128;
        const int dr = 409 * e + 128;
        const int dg = -100 * d - 208 * e + 128;
        const int db = 516 * d + 128;
        for (int k = 0; k < 2; ++k) {
            const int c = 298 * (src[2 * k] - 16);
            *rgb++ = clamp8((c + dr) >> 8);
            *rgb++ = clamp8((c + dg) >> 8);
            *rgb++ = clamp8((c + db) >> 8);
        }
    }
}

// Writes the picture to an already open file; false with a reason otherwise.
bool write_png(FILE* out, const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
               std::string* why) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_stdio(&image, out, 0, rgb.data(), 0, nullptr)) {
        *why = image.message;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    const int status = parse(argc, argv, &o);
    if (status != 0)
        return status < 0 ? 0 : status;

    // Opened and closed again as the library will open it, to tell a missing
    // or forbidden device here rather than in the library's fatal line.
    const int fd = open(o.device.c_str(), O_RDWR);
    if (fd < 0) {
        const int err = errno;
        std::cerr << "snapshot: cannot open camera " << o.device << ": " << strerror(err) << "\n";
        return 1;
    }
    close(fd);
    // Opened before the capture, so that a file that cannot be written is
    // known before the camera is touched.
    FILE* out = fopen(o.output.c_str(), "wb");
    if (out == nullptr) {
        const int err = errno;
        std::cerr << "snapshot: cannot write " << o.output << ": " << strerror(err) << "\n";
        return 1;
    }
    g_unfinished = o.output;
    atexit(remove_unfinished);

    rpti::SimpleRif rif;
    rif.rptsetdbg(o.verbose);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(o.device, V4L2_PIX_FMT_YUYV, o.width, o.height);
    cap.start_capture();
    const bool got = cap.capture_buffer();
    // The store stays as it is until the next request: convert it in place.
    const v4lh::Image_Buffer* frame = cap.getImageBuffer();
    const unsigned width = frame->width;
    const unsigned height = frame->height;
    const bool whole = got && frame->bytesused >= static_cast<size_t>(width) * height * 2;
    std::vector<uint8_t> rgb;
    if (whole) {
        rgb.resize(static_cast<size_t>(width) * height * 3);
        yuyv_to_rgb(frame->data, width, height, rgb.data());
    }
    const uint32_t bytesused = frame->bytesused;
    cap.stop_capture();
    cap.deinit_capture();

    if (!whole) {
        fclose(out);
        std::cerr << "snapshot: no whole frame from " << o.device << ": ";
        if (got)
            std::cerr << bytesused << " bytes, " << width << "x" << height << " YUYV needs "
                      << static_cast<size_t>(width) * height * 2 << "\n";
        else
            std::cerr << "the capture ended\n";
        return 1;
    }
    std::string why;
    const bool written = write_png(out, rgb, width, height, &why);
    // A full disk may show only when the last bytes go out.
    const int closed = fclose(out);
    const int err = errno;
    if (written && closed != 0)
        why = strerror(err);
    if (!written || closed != 0) {
        std::cerr << "snapshot: cannot write " << o.output << ": " << why << "\n";
        return 1;
    }
    g_unfinished.clear();
    std::cout << "snapshot: " << o.output << ": " << width << "x" << height << " from " << o.device
              << "\n";
    return 0;
}
