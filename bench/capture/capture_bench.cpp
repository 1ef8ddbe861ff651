// Capture costs against the simulated camera, unpaced (FAKECAM_FPS=0):
//   TurnOver     frames per second the capture thread dequeues and requeues
//   serve_frame  served 1280x720 YUYV requests (capture_buffer), against a
//                plain memcpy of the same bytes with no capture thread running
//   handoff      requests for a 16x16 frame: the part that is not the copy,
//                against the same request and reply between two bare
//                threads, one condition-variable wake-up
//   lend         1280x720 YUYV frames lent and released (lend_frame, no
//                copy), against the 16x16 hand-off of capture_buffer
//   StreamingAllocs  heap allocations made while streaming and serving
//   capture_latency  from a frame's dequeue by the capture thread to
//                capture_buffer's return in the waiting thread, 1280x720
//                YUYV (the copy included) and 16x16 (the hand-off alone)
#include <linux/videodev2.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/single_capture.h"
#include "latency.h"
#include "report/report.h"

namespace {

// When each recent frame was dequeued, by its timestamp in microseconds:
// written by the capture thread, read once capture_buffer has returned
// that frame (the frame lock orders the two).
struct Dequeued {
    std::atomic<std::int64_t> stamp_us{-1}, at_ns{0};
};
// Half a second of frames at the camera's pace, however long the consumer
// is kept from running on a loaded host.
constexpr unsigned kDequeued = 1024;
Dequeued g_dequeued[kDequeued];
std::atomic<unsigned> g_next_dequeued{0};

void note_dequeue(const v4l2_buffer& b) {
    const std::int64_t at = pklatency::now_ns();
    Dequeued& d = g_dequeued[g_next_dequeued.fetch_add(1) % kDequeued];
    d.at_ns.store(at);
    d.stamp_us.store(std::int64_t(b.timestamp.tv_sec) * 1000000 + b.timestamp.tv_usec);
}

// The dequeue time of the frame stamped `stamp`, or -1 when it is no
// longer among the recent ones.
std::int64_t dequeued_at(const timespec& stamp) {
    const std::int64_t us = std::int64_t(stamp.tv_sec) * 1000000 + stamp.tv_nsec / 1000;
    for (const Dequeued& d : g_dequeued) {
        if (d.stamp_us.load() == us)
            return d.at_ns.load();
    }
    return -1;
}

}  // namespace

// Every allocation of the process goes through these.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);

static std::atomic<unsigned long> g_allocs{0};

void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

// The capture library's ioctl calls come here (linked with --wrap=ioctl):
// each dequeued frame's time is noted on its way to the capture thread.
int __real_ioctl(int fd, unsigned long request, ...);
int __wrap_ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    const int r = __real_ioctl(fd, request, arg);
    if (r == 0 && request == VIDIOC_DQBUF)
        note_dequeue(*static_cast<const v4l2_buffer*>(arg));
    return r;
}
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kWidth = 1280;
constexpr unsigned kHeight = 720;

// A reporter that drops everything: diagnostics off, nothing to measure there.
class QuietRif : public rpti::ReportInterFace {
  public:
    void rptinfo(const std::string&) override {}
    void rpterror(const std::string&) override {}
    void rptfatal(const std::string&) override {}
    bool rptdbg() const override { return false; }
    void rptsetdbg(bool) override {}
};

