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
#include "tests/support/vm_runner.h"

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
    const std::string power = test_child::env_or("PERCHKIT_POWER", "sysserv_power");
    const test_vm::Runner vm;
    ASSERT_NO_FATAL_FAILURE(vm.skip_unless_a_vm_runs("sysserv_power_vm_test"));

    std::vector<Child> runs;
    for (const Case& c : cases) {
        runs.push_back(vm.start({"--timeout", "240", power, c.mode}));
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
