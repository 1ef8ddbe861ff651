// Single-planar, memory-mapped V4L2 streaming capture with a capture thread
// of its own that copies a frame into the frame store (Image_Buffer) only
// when a consumer asks for one.
//
// Calling order, once per object: constructor, init_capture, start_capture,
// any number of capture_buffer (one consumer thread at a time),
// stop_capture, deinit_capture, destructor. The destructor releases only
// memory: the owner stops and releases the device first. Out of order:
// start_capture while capturing and init_capture while a device is set up
// are refused with an rpterror and change nothing; deinit_capture while
// capturing stops first, as stop_capture does (its texts included). Without
// a device (before init_capture, after deinit_capture) start_capture is
// refused the same way and stop_capture does nothing. A start_capture after
// stop_capture streams again: the buffers the driver handed back at the stop
// are queued again first.
//
// Example:
//   rpti::SimpleRif rif;
//   v4lh::SingleCapture cap(rif);
//   cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, 1280, 720);
//   cap.start_capture();
//   if (cap.capture_buffer()) use(*cap.getImageBuffer());
//   cap.stop_capture();
//   cap.deinit_capture();
//
// Stopping: after stop_capture clears the run flag the capture thread
// completes its pass over the buffers while the camera delivers, so
// getV4l2Frames() ends at a multiple of getBufferCount(); a camera that has
// sent nothing for 2 s is taken as silent and ends the pass early. So
// stop_capture returns within one pass at the camera's rate, and within 2 s
// on a camera that stopped delivering. stop_capture may be called while a
// consumer waits in capture_buffer: the request is served if a frame comes
// before the thread ends, and otherwise capture_buffer returns false.
//
// Threads: capture_buffer and the capture thread meet at the frame lock and
// its condition; the run flag and the request flag are atomic. The frame
// store returned by getImageBuffer is stable from a successful
// capture_buffer until the next call. The frame counters are read after
// stop_capture. An interrupted system call (EINTR) is repeated, and a wait
// for a frame that a handled signal interrupts keeps its time limit, so
// signals meant for other purposes do no harm.
//
// Frames: a pass of the capture thread makes one dequeue per buffer record,
// and the driver's answer goes to the record of the buffer index it
// returned, whose mapping a served frame is copied from and which is queued
// again. Record i always describes buffer i, in whatever order the driver
// returns its buffers.
//
// Failure: by default there are no error returns. Every failure, running
// out of memory and failing to create the capture thread included, goes to
// rptfatal and the process ends with status 1. On the owner's thread
// (set-up, start, stop, release) that is exit(1): the program's atexit
// handlers and static destructors run (to remove a half-written file, say).
// On the capture thread the program's other threads go on, so exit handlers
// and static destructors must not run beside them: the standard streams are
// flushed and the thread ends the process with quick_exit(1), which runs
// only the handlers registered with at_quick_exit. Those run on the capture
// thread beside the others, so they must not call stop_capture or
// deinit_capture (the thread would have to join itself), nor wait for a lock
// a consumer holds across capture_buffer. Diagnostic texts go to rptinfo
// while rptdbg() is true.
//
// Failure that returns: after set_failure_ends_process(false) every failure
// still goes to rptfatal with the same text, and then failed() is true,
// failed_step() names the step and last_errno() holds the errno, and:
//   - init_capture returns with nothing held (device closed, nothing
//     mapped, no frame store);
//   - start_capture returns with no thread and the stream off;
//   - a failure on the capture thread (a device that is gone included) ends
//     that thread: the stream goes off, a waiting capture_buffer and every
//     later one return false; stop_capture and deinit_capture then release
//     the rest, as after any stop;
//   - stop_capture and deinit_capture report their failures and go on
//     releasing what they can.
// init_capture afterwards starts clean (failed() false, last_errno() 0).
//
// Lending (opt-in; nothing changes for a program that never calls
// lend_frame): lend_frame waits, as capture_buffer does, for the next frame
// the capture thread dequeues and hands it over in the driver's own mapped
// buffer, with no copy. Lenders waiting together share that frame. While any
// lease on it is held the buffer stays out of the driver's queue and the
// capture thread streams on with the others; when the last lease on it is
// released the buffer goes back to the capture thread, which queues it again
// before its next dequeue, so that every queue request stays on that thread
// and none can cross the STREAMOFF of a stop. A buffer released but not yet
// queued again counts against the limit below for the capture thread, which
// then lends the next frame instead. At most getLeaseLimit() leases
// are held at once: the buffer count less two (none with fewer than three
// buffers), so the driver always has two buffers to fill. A lend_frame
// beyond that returns at once with an invalid lease. Leases may be held
// across stop_capture and start_capture: a stop does not wait for them, the
// mapping outlives the stop, and a start does not queue a lent buffer.
// deinit_capture with a lease out stops as usual and then refuses to release
// the device (an rpterror, nothing unmapped); once every lease is released it
// releases as always. Release every lease before the object is destroyed.
// After a failure that returns, lend_frame refuses (Refusal::failed) and the
// leases held stay readable and can be released. lend_frame may be called
// from any number of threads at once; one lease is used by one thread at a
// time and may be moved to another. getUsedFrames counts copies only.
#ifndef PERCHKIT_CAPTURE_SINGLE_CAPTURE_H
#define PERCHKIT_CAPTURE_SINGLE_CAPTURE_H

