// Halt and power-off for real: sysserv_power, linked from the sysutil
// module, in a VM of tools/vm/run-in-vm, one VM per case, all at once. The
// runner tells how the guest ended: 120 powered off, 121 halted. What the
// program wrote before the call must have arrived; nothing after it. As an
// unprivileged user both calls are refused and the program goes on.
//
// Built for the board, this runs on the host under the emulator and boots
// Debian's ARM kernel. Status 77 (skipped) where no VM can run here.
#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"

namespace {

using test_child::Child;

struct Case {
    const char* mode;
    int status;
    const char* out;
};

const Case cases[] = {
    {"poweroff", 120, "sysserv_power: calling sys_poweroff\n"},
    {"halt", 121, "sysserv_power: calling sys_reboot\n"},
    {"user", 0,
     "sysserv_power: sys_poweroff returned: Operation not permitted\n"
     "sysserv_power: sys_reboot returned: Operation not permitted\n"
     "sysserv_power: still running\n"},
};

TEST(SysservPowerVm, RootStopsTheMachineAndNobodyIsRefused) {
    const std::string src = test_child::env_or("PERCHKIT_SOURCE", ".");
    const std::string power = test_child::env_or("PERCHKIT_POWER", "sysserv_power");
#if defined(PERCHKIT_VM_ARCH)
    const std::vector<std::string> vm = {src + "/tools/vm/run-in-vm", "--arch", PERCHKIT_VM_ARCH};
#else
    const std::vector<std::string> vm = {src + "/tools/vm/run-in-vm"};
#endif
    std::vector<std::string> probe_args = vm;
    probe_args.push_back("--check");
    Child probe = test_child::start(probe_args, {});
    test_child::wait(probe);
    if (probe.status == 77) {
        std::cerr << probe.err << "sysserv_power_vm_test: skipped, no VM can run here\n";
        exit(77);
    }
    ASSERT_EQ(probe.status, 0) << probe.err;

    std::vector<Child> runs;
    for (const Case& c : cases) {
        std::vector<std::string> args = vm;
        args.insert(args.end(), {"--timeout", "240", power, c.mode});
        runs.push_back(test_child::start(args, {}));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        Child& run = runs[i];
        test_child::wait(run);
        SCOPED_TRACE(cases[i].mode);
        EXPECT_EQ(run.status, cases[i].status) << run.out << run.err;
        EXPECT_EQ(run.out, cases[i].out) << run.err;
    }
}

}  // namespace
