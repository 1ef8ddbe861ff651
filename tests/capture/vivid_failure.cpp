// vivid_failure: failures that return, on the kernel's vivid driver while it
// streams. Run as root in a VM or on a board where vivid is loaded:
//
//   vivid_failure [DEVICE]
//
// Default /dev/video0. The device fails three ways while a consumer waits in
// capture_buffer:
//   driver error  vivid's "Inject Fatal Streaming Error" control: the driver
//                 marks the queue broken, the dequeue fails with EIO;
//   disconnect    vivid's "Disconnect" control, as a USB camera pulled out:
//                 the node is gone for every open descriptor (ENODEV) until
//                 the last one is closed, when vivid brings it back;
//   unbind        the platform device is taken from the driver through
//                 sysfs (ENODEV), and bound again after the release.
// (The module itself cannot go: rmmod is refused while the node is open.)
// Each time: the waiting consumer wakes with false, a later capture_buffer
// returns false, failed(), failed_step() and last_errno() say what failed,
// the one fatal report has the dequeue's text, stop_capture and
// deinit_capture report nothing and hold nothing, and init_capture then
// starts clean and frames flow again. The node that comes back after the
// unbind must have the same name: a descriptor or mapping left behind would
// keep the old node's number taken.
//
// Exit status 0 when every check passes, 1 when one fails, 2 for bad usage.
// With failures that end the process the first failure ends it (status 1).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/videodev2.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "capture/single_capture.h"
#include "report/report.h"
#include "tests/support/recording_rif.h"

namespace {

using Clock = std::chrono::steady_clock;

// Fatal reports are kept for the checks and shown as they come, so that a
// run whose process ends at the failure still shows why.
class EchoingRif : public perchkit_test::RecordingRif {
  public:
    EchoingRif() : RecordingRif(false) {}
    void rptfatal(const std::string& text) override {
        RecordingRif::rptfatal(text);
        std::cout << "Fatal: " << text << std::endl;
    }
};

enum class How { control, unbind };

struct Way {
    const char* name;
    How how;
    const char* control;  // vivid's control, for How::control
    int err;              // what the dequeue fails with
};

const Way kWays[] = {
    {"driver error", How::control, "Inject Fatal Streaming Error", EIO},
    {"disconnect", How::control, "Disconnect", ENODEV},
    {"unbind", How::unbind, nullptr, ENODEV},
};

// Frames to see before the failure and again after the new set-up; vivid
// at 640x480 delivers 25 a second, fewer under emulation.
constexpr unsigned long kFrames = 3;
constexpr auto kFrameWait = std::chrono::seconds(10);
// A consumer that the failure does not wake within this is taken as hung.
constexpr auto kWakeWait = std::chrono::seconds(5);

int failures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        ++failures;
        std::cout << "vivid_failure: FAIL: " << what << std::endl;
    }
}

// A consumer that takes frames until capture_buffer says false, as a program
// does; the count is read while it runs.
std::future<void> consume(v4lh::SingleCapture& cap, std::atomic<unsigned long>& frames) {
    frames = 0;
    return std::async(std::launch::async, [&cap, &frames] {
        while (cap.capture_buffer())
            ++frames;
    });
}

bool wait_for_frames(const std::atomic<unsigned long>& frames) {
    const Clock::time_point end = Clock::now() + kFrameWait;
    while (frames < kFrames && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return frames >= kFrames;
}

// A thread blocked for good cannot be joined: the run ends here.
void wait_or_end(std::future<void>& f, const std::string& what) {
    if (f.wait_for(kWakeWait) != std::future_status::ready) {
        std::cout << "vivid_failure: FAIL: " << what << " (still waiting after "
                  << kWakeWait.count() << " s)" << std::endl;
        std::_Exit(1);
    }
    f.get();
}

bool press_control(const std::string& device, const char* name) {
    const int fd = open(device.c_str(), O_RDWR);
    if (fd < 0) {
        std::cout << "vivid_failure: open " << device << ": " << strerror(errno) << std::endl;
        return false;
    }
    v4l2_query_ext_ctrl q;
    memset(&q, 0, sizeof q);
    q.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    bool pressed = false;
    while (!pressed && ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
        if (strcmp(q.name, name) == 0) {
            v4l2_control c;
            c.id = q.id;
            c.value = 1;
            pressed = ioctl(fd, VIDIOC_S_CTRL, &c) == 0;
            const int err = errno;
            if (!pressed)
                std::cout << "vivid_failure: VIDIOC_S_CTRL \"" << name << "\": " << strerror(err)
                          << std::endl;
            break;
        }
        q.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
    if (!pressed && strcmp(q.name, name) != 0)
        std::cout << "vivid_failure: the device has no control \"" << name << "\"" << std::endl;
    close(fd);
    return pressed;
}

bool write_text(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY);
    const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int err = errno;
    if (!ok)
        std::cout << "vivid_failure: write " << text << " to " << path << ": " << strerror(err)
                  << std::endl;
    if (fd >= 0)
        close(fd);
    return ok;
}

// The platform device behind a video node, and its driver's directory.
struct Binding {
    std::string node;    // "video0"
    std::string device;  // "vivid.0"
    std::string driver;  // "/sys/bus/platform/drivers/vivid"
};

std::string resolved(const std::string& path) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) == nullptr)
        return "";
    return buf;
}

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