#include <linux/videodev2.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Relative to this header: found under -I<prefix>/include/perchkit and
// -I<prefix>/include alike.
#include "../report/report.h"
#include "image_buffer.h"

namespace v4lh {

class SingleCapture;

// A frame borrowed from the capture's mapped buffers (lend_frame). Move-only;
// the destructor releases. The frame's bytes stay unchanged until release.
class Frame_Lease {
  public:
    // Why lend_frame gave no frame: none for a lease that holds one (or has
    // been released or moved from); stopped when no capture thread ran or it
    // ended (stop_capture) before a frame came; failed when the capture failed
    // (failures that return); limit when getLeaseLimit() leases were held.
    enum class Refusal { none, stopped, failed, limit };

    Frame_Lease() = default;
    ~Frame_Lease() { release(); }
    Frame_Lease(Frame_Lease&& other) noexcept { take(other); }
    Frame_Lease& operator=(Frame_Lease&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    Frame_Lease(const Frame_Lease&) = delete;
    Frame_Lease& operator=(const Frame_Lease&) = delete;

    // Whether this object holds a frame; false once released.
    bool valid() const { return owner_ != nullptr; }
    Refusal refusal() const { return refusal_; }
    // The frame as the driver delivered it; null and 0 when not valid.
    const unsigned char* data() const { return data_; }
    unsigned int bytesused() const { return bytesused_; }
    unsigned int width() const { return width_; }
    unsigned int height() const { return height_; }
    unsigned int pixelformat() const { return pixelformat_; }
    // The driver's capture time (CLOCK_MONOTONIC on most drivers) and frame
    // sequence number.
    timespec timestamp() const { return timestamp_; }
    unsigned int sequence() const { return sequence_; }
    // Hands the buffer back; does nothing on a lease that holds none.
    void release();

  private:
    friend class SingleCapture;
    explicit Frame_Lease(Refusal why) : refusal_(why) {}
    void take(Frame_Lease& other);
    void clear();

    SingleCapture* owner_ = nullptr;
    unsigned int index_ = 0;
    const unsigned char* data_ = nullptr;
    unsigned int bytesused_ = 0;
    unsigned int width_ = 0;
    unsigned int height_ = 0;
    unsigned int pixelformat_ = 0;
    timespec timestamp_ = {0, 0};
    unsigned int sequence_ = 0;
    Refusal refusal_ = Refusal::none;
};

class SingleCapture {
  public:
    struct buffer_t {
        v4l2_buffer v4l2buf;
        uint8_t* start;
    };

    SingleCapture(rpti::ReportInterFace& report)
        : rif(&report),
          fd(-1),
          v4l2_frames(0),
          used_frames(0),
          capture_requested(false),
          buf_type(V4L2_BUF_TYPE_VIDEO_CAPTURE),
          mem_type(V4L2_MEMORY_MMAP),
          pixel_format(V4L2_PIX_FMT_YUYV),
          width(1280),
          height(720),
          frame_width(0),
          frame_height(0),
          frame_format(0),
          bufrequest(),
          capturing(false),
          capture_thread(nullptr),
          buffer_size(0),
          imgbuf(nullptr),
          thread_running(false),
          ends_process(true),
          has_failed(false),
          last_err(0),
          fail_step(nullptr),
          thread_failed(false),
          releases_pending(false),
          leases_out(0),
          buffers_away(0),
          lenders_waiting(0),
          lend_round(0) {}
    ~SingleCapture() = default;
    SingleCapture(const SingleCapture&) = delete;
    SingleCapture& operator=(const SingleCapture&) = delete;

    void init_capture(const std::string& device, unsigned int pixelformat, unsigned int width,
                      unsigned int height);
    void deinit_capture();
    void start_capture();
    void stop_capture();
    // Blocks until the capture thread has stored the next frame; true then.
    // False at once when no capture thread runs, or when the thread ends
    // (stop_capture) before serving the request; the store then keeps the
    // frame it held. While streaming, a device that stops delivering keeps
    // the caller waiting: a slow camera is not an error.
    bool capture_buffer();
    // Blocks until the capture thread dequeues the next frame and lends it
    // without a copy (see "Lending" above). An invalid lease when none can
    // be had; its refusal() says why. The limit is met at once, without a
    // wait.
    Frame_Lease lend_frame();
    // Leases that may be held at once: getBufferCount() - 2, or 0 with fewer
    // than three buffers.
    unsigned int getLeaseLimit() const;
    void capture_process();

