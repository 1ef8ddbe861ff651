// Simulated V4L2 capture device; see fakecam.h for what it answers and how it
// is configured. The state is one device behind one mutex: the capture
// library opens one camera, and a test wants to see exactly what it did.
#include "tools/fakecam/fakecam.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

constexpr unsigned kMaxBuffers = 32;

enum Req {
    OPEN,
    QUERYCAP,
    S_FMT,
    REQBUFS,
    QUERYBUF,
    QBUF,
    DQBUF,
    STREAMON,
    STREAMOFF,
    MMAP,
    MUNMAP,
    POLL,
    kReqCount
};
const char* const kReqNames[kReqCount] = {"OPEN",      "QUERYCAP", "S_FMT",  "REQBUFS",
                                          "QUERYBUF",  "QBUF",     "DQBUF",  "STREAMON",
                                          "STREAMOFF", "MMAP",     "MUNMAP", "POLL"};

enum class Order { fifo, lifo, random };

struct Config {
    double fps;
    unsigned width;   // 0: as asked
    unsigned height;  // 0: as asked
    int buffers;      // -1: as asked
    bool capture;
    int fail_req;  // -1: none
    int fail_errno;
    long fail_after;
    long fail_times;  // 0: for ever
    long stall;       // -1: never
    long unplug;      // frames before the device is gone; -1: never
    Order order;      // which queued buffer a dequeue returns
    uint32_t seed;    // of the random order
    long lag_us;      // hold-up after each look in a poll
};

struct Buffer {
    uint8_t* map;
    size_t maplen;
    bool queued;
    bool patterned;
};

// Zero-initialised at load time, so an open before static constructors run
// (from another library's initialiser) finds consistent state.
struct Device {
    Config cfg;
    long calls[kReqCount];
    bool nonblock;
    uint32_t width, height, pixfmt, bpl, sizeimage;
    unsigned count;
    Buffer bufs[kMaxBuffers];
    unsigned fifo[kMaxBuffers];
    unsigned head, queued;
    bool streaming;
    int64_t t0_ns;
    uint64_t next_seq;
    uint64_t delivered;
    uint32_t rng;           // state of the random order
    unsigned queued_at_on;  // buffers queued when the stream last went on
    uint64_t since_open;    // frames delivered since the open
    bool gone;              // unplugged
};

pthread_mutex_t g_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_cv = PTHREAD_COND_INITIALIZER;
Device g_dev;
long g_open_calls;
std::atomic<int> g_fd{-1};
std::atomic<int> g_live_maps{0};

struct Lock {
    Lock() { pthread_mutex_lock(&g_mu); }
    ~Lock() { pthread_mutex_unlock(&g_mu); }
};

// The next definition of a symbol: the C library's, or a sanitizer's
// interceptor in front of it. Looked up on first use and kept in an atomic,
// not a guarded static: a sanitizer runtime calls mmap while it starts up,
// before it can handle the guard.
template <typename F>
F next_fn(std::atomic<void*>& cache, const char* name) {
    void* p = cache.load(std::memory_order_relaxed);
    if (p == nullptr) {
        p = dlsym(RTLD_NEXT, name);
        cache.store(p, std::memory_order_relaxed);
    }
    F f;
    memcpy(&f, &p, sizeof f);
    return f;
}

using open_fn = int (*)(const char*, int, ...);
using close_fn = int (*)(int);
using ioctl_fn = int (*)(int, unsigned long, ...);
using mmap_fn = void* (*)(void*, size_t, int, int, int, off_t);
using mmap64_fn = void* (*)(void*, size_t, int, int, int, off64_t);
using munmap_fn = int (*)(void*, size_t);
using poll_fn = int (*)(pollfd*, nfds_t, int);

std::atomic<void*> g_open, g_close, g_ioctl, g_mmap, g_mmap64, g_munmap, g_poll;

