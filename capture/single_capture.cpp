#include "capture/single_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <system_error>

namespace v4lh {

namespace {

constexpr unsigned int kRequestedBuffers = 10;

// How long the capture thread waits for a frame before it looks at the run
// flag again. While streaming, a slow camera just waits another round.
constexpr int kReadyWaitMs = 250;

// After stop_capture the pass in progress is completed while frames come;
// a camera that has sent nothing for this long is taken as silent, so that
// it cannot hold up stop_capture for longer. Cameras of 1 fps and faster
// complete their pass.
constexpr int64_t kSilenceLimitMs = 2000;

// A signal aimed at some other part of the program must not turn into a
// failed request.
int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = ioctl(fd, request, arg);
    } while (r < 0 && errno == EINTR);
    return r;
}

int64_t now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Two buffers always stay with the driver, so that it has one to fill while
// the capture thread turns the other over.
unsigned int lease_limit(size_t buffers) {
    return buffers >= 3 ? static_cast<unsigned int>(buffers - 2) : 0;
}

int xopen(const char* path, int flags) {
    int r;
    do {
        r = open(path, flags);
    } while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

void SingleCapture::note_failure(const char* step, int err) {
    fail_step = step;
    if (err != 0)
        last_err = err;
    has_failed = true;
}

// A failure on the owner's thread. Unless the owner asked for failures that
// return, the process ends here; otherwise the caller undoes what the step
// had begun.
bool SingleCapture::failure(const char* step, const std::string& text, int err) {
    note_failure(step, err);
    rif->rptfatal(text);
    if (ends_process)
        exit(1);  // NOLINT(concurrency-mt-unsafe): interface, a capture failure ends the process
    return false;
}

bool SingleCapture::failure_errno(const char* step, const std::string& text, int err) {
    return failure(step, text + rpti::rptstrerror(err), err);
}

// A failure on the capture thread, while the program's other threads go on:
// exit() would run the atexit handlers and destroy static objects under
// them. quick_exit runs only what the program registered with at_quick_exit
// for such an end. The standard streams are flushed first, as exit() would.
// With failures that return, the thread ends instead (capture_process).
bool SingleCapture::thread_failure(const char* step, const std::string& text, int err) {
    note_failure(step, err);
    rif->rptfatal(text);
    if (!ends_process)
        return false;
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    (void)fflush(nullptr);  // a stream that cannot be written has no one left to tell
    quick_exit(1);  // NOLINT(concurrency-mt-unsafe): interface, a capture failure ends the process
}

bool SingleCapture::thread_failure_errno(const char* step, const std::string& text, int err) {
    return thread_failure(step, text + rpti::rptstrerror(err), err);
}

// Allocation failures (the frame store, the buffer records) are reported
// like every other failure of the set-up. A set-up that fails and returns
// leaves nothing held.
void SingleCapture::init_capture(const std::string& device, unsigned int pixelformat,
                                 unsigned int width, unsigned int height) try {
    // A second set-up would take the descriptor and the buffer records from
    // under the first one, and from under its capture thread.
    if (fd >= 0) {
        rif->rpterror("SingleCapture::init_capture: the device is already set up; call refused");
        return;
    }
    this->device = device;
    pixel_format = pixelformat;
    this->width = width;
    this->height = height;
    v4l2_frames = 0;
    used_frames = 0;
    has_failed = false;
    last_err = 0;
    fail_step = nullptr;
    thread_failed = false;

    if (!open_device() || !set_format() || !map_buffers()) {
        release_device();
        return;
    }
    lease_count.assign(bufrequest.count, 0);
    std::vector<std::atomic<unsigned char>>(bufrequest.count).swap(released);
    lent_round.assign(bufrequest.count, 0);
    imgbuf = new Image_Buffer(buffer_size);
} catch (const std::bad_alloc&) {
    failure("out of memory at set-up", "SingleCapture::init_capture: out of memory", 0);
    release_device();
}

bool SingleCapture::open_device() {
    fd = xopen(device.c_str(), O_RDWR);
    if (fd < 0) {
        const int err = errno;
        return failure(
            "open", "SingleCapture::init_capture: open: " + device + " - " + rpti::rptstrerror(err),
            err);
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::init_capture: opened " + device);

    v4l2_capability cap;
    memset(&cap, 0, sizeof cap);
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) {
        const int err = errno;
        return failure_errno("capability query",
                             "SingleCapture::init_capture: ioctl(.. VIDEO_QUERYCAP ...): ", err);
    }
    if (!(cap.capabilities & V4L2_CAP_VIDEO_CAPTURE))
        return failure(
            "no capture capability",
            "SingleCapture::init_capture: The device does not handle single-planar video capture",
            0);
    return true;
}

bool SingleCapture::set_format() {
    // Field order, line pitch and image size stay 0: the driver chooses them.
    v4l2_format fmt;
    memset(&fmt, 0, sizeof fmt);
    fmt.type = buf_type;
    fmt.fmt.pix.width = this->width;
    fmt.fmt.pix.height = this->height;
    fmt.fmt.pix.pixelformat = pixel_format;
    frame_format = pixel_format;
    if (xioctl(fd, VIDIOC_S_FMT, &fmt) < 0) {
        const int err = errno;
        return failure_errno("format",
                             "SingleCapture::init_capture: ioctl(.. VIDEO_S_FMT ...): ", err);
    }
    frame_width = fmt.fmt.pix.width;
    frame_height = fmt.fmt.pix.height;
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::init_capture: obtained frame width: " +
                     std::to_string(frame_width) + ", height: " + std::to_string(frame_height));

    memset(&bufrequest, 0, sizeof bufrequest);
    bufrequest.count = kRequestedBuffers;
    bufrequest.type = buf_type;
    bufrequest.memory = mem_type;
    if (xioctl(fd, VIDIOC_REQBUFS, &bufrequest) < 0) {
        const int err = errno;
        return failure_errno("buffer request",
                             "SingleCapture::init_capture: ioctl(.. VIDEOC_REQBUFS ...): ", err);
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::init_capture: old bufrequest.count = " +
                     std::to_string(kRequestedBuffers) +
                     ", new bufrequest.count = " + std::to_string(bufrequest.count));
    // Streaming and the capture loop both need at least one buffer.
    if (bufrequest.count == 0)
        return failure("no buffer granted",
                       "SingleCapture::init_capture: The driver granted no buffers", 0);
    return true;
}