    // The frame store; empty before init_capture and after deinit_capture.
    const Image_Buffer* getImageBuffer() const { return imgbuf; }
    unsigned int getFrameWidth() const { return frame_width; }
    unsigned int getFrameHeight() const { return frame_height; }
    unsigned int getFrameFormat() const { return frame_format; }
    unsigned int getBufferCount() const { return bufrequest.count; }
    unsigned int getBufferSize() const { return buffer_size; }
    const std::vector<buffer_t>& getBuffers() const { return buffers; }
    int getFd() const { return fd; }
    // Counters since init_capture; read them while no capture thread runs.
    unsigned long getV4l2Frames() const { return v4l2_frames; }
    unsigned long getUsedFrames() const { return used_frames; }

    // Failures that return (opt-in; see "Failure that returns" above), best
    // set before init_capture; true, the default, ends the process as always.
    void set_failure_ends_process(bool ends) { ends_process = ends; }
    // Whether a failure was reported since the last init_capture.
    bool failed() const { return has_failed; }
    // errno of the last failed system call since the last init_capture;
    // 0 until one fails.
    int last_errno() const { return last_err; }
    // The step that failed last, as docs/capture.md names it ("dequeue",
    // "stream on"), or null before any failure since init_capture.
    const char* failed_step() const { return fail_step; }

  private:
    friend class Frame_Lease;
    enum class Wait { ready, silent, failed };

    void return_lease(unsigned int index);
    bool requeue_released_buffers();
    bool lend_to_waiters(unsigned int index);
    bool leases_held();

    void note_failure(const char* step, int err);
    bool failure(const char* step, const std::string& text, int err);
    bool failure_errno(const char* step, const std::string& text, int err);
    bool thread_failure(const char* step, const std::string& text, int err);
    bool thread_failure_errno(const char* step, const std::string& text, int err);
    bool open_device();
    bool set_format();
    bool map_buffers();
    void release_device();
    bool requeue_returned_buffers();
    void switch_stream_off();
    void abandon_start();
    Wait wait_for_frame(int64_t last_frame_ms);
    void serve_request(const v4l2_buffer& vb, const uint8_t* start);
    bool take_frame();
    void capture_ended();

    rpti::ReportInterFace* rif;
    std::string device;
    int fd;
    unsigned long v4l2_frames;
    unsigned long used_frames;
    std::atomic<bool> capture_requested;
    std::mutex frame_mutex;
    std::condition_variable_any frame_cond;
    uint32_t buf_type;
    uint32_t mem_type;
    uint32_t pixel_format;
    uint32_t width;
    uint32_t height;
    uint32_t frame_width;
    uint32_t frame_height;
    uint32_t frame_format;
    v4l2_requestbuffers bufrequest;
    std::atomic<bool> capturing;
    std::thread* capture_thread;
    std::vector<buffer_t> buffers;
    uint32_t buffer_size;
    Image_Buffer* imgbuf;
    // Whether capture_process may still serve a request; guarded by
    // frame_mutex so that a waiting consumer learns of the thread's end.
    bool thread_running;
    // Set by the owner, read by the capture thread when it fails.
    std::atomic<bool> ends_process;
    // Written by whichever thread fails, read by the owner at any time.
    std::atomic<bool> has_failed;
    std::atomic<int> last_err;
    std::atomic<const char*> fail_step;
    // The capture thread ended by a failure (and switched the stream off);
    // written by that thread, read after the join.
    bool thread_failed;

    // Lending, sized at init_capture. lease_count[i] counts the leases on
    // buffer i (frame_mutex); released[i] marks a buffer whose last lease
    // went and that the capture thread has still to queue, and
    // releases_pending says that there is one to look for.
    std::vector<unsigned int> lease_count;
    std::vector<std::atomic<unsigned char>> released;
    std::atomic<bool> releases_pending;
    unsigned int leases_out;
    // Buffers lent or released and not yet queued again; the capture
    // thread's while it runs, the owner's otherwise.
    unsigned int buffers_away;
    // Written under frame_mutex; the capture thread reads it without the
    // lock to learn cheaply that there is nothing to do.
    std::atomic<unsigned int> lenders_waiting;
    // Counts the frames lent to waiters. A lender that came while the count
    // was n takes the frame of round n + 1, found by lent_round, the round
    // each buffer was last lent in: by the time it wakes the capture thread
    // may have lent later frames to later lenders.
    unsigned long lend_round;
    std::vector<unsigned long> lent_round;
    // Lenders wait apart from capture_buffer, whose single wake-up must reach
    // its own consumer.
    std::condition_variable_any lend_cond;
};

}  // namespace v4lh

#endif  // PERCHKIT_CAPTURE_SINGLE_CAPTURE_H
