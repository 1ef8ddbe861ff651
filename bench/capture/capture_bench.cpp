// Capture costs against the simulated camera, unpaced (FAKECAM_FPS=0):
//   TurnOver         frames per second the capture thread dequeues and requeues
//   ServeVsMemcpy    one served 1280x720 YUYV request (capture_buffer) against
//                    a plain memcpy of the same bytes, and their ratio
//   ServeHandoff     the part of a request that is not the copy
//   StreamingAllocs  heap allocations made while streaming and serving
#include <linux/videodev2.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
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
}
BENCHMARK(TurnOver)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both measured in turns in the same run, so that a busy machine weighs on
// both alike. The memcpy reads from ten buffers in turn, as the capture
// thread does from the driver's ring.
void ServeVsMemcpy(benchmark::State& state) {
    unpaced_camera();
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    cap.start_capture();
    std::vector<std::vector<unsigned char>> ring(10, std::vector<unsigned char>(kFrameBytes, 7));
    std::vector<unsigned char> dst(kFrameBytes);
    constexpr int kRounds = 20;
    double serve = 0, copy = 0;
    unsigned long n = 0;
    size_t k = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i)
            benchmark::DoNotOptimize(cap.capture_buffer());
        serve += seconds(Clock::now() - t0);
        t0 = Clock::now();
        for (int i = 0; i < kRounds; ++i) {
            memcpy(dst.data(), ring[k].data(), kFrameBytes);
            benchmark::ClobberMemory();
            k = (k + 1) % ring.size();
        }
        copy += seconds(Clock::now() - t0);
        n += kRounds;
    }
    cap.stop_capture();
    cap.deinit_capture();
    state.counters["serve_us"] = serve / double(n) * 1e6;
    state.counters["memcpy_us"] = copy / double(n) * 1e6;
    state.counters["serve_to_memcpy"] = serve / copy;
    state.SetBytesProcessed(int64_t(n) * int64_t(kFrameBytes));
}
BENCHMARK(ServeVsMemcpy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The fixed cost of one request: the hand-over between the two threads,
// with a frame too small for the copy to count.
void ServeHandoff(benchmark::State& state) {
    unpaced_camera();
    setenv("FAKECAM_WIDTH", "16", 1);
    setenv("FAKECAM_HEIGHT", "16", 1);
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    cap.start_capture();
    for (auto _ : state)
        benchmark::DoNotOptimize(cap.capture_buffer());
    cap.stop_capture();
    cap.deinit_capture();
}
BENCHMARK(ServeHandoff)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
}
BENCHMARK(StreamingAllocs)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