bool SingleCapture::map_buffers() {
    buffers.reserve(bufrequest.count);
    for (uint32_t i = 0; i < bufrequest.count; ++i) {
        v4l2_buffer vb;
        memset(&vb, 0, sizeof vb);
        vb.index = i;
        vb.type = buf_type;
        vb.memory = mem_type;
        if (xioctl(fd, VIDIOC_QUERYBUF, &vb) < 0) {
            const int err = errno;
            return failure_errno(
                "buffer query",
                "SingleCapture::init_capture: ioctl(.. VIDEOC_QUERYBUFS ...): ", err);
        }
        void* p = mmap(nullptr, vb.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, vb.m.offset);
        if (p == MAP_FAILED) {
            const int err = errno;
            return failure_errno("mapping", "SingleCapture::init_capture: mmap(...): ", err);
        }
        // Recorded at once (the room is reserved), so that a failure from
        // here on releases this mapping with the others.
        buffers.push_back(buffer_t{vb, static_cast<uint8_t*>(p)});
        memset(p, 0, vb.length);
        buffer_size = vb.length;
        if (xioctl(fd, VIDIOC_QBUF, &buffers.back().v4l2buf) < 0) {
            const int err = errno;
            return failure_errno("first queueing",
                                 "SingleCapture::init_capture: ioctl(.. VIDEOC_QBUF ...): ", err);
        }
    }
    return true;
}