open_fn real_open() {
    return next_fn<open_fn>(g_open, "open");
}
close_fn real_close() {
    return next_fn<close_fn>(g_close, "close");
}
ioctl_fn real_ioctl() {
    return next_fn<ioctl_fn>(g_ioctl, "ioctl");
}
mmap_fn real_mmap() {
    return next_fn<mmap_fn>(g_mmap, "mmap");
}
mmap64_fn real_mmap64() {
    return next_fn<mmap64_fn>(g_mmap64, "mmap64");
}
munmap_fn real_munmap() {
    return next_fn<munmap_fn>(g_munmap, "munmap");
}
poll_fn real_poll() {
    return next_fn<poll_fn>(g_poll, "poll");
}

int64_t now_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// --- configuration ---------------------------------------------------------

long env_long(const char* name, long dflt) {
    const char* v = getenv(name);
    if (v == nullptr || *v == '\0')
        return dflt;
    return strtol(v, nullptr, 0);
}

int parse_errno(const char* s) {
    static const struct {
        const char* name;
        int value;
    } names[] = {{"EIO", EIO},       {"EINVAL", EINVAL}, {"ENOMEM", ENOMEM}, {"EBUSY", EBUSY},
                 {"EINTR", EINTR},   {"EAGAIN", EAGAIN}, {"ENODEV", ENODEV}, {"EACCES", EACCES},
                 {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"ENOTTY", ENOTTY}, {"EFAULT", EFAULT},
                 {"ENOSPC", ENOSPC}, {"EPIPE", EPIPE}};
    for (const auto& n : names)
        if (strcmp(s, n.name) == 0)
            return n.value;
    return static_cast<int>(strtol(s, nullptr, 0));
}

// REQ:ERRNO[:AFTER[:TIMES]]
void parse_fail(const char* text, Config& c) {
    char buf[128];
    // A rule this long is no rule the camera knows: ignored, as a rule
    // without its ERRNO is.
    const int n = snprintf(buf, sizeof buf, "%s", text);
    if (n < 0 || static_cast<size_t>(n) >= sizeof buf)
        return;
    char* save = nullptr;
    const char* req = strtok_r(buf, ":", &save);
    const char* err = strtok_r(nullptr, ":", &save);
    const char* after = strtok_r(nullptr, ":", &save);
    const char* times = strtok_r(nullptr, ":", &save);
    if (req == nullptr || err == nullptr)
        return;
    for (int i = 0; i < kReqCount; ++i)
        if (strcmp(req, kReqNames[i]) == 0)
            c.fail_req = i;
    c.fail_errno = parse_errno(err);
    c.fail_after = after ? strtol(after, nullptr, 0) : 0;
    c.fail_times = times ? strtol(times, nullptr, 0) : 1;
}

Config read_config() {
    // Value-initialised: zero, the rate a double 0.0 on any machine.
    Config c = Config();
    const char* fps = getenv("FAKECAM_FPS");
    c.fps = fps && *fps ? strtod(fps, nullptr) : 30.0;
    c.width = static_cast<unsigned>(env_long("FAKECAM_WIDTH", 0));
    c.height = static_cast<unsigned>(env_long("FAKECAM_HEIGHT", 0));
    c.buffers = static_cast<int>(env_long("FAKECAM_BUFFERS", -1));
    c.capture = env_long("FAKECAM_CAPTURE", 1) != 0;
    c.fail_req = -1;
    const char* fail = getenv("FAKECAM_FAIL");
    if (fail && *fail)
        parse_fail(fail, c);
    c.stall = env_long("FAKECAM_STALL", -1);
    c.unplug = env_long("FAKECAM_UNPLUG", -1);
    const char* order = getenv("FAKECAM_ORDER");
    c.order = Order::fifo;
    if (order != nullptr && strcmp(order, "lifo") == 0)
        c.order = Order::lifo;
    if (order != nullptr && strcmp(order, "random") == 0)
        c.order = Order::random;
    c.seed = static_cast<uint32_t>(env_long("FAKECAM_SEED", 1));
    c.lag_us = env_long("FAKECAM_LAG", 0);
    return c;
}

