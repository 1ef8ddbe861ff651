// Capture costs against the simulated camera, unpaced (FAKECAM_FPS=0):
//   TurnOver         frames per second the capture thread dequeues and requeues
//   Serve            one served 1280x720 YUYV request (capture_buffer)
//   Memcpy           its reference: a plain memcpy of the same bytes, with no
//                    capture thread running to compete for the other core
//   Handoff          a request for a 16x16 frame: the part that is not the copy
//   Wakeup           its reference: the same request and reply between two
//                    bare threads, one condition-variable wake-up
//   StreamingAllocs  heap allocations made while streaming and serving
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_summary.h"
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
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 2;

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

// The capture thread polls, dequeues and requeues as fast as the simulated
// camera allows, so every benchmark that needs it starts and stops its own.
class Streaming {
  public:
    explicit Streaming(v4lh::SingleCapture& cap) : cap_(cap) {
        cap_.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
        cap_.start_capture();
    }
    ~Streaming() {
        cap_.stop_capture();
        cap_.deinit_capture();
    }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

  private:
    v4lh::SingleCapture& cap_;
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
BENCHMARK(TurnOver)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Serves requests one after another, each a full frame copied under the
// frame lock and a wake-up of the requesting thread.
void Serve(benchmark::State& state, bool small) {
    unpaced_camera();
    if (small) {
        setenv("FAKECAM_WIDTH", "16", 1);
        setenv("FAKECAM_HEIGHT", "16", 1);
    }
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    Streaming streaming(cap);
    bool served = true;
    for (auto _ : state)
        served &= cap.capture_buffer();
    if (!served)
        state.SkipWithError("capture_buffer failed");
}

void BM_Serve(benchmark::State& state) {
    Serve(state, false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_Serve)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The memcpy reads from ten buffers in turn, as the capture thread does from
// the driver's ring.
void BM_Memcpy(benchmark::State& state) {
    std::vector<std::vector<unsigned char>> ring(10, std::vector<unsigned char>(kFrameBytes, 7));
    std::vector<unsigned char> dst(kFrameBytes);
    size_t k = 0;
    for (auto _ : state) {
        memcpy(dst.data(), ring[k].data(), kFrameBytes);
        benchmark::ClobberMemory();
        k = (k + 1) % ring.size();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Handoff(benchmark::State& state) {
    Serve(state, true);
}
BENCHMARK(BM_Handoff)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The least a blocking hand-off can cost: a worker that spins as the capture
// thread does, sees the request flag, answers under the lock and notifies;
// the requester sleeps on the condition until then.
void BM_Wakeup(benchmark::State& state) {
    std::mutex lock;
    std::condition_variable_any answered;
    std::atomic<bool> running{true}, request{false};
    std::thread worker([&] {
        while (running.load()) {
            if (!request.load())
                continue;
            std::lock_guard<std::mutex> hold(lock);
            request.store(false);
            answered.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> hold(lock);
        request.store(true);
        answered.wait(hold, [&] { return !request.load(); });
    }
    running.store(false);
    worker.join();
}
BENCHMARK(BM_Wakeup)->Unit(benchmark::kMicrosecond)->UseRealTime();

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

int main(int argc, char** argv) {
    return pkbench::run(
        argc, argv, pkbench::Time::real,
        {{"serve 1280x720 YUYV frame", "BM_Serve", "memcpy of the frame", "BM_Memcpy", 1, "frame"},
         {"serve 16x16 frame (hand-off)", "BM_Handoff", "bare condition-variable wake-up",
          "BM_Wakeup", 1, "request"}});
}