// Closing first is harmless: the mappings hold the buffers until unmapped.
// A mapping that cannot be released is reported, and the others still are.
void SingleCapture::release_device() {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::stop_capture: About to munmap buffers");
    for (const buffer_t& b : buffers) {
        if (munmap(b.start, b.v4l2buf.length) < 0) {
            const int err = errno;
            failure_errno("unmapping", "SingleCapture::stop_capture(): munmapping failed: ", err);
        }
    }
    // The records would point at released mappings.
    buffers.clear();
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        lease_count.clear();
        lent_round.clear();
        leases_out = 0;
    }
    released.clear();
    releases_pending = false;
    buffers_away = 0;
    delete imgbuf;
    imgbuf = nullptr;
}

void SingleCapture::deinit_capture() {
    // The capture thread uses the descriptor and the mappings released here.
    if (capture_thread != nullptr)
        stop_capture();
    // A lease would read a released mapping.
    if (leases_held()) {
        rif->rpterror("SingleCapture::deinit_capture: frames still lent; call refused");
        return;
    }
    release_device();
}

bool SingleCapture::leases_held() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    return leases_out != 0;
}

// STREAMOFF hands every buffer back to the program. A start after a stop must
// queue them again, or the driver streams into no buffer: the capture thread
// would wait for a frame that never comes (a driver may even report the
// descriptor ready and then block the dequeue). After init_capture they are
// all queued already; the driver's flags say which are not.
// A lent buffer stays out: its lease reads it, and the capture thread queues
// it once released. A buffer released while stopped is queued here.
bool SingleCapture::requeue_returned_buffers() {
    for (size_t i = 0; i < buffers.size(); ++i) {
        {
            // The count and the mark together, as return_lease leaves them.
            std::lock_guard<std::mutex> lock(frame_mutex);
            if (lease_count[i] != 0)
                continue;
            if (released[i].exchange(0) != 0)
                --buffers_away;
        }
        buffer_t& b = buffers[i];
        v4l2_buffer vb = b.v4l2buf;
        if (xioctl(fd, VIDIOC_QUERYBUF, &vb) < 0) {
            const int err = errno;
            return failure_errno(
                "buffer query at start",
                "SingleCapture::start_capture: ioctl(.. VIDEOC_QUERYBUF ...): ", err);
        }
        if (vb.flags & (V4L2_BUF_FLAG_QUEUED | V4L2_BUF_FLAG_DONE))
            continue;
        if (xioctl(fd, VIDIOC_QBUF, &b.v4l2buf) < 0) {
            const int err = errno;
            return failure_errno("queueing at start",
                                 "SingleCapture::start_capture: ioctl(.. VIDEOC_QBUF ...): ", err);
        }
    }
    return true;
}

// The stream goes off as the owner would switch it off; a device that is
// gone refuses, and there is nothing more to do about it then.
void SingleCapture::switch_stream_off() {
    int type = static_cast<int>(buf_type);
    static_cast<void>(xioctl(fd, VIDIOC_STREAMOFF, &type));
}

// A start that failed and returns leaves no thread and no stream behind, and
// a consumer is refused at once.
void SingleCapture::abandon_start() {
    capturing = false;
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        thread_running = false;
    }
    switch_stream_off();
}