// Counts the call and tells whether it is one to fail; errno is then set.
bool inject(Config& c, long& calls, int req) {
    ++calls;
    if (c.fail_req != req || calls <= c.fail_after)
        return false;
    if (c.fail_times != 0 && calls > c.fail_after + c.fail_times)
        return false;
    errno = c.fail_errno;
    return true;
}

bool inject(int req) {
    return inject(g_dev.cfg, g_dev.calls[req], req);
}

// --- frames ----------------------------------------------------------------

int64_t period_ns() {
    return g_dev.cfg.fps > 0 ? static_cast<int64_t>(1e9 / g_dev.cfg.fps) : 0;
}

bool stalled() {
    return g_dev.cfg.stall >= 0 && g_dev.delivered >= uint64_t(g_dev.cfg.stall);
}

// Unplugged when the frame after the configured count comes due: the
// descriptor and the mappings stay, the device behind them is gone.
bool unplug_due() {
    if (g_dev.cfg.unplug >= 0 && g_dev.since_open >= uint64_t(g_dev.cfg.unplug))
        g_dev.gone = true;
    return g_dev.gone;
}

// Sequence number of the frame the next dequeue delivers. Frames whose time
// passed while no buffer was free are dropped, as a driver drops them.
uint64_t due_seq(int64_t now) {
    const int64_t p = period_ns();
    if (p == 0)
        return g_dev.next_seq;
    const int64_t elapsed = (now - g_dev.t0_ns) / p;
    if (elapsed > static_cast<int64_t>(g_dev.next_seq + g_dev.queued))
        return static_cast<uint64_t>(elapsed) - g_dev.queued;
    return g_dev.next_seq;
}

// When the next frame is ready; 0 when never (no buffer queued, stalled).
int64_t ready_at(int64_t now) {
    if (!g_dev.streaming || g_dev.queued == 0 || stalled())
        return 0;
    const int64_t p = period_ns();
    if (p == 0)
        return now;
    return g_dev.t0_ns + static_cast<int64_t>(due_seq(now) + 1) * p;
}

void write_frame(Buffer& b, uint64_t seq) {
    if (b.map == nullptr)
        return;
    const size_t n = b.maplen < g_dev.sizeimage ? b.maplen : g_dev.sizeimage;
    // The pattern goes in once per buffer; only the header changes per frame,
    // so serving a frame costs the program what a real driver's DMA would.
    if (!b.patterned) {
        for (size_t k = FAKECAM_HEADER_BYTES; k < n; ++k)
            b.map[k] = fakecam_pattern_byte(k);
        b.patterned = true;
    }
    uint8_t hdr[FAKECAM_HEADER_BYTES];
    memcpy(hdr, FAKECAM_MAGIC, sizeof FAKECAM_MAGIC);
    for (int i = 0; i < 8; ++i)
        hdr[8 + i] = static_cast<uint8_t>(seq >> (8 * i));
    memcpy(b.map, hdr, n < sizeof hdr ? n : sizeof hdr);
}

// Position in the queue of the buffer the next dequeue returns.
unsigned pick_queued() {
    switch (g_dev.cfg.order) {
        case Order::lifo:
            return g_dev.queued - 1;
        case Order::random:
            // xorshift32: the same seed gives the same order on every run.
            g_dev.rng ^= g_dev.rng << 13;
            g_dev.rng ^= g_dev.rng >> 17;
            g_dev.rng ^= g_dev.rng << 5;
            return g_dev.rng % g_dev.queued;
        case Order::fifo:
            break;
    }
    return 0;
}

// Takes the buffer at a position of the queue out of it; the rest keep
// their order.
unsigned take_queued(unsigned pos) {
    const unsigned i = g_dev.fifo[(g_dev.head + pos) % kMaxBuffers];
    for (unsigned k = pos; k + 1 < g_dev.queued; ++k)
        g_dev.fifo[(g_dev.head + k) % kMaxBuffers] = g_dev.fifo[(g_dev.head + k + 1) % kMaxBuffers];
    --g_dev.queued;
    return i;
}