void unpaced_camera() {
    setenv("FAKECAM_FPS", "0", 1);
    unsetenv("FAKECAM_WIDTH");
    unsetenv("FAKECAM_HEIGHT");
    unsetenv("FAKECAM_BUFFERS");
    unsetenv("FAKECAM_FAIL");
    unsetenv("FAKECAM_STALL");
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Threads start on their creator's CPU set. For a comparison the requesting
// thread stands on one CPU of the process's set and every answering thread
// (the capture thread, the bare worker) is created while it stands on
// another, so that each request is a wake-up across two cores, the same in
// every slice, as on a board where the capture thread has a core to itself.
// Left to the scheduler, a slice could as well find both threads on one core
// (a switch, a few microseconds) or on two (a wake-up of an idle core, tens of
// microseconds on a virtual machine). With a single CPU nothing is pinned.
class Placement {
  public:
    Placement() {
        CPU_ZERO(&all_);
        if (sched_getaffinity(0, sizeof all_, &all_) != 0)
            return;
        for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &all_))
                cpus_[found++] = cpu;
        }
        pinned_ = cpus_[1] >= 0;
        stand_on(cpus_[0]);
    }
    ~Placement() {
        if (pinned_)
            sched_setaffinity(0, sizeof all_, &all_);
    }
    Placement(const Placement&) = delete;
    Placement& operator=(const Placement&) = delete;

    // Runs start, which creates the answering thread, from the other CPU.
    template <typename Start>
    void answer_from_other_cpu(Start&& start) {
        stand_on(cpus_[1]);
        start();
        stand_on(cpus_[0]);
    }

  private:
    void stand_on(int cpu) {
        if (!pinned_)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }

    cpu_set_t all_;
    int cpus_[2] = {-1, -1};
    bool pinned_ = false;
};

void TurnOver(benchmark::State& state) {
    unpaced_camera();
    double frames = 0, elapsed = 0;
    for (auto _ : state) {
        QuietRif rif;
        v4lh::SingleCapture cap(rif);
        cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        const auto t0 = Clock::now();
        cap.start_capture();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cap.stop_capture();
        elapsed += seconds(Clock::now() - t0);
        frames += double(cap.getV4l2Frames());
        cap.deinit_capture();
    }
    state.counters["frames_per_s"] = frames / elapsed;
    if (frames == 0)
        state.SkipWithError("the capture thread turned over no frame");
}
BENCHMARK(TurnOver)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A capture of frames of `width` x `height` from a camera paced at `fps`,
// its thread created from the other CPU, for a consumer that waits in
// capture_buffer for every frame, as a program processing each frame does.
class PacedCapture {
  public:
    PacedCapture(int fps, int width, int height) : cap_(rif_) {
        unpaced_camera();
        setenv("FAKECAM_FPS", std::to_string(fps).c_str(), 1);
        setenv("FAKECAM_WIDTH", std::to_string(width).c_str(), 1);
        setenv("FAKECAM_HEIGHT", std::to_string(height).c_str(), 1);
        cap_.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        placement_.answer_from_other_cpu([&] { cap_.start_capture(); });
    }
    ~PacedCapture() {
        cap_.stop_capture();
        cap_.deinit_capture();
    }
    PacedCapture(const PacedCapture&) = delete;
    PacedCapture& operator=(const PacedCapture&) = delete;

    // One frame served: the time from its dequeue by the capture thread to
    // capture_buffer's return, in nanoseconds; -1 when capture_buffer
    // failed or the frame's dequeue was not seen.
    std::int64_t serve() {
        if (!cap_.capture_buffer())
            return -1;
        const std::int64_t returned = pklatency::now_ns();
        const std::int64_t dequeued = dequeued_at(cap_.getImageBuffer()->timestamp);
        return dequeued < 0 ? -1 : returned - dequeued;
    }

    // One frame lent and released again: the time from its dequeue by the
    // capture thread to the release's return, in nanoseconds; -1 when no
    // frame was lent or its dequeue was not seen.
    std::int64_t lend() {
        v4lh::Frame_Lease lease = cap_.lend_frame();
        if (!lease.valid())
            return -1;
        benchmark::DoNotOptimize(lease.data());
        const timespec stamp = lease.timestamp();
        lease.release();
        const std::int64_t returned = pklatency::now_ns();
        const std::int64_t dequeued = dequeued_at(stamp);
        return dequeued < 0 ? -1 : returned - dequeued;
    }

