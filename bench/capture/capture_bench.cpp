// Capture costs against the simulated camera, unpaced (FAKECAM_FPS=0):
//   TurnOver         frames per second the capture thread dequeues and requeues
//   Serve_vs_memcpy  served 1280x720 YUYV requests (capture_buffer), against
//                    a plain memcpy of the same bytes with no capture thread
//                    running to compete for the other core
//   Handoff_vs_wakeup  requests for a 16x16 frame: the part that is not the
//                    copy, against the same request and reply between two
//                    bare threads, one condition-variable wake-up
//   Lend_vs_handoff  1280x720 frames lent and released (lend_frame), against
//                    requests for a 16x16 frame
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
BENCHMARK(TurnOver)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// One side of a comparison: a capture started for one slice of requests and
// stopped after it, so that its thread, which turns frames over as fast as
// the unpaced camera allows, does not compete with the reference's slice for
// the other core. The first request, which finds the thread just started, is
// not timed.
class Slice {
  public:
    Slice(v4lh::SingleCapture& cap, Placement& placement) : cap_(cap) {
        placement.answer_from_other_cpu([this] { cap_.start_capture(); });
        served_ = cap_.capture_buffer();
    }
    ~Slice() { cap_.stop_capture(); }
    Slice(const Slice&) = delete;
    Slice& operator=(const Slice&) = delete;

    void serve(int requests) {
        for (int i = 0; i < requests; ++i)
            served_ &= cap_.capture_buffer();
    }
    bool served() const { return served_; }

  private:
    v4lh::SingleCapture& cap_;
    bool served_;
};

// The reference of a served frame: a plain memcpy of the same bytes, from
// the capture's own buffers in turn into a frame-sized store, as the capture
// thread copies them.
class Copier {
  public:
    explicit Copier(const v4lh::SingleCapture& cap)
        : buffers_(cap.getBuffers()), dst_(cap.getBufferSize()) {}
    void copy(int frames) {
        for (int i = 0; i < frames; ++i) {
            memcpy(dst_.data(), buffers_[k_].start, dst_.size());
            benchmark::ClobberMemory();
            k_ = (k_ + 1) % buffers_.size();
        }
    }

  private:
    const std::vector<v4lh::SingleCapture::buffer_t>& buffers_;
    std::vector<unsigned char> dst_;
    size_t k_ = 0;
};