void wait_until(int64_t deadline_ns) {
    if (deadline_ns == 0) {
        pthread_cond_wait(&g_cv, &g_mu);
        return;
    }
    timespec ts;
    ts.tv_sec = deadline_ns / 1000000000;
    ts.tv_nsec = deadline_ns % 1000000000;
    pthread_cond_clockwait(&g_cv, &g_mu, CLOCK_MONOTONIC, &ts);
}

// --- requests ----------------------------------------------------------------

int fail(int err) {
    errno = err;
    return -1;
}

// A name field of the capability record; the compiler checks that the name
// and its NUL fit.
template <size_t N, size_t M>
void put_name(uint8_t (&field)[N], const char (&name)[M]) {
    static_assert(M <= N, "the name fits its field");
    memcpy(field, name, M);
}

int do_querycap(v4l2_capability* cap) {
    if (inject(QUERYCAP))
        return -1;
    memset(cap, 0, sizeof *cap);
    put_name(cap->driver, "fakecam");
    put_name(cap->card, "perchkit fake camera");
    put_name(cap->bus_info, "platform:fakecam");
    cap->version = 0x00010000;
    const uint32_t kind = g_dev.cfg.capture ? V4L2_CAP_VIDEO_CAPTURE : V4L2_CAP_VIDEO_OUTPUT;
    cap->device_caps = kind | V4L2_CAP_STREAMING;
    cap->capabilities = cap->device_caps | V4L2_CAP_DEVICE_CAPS;
    return 0;
}

int do_s_fmt(v4l2_format* f) {
    if (inject(S_FMT))
        return -1;
    if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || !g_dev.cfg.capture)
        return fail(EINVAL);
    if (g_dev.count > 0)
        return fail(EBUSY);
    v4l2_pix_format& p = f->fmt.pix;
    uint32_t w = g_dev.cfg.width ? g_dev.cfg.width : p.width;
    uint32_t h = g_dev.cfg.height ? g_dev.cfg.height : p.height;
    w = w < 2 ? 2 : (w > 8192 ? 8192 : w);
    h = h < 1 ? 1 : (h > 8192 ? 8192 : h);
    g_dev.width = p.width = w & ~1u;
    g_dev.height = p.height = h;
    g_dev.pixfmt = p.pixelformat = p.pixelformat ? p.pixelformat : V4L2_PIX_FMT_YUYV;
    g_dev.bpl = p.bytesperline = p.width * 2;
    g_dev.sizeimage = p.sizeimage = p.bytesperline * p.height;
    p.field = V4L2_FIELD_NONE;
    p.colorspace = V4L2_COLORSPACE_SRGB;
    return 0;
}

size_t page_aligned(size_t n) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

int do_reqbufs(v4l2_requestbuffers* r) {
    if (inject(REQBUFS))
        return -1;
    if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    if (g_dev.streaming)
        return fail(EBUSY);
    if (g_dev.sizeimage == 0)  // no format set yet: take the default
    {
        v4l2_format f;
        memset(&f, 0, sizeof f);
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        f.fmt.pix.width = 640;
        f.fmt.pix.height = 480;
        Config keep = g_dev.cfg;
        g_dev.cfg.fail_req = -1;
        do_s_fmt(&f);
        g_dev.cfg = keep;
    }
    unsigned n = r->count;
    if (n > 0 && g_dev.cfg.buffers >= 0)
        n = static_cast<unsigned>(g_dev.cfg.buffers);
    if (n > kMaxBuffers)
        n = kMaxBuffers;
    for (unsigned i = 0; i < kMaxBuffers; ++i) {
        g_dev.bufs[i].queued = false;
        g_dev.bufs[i].patterned = false;
    }
    g_dev.count = n;
    g_dev.head = g_dev.queued = 0;
    r->count = n;
    r->capabilities = V4L2_BUF_CAP_SUPPORTS_MMAP;
    return 0;
}