void SingleCapture::start_capture() try {
    // A second thread would be left running when stop_capture ends the one
    // it knows, and would reach the descriptor after deinit_capture.
    if (capture_thread != nullptr) {
        rif->rpterror("SingleCapture::start_capture: already capturing; call refused");
        return;
    }
    // Before init_capture or after deinit_capture there is no device to
    // stream from; the ioctl on no descriptor would end the program.
    if (fd < 0) {
        rif->rpterror("SingleCapture::start_capture: no device set up; call refused");
        return;
    }
    thread_failed = false;
    if (!requeue_returned_buffers())
        return;
    capturing = true;
    // The stream type of every buffer record is buf_type.
    int type = static_cast<int>(buf_type);
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::stop_capture: About to VIDEOC_STERAMON");
    if (xioctl(fd, VIDIOC_STREAMON, &type) < 0) {
        const int err = errno;
        capturing = false;
        failure_errno("stream on",
                      "SingleCapture::init_capture: ioctl(.. VIDEOC_STREAMON ...): ", err);
        return;
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::start_capture: about to create capture_thread");
    {
        std::lock_guard<std::mutex> lock(frame_mutex);
        thread_running = true;
    }
    capture_thread = new std::thread(&SingleCapture::capture_process, this);
} catch (const std::system_error& e) {
    failure_errno("capture thread not created",
                  "SingleCapture::start_capture: cannot create capture_thread: ", e.code().value());
    abandon_start();
} catch (const std::bad_alloc&) {
    failure("out of memory at start", "SingleCapture::start_capture: out of memory", 0);
    abandon_start();
}

void SingleCapture::stop_capture() {
    capturing = false;
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::stop_capture: About to join capture_thread");
    if (capture_thread != nullptr) {
        if (capture_thread->joinable())
            capture_thread->join();
        delete capture_thread;
    }
    capture_thread = nullptr;
    // Without a device nothing streams: a stop before init_capture, or after
    // deinit_capture (which stopped already), as a cleanup path may call it,
    // must not end the program over a descriptor that is gone.
    if (fd < 0)
        return;
    // A capture thread that failed switched the stream off as it ended; a
    // device that is gone would only refuse again.
    if (thread_failed)
        return;

    int type = static_cast<int>(buf_type);
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::stop_capture: About to VIDEOC_STERAMOFF");
    if (xioctl(fd, VIDIOC_STREAMOFF, &type) < 0) {
        const int err = errno;
        failure_errno("stream off",
                      "SingleCapture::stop_capture: ioctl(.. VIDEOC_STREAMOFF ...): ", err);
        return;
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::stop_capture(): v4l2 frames: " + std::to_string(v4l2_frames) +
                     ", used_frames: " + std::to_string(used_frames));
}

bool SingleCapture::capture_buffer() {
    std::unique_lock<std::mutex> lock(frame_mutex);
    if (!thread_running)
        return false;
    capture_requested = true;
    frame_cond.wait(lock, [this] { return !capture_requested || !thread_running; });
    if (capture_requested) {
        // The capture thread ended without serving us.
        capture_requested = false;
        return false;
    }
    return true;
}

// Waits until the device has a frame. While the run flag is set it waits as
// long as it takes. Once the flag is cleared it waits until the silence limit,
// counted from the last frame, and then answers silent. A handled signal that
// ends a wait early moves neither that limit nor the look at the flag.
SingleCapture::Wait SingleCapture::wait_for_frame(int64_t last_frame_ms) {
    pollfd p;
    p.fd = fd;
    p.events = POLLIN;
    p.revents = 0;
    for (;;) {
        int timeout = kReadyWaitMs;
        if (!capturing) {
            const int64_t left = last_frame_ms + kSilenceLimitMs - now_ms();
            if (left <= 0)
                return Wait::silent;
            if (left < timeout)
                timeout = static_cast<int>(left);
        }
        const int n = poll(&p, 1, timeout);
        // Ready, or an error condition (POLLERR: a device that is gone, say)
        // that the dequeue reports.
        if (n > 0)
            return Wait::ready;
        if (n < 0) {
            const int err = errno;
            if (err != EINTR) {
                thread_failure_errno("wait for a frame",
                                     "SingleCapture::capture_process: poll(...): ", err);
                return Wait::failed;
            }
        }
    }
}

void SingleCapture::serve_request(const v4l2_buffer& vb, const uint8_t* start) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    imgbuf->fill_buffer(frame_format, frame_width, frame_height, vb.bytesused, start);
    imgbuf->timestamp.tv_sec = vb.timestamp.tv_sec;
    imgbuf->timestamp.tv_nsec = static_cast<long>(vb.timestamp.tv_usec) * 1000;
    imgbuf->valid = true;
    capture_requested = false;
    ++used_frames;
    frame_cond.notify_one();
}

