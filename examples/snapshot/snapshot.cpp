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
// cannot be used or no frame comes within kFrameWait seconds (one line on
// standard error says which and why), and 2 for a bad command line. The
// device and the file are opened once before the capture starts: the capture
// library treats every failure as fatal (it reports "Fatal: ..." and ends the
// process with status 1), so a missing device or an unwritable file is told
// here in the program's own words. The library's fatal line remains for what
// only the driver can refuse (a device that does not capture, for one).
//
// The picture is written to a temporary file beside FILE and renamed over it
// once complete, so an existing FILE is replaced only by a whole new picture
// and kept on every failure. The temporary file is the only file this
// program ever removes: on a failure, at the frame time-limit, and on
// SIGINT, SIGTERM or SIGHUP. FILE must be a regular file or not exist yet; a
// device node, pipe or directory is refused and left alone.
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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
    "  -s WIDTHxHEIGHT  frame size to ask for (default 1280x720), each 1 to 65535\n"
    "  -o FILE          picture to write (default snapshot.png), a regular file; an\n"
    "                   existing one is replaced only by a complete new picture\n"
    "  -v               show the capture library's diagnostic texts\n"
    "  -h, --help       this text\n"
    "Waits at most 5 seconds for a frame. Exit status: 0 picture written, 1 camera,\n"
    "file or frame failure, 2 bad command line.\n";

// Seconds from opening the camera to a served frame; kUsage says the same.
const unsigned kFrameWait = 5;
// Larger than any V4L2 frame, small enough that width * height * 3 bytes fit
// a 32-bit size_t.
const unsigned long kMaxSide = 65535;

struct Options {
    std::string device = "/dev/video0";
    unsigned width = 1280;
    unsigned height = 720;
    std::string output = "snapshot.png";
    bool verbose = false;
};

// One side of a size: plain decimal digits, 1 to kMaxSide; *end is left at
// the first character after them.
bool parse_side(const char* text, const char** end, unsigned* side) {
    unsigned long v = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v > kMaxSide)
            return false;
    }
    *end = p;
    *side = static_cast<unsigned>(v);
    return p != text && v > 0;
}

bool parse_size(const char* text, unsigned* w, unsigned* h) {
    const char* p = nullptr;
    if (!parse_side(text, &p, w) || *p != 'x')
        return false;
    return parse_side(p + 1, &p, h) && *p == '\0';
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

// The temporary file while it exists, for the exit handlers (the capture
// library ends the process on a camera failure) and the signal handlers. A
// fixed array: a handler may only read it.
char g_unfinished[PATH_MAX];
// The time-limit's line, made before the wait.
char g_late[256];

void remove_unfinished() {
    if (g_unfinished[0] != '\0')
        unlink(g_unfinished);
}

extern "C" void on_frame_time_limit(int) {
    remove_unfinished();
    const ssize_t n = write(STDERR_FILENO, g_late, strlen(g_late));
    static_cast<void>(n);
    _exit(1);
}

// Ends the process as the signal would have, without the temporary file.
extern "C" void on_stop_signal(int sig) {
    remove_unfinished();
    (void)signal(sig, SIG_DFL);  // the default action ends the process as the signal asked
    (void)raise(sig);
}

void install(int sig, void (*handler)(int)) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// The file a symbolic link names, so that the picture replaces that file and
// the link stays; any other path as it is.
std::string link_target(const std::string& output) {
    struct stat st;
    if (lstat(output.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return output;
    char* real = realpath(output.c_str(), nullptr);
    if (real == nullptr)
        return output;
    std::string target = real;
    free(real);
    return target;
}

// A temporary file beside the picture, with the mode the picture is to have:
// an existing picture's, or what the umask leaves of 0666. Null and a reason
// when there is none, or when the picture is not a regular file.
FILE* open_unfinished(const std::string& output, std::string* why) {
    struct stat st;
    mode_t mode = 0;
    if (stat(output.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            *why = "not a regular file";
            return nullptr;
        }
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    const std::string tmpl = output + ".XXXXXX";
    if (tmpl.size() >= sizeof g_unfinished) {
        *why = rpti::rptstrerror(ENAMETOOLONG);
        return nullptr;
    }
    memcpy(g_unfinished, tmpl.c_str(), tmpl.size() + 1);
    const int fd = mkstemp(g_unfinished);
    if (fd < 0) {
        const int err = errno;
        g_unfinished[0] = '\0';
        *why = rpti::rptstrerror(err);
        return nullptr;
    }
    if (fchmod(fd, mode) != 0) {
        const int err = errno;
        close(fd);
        remove_unfinished();
        g_unfinished[0] = '\0';
        *why = rpti::rptstrerror(err);
        return nullptr;
    }
    return fdopen(fd, "wb");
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
        for (size_t k = 0; k < 2; ++k) {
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

// Writes the picture to the temporary file and renames that over the
// output; false with a reason otherwise, the temporary file still there.
bool finish(FILE* out, const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
            const std::string& output, std::string* why) {
    const bool written = write_png(out, rgb, width, height, why);
    // A full disk may show only when the last bytes go out.
    const int closed = fclose(out);
    const int close_err = errno;
    if (!written)
        return false;
    if (closed != 0) {
        *why = rpti::rptstrerror(close_err);
        return false;
    }
    if (rename(g_unfinished, output.c_str()) != 0) {
        const int err = errno;
        *why = rpti::rptstrerror(err);
        return false;
    }
    g_unfinished[0] = '\0';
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
        std::cerr << "snapshot: cannot open camera " << o.device << ": " << rpti::rptstrerror(err)
                  << "\n";
        return 1;
    }
    close(fd);
    // The handlers first: from here on a temporary file may exist.
    (void)atexit(remove_unfinished);  // a failure only leaves the file behind
    // A failure on the capture thread ends the process by quick_exit.
    (void)at_quick_exit(remove_unfinished);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        install(sig, on_stop_signal);
    // Opened before the capture, so that a file that cannot be written is
    // known before the camera is touched.
    std::string why;
    const std::string target = link_target(o.output);
    FILE* out = open_unfinished(target, &why);
    if (out == nullptr) {
        std::cerr << "snapshot: cannot write " << o.output << ": " << why << "\n";
        return 1;
    }
    (void)snprintf(g_late, sizeof g_late, "snapshot: no frame from %s within %u seconds\n",
                   o.device.c_str(), kFrameWait);
    install(SIGALRM, on_frame_time_limit);
    alarm(kFrameWait);

    rpti::SimpleRif rif;
    rif.rptsetdbg(o.verbose);
    v4lh::SingleCapture cap(rif);
    cap.init_capture(o.device, V4L2_PIX_FMT_YUYV, o.width, o.height);
    cap.start_capture();
    const bool got = cap.capture_buffer();
    alarm(0);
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
        (void)fclose(out);  // nothing was written to it
        remove_unfinished();
        std::cerr << "snapshot: no whole frame from " << o.device << ": ";
        if (got)
            std::cerr << bytesused << " bytes, " << width << "x" << height << " YUYV needs "
                      << static_cast<size_t>(width) * height * 2 << "\n";
        else
            std::cerr << "the capture ended\n";
        return 1;
    }
    if (!finish(out, rgb, width, height, target, &why)) {
        remove_unfinished();
        std::cerr << "snapshot: cannot write " << o.output << ": " << why << "\n";
        return 1;
    }
    std::cout << "snapshot: " << o.output << ": " << width << "x" << height << " from " << o.device
              << "\n";
    return 0;
}