void describe(unsigned i, v4l2_buffer* b) {
    b->index = i;
    b->type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b->memory = V4L2_MEMORY_MMAP;
    b->length = g_dev.sizeimage;
    b->m.offset = static_cast<uint32_t>(i * page_aligned(g_dev.sizeimage));
    b->flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    if (g_dev.bufs[i].map)
        b->flags |= V4L2_BUF_FLAG_MAPPED;
    if (g_dev.bufs[i].queued)
        b->flags |= V4L2_BUF_FLAG_QUEUED;
}

int do_querybuf(v4l2_buffer* b) {
    if (inject(QUERYBUF))
        return -1;
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->index >= g_dev.count)
        return fail(EINVAL);
    describe(b->index, b);
    b->bytesused = 0;
    return 0;
}

int do_qbuf(v4l2_buffer* b) {
    if (inject(QBUF))
        return -1;
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP ||
        b->index >= g_dev.count || g_dev.bufs[b->index].queued)
        return fail(EINVAL);
    g_dev.bufs[b->index].queued = true;
    g_dev.fifo[(g_dev.head + g_dev.queued) % kMaxBuffers] = b->index;
    ++g_dev.queued;
    describe(b->index, b);
    pthread_cond_broadcast(&g_cv);
    return 0;
}

int do_dqbuf(v4l2_buffer* b) {
    if (inject(DQBUF))
        return -1;
    if (b->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || b->memory != V4L2_MEMORY_MMAP)
        return fail(EINVAL);
    for (;;) {
        if (!g_dev.streaming)
            return fail(EINVAL);
        const int64_t now = now_ns();
        const int64_t at = ready_at(now);
        if (at != 0 && at <= now && unplug_due())
            return fail(ENODEV);
        if (at != 0 && at <= now)
            break;
        if (g_dev.nonblock)
            return fail(EAGAIN);
        wait_until(at);
    }
    const int64_t now = now_ns();
    const uint64_t seq = due_seq(now);
    const int64_t p = period_ns();
    const int64_t stamp = p ? g_dev.t0_ns + static_cast<int64_t>(seq + 1) * p : now;
    const unsigned i = take_queued(pick_queued());
    g_dev.bufs[i].queued = false;
    g_dev.next_seq = seq + 1;
    ++g_dev.delivered;
    ++g_dev.since_open;
    write_frame(g_dev.bufs[i], seq);
    describe(i, b);
    b->flags |= V4L2_BUF_FLAG_DONE;
    b->bytesused = g_dev.sizeimage;
    b->field = V4L2_FIELD_NONE;
    b->sequence = static_cast<uint32_t>(seq);
    b->timestamp.tv_sec = stamp / 1000000000;
    b->timestamp.tv_usec = (stamp % 1000000000) / 1000;
    return 0;
}

int do_streamon(const int* type) {
    if (inject(STREAMON))
        return -1;
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE || g_dev.count == 0)
        return fail(EINVAL);
    if (!g_dev.streaming) {
        g_dev.streaming = true;
        g_dev.t0_ns = now_ns();
        g_dev.next_seq = 0;
        g_dev.delivered = 0;
        g_dev.queued_at_on = g_dev.queued;
    }
    pthread_cond_broadcast(&g_cv);
    return 0;
}

