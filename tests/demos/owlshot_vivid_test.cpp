// owlshot against a real kernel driver: vivid, the kernel's virtual camera,
// in a VM booted by tools/vm/run-in-vm. Once with a single-planar capture
// device, where the whole timeline runs at vivid's 5 frames per second, and
// once with a multi-planar-only device, where owlshot must stop at the
// capability check. The two VMs run at the same time.
//
// Built for the board, this test runs on the host under the emulator and
// boots Debian's ARM kernel for the armhf owlshot: the same checks on the
// kernel a board has.
//
// Where no VM can run at all (no qemu, no kernel package) the program ends
// with status 77, which CTest reports as skipped.
#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/vm_runner.h"

namespace {

using test_child::Child;

std::string field_after(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find_first_of(",\n", from) - from);
}

TEST(OwlshotVivid, CapturesFromVividAndRefusesAMultiPlanarDevice) {
    const std::string bin = test_child::env_or("PERCHKIT_BIN", "build/host/bin");
    const test_vm::Runner vm({"--cache", bin + "/../vm-cache"});
    ASSERT_NO_FATAL_FAILURE(vm.skip_unless_a_vm_runs("owlshot_vivid_test"));

    Child single = vm.start({bin + "/owlshot"});
    Child multi = vm.start({"--vivid", "n_devs=1 node_types=0x1 multiplanar=2", bin + "/owlshot"});
    test_child::wait(single);
    test_child::wait(multi);

    {
        SCOPED_TRACE("single-planar vivid");
        ASSERT_EQ(single.status, 0) << single.out << single.err;
        std::vector<std::string> mine;
        for (const std::string& l : test_child::lines(single.out))
            if (l.rfind("Info.: ", 0) != 0)
                mine.push_back(l);
        ASSERT_EQ(mine.size(), 8u) << single.out;
        EXPECT_EQ(mine[0], "Initializing SingleCapture");
        EXPECT_EQ(mine[4], "Setting run_flag false and joining simulated consumer thread");
        EXPECT_EQ(mine[7], "Goodbye from owlshot");
        const std::string numcaps = field_after(mine[5], "numcaps: ");
        const std::string width = field_after(single.out, "obtained frame width: ");
        const std::string height = field_after(single.out, ", height: ");
        const std::string count = field_after(single.out, "new bufrequest.count = ");
        const std::string frames = field_after(single.out, "v4l2 frames: ");
        const std::string used = field_after(single.out, "used_frames: ");
        std::cout << "vivid granted " << width << "x" << height << " YUYV, " << count
                  << " buffers; v4l2 frames " << frames << " over the 10 s run (at most "
                  << atoi(frames.c_str()) / 10.0 << " fps); numcaps " << numcaps << "\n";
        EXPECT_EQ(width, "1280");
        EXPECT_EQ(height, "720");
        EXPECT_EQ(count, "10");
        // 5 frames per second under emulation: a request waits up to 200 ms.
        EXPECT_GE(atoi(numcaps.c_str()), 6);
        EXPECT_LE(atoi(numcaps.c_str()), 11);
        EXPECT_EQ(used, numcaps);
        EXPECT_GT(atoi(frames.c_str()), 0);
        EXPECT_EQ(atoi(frames.c_str()) % 10, 0);
    }
    {
        SCOPED_TRACE("multi-planar vivid");
        EXPECT_EQ(multi.status, 1) << multi.out << multi.err;
        EXPECT_EQ(multi.out,
                  "Initializing SingleCapture\n"
                  "Info.: SingleCapture::init_capture: opened /dev/video0\n"
                  "Fatal: SingleCapture::init_capture: The device does not handle single-planar "
                  "video capture\n");
    }
}

}  // namespace
