// owlshot: streams from the first camera for ten seconds while a simulated
// consumer thread asks for one frame about every second, then stops,
// releases the camera and says goodbye. Library diagnostics are on, so they
// appear between the progress lines; a set-up failure ends it with status 1.
//
// A camera that stops delivering leaves the consumer waiting in
// capture_buffer. Main then gives it a bounded time after clearing the run
// flag, stops the capture (which lets the waiting request go, unserved) and
// joins it afterwards.
#include <linux/videodev2.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <string>
#include <thread>

#include "capture/single_capture.h"
#include "demos/usage.h"
#include "report/report.h"

namespace {

constexpr unsigned int kCaptureSeconds = 10;
constexpr unsigned int kConsumerPauseSeconds = 1;
// How long main waits for the consumer once the run flag is clear: its pause
// plus three frame periods of a 1 fps camera.
constexpr unsigned int kConsumerGraceSeconds = 4;

void sim_consumer(rpti::SimpleRif* /*rif*/, std::atomic<bool>* run_flag,
                  v4lh::SingleCapture* capture) {
    uint32_t numcaps = 0;
    while (*run_flag) {
        if (!capture->capture_buffer())
            break;
        ++numcaps;
        sleep(kConsumerPauseSeconds);  // NOLINT(concurrency-mt-unsafe): timeline
    }
    // One insertion: after a stall this line meets main's reports.
    std::cout << "sim_consumer(): terminating, numcaps: " + std::to_string(numcaps) + "\n"
              << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
    demos::take_no_arguments(argc, argv, "owlshot", "capture frames from a Video4Linux2 camera");
    rpti::SimpleRif rif;
    v4lh::SingleCapture capture(rif);
    const std::string device = "/dev/video0";
    std::atomic<bool> run_flag(false);

    std::cout << "Initializing SingleCapture" << std::endl;
    capture.init_capture(device, V4L2_PIX_FMT_YUYV, 1280, 720);
    std::cout << "Starting SingleCapture" << std::endl;
    capture.start_capture();
    run_flag = true;
    std::cout << "Starting Simulated consumer thread" << std::endl;
    std::promise<void> consumer_done;
    std::future<void> consumer_ended = consumer_done.get_future();
    std::thread* consumer = new std::thread([&] {
        sim_consumer(&rif, &run_flag, &capture);
        consumer_done.set_value();
    });
    std::cout << "Main sleeping for " << kCaptureSeconds << " seconds while sim_consumer captures"
              << std::endl;
    sleep(kCaptureSeconds);  // NOLINT(concurrency-mt-unsafe): timeline
    std::cout << "Setting run_flag false and joining simulated consumer thread" << std::endl;
    run_flag = false;
    // A consumer not back in time waits on a silent camera: stopping the
    // capture lets its request go, so it is joined after the stop instead.
    const bool consumer_back =
        consumer_ended.wait_for(std::chrono::seconds(kConsumerGraceSeconds)) ==
        std::future_status::ready;
    if (consumer_back)
        consumer->join();
    std::cout << "Stopping and deinitializing the SingleCapture" << std::endl;
    capture.stop_capture();
    if (!consumer_back)
        consumer->join();
    delete consumer;
    capture.deinit_capture();
    std::cout << "Goodbye from owlshot" << std::endl;
    exit(0);  // NOLINT(concurrency-mt-unsafe): timeline
}
