// Failures that return, on the kernel's vivid driver: tests/capture/
// vivid_failure.cpp in a VM booted by tools/vm/run-in-vm (Debian's ARM
// kernel of the target in the cross build, where this test itself runs under
// the emulator). The program checks each step itself; here its whole output
// is compared line by line, the frame counts aside, so that a run that ends
// early, reports a failure twice or names another errno is seen.
//
// Where no VM can run at all the program ends with status 77, which CTest
// reports as skipped.
#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/vm_runner.h"

namespace {

using test_child::Child;

TEST(VividFailure, DeviceFailsThreeWaysWhileStreamingAndCaptureStartsAgain) {
    const test_vm::Runner vm({"--cache", VM_CACHE});
    ASSERT_NO_FATAL_FAILURE(vm.skip_unless_a_vm_runs("vivid_failure_test"));

    const auto t0 = std::chrono::steady_clock::now();
    Child c = vm.start({VIVID_FAILURE_BIN});
    test_child::wait(c);
    const auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::cout << c.out << "VM run: " << secs << " s\n";

    ASSERT_EQ(c.status, 0) << c.out << c.err;
    const std::regex count("[0-9]+ frames");
    std::vector<std::string> mine;
    for (const std::string& l : test_child::lines(c.out))
        if (l.rfind("vivid_failure: ", 0) == 0 || l.rfind("Fatal: ", 0) == 0)
            mine.push_back(std::regex_replace(l, count, "N frames"));
    const std::string dqbuf = "Fatal: SingleCapture::capture_process: ioctl(.. VIDEOC_DQBUF ...): ";
    const std::vector<std::string> want = {
        dqbuf + "Input/output error",
        "vivid_failure: driver error: N frames, then dequeue failed, errno 5",
        "vivid_failure: driver error: set up again, N frames",
        "vivid_failure: driver error: PASS",
        dqbuf + "No such device",
        "vivid_failure: disconnect: N frames, then dequeue failed, errno 19",
        "vivid_failure: disconnect: set up again, N frames",
        "vivid_failure: disconnect: PASS",
        dqbuf + "No such device",
        "vivid_failure: unbind: N frames, then dequeue failed, errno 19",
        "vivid_failure: unbind: set up again, N frames",
        "vivid_failure: unbind: PASS",
        "vivid_failure: PASS (0 failed checks)",
    };
    EXPECT_EQ(mine, want) << c.out;
}

}  // namespace