// The least a blocking hand-off can cost: a worker that spins as the capture
// thread does, sees the request flag, takes the lock without ever sleeping
// on it, answers and notifies; the requester sleeps on the condition until
// then. The worker runs only while its slice does.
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

    void request(int requests) {
        for (int i = 0; i < requests; ++i) {
            std::unique_lock<std::mutex> hold(lock_);
            request_.store(true);
            answered_.wait(hold, [&] { return !request_.load(); });
        }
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

// Frames served per slice: a few milliseconds, against about a millisecond
// of setting the capture up and down around it.
constexpr int kFramesPerSlice = 20;
constexpr int kRequestsPerSlice = 200;

// A served request's time depends on whether the requester went to sleep
// before the capture thread came round to it, and on how long the
// virtual machine then takes to wake its core: repetitions of the same
// comparison scatter from 1.1 to 6 times the bare wake-up, where the
// other comparisons' stay within a few percent. With 5 a run, the
// hand-off's figure moved by 8% from one make bench to the next; with 15,
// by under 2%.
constexpr int kServingRepetitions = 15;

// Requests served one after another from `cap`, set up by the caller, in
// slices of `requests`, against the reference's slices: one pair per
// iteration. The capture runs only for its own slice; `reference(pairs,
// placement)` sets its side up, times it with pairs.time_reference and
// releases it.
template <typename Reference>
void ServeInTurns(benchmark::State& state, v4lh::SingleCapture& cap, int requests,
                  Reference&& reference) {
    Placement placement;
    bool served = true;
    pkbench::Pairs pairs(state, requests);
    for (auto _ : state) {
        pairs.in_turns(
            [&] {
                Slice slice(cap, placement);
                pairs.time_case([&] { slice.serve(requests); });
                served &= slice.served();
            },
            [&] { reference(pairs, placement); });
        if (!served) {
            state.SkipWithError("capture_buffer failed");
            break;
        }
    }
}

// Each request a full frame copied under the frame lock and a wake-up of the
// requesting thread, against the memcpy of as many frames with no capture
// thread running.
void BM_Serve_vs_memcpy(benchmark::State& state) {
    unpaced_camera();
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    Copier copier(cap);
    ServeInTurns(state, cap, kFramesPerSlice, [&](pkbench::Pairs& pairs, Placement&) {
        pairs.time_reference([&] { copier.copy(kFramesPerSlice); });
    });
    cap.deinit_capture();
}
BENCHMARK(BM_Serve_vs_memcpy)->Repetitions(kServingRepetitions);

// A request for a 16x16 frame: the part of serving that is not the copy,
// against two bare threads doing the same request and reply.
void BM_Handoff_vs_wakeup(benchmark::State& state) {
    unpaced_camera();
    setenv("FAKECAM_WIDTH", "16", 1);
    setenv("FAKECAM_HEIGHT", "16", 1);
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
    ServeInTurns(state, cap, kRequestsPerSlice, [](pkbench::Pairs& pairs, Placement& placement) {
        BareHandoff bare(placement);
        pairs.time_reference([&] { bare.request(kRequestsPerSlice); });
    });
    cap.deinit_capture();
}
BENCHMARK(BM_Handoff_vs_wakeup)->Repetitions(kServingRepetitions);

// A 1280x720 frame lent and released: the wake-up of a served request with
// no copy, against the 16x16 hand-off. The camera has one device, so each
// side sets its own capture up around its slice, outside the timing, and
// the lending side turns every buffer over once before it.
void BM_Lend_vs_handoff(benchmark::State& state) {
    unpaced_camera();
    QuietRif rif;
    v4lh::SingleCapture cap(rif);
    Placement placement;
    bool lent = true, served = true;
    pkbench::Pairs pairs(state, kRequestsPerSlice);
    for (auto _ : state) {
        pairs.in_turns(
            [&] {
                unsetenv("FAKECAM_WIDTH");
                unsetenv("FAKECAM_HEIGHT");
                cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
                placement.answer_from_other_cpu([&] { cap.start_capture(); });
                // Untimed: the camera writes its pattern into each buffer at
                // the buffer's first frame, 1.8 MB each.
                for (unsigned i = 0; i < 2 * cap.getBufferCount(); ++i)
                    lent &= cap.lend_frame().bytesused() == kWidth * kHeight * 2;
                pairs.time_case([&] {
                    for (int i = 0; i < kRequestsPerSlice; ++i) {
                        v4lh::Frame_Lease lease = cap.lend_frame();
                        lent &= lease.valid();
                        benchmark::DoNotOptimize(lease.data());
                    }
                });
                cap.stop_capture();
                cap.deinit_capture();
            },
            [&] {
                setenv("FAKECAM_WIDTH", "16", 1);
                setenv("FAKECAM_HEIGHT", "16", 1);
                cap.init_capture("/dev/video0", V4L2_PIX_FMT_YUYV, kWidth, kHeight);
                {
                    Slice slice(cap, placement);
                    pairs.time_reference([&] { slice.serve(kRequestsPerSlice); });
                    served &= slice.served();
                }
                cap.deinit_capture();
            });
        if (!lent || !served) {
            state.SkipWithError(lent ? "capture_buffer failed" : "lend_frame failed");
            break;
        }
    }
}
BENCHMARK(BM_Lend_vs_handoff)->Repetitions(kServingRepetitions);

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
        argc, argv,
        {{"serve 1280x720 YUYV frame", "BM_Serve_vs_memcpy", "memcpy of the frame", "frame"},
         {"serve 16x16 frame (hand-off)", "BM_Handoff_vs_wakeup", "bare condition-variable wake-up",
          "request"},
         {"lend + release 1280x720 frame", "BM_Lend_vs_handoff", "serve 16x16 frame (hand-off)",
          "frame"}});
}
