// The VM runner (tools/vm/run-in-vm) as the VM tests start it: on the
// target's own kernel in a cross build (where the test itself runs under the
// emulator), on the host's kernel package otherwise. A test first asks
// whether a VM can run here at all and is skipped (status 77, which CTest
// reports as skipped) where none can.
#ifndef PERCHKIT_TESTS_SUPPORT_VM_RUNNER_H
#define PERCHKIT_TESTS_SUPPORT_VM_RUNNER_H

#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace test_vm {

class Runner {
  public:
    // host_args: the runner's options for the host's own VM (a cache of the
    // build tree's own, say); a cross build shares the ARM guest's packages
    // among its build trees.
    explicit Runner(const std::vector<std::string>& host_args = {}) {
        command_.push_back(test_child::env_or("PERCHKIT_SOURCE", ".") + "/tools/vm/run-in-vm");
#if defined(PERCHKIT_VM_ARCH)
        (void)host_args;
        command_.insert(command_.end(), {"--arch", PERCHKIT_VM_ARCH});
#else
        command_.insert(command_.end(), host_args.begin(), host_args.end());
#endif
    }

    test_child::Child start(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = command_;
        argv.insert(argv.end(), args.begin(), args.end());
        return test_child::start(argv, {});
    }

    // Ends the program with status 77 where no VM can run; a runner that
    // fails its check otherwise fails the test. Call it through
    // ASSERT_NO_FATAL_FAILURE.
    void skip_unless_a_vm_runs(const char* test) const {
        test_child::Child probe = start({"--check"});
        test_child::wait(probe);
        if (probe.status == 77) {
            std::cerr << probe.err << test << ": skipped, no VM can run here\n";
            exit(77);
        }
        ASSERT_EQ(probe.status, 0) << probe.err;
    }

  private:
    std::vector<std::string> command_;
};

}  // namespace test_vm

#endif
