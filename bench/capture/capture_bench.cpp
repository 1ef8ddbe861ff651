// Capture costs against the simulated camera, unpaced (FAKECAM_FPS=0):
//   TurnOver     frames per second the capture thread dequeues and requeues
//   serve_frame  served 1280x720 YUYV requests (capture_buffer), against a
//                plain memcpy of the same bytes with no capture thread running
//   handoff      requests for a 16x16 frame: the part that is not the copy,
//                against the same request and reply between two bare
//                threads, one condition-variable wake-up
//   StreamingAllocs  heap allocations made while streaming and serving
#include <linux/videodev2.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "capture/single_capture.h"
#include "report/report.h"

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

// Frames and requests served one per iteration from a capture that runs for
// the whole benchmark, its thread created from the other CPU.
void Serve(benchmark::State& state, v4lh::SingleCapture& cap, const char* item) {
    Placement placement;
    placement.answer_from_other_cpu([&] { cap.start_capture(); });
    bool served = cap.capture_buffer();  // the thread is up and streaming
    for (auto _ : state)
        served &= cap.capture_buffer();
    cap.stop_capture();
    if (!served)
        state.SkipWithError("capture_buffer failed");
    state.counters[item] = 1;
}

// Each request a full frame copied under the frame lock and a wake-up of the
// requesting thread.
void BM_ServeFrame(benchmark::State& state) {
    unpaced_camera();
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    Serve(state, cap, "per_frame");
    cap.deinit_capture();
}
BENCHMARK(BM_ServeFrame)->Name("serve_frame/capture_buffer 1280x720 YUYV");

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

// A request for a 16x16 frame: the part of serving that is not the copy.
void BM_Handoff(benchmark::State& state) {
    unpaced_camera();
    setenv("FAKECAM_WIDTH", "16", 1);
    setenv("FAKECAM_HEIGHT", "16", 1);
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    Serve(state, cap, "per_request");
    cap.deinit_capture();
}
BENCHMARK(BM_Handoff)->Name("handoff/capture_buffer 16x16");

// The least a blocking hand-off can cost: a worker that spins as the capture
// thread does, sees the request flag, takes the lock without ever sleeping
// on it, answers and notifies; the requester sleeps on the condition until
// then.
class BareHandoff {
  public:
    explicit BareHandoff(Placement& placement) {
        placement.answer_from_other_cpu([this] { worker_ = std::thread([this] { answer(); }); });
    }
    ~BareHandoff() {
        running_.store(false);
        worker_.join();
    }
    BareHandoff(const BareHandoff&) = delete;
    BareHandoff& operator=(const BareHandoff&) = delete;

    void request() {
        std::unique_lock<std::mutex> hold(lock_);
        request_.store(true);
        answered_.wait(hold, [&] { return !request_.load(); });
    }

  private:
    void answer() {
        while (running_.load()) {
            if (!request_.load())
                continue;
            while (!lock_.try_lock()) {
            }
            request_.store(false);
            answered_.notify_one();
            lock_.unlock();
        }
    }

    std::mutex lock_;
    std::condition_variable answered_;
    std::atomic<bool> running_{true}, request_{false};
    std::thread worker_;
};

void BM_Wakeup(benchmark::State& state) {
    Placement placement;
    BareHandoff bare(placement);
    for (auto _ : state)
        bare.request();
    state.counters["per_request"] = 1;
}
BENCHMARK(BM_Wakeup)->Name("handoff/ref:condition-variable wake-up");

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

}  // namespace

BENCHMARK_MAIN();