  private:
    QuietRif rif_;
    v4lh::SingleCapture cap_;
    Placement placement_;
};

// Requests are timed a batch at a time, and a batch counts as its median
// request. One request is a wake-up: whether the woken thread runs at once
// or after its waker has gone back to sleep moves it by thousands of
// instructions, and a timer tick or the kernel's housekeeping lands on a
// few. The share of each varies from one boot to the next, and moved the
// mean of a repetition by 2-4% under instruction counting; the median
// request does not move. The iteration counts are fixed: a batch takes 63
// times the figure it gives, which would mislead the framework's choice.
constexpr int kBatch = 63;
constexpr int kBatches16x16 = 40;
constexpr int kBatchesFullFrame = 8;

// Times kBatch calls of request() per iteration (each returns its
// nanoseconds, or -1 on failure); a failure ends the benchmark with
// `failure` as its error.
template <typename Request>
void time_batches(benchmark::State& state, const char* failure, Request&& request) {
    std::int64_t ns[kBatch];
    for (auto _ : state) {
        for (std::int64_t& t : ns) {
            t = request();
            if (t < 0) {
                state.SkipWithError(failure);
                return;
            }
        }
        std::nth_element(ns, ns + kBatch / 2, ns + kBatch);
        state.SetIterationTime(double(ns[kBatch / 2]) * 1e-9);
    }
}

// What serving costs once the frame is there: its copy into the frame store
// under the frame lock and the wake-up of the waiting consumer, per served
// frame (the time the camera takes to deliver is not the library's).
void Serve(benchmark::State& state, int fps, int width, int height, const char* item) {
    PacedCapture capture(fps, width, height);
    time_batches(state, "capture_buffer failed", [&] { return capture.serve(); });
    state.counters[item] = 1;
}

// A frame lent in the driver's buffer and released: the wake-up of a
// served request without the copy, whatever the frame's size.
void Lend(benchmark::State& state, int fps, int width, int height) {
    PacedCapture capture(fps, width, height);
    time_batches(state, "lend_frame failed", [&] { return capture.lend(); });
    state.counters["per_frame"] = 1;
}

void BM_ServeFrame(benchmark::State& state) {
    Serve(state, 1000, kWidth, kHeight, "per_frame");
}
BENCHMARK(BM_ServeFrame)
    ->Name("serve_frame/capture_buffer 1280x720 YUYV")
    ->UseManualTime()
    ->Iterations(kBatchesFullFrame);

// The copy alone: from the capture's own buffers in turn into a frame-sized
// store, as the capture thread copies them, with no capture thread running.
void BM_CopyFrame(benchmark::State& state) {
    unpaced_camera();
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    const std::vector<v4lh::SingleCapture::buffer_t>& buffers = cap.getBuffers();
    std::vector<unsigned char> dst(cap.getBufferSize());
    std::size_t k = 0;
    for (auto _ : state) {
        memcpy(dst.data(), buffers[k].start, dst.size());
        benchmark::ClobberMemory();
        k = (k + 1) % buffers.size();
    }
    state.counters["per_frame"] = 1;
    cap.deinit_capture();
}
BENCHMARK(BM_CopyFrame)->Name("serve_frame/ref:memcpy of the frame");

// A 16x16 frame: the part of serving that is not the copy.
void BM_Handoff(benchmark::State& state) {
    Serve(state, 5000, 16, 16, "per_request");
}
BENCHMARK(BM_Handoff)
    ->Name("handoff/capture_buffer 16x16")
    ->UseManualTime()
    ->Iterations(kBatches16x16);

void BM_LendFrame(benchmark::State& state) {
    Lend(state, 1000, kWidth, kHeight);
}
BENCHMARK(BM_LendFrame)
    ->Name("lend/lend_frame + release 1280x720 YUYV")
    ->UseManualTime()
    ->Iterations(kBatchesFullFrame);