// Like a driver: every buffer comes back to the program, and a dequeue that
// waits in another thread fails.
int do_streamoff(const int* type) {
    if (inject(STREAMOFF))
        return -1;
    if (*type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return fail(EINVAL);
    g_dev.streaming = false;
    for (unsigned i = 0; i < kMaxBuffers; ++i)
        g_dev.bufs[i].queued = false;
    g_dev.head = g_dev.queued = 0;
    pthread_cond_broadcast(&g_cv);
    return 0;
}

int dispatch(unsigned long request, void* arg) {
    if (g_dev.gone)
        return fail(ENODEV);
    switch (request) {
        case VIDIOC_QUERYCAP:
            return do_querycap(static_cast<v4l2_capability*>(arg));
        case VIDIOC_S_FMT:
            return do_s_fmt(static_cast<v4l2_format*>(arg));
        case VIDIOC_REQBUFS:
            return do_reqbufs(static_cast<v4l2_requestbuffers*>(arg));
        case VIDIOC_QUERYBUF:
            return do_querybuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_QBUF:
            return do_qbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_DQBUF:
            return do_dqbuf(static_cast<v4l2_buffer*>(arg));
        case VIDIOC_STREAMON:
            return do_streamon(static_cast<const int*>(arg));
        case VIDIOC_STREAMOFF:
            return do_streamoff(static_cast<const int*>(arg));
        default:
            return fail(ENOTTY);
    }
}

// Readiness of the camera's descriptor: POLLERR while not streaming, as a
// driver answers; 0 while no frame is due. *wake_at tells when that changes.
short cam_revents(int64_t now, int64_t* wake_at) {
    *wake_at = 0;
    if (g_dev.gone)
        return POLLERR | POLLHUP;
    if (!g_dev.streaming)
        return POLLERR;
    const int64_t at = ready_at(now);
    if (at != 0 && at <= now && unplug_due())
        return POLLERR | POLLHUP;
    if (at != 0 && at <= now)
        return POLLIN | POLLRDNORM;
    *wake_at = at;
    return 0;
}

// Readiness of every descriptor in the set, the camera's from its state and
// the others' from the C library without waiting. *wake_at tells when the
// camera's answer changes by itself (0: not by itself).
int poll_once(pollfd* fds, nfds_t nfds, int fd, int64_t now, int64_t* wake_at) {
    *wake_at = 0;
    int ready = 0;
    for (nfds_t i = 0; i < nfds; ++i) {
        fds[i].revents = 0;
        if (fds[i].fd == fd) {
            int64_t w;
            const int asked = fds[i].events | POLLERR | POLLHUP;
            fds[i].revents = static_cast<short>(cam_revents(now, &w) & asked);
            if (w != 0 && (*wake_at == 0 || w < *wake_at))
                *wake_at = w;
        } else if (fds[i].fd >= 0) {
            real_poll()(&fds[i], 1, 0);
        }
        if (fds[i].revents)
            ++ready;
    }
    return ready;
}

// The wait is a kernel wait, as a driver's is: a handled signal ends it with
// EINTR. Changes made by other threads (a buffer queued, the stream switched
// off) and the other descriptors are looked at again every 10 ms.
int cam_poll(pollfd* fds, nfds_t nfds, int timeout) {
    {
        Lock lock;
        if (inject(POLL))
            return -1;
    }
    const int fd = g_fd.load();
    const int64_t deadline = timeout < 0 ? 0 : now_ns() + int64_t(timeout) * 1000000;
    for (;;) {
        int64_t wake_at = 0;
        int ready;
        long lag_us;
        {
            Lock lock;
            ready = poll_once(fds, nfds, fd, now_ns(), &wake_at);
            lag_us = g_dev.cfg.lag_us;
        }
        if (lag_us > 0)
            usleep(static_cast<useconds_t>(lag_us));
        const int64_t now = now_ns();
        if (ready > 0 || timeout == 0 || (deadline != 0 && now >= deadline))
            return ready;
        int64_t until = now + 10000000;
        if (wake_at != 0 && wake_at < until)
            until = wake_at;
        if (deadline != 0 && deadline < until)
            until = deadline;
        // The frame may have come due while this thread was held up since
        // the look (preempted, or slow under emulation); a negative time
        // would make the wait below endless.
        if (until < now)
            until = now;
        const int ms = static_cast<int>((until - now + 999999) / 1000000);
        if (real_poll()(nullptr, 0, ms) < 0)
            return -1;
    }
}

bool is_device(const char* path) {
    const char* want = getenv("FAKECAM_DEVICE");
    return strcmp(path, want && *want ? want : "/dev/video0") == 0;
}

int cam_open(int flags) {
    Lock lock;
    Config cfg = read_config();
    if (inject(cfg, g_open_calls, OPEN))
        return -1;
    if (g_fd.load() >= 0)
        return fail(EBUSY);
    // A real descriptor keeps the number ours alone.
    const int fd = real_open()("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return -1;
    for (unsigned i = 0; i < kMaxBuffers; ++i)
        if (g_dev.bufs[i].map != nullptr)
            g_live_maps.fetch_sub(1);
    g_dev = Device();
    g_dev.cfg = cfg;
    g_dev.rng = cfg.seed != 0 ? cfg.seed : 1;
    g_dev.nonblock = (flags & O_NONBLOCK) != 0;
    g_fd = fd;
    return fd;
}

bool creates(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int open_common(const char* path, int flags, mode_t mode) {
    if (path != nullptr && is_device(path))
        return cam_open(flags);
    return real_open()(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    // The mode is there only when the call creates a file.
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = creates(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    return open_common(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    // The mode is there only when the call creates a file.
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = creates(flags) ? static_cast<mode_t>(va_arg(ap, int)) : 0;
    va_end(ap);
    return open_common(path, flags, mode);
}

int close(int fd) {
    if (fd >= 0 && fd == g_fd.load()) {
        Lock lock;
        g_dev.streaming = false;
        g_dev.count = 0;
        g_dev.queued = 0;
        g_fd = -1;
        pthread_cond_broadcast(&g_cv);
    }
    return real_close()(fd);
}

int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (fd < 0 || fd != g_fd.load())
        return real_ioctl()(fd, request, arg);
    Lock lock;
    return dispatch(request, arg);
}

void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
    if (fd < 0 || fd != g_fd.load())
        return real_mmap()(addr, len, prot, flags, fd, off);
    Lock lock;
    if (inject(MMAP))
        return MAP_FAILED;
    // No buffer has a place before the format is set (step 0).
    const size_t step = page_aligned(g_dev.sizeimage);
    const unsigned i = step ? static_cast<unsigned>(size_t(off) / step) : kMaxBuffers;
    if (step == 0 || i >= g_dev.count || size_t(off) % step != 0 || len == 0 ||
        len > g_dev.sizeimage || g_dev.bufs[i].map != nullptr) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    void* p = real_mmap()(nullptr, len, prot, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return p;
    g_dev.bufs[i].map = static_cast<uint8_t*>(p);
    g_dev.bufs[i].maplen = len;
    g_live_maps.fetch_add(1);
    return p;
}

void* mmap64(void* addr, size_t len, int prot, int flags, int fd, off64_t off) {
    if (fd < 0 || fd != g_fd.load())
        return real_mmap64()(addr, len, prot, flags, fd, off);
    return mmap(addr, len, prot, flags, fd, static_cast<off_t>(off));
}

int munmap(void* addr, size_t len) {
    if (g_live_maps.load() > 0) {
        Lock lock;
        for (unsigned i = 0; i < kMaxBuffers; ++i) {
            if (g_dev.bufs[i].map != addr)
                continue;
            if (inject(MUNMAP))
                return -1;
            g_dev.bufs[i].map = nullptr;
            g_live_maps.fetch_sub(1);
            break;
        }
    }
    return real_munmap()(addr, len);
}

int poll(pollfd* fds, nfds_t nfds, int timeout) {
    const int fd = g_fd.load();
    bool ours = false;
    for (nfds_t i = 0; fd >= 0 && i < nfds; ++i)
        ours = ours || fds[i].fd == fd;
    if (!ours)
        return real_poll()(fds, nfds, timeout);
    return cam_poll(fds, nfds, timeout);
}

int fakecam_live_mappings(void) {
    return g_live_maps.load();
}

int fakecam_is_open(void) {
    return g_fd.load() >= 0;
}

int fakecam_queued_at_streamon(void) {
    Lock lock;
    return static_cast<int>(g_dev.queued_at_on);
}

}  // extern "C"
