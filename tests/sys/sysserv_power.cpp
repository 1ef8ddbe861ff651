// Stops the machine it runs on through vsuc::SysServices, for the power
// tests on a VM (sysserv_power_vm_test.cpp). Linked from the sysutil module
// as a user's program would be.
//
//   sysserv_power poweroff   as root: sys_poweroff(); the machine switches off
//   sysserv_power halt       as root: sys_reboot(); the machine halts
//   sysserv_power user       as nobody: both calls must come back, refused
//
// It runs only in a VM booted by tools/vm/run-in-vm (its kernel command
// line carries perchkit.vm=1): under user-mode emulation, or by mistake on
// the host, reboot(2) would reach the host's own kernel.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sys/sysserv.h"

namespace {

bool in_test_vm() {
    std::ifstream in("/proc/cmdline");
    std::string word;
    while (in >> word)
        if (word == "perchkit.vm=1")
            return true;
    return false;
}

// Lines go out one by one, unbuffered, so that what was written before the
// machine stops is on the console when it stops.
void say(const std::string& line) {
    std::cout << "sysserv_power: " << line << std::endl;
}

int as_root(const std::string& mode) {
    vsuc::SysServices sys;
    if (mode == "poweroff") {
        say("calling sys_poweroff");
        sys.sys_poweroff();
        say("sys_poweroff returned");
    } else {
        say("calling sys_reboot");
        sys.sys_reboot();
        say("sys_reboot returned");
    }
    return 1;
}

// Neither call reports; errno, untouched by sync(), tells that reboot(2)
// was called and refused.
int as_nobody() {
    if (setgid(65534) != 0 || setuid(65534) != 0) {
        const int err = errno;
        say(std::string("cannot become nobody: ") + strerror(err));
        return 2;
    }
    vsuc::SysServices sys;
    errno = 0;
    sys.sys_poweroff();
    say(std::string("sys_poweroff returned: ") + strerror(errno));
    errno = 0;
    sys.sys_reboot();
    say(std::string("sys_reboot returned: ") + strerror(errno));
    say("still running");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "poweroff" && mode != "halt" && mode != "user") {
        std::cerr << "usage: sysserv_power poweroff|halt|user\n";
        return 2;
    }
    if (!in_test_vm()) {
        std::cerr << "sysserv_power: refused: not in a VM of tools/vm/run-in-vm\n";
        return 2;
    }
    return mode == "user" ? as_nobody() : as_root(mode);
}
