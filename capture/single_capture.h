// Single-planar, memory-mapped V4L2 streaming capture with a capture thread
// of its own that copies a frame into the frame store (Image_Buffer) only
// when a consumer asks for one.
//
// Calling order, once per object: constructor, init_capture, start_capture,
// any number of capture_buffer (one consumer thread at a time),
// stop_capture (after the consumer's last capture_buffer has returned),
// deinit_capture, destructor. The destructor releases only memory: the
// owner stops and releases the device first.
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
// Threads: capture_buffer and the capture thread meet at the frame lock and
// its condition; the run flag and the request flag are atomic. The frame
// store returned by getImageBuffer is stable from a successful
// capture_buffer until the next call. The frame counters are read after
// stop_capture. An interrupted system call (EINTR) is repeated, so signals
// meant for other purposes do no harm.
//
// Failure: there are no error returns. Every failure goes to rptfatal and
// the process ends with exit(1), from whichever thread met it. Diagnostic
// texts go to rptinfo while rptdbg() is true.
#ifndef PERCHKIT_CAPTURE_SINGLE_CAPTURE_H
#define PERCHKIT_CAPTURE_SINGLE_CAPTURE_H

#include <linux/videodev2.h>
#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/image_buffer.h"
#include "report/report.h"

namespace v4lh {

class SingleCapture {
  public:
    struct buffer_t {
        v4l2_buffer v4l2buf;
        uint8_t* start;
    };

    SingleCapture(rpti::ReportInterFace& rif)
        : rif(&rif),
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
          thread_running(false) {}
    ~SingleCapture() = default;
    SingleCapture(const SingleCapture&) = delete;
    SingleCapture& operator=(const SingleCapture&) = delete;

    void init_capture(const std::string& device, unsigned int pixelformat, unsigned int width,
                      unsigned int height);
    void deinit_capture();
    void start_capture();
    void stop_capture();
    // Blocks until the capture thread has stored the next frame; true then.
    // False at once when no capture thread runs, or when it ends (stopped)
    // before serving the request. A device that stops delivering keeps the
    // caller waiting: a slow camera is not an error.
    bool capture_buffer();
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

  private:
    [[noreturn]] void fatal(const std::string& text);
    [[noreturn]] void fatal_errno(const std::string& text, int err);
    bool wait_for_frame(int64_t last_frame_ms);
    void serve_request(const v4l2_buffer& vb, const uint8_t* start);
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
};

}  // namespace v4lh

#endif  // PERCHKIT_CAPTURE_SINGLE_CAPTURE_H
