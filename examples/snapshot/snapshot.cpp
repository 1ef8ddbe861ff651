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
// and kept on every failure. The temporary file is named after FILE
// (FILE.XXXXXX, FILE cut short where the name would not fit) and is the only
// file this program ever removes: on a failure, at the frame time-limit, and
// on SIGINT, SIGTERM or SIGHUP; a SIGKILL leaves it. FILE must be a regular
// file or not exist yet; a device node, pipe or directory is refused and
// left alone. Through symbolic links the picture is the file they lead to,
// made when they lead to nothing; the links stay. The replacement keeps the
// owner, group and mode of FILE as far as the user may set them. A FILE the
// user could not write is refused; a writable FILE in a directory the user
// cannot write is rewritten in place, once the picture is complete.
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "capture/single_capture.h"
#include "picture_size.h"
#include "report/report.h"

namespace {

const char kUsage[] =
    "usage: snapshot [-d DEVICE] [-s WIDTHxHEIGHT] [-o FILE] [-v]\n"
    "Captures one frame from a V4L2 camera (YUYV) and writes it as a PNG picture.\n"
    "  -d DEVICE        camera device (default /dev/video0)\n"
    "  -s WIDTHxHEIGHT  frame size to ask for (default 1280x720), each 1 to 65535\n"
    "  -o FILE          picture to write (default snapshot.png), a regular file; an\n"
    "                   existing one is replaced only by a complete new picture,\n"
    "                   written beside it as FILE.XXXXXX and renamed over it. A\n"
    "                   kill (SIGKILL) or a crash meanwhile leaves that file. In a\n"
    "                   directory you cannot write, FILE is rewritten in place.\n"
    "  -v               show the capture library's diagnostic texts\n"
    "  -h, --help       this text\n"
    "Waits at most 5 seconds for a frame. Exit status: 0 picture written, 1 camera,\n"
    "file or frame failure, 2 bad command line.\n";

// Seconds from opening the camera to a served frame; kUsage says the same.
const unsigned kFrameWait = 5;
// Larger than any V4L2 frame. A picture of that size does not fit a 32-bit
// board's memory: its bytes are counted (picture_bytes) before they are
// allocated.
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

// The output's directory and, while it exists, the temporary file's name
// in it, for the exit handler (the capture library ends the process on a
// camera failure) and the signal handlers: a handler may only read them.
int g_dir = -1;
char g_unfinished[NAME_MAX + 1];
// The time-limit's line, made before the wait.
char g_late[256];

void remove_unfinished() {
    if (g_unfinished[0] != '\0')
        unlinkat(g_dir, g_unfinished, 0);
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

// As many links as the kernel follows in one path.
const int kMaxLinks = 40;

// The file the output names at the end of its symbolic links, so that the
// picture replaces that file, or makes it when the links lead to nothing,
// and the links stay. False with errno set for a loop or a link that cannot
// be read; any other failure is told when the file is opened.
bool follow_links(const std::string& output, std::string* target) {
    std::string path = output;
    for (int hops = 0;; ++hops) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = path;
            return true;
        }
        if (hops == kMaxLinks) {
            errno = ELOOP;
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link);
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) == sizeof link) {
            errno = ENAMETOOLONG;
            return false;
        }
        const std::string next(link, static_cast<size_t>(n));
        const size_t slash = path.rfind('/');
        // A relative link is taken from the link's own directory.
        if (next[0] == '/' || slash == std::string::npos) {
            path = next;
        } else {
            path.resize(slash + 1);
            path += next;
        }
    }
}

// Where the picture goes: a temporary file to rename over the output, or,
// in a directory the user cannot write, the output itself.
struct Output {
    std::string name;  // in g_dir
    FILE* unfinished = nullptr;
    int in_place = -1;
};