void SingleCapture::capture_ended() {
    std::lock_guard<std::mutex> lock(frame_mutex);
    thread_running = false;
    frame_cond.notify_all();
    lend_cond.notify_all();
}

unsigned int SingleCapture::getLeaseLimit() const {
    return lease_limit(bufrequest.count);
}

Frame_Lease SingleCapture::lend_frame() {
    std::unique_lock<std::mutex> lock(frame_mutex);
    if (!thread_running)
        return Frame_Lease(has_failed ? Frame_Lease::Refusal::failed
                                      : Frame_Lease::Refusal::stopped);
    // Waiting lenders count: each will hold a lease.
    if (leases_out + lenders_waiting >= lease_limit(lease_count.size()))
        return Frame_Lease(Frame_Lease::Refusal::limit);
    const unsigned long round = lend_round;
    ++lenders_waiting;
    lend_cond.wait(lock, [&] { return lend_round != round || !thread_running; });
    if (lend_round == round) {
        // The capture thread ended before the next frame.
        --lenders_waiting;
        return Frame_Lease(has_failed ? Frame_Lease::Refusal::failed
                                      : Frame_Lease::Refusal::stopped);
    }
    unsigned int index = 0;
    while (lease_count[index] == 0 || lent_round[index] != round + 1)
        ++index;
    // The record stays as the driver returned it until the buffer is queued
    // again, which waits for this lease.
    const buffer_t& b = buffers[index];
    Frame_Lease lease;
    lease.owner_ = this;
    lease.index_ = index;
    lease.data_ = b.start;
    lease.bytesused_ = b.v4l2buf.bytesused;
    lease.width_ = frame_width;
    lease.height_ = frame_height;
    lease.pixelformat_ = frame_format;
    lease.timestamp_.tv_sec = b.v4l2buf.timestamp.tv_sec;
    lease.timestamp_.tv_nsec = static_cast<long>(b.v4l2buf.timestamp.tv_usec) * 1000;
    lease.sequence_ = b.v4l2buf.sequence;
    return lease;
}

// Every lender waiting shares the frame; true when there was one, and the
// buffer then stays out of the driver's queue. A buffer released since this
// thread last queued the released ones is out of the queue as well: counted
// with the lent ones, the driver keeps its two buffers while this thread
// waits for the next frame, and the waiters take a later frame.
bool SingleCapture::lend_to_waiters(unsigned int index) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    const unsigned int n = lenders_waiting;
    if (n == 0 || buffers_away >= lease_limit(lease_count.size()))
        return false;
    ++buffers_away;
    lease_count[index] += n;
    leases_out += n;
    lenders_waiting = 0;
    lent_round[index] = ++lend_round;
    lend_cond.notify_all();
    return true;
}

// The buffer goes back to the capture thread rather than to the driver from
// here: queueing stays on one thread, and cannot cross a stop's STREAMOFF.
void SingleCapture::return_lease(unsigned int index) {
    std::lock_guard<std::mutex> lock(frame_mutex);
    --leases_out;
    if (--lease_count[index] != 0)
        return;
    // Marked under the lock that the count fell under: a start_capture that
    // finds no lease on the buffer finds its mark too, and a deinit_capture
    // that finds no lease out finds no mark still to be written. The mark
    // comes before the flag, so that the capture thread, which clears the
    // flag before it looks, finds it.
    released[index] = 1;
    releases_pending = true;
}