bool find_binding(const std::string& dev, Binding* b) {
    b->node = base_name(dev);
    const std::string sys = "/sys/class/video4linux/" + b->node;
    b->device = base_name(resolved(sys + "/device"));
    b->driver = resolved(sys + "/device/driver");
    return !b->device.empty() && !b->driver.empty();
}

// After a bind the driver registers its nodes; devtmpfs makes them.
bool wait_for_node(const std::string& dev) {
    const Clock::time_point end = Clock::now() + std::chrono::seconds(5);
    while (access(dev.c_str(), F_OK) != 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return access(dev.c_str(), F_OK) == 0;
}

bool set_up(v4lh::SingleCapture& cap, const std::string& dev) {
    cap.init_capture(dev, V4L2_PIX_FMT_YUYV, 640, 480);
    if (cap.failed()) {
        check(false, std::string("init_capture failed at ") + cap.failed_step() + ", errno " +
                         std::to_string(cap.last_errno()));
        return false;
    }
    // What failed before this set-up is forgotten.
    check(cap.failed_step() == nullptr, "a failed step left from before the set-up");
    check(cap.last_errno() == 0, "an errno left from before the set-up");
    cap.start_capture();
    check(!cap.failed(), "start_capture failed");
    return !cap.failed();
}

void check_released(const v4lh::SingleCapture& cap, const char* when) {
    const std::string w = when;
    check(cap.getFd() < 0, "the descriptor is open " + w);
    check(cap.getBuffers().empty(), "buffers are mapped " + w);
    check(cap.getImageBuffer() == nullptr, "the frame store is there " + w);
}

void make_it_fail(const Way& way, const std::string& dev, const Binding& b) {
    if (way.how == How::control)
        check(press_control(dev, way.control), std::string("no \"") + way.control + "\"");
    else
        check(write_text(b.driver + "/unbind", b.device), "unbind");
}

void bring_back(const Way& way, const std::string& dev, const Binding& b) {
    if (way.how == How::unbind) {
        check(access(dev.c_str(), F_OK) != 0, dev + " still there after the unbind");
        check(write_text(b.driver + "/bind", b.device), "bind");
    }
    check(wait_for_node(dev), dev + " did not come back");
}

void run(const Way& way, const std::string& dev, const Binding& b) {
    EchoingRif rif;
    v4lh::SingleCapture cap(rif);
    cap.set_failure_ends_process(false);
    std::atomic<unsigned long> frames{0};
    if (!set_up(cap, dev))
        return;
    std::future<void> consumer = consume(cap, frames);
    check(wait_for_frames(frames), "no frames before the failure");
    const unsigned long before = frames;

    make_it_fail(way, dev, b);
    wait_or_end(consumer, "the waiting consumer did not wake");
    std::future<void> later = std::async(std::launch::async, [&cap] {
        check(!cap.capture_buffer(), "capture_buffer served a frame after the failure");
    });
    wait_or_end(later, "capture_buffer after the failure");
    check(cap.failed(), "failed() is false");
    const std::string step = cap.failed_step() != nullptr ? cap.failed_step() : "(none)";
    check(step == "dequeue", "failed step " + step);
    check(cap.last_errno() == way.err, "errno " + std::to_string(cap.last_errno()));
    const std::vector<std::string> fatal = rif.texts('F');
    const std::string text =
        "SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): " + rpti::rptstrerror(way.err);
    check(fatal.size() == 1 && fatal[0] == text, "not the one fatal report \"" + text + "\"");
    std::cout << "vivid_failure: " << way.name << ": " << before << " frames, then " << step
              << " failed, errno " << cap.last_errno() << std::endl;

    cap.stop_capture();
    cap.deinit_capture();
    check_released(cap, "after deinit_capture");
    const size_t reported = rif.texts('F').size();
    check(reported == 1 && rif.texts('E').empty(),
          "stop_capture or deinit_capture reported a failure");

    bring_back(way, dev, b);
    Binding again;
    check(find_binding(dev, &again) && again.device == b.device,
          "the node is not the same device's again");
    if (!set_up(cap, dev))
        return;
    consumer = consume(cap, frames);
    check(wait_for_frames(frames), "no frames after setting up again");
    cap.stop_capture();
    wait_or_end(consumer, "the consumer after stop_capture");
    cap.deinit_capture();
    check_released(cap, "at the end");
    check(!cap.failed() && rif.texts('F').size() == reported, "a failure after setting up again");
    std::cout << "vivid_failure: " << way.name << ": set up again, " << frames.load() << " frames"
              << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: vivid_failure [DEVICE]\n";
        return 2;
    }
    const std::string dev = argc == 2 ? argv[1] : "/dev/video0";
    Binding b;
    if (!find_binding(dev, &b)) {
        std::cout << "vivid_failure: FAIL: no platform device behind " << dev << std::endl;
        return 1;
    }
    for (const Way& way : kWays) {
        const int before = failures;
        run(way, dev, b);
        std::cout << "vivid_failure: " << way.name << ": " << (failures == before ? "PASS" : "FAIL")
                  << std::endl;
    }
    std::cout << "vivid_failure: " << (failures == 0 ? "PASS" : "FAIL") << " (" << failures
              << " failed checks)" << std::endl;
    return failures == 0 ? 0 : 1;
}