// A new file beside the output, named after it: as much of the output's
// name as leaves room for ".XXXXXX" within the directory's limit, so that it
// fits wherever the output's name fits. -1 with errno set otherwise.
int make_unfinished(const std::string& name) {
    long max = fpathconf(g_dir, _PC_NAME_MAX);
    if (max <= 7 || max > NAME_MAX)
        max = NAME_MAX;
    const std::string stem = name.substr(0, std::min(name.size(), static_cast<size_t>(max) - 7));
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char r[6];
        if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
            return -1;
        std::string tmp = stem + ".";
        for (const unsigned char c : r)
            tmp += kLetters[c % (sizeof kLetters - 1)];
        const int fd =
            openat(g_dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            memcpy(g_unfinished, tmp.c_str(), tmp.size() + 1);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The temporary file takes the place of the file it replaces: its owner
// and group where the user may set them (another owner needs privilege; a
// group of the user's own does not), then its mode, which a change of owner
// would have cleared of set-ID bits.
bool take_place(int fd, const struct stat* old, mode_t mode) {
    if (old != nullptr && fchown(fd, old->st_uid, old->st_gid) != 0)
        (void)fchown(fd, static_cast<uid_t>(-1), old->st_gid);  // the owner is then the user
    return fchmod(fd, mode) == 0;
}

// Opens where the picture goes, before the capture; false with a reason
// when there is no such place, or when the output is not a regular file or
// not one the user could write.
bool open_output(const std::string& target, Output* out, std::string* why) {
    const size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    out->name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (out->name.empty() || out->name == "." || out->name == "..") {
        struct stat st;
        *why = stat(target.c_str(), &st) != 0 ? rpti::rptstrerror(errno) : "not a regular file";
        return false;
    }
    g_dir = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (g_dir < 0) {
        *why = rpti::rptstrerror(errno);
        return false;
    }
    struct stat st;
    const char* name = out->name.c_str();
    const bool exists = fstatat(g_dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) {
        *why = rpti::rptstrerror(errno);
        return false;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    // What the user could not have written is not replaced either.
    if (exists && faccessat(g_dir, name, W_OK, AT_EACCESS) != 0) {
        *why = rpti::rptstrerror(errno);
        return false;
    }
    const int fd = make_unfinished(out->name);
    if (fd < 0) {
        int err = errno;
        if (exists && (err == EACCES || err == EPERM)) {
            // A directory the user cannot write: the file itself, left as it
            // is until the picture is complete.
            out->in_place = openat(g_dir, name, O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
            if (out->in_place >= 0)
                return true;
            err = errno;
        }
        *why = rpti::rptstrerror(err);
        return false;
    }
    mode_t mode = st.st_mode & 07777;
    if (!exists) {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (!take_place(fd, exists ? &st : nullptr, mode)) {
        const int err = errno;
        close(fd);
        remove_unfinished();
        g_unfinished[0] = '\0';
        *why = rpti::rptstrerror(err);
        return false;
    }
    out->unfinished = fdopen(fd, "wb");
    if (out->unfinished == nullptr) {
        const int err = errno;
        close(fd);
        remove_unfinished();
        g_unfinished[0] = '\0';
        *why = rpti::rptstrerror(err);
        return false;
    }
    return true;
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

// Sizes the picture's buffer; false when the memory is not there.
bool make_room(std::vector<uint8_t>* rgb, size_t bytes) {
    if (bytes > rgb->max_size())
        return false;
    try {
        rgb->resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

png_image picture(unsigned width, unsigned height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    return image;
}

// Writes the picture to the temporary file and renames that over the
// output; false with a reason otherwise, the temporary file still there.
bool replace(FILE* out, const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
             const std::string& name, std::string* why) {
    png_image image = picture(width, height);
    const bool written = png_image_write_to_stdio(&image, out, 0, rgb.data(), 0, nullptr) != 0;
    if (!written)
        *why = image.message;
    // A full disk may show only when the last bytes go out.
    const int closed = fclose(out);
    const int close_err = errno;
    if (!written)
        return false;
    if (closed != 0) {
        *why = rpti::rptstrerror(close_err);
        return false;
    }
    if (renameat(g_dir, g_unfinished, g_dir, name.c_str()) != 0) {
        const int err = errno;
        *why = rpti::rptstrerror(err);
        return false;
    }
    g_unfinished[0] = '\0';
    return true;
}

// Rewrites the output itself: the whole picture is made in memory first,
// so that every failure before the last write leaves the file as it was;
// then it is written over the file from the start and the file cut to its
// length. False with a reason otherwise.
bool rewrite(int fd, const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
             std::string* why) {
    png_image image = picture(width, height);
    png_alloc_size_t size = 0;
    std::vector<uint8_t> png;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        *why = image.message;
        return false;
    }
    if (!make_room(&png, size)) {
        *why = rpti::rptstrerror(ENOMEM);
        return false;
    }
    image = picture(width, height);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
        *why = image.message;
        return false;
    }
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, png.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = rpti::rptstrerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        *why = rpti::rptstrerror(errno);
        return false;
    }
    return true;
}

// The picture to its place; false with a reason otherwise.
bool finish(const Output& out, const std::vector<uint8_t>& rgb, unsigned width, unsigned height,
            std::string* why) {
    if (out.in_place < 0)
        return replace(out.unfinished, rgb, width, height, out.name, why);
    const bool written = rewrite(out.in_place, rgb, width, height, why);
    // A full disk may show only when the file is closed.
    if (close(out.in_place) != 0 && written) {
        *why = rpti::rptstrerror(errno);
        return false;
    }
    return written;
}

// Lets go of the place without a picture.
void abandon(const Output& out) {
    if (out.in_place < 0) {
        (void)fclose(out.unfinished);  // nothing was written to it
        remove_unfinished();
    } else {
        (void)close(out.in_place);  // nothing was written to it
    }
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
    std::string target;
    Output out;
    if (!follow_links(o.output, &target))
        why = rpti::rptstrerror(errno);
    if (!why.empty() || !open_output(target, &out, &why)) {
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
    // Counted before anything is allocated: on a 32-bit board a granted size
    // may have more bytes than a size_t counts.
    size_t yuyv_bytes = 0;
    size_t rgb_bytes = 0;
    const bool fits =
        picture_bytes(width, height, 2, &yuyv_bytes) && picture_bytes(width, height, 3, &rgb_bytes);
    const bool whole = got && fits && frame->bytesused >= yuyv_bytes;
    std::vector<uint8_t> rgb;
    const bool room = whole && make_room(&rgb, rgb_bytes);
    if (room)
        yuyv_to_rgb(frame->data, width, height, rgb.data());
    const uint32_t bytesused = frame->bytesused;
    cap.stop_capture();
    cap.deinit_capture();

    if (!room) {
        abandon(out);
        if (got && (!fits || whole)) {
            std::cerr << "snapshot: no room for a " << width << "x" << height
                      << " picture on this machine\n";
            return 1;
        }
        std::cerr << "snapshot: no whole frame from " << o.device << ": ";
        if (got)
            std::cerr << bytesused << " bytes, " << width << "x" << height << " YUYV needs "
                      << yuyv_bytes << "\n";
        else
            std::cerr << "the capture ended\n";
        return 1;
    }
    if (!finish(out, rgb, width, height, &why)) {
        remove_unfinished();
        std::cerr << "snapshot: cannot write " << o.output << ": " << why << "\n";
        return 1;
    }
    std::cout << "snapshot: " << o.output << ": " << width << "x" << height << " from " << o.device
              << "\n";
    return 0;
}