// Queues the buffers whose last lease was released. The marks are atomic
// rather than behind a lock: a capture thread that had to wait for the
// releasing thread's lock would sleep, and the next frame with it.
bool SingleCapture::requeue_released_buffers() {
    // A read first: most frames find nothing released, and pay no atomic
    // exchange for it.
    if (!releases_pending.load() || !releases_pending.exchange(false))
        return true;
    for (size_t i = 0; i < released.size(); ++i) {
        if (released[i].exchange(0) == 0)
            continue;
        // Queued, or left for the next start_capture when this fails.
        --buffers_away;
        if (xioctl(fd, VIDIOC_QBUF, &buffers[i].v4l2buf) < 0) {
            const int err = errno;
            return thread_failure_errno(
                "requeue", "SingleCapture::capture_process: ioctl(.. VIDEOC_QBUF ...): ", err);
        }
    }
    return true;
}

// The driver says which buffer it returns; with a queue that is not first
// in, first out it is not the one the pass visits. The record of that buffer
// takes the driver's answer, so that each record keeps describing its own
// buffer and a start after a stop queues each buffer once.
bool SingleCapture::take_frame() {
    if (!requeue_released_buffers())
        return false;
    v4l2_buffer vb;
    memset(&vb, 0, sizeof vb);
    vb.type = buf_type;
    vb.memory = mem_type;
    if (xioctl(fd, VIDIOC_DQBUF, &vb) < 0) {
        const int err = errno;
        return thread_failure_errno(
            "dequeue", "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): ", err);
    }
    // A buffer this object does not know cannot be served or queued again.
    if (vb.index >= buffers.size())
        return thread_failure_errno(
            "dequeue", "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): ", EINVAL);
    buffer_t& b = buffers[vb.index];
    b.v4l2buf = vb;
    ++v4l2_frames;
    if (capture_requested)
        serve_request(b.v4l2buf, b.start);
    if (lenders_waiting != 0 && lend_to_waiters(vb.index))
        return true;
    if (xioctl(fd, VIDIOC_QBUF, &b.v4l2buf) < 0) {
        const int err = errno;
        return thread_failure_errno(
            "requeue", "SingleCapture::capture_process: ioctl(.. VIDEOC_QBUF ...): ", err);
    }
    return true;
}

// A failure that returns ends the thread: the stream goes off, and the
// consumers learn of the end from capture_ended. stop_capture and
// deinit_capture release the rest.
void SingleCapture::capture_process() {
    int64_t last_frame_ms = now_ms();
    bool ok = true;
    while (ok && capturing) {
        for (uint32_t i = 0; ok && i < bufrequest.count; ++i) {
            const Wait w = wait_for_frame(last_frame_ms);
            // Silent only once the run flag is off: the outer test ends it.
            if (w == Wait::silent)
                break;
            ok = w == Wait::ready && take_frame();
            last_frame_ms = now_ms();
        }
    }
    if (!ok) {
        switch_stream_off();
        thread_failed = true;
    }
    if (rif->rptdbg())
        rif->rptinfo("SingleCapture::capture_process: Capture_process terminating");
    capture_ended();
}

void Frame_Lease::release() {
    if (owner_ == nullptr)
        return;
    SingleCapture* const owner = owner_;
    const unsigned int index = index_;
    clear();
    owner->return_lease(index);
}

// Empty, as a lease that never held a frame.
void Frame_Lease::clear() {
    owner_ = nullptr;
    index_ = 0;
    data_ = nullptr;
    bytesused_ = 0;
    width_ = 0;
    height_ = 0;
    pixelformat_ = 0;
    timestamp_ = {0, 0};
    sequence_ = 0;
    refusal_ = Refusal::none;
}

void Frame_Lease::take(Frame_Lease& other) {
    owner_ = other.owner_;
    index_ = other.index_;
    data_ = other.data_;
    bytesused_ = other.bytesused_;
    width_ = other.width_;
    height_ = other.height_;
    pixelformat_ = other.pixelformat_;
    timestamp_ = other.timestamp_;
    sequence_ = other.sequence_;
    refusal_ = other.refusal_;
    other.clear();
}

}  // namespace v4lh