// The same hand-off as above, as this comparison's reference.
void BM_HandoffFrame(benchmark::State& state) {
    Serve(state, 5000, 16, 16, "per_frame");
}
BENCHMARK(BM_HandoffFrame)
    ->Name("lend/ref:capture_buffer 16x16")
    ->UseManualTime()
    ->Iterations(kBatches16x16);

// The bare hand-off: a worker that sleeps until asked, as the capture
// thread sleeps until a frame comes, then answers under the lock and
// notifies the requester sleeping on the condition. Timed as the served
// frame is, from the moment the worker has its answer to the requester's
// return.
class BareHandoff {
  public:
    explicit BareHandoff(Placement& placement) {
        placement.answer_from_other_cpu([this] { worker_ = std::thread([this] { answer(); }); });
    }
    ~BareHandoff() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            running_ = false;
        }
        asked_.notify_one();
        worker_.join();
    }
    BareHandoff(const BareHandoff&) = delete;
    BareHandoff& operator=(const BareHandoff&) = delete;

    // One request; the nanoseconds from the worker's answer to the return.
    std::int64_t request() {
        std::unique_lock<std::mutex> hold(lock_);
        requested_ = true;
        asked_.notify_one();
        answered_.wait(hold, [&] { return !requested_; });
        return pklatency::now_ns() - answer_ns_;
    }

  private:
    void answer() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            asked_.wait(hold, [&] { return requested_ || !running_; });
            if (!running_)
                return;
            answer_ns_ = pklatency::now_ns();
            requested_ = false;
            answered_.notify_one();
        }
    }

    std::mutex lock_;
    std::condition_variable asked_, answered_;
    bool running_ = true, requested_ = false;
    std::int64_t answer_ns_ = 0;
    std::thread worker_;
};

void BM_Wakeup(benchmark::State& state) {
    Placement placement;
    BareHandoff bare(placement);
    time_batches(state, "", [&] { return bare.request(); });
    state.counters["per_request"] = 1;
}
BENCHMARK(BM_Wakeup)
    ->Name("handoff/ref:condition-variable wake-up")
    ->UseManualTime()
    ->Iterations(kBatches16x16);

void StreamingAllocs(benchmark::State& state) {
    unpaced_camera();
    unsigned long allocs = 0, frames = 0;
    for (auto _ : state) {
        QuietRif rif;
        v4lh::SingleCapture cap(rif);
        cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        cap.start_capture();
        cap.capture_buffer();  // the thread is up and streaming
        const unsigned long before = g_allocs.load();
        for (int i = 0; i < 200; ++i)
            cap.capture_buffer();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        allocs += g_allocs.load() - before;
        cap.stop_capture();
        frames += cap.getV4l2Frames();
        cap.deinit_capture();
    }
    state.counters["allocs_while_streaming"] = double(allocs);
    state.counters["frames"] = double(frames);
    if (allocs != 0)
        state.SkipWithError("the capture library allocated while streaming");
}
BENCHMARK(StreamingAllocs)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same, frame by frame: the camera is paced at `range(0)` frames a
// second and gives frames of range(1) x range(2).
void CaptureLatency(benchmark::State& state) {
    PacedCapture capture(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    pklatency::Events events;
    events.ns.reserve(pklatency::kEvents);
    for (auto _ : state) {
        while (events.ok && events.ns.size() < std::size_t(pklatency::kEvents)) {
            const std::int64_t ns = capture.serve();
            events.ok = ns >= 0;
            events.ns.push_back(ns);
        }
    }
    pklatency::report(state, events);
}
// 10,000 events are the sample: one repetition.
BENCHMARK(CaptureLatency)
    ->Name("capture_latency/dequeue to capture_buffer 16x16")
    ->Args({5000, 16, 16})
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK(CaptureLatency)
    ->Name("capture_latency/dequeue to capture_buffer 1280x720 YUYV")
    ->Args({1000, kWidth, kHeight})
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
