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

namespace {

using test_child::Child;

TEST(VividFailure, DeviceFailsThreeWaysWhileStreamingAndCaptureStartsAgain) {
    const std::string src = test_child::env_or("PERCHKIT_SOURCE", ".");
#if defined(PERCHKIT_VM_ARCH)
    // The ARM guest's packages are fetched once for every build tree.
    const std::vector<std::string> vm = {src + "/tools/vm/run-in-vm", "--arch", PERCHKIT_VM_ARCH};
#else
    const std::vector<std::string> vm = {src + "/tools/vm/run-in-vm", "--cache", VM_CACHE};
#endif
    const auto run = [&vm](std::vector<std::string> args) {
        args.insert(args.begin(), vm.begin(), vm.end());
        return test_child::start(args, {});
    };

    Child probe = run({"--check"});
    test_child::wait(probe);
    if (probe.status == 77) {
        std::cerr << probe.err << "vivid_failure_test: skipped, no VM can run here\n";
        exit(77);
    }
    ASSERT_EQ(probe.status, 0) << probe.err;

    const auto t0 = std::chrono::steady_clock::now();
    Child c = run({VIVID_FAILURE_BIN});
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
