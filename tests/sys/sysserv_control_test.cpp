// Process and machine control. Anything that could reach a halt or a signal
// to a process group runs in a child that is init (pid 1) of a fresh PID
// namespace: there the kernel answers a halt or power-off by ending that
// init as if by SIGINT, and kill(-1) reaches only the namespace. Where the
// platform allows it, a seccomp filter in that child also pins the exact
// command and kills the child before a wrong call can reach the kernel. The
// whole binary runs in a PID namespace as well (see CMakeLists.txt).
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/reboot.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "sys/sysserv.h"

namespace {

#if defined(__x86_64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#elif defined(__arm__)
constexpr unsigned kAuditArch = AUDIT_ARCH_ARM;
#else
#error "no seccomp architecture value for this target"
#endif

// Exit codes of the namespace init; 128 + n means it was ended by signal n.
enum : int {
    kDone = 0,
    kNoNamespace = 90,
    kNotInit = 91,
    kNoSeccomp = 92,
    kReturned = 93,
    kWrongResult = 94,
    kSignalled = 95,
    kVictimHit = 96,
    kForkFailed = 97,
};

// Runs `body` as init of a new PID namespace and gives back its outcome.
// An intermediate child takes the new namespace, so this test process stays
// where it is and can do it again.
int run_as_namespace_init(int (*body)()) {
    pid_t mid = fork();
    if (mid == 0) {
        if (unshare(CLONE_NEWPID) != 0) {
            _exit(kNoNamespace);
        }
        pid_t init = fork();
        if (init == 0) {
            // Nothing may run before this check: outside a fresh namespace a
            // halt would reach the machine.
            if (getpid() != 1) {
                _exit(kNotInit);
            }
            _exit(body());
        }
        int st = 0;
        if (init < 0 || waitpid(init, &st, 0) != init) {
            _exit(kForkFailed);
        }
        _exit(WIFSIGNALED(st) ? 128 + WTERMSIG(st) : WEXITSTATUS(st));
    }
    int st = 0;
    if (mid < 0 || waitpid(mid, &st, 0) != mid || !WIFEXITED(st)) {
        return -1;
    }
    return WEXITSTATUS(st);
}

constexpr unsigned kLowWord = 0;  // little-endian targets only, like the board
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "argument offsets assume little endian");

bool install(sock_filter* code, unsigned short len) {
    sock_fprog prog = {len, code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// reboot() with exactly `command` kills the process (SIGSYS) in the kernel's
// entry, before the call does anything; any other reboot() fails with EPERM.
// So a matching call is seen, and no halt of any kind gets through.
bool trap_reboot(unsigned command) {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_reboot, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2]) + kLowWord),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, command, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
    };
    return install(code, sizeof code / sizeof code[0]);
}

// Any kill() aimed at a pid of 0 or below kills the caller (SIGSYS) before
// the signal goes anywhere.
bool trap_group_kill() {
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_kill, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0]) + kLowWord),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x80000000u, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    return install(code, sizeof code / sizeof code[0]);
}

// Halt and power-off, each with the one command it must use.
struct StopCase {
    const char* name;
    void (vsuc::SysServices::*stop)();
    unsigned command;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

const StopCase kStopCases[] = {
    {"reboot_halts", &vsuc::SysServices::sys_reboot, RB_HALT_SYSTEM},
    {"poweroff_switches_off", &vsuc::SysServices::sys_poweroff, RB_POWER_OFF},
};

const StopCase* g_case = nullptr;  // read by the namespace init after fork

int stop_with_exact_command() {
    if (!trap_reboot(g_case->command)) {
        return kNoSeccomp;
    }
    vsuc::SysServices sys;
    (sys.*(g_case->stop))();
    return kReturned;
}

int stop_for_real() {
    vsuc::SysServices sys;
    (sys.*(g_case->stop))();
    return kReturned;
}

class MachineStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(MachineStop, IssuesExactlyItsCommand) {
    g_case = &GetParam();
    int outcome = run_as_namespace_init(stop_with_exact_command);
    if (outcome == kNoSeccomp) {
        GTEST_SKIP() << "seccomp filters are not available here (emulator?)";
    }
    EXPECT_EQ(outcome, 128 + SIGSYS) << "kReturned (93) means another command was used";
}

// Without a filter the call reaches the kernel, which ends the namespace
// init as it does for a halt or power-off (a restart would be SIGHUP).
TEST_P(MachineStop, EndsNamespaceInitLikeAHalt) {
    g_case = &GetParam();
    EXPECT_EQ(run_as_namespace_init(stop_for_real), 128 + SIGINT);
}

INSTANTIATE_TEST_SUITE_P(SysServices, MachineStop, ::testing::ValuesIn(kStopCases),
                         [](const ::testing::TestParamInfo<StopCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(SendSigint, InterruptsAChild) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (;;) {
            pause();
        }
    }
    vsuc::SysServices sys;
    EXPECT_EQ(sys.send_SIGINT(child), 1);
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(WTERMSIG(st), SIGINT);
}

TEST(SendSigint, MissingProcessStillGivesOne) {
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    vsuc::SysServices sys;
    EXPECT_EQ(sys.send_SIGINT(gone), 1);
}

volatile sig_atomic_t g_init_interrupted = 0;

void note_interrupt(int) {
    g_init_interrupted = 1;
}

// Namespace init with a second process in a group of its own: a kill() of
// 0, -1 or the negated group would reach one of them.
int refuse_group_pids() {
    bool filtered = trap_group_kill();
    if (setsid() < 0) {
        return kForkFailed;
    }
    // The victim is forked before the handler goes in, so it keeps SIGINT's
    // default action: a SIGINT that reached it would end it.
    pid_t victim = fork();
    if (victim < 0) {
        return kForkFailed;
    }
    if (victim == 0) {
        setpgid(0, 0);
        for (;;) {
            pause();
        }
    }
    setpgid(victim, victim);
    struct sigaction sa = {};
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);

    vsuc::SysServices sys;
    int results = sys.send_SIGINT(0) | sys.send_SIGINT(-1) | sys.send_SIGINT(-victim) |
                  sys.send_SIGINT(INT_MIN);
    bool init_hit = g_init_interrupted != 0;
    // SIGINT, had it been sent, is pending or delivered before this SIGTERM
    // and, being the lower number, is what ends the victim.
    kill(victim, SIGTERM);
    int st = 0;
    waitpid(victim, &st, 0);
    if (results != 0) {
        return kWrongResult;
    }
    if (init_hit) {
        return kSignalled;
    }
    if (!WIFSIGNALED(st) || WTERMSIG(st) != SIGTERM) {
        return kVictimHit;
    }
    return filtered ? kDone : kNoSeccomp;
}

TEST(SendSigint, RefusesGroupAndBroadcastPids) {
    int outcome = run_as_namespace_init(refuse_group_pids);
    if (outcome == kNoSeccomp) {
        // Observed outcome only: results were 0 and nobody was signalled.
        SUCCEED() << "checked without a seccomp filter";
        return;
    }
    EXPECT_EQ(outcome, kDone) << "128 + SIGSYS (" << 128 + SIGSYS << ") means kill() was called";
}

}  // namespace
