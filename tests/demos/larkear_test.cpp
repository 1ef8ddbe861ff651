// larkear end to end. Every run binds the fixed port 8090, so each scenario
// gets a network namespace of its own: its driving thread unshares one
// (network namespaces are per thread), starts the program from there, and
// sends its datagrams from there. The scenarios run side by side, so the
// whole test takes one ten-second run of the program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// What one scenario's run produced: both streams exactly as read, the exit status (left at -1
// unless the program exited normally), and `problem`, which stays empty only when the run could be
// driven to its end.
struct Outcome {
    std::string out;
    std::string err;
    int status = -1;
    std::string problem;  // set when the scenario could not be driven
};

// Expected results for one run: `datagrams` are sent in order once the program has printed its
// start line, and `status`, `out` (one entry per line, or several joined by newlines) and `err`
// are compared with the Outcome.
struct Scenario {
    const char* name;
    bool occupy_port;  // bind 8090 before the program starts
    std::vector<std::string> datagrams;
    int status;
    std::vector<std::string> out;
    std::string err;
};

// A network namespace made by unshare starts with its loopback interface down. This reads the
// interface flags, adds IFF_UP and writes them back, returning false if the socket or either ioctl
// fails.
bool BringUpLoopback() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    return ok;
}

// Reads what is there from `fd` into `into`; false once it is closed.
bool Drain(int fd, std::string& into) {
    char buf[1024];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0)
        into.append(buf, static_cast<size_t>(n));
    // EINTR keeps the pipe counted as open so the caller polls again; end of file or any other
    // error marks it closed.
    return n > 0 || (n < 0 && errno == EINTR);
}

// Collects both pipes until `until` shows on standard output (or, with an
// empty `until`, until both close) or the deadline passes.
bool Collect(int out_fd, int err_fd, Outcome& o, const std::string& until, Clock::time_point end) {
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        // Checked before the deadline, so text that has already arrived counts even when time has
        // run out.
        if (!until.empty() && o.out.find(until) != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            return false;
        // poll ignores entries with a negative fd, so a pipe that has closed is not polled again.
        pollfd fds[2] = {{out_open ? out_fd : -1, POLLIN, 0}, {err_open ? err_fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        // revents also reports POLLHUP; the read then returns 0 and the pipe is marked closed.
        if (fds[0].revents != 0)
            out_open = Drain(out_fd, o.out);
        if (fds[1].revents != 0)
            err_open = Drain(err_fd, o.err);
    }
    // Both pipes closed: with a non-empty `until` the text never appeared, so this is false.
    return until.empty();
}

Outcome Drive(const Scenario& s, const std::string& program) {
    Outcome o;
    // The forked child inherits this thread's namespace, so its bind of 8090 does not clash with
    // the other scenarios running at the same time.
    if (::unshare(CLONE_NEWNET) != 0 || !BringUpLoopback()) {
        o.problem = "no network namespace of its own";
        return o;
    }
    sockaddr_in port8090{};
    port8090.sin_family = AF_INET;
    port8090.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port8090.sin_port = htons(8090);
    int blocker = -1;
    // Holding 8090 first makes the program's own bind fail with "Address already in use". The
    // socket stays open until the child has been reaped.
    if (s.occupy_port) {
        blocker = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (::bind(blocker, reinterpret_cast<sockaddr*>(&port8090), sizeof port8090) != 0) {
            o.problem = "could not occupy port 8090";
            return o;
        }
    }
    // Close-on-exec, so that no other scenario's child holds these open.
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        o.problem = "no pipes";
        return o;
    }
    pid_t pid = ::fork();
    // In the child, standard output and error go to the pipes. O_CLOEXEC drops the original pipe
    // ends at exec, and status 127 means exec failed.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execl(program.c_str(), "larkear", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // One deadline serves both Collect calls: 40 s for a program that sleeps ten.
    auto deadline = Clock::now() + std::chrono::seconds(40);
    if (!s.datagrams.empty()) {
        // Sending only after the start line means the program has already bound the port, so no
        // datagram arrives before anything is listening on it.
        if (!Collect(out[0], err[0], o, "Sleeping 10 seconds\n", deadline)) {
            o.problem = "the program did not start listening";
        } else {
            int tx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            for (const std::string& d : s.datagrams) {
                ::sendto(tx, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&port8090),
                         sizeof port8090);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            ::close(tx);
        }
    }
    // Reads until both pipes close, that is, until the program has ended. Past the deadline the
    // child is killed so that the waitpid below returns.
    if (o.problem.empty() && !Collect(out[0], err[0], o, "", deadline)) {
        o.problem = "the program did not end";
        ::kill(pid, SIGKILL);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    // A child ended by a signal, such as the SIGKILL above, gets -1, which matches no expected
    // status.
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ::close(out[0]);
    ::close(err[0]);
    if (blocker >= 0)
        ::close(blocker);
    return o;
}

// Puts a newline after every line, e.g. {"a", "b"} gives "a\nb\n", because the program ends its
// last line with one.
std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines)
        text += l + "\n";
    return text;
}

// The lines printed before the sleep; its last line is the text Drive waits for before sending.
const char kStart[] =
    "Create OK\nBind OK\nCreating thread for listener_function\nSleeping 10 seconds";
const char kSignal[] = "Signalling listener thread and Joining it";
// Spelled exactly as the program prints it, because the comparison is byte for byte.
const char kStopped[] =
    "Info.: UdpSocket::recv(): ::revfrom(...) term_flag is true, return is -1, and errno == EINTR";
const char kFirst[] = "listener_function(): After first uds->recv()";
const char kNext[] = "listener_function(): After uds->recv() at end of while loop";
const char kEnd[] = "Close and globalreset on Udpsocket\nGoodbye from larkear";

TEST(Larkear, ScenariosEndToEnd) {
    const char* bin = std::getenv("PERCHKIT_BIN");
    ASSERT_NE(bin, nullptr) << "PERCHKIT_BIN names the directory of the programs";
    const std::string program = std::string(bin) + "/larkear";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0) << program;

    // In a quiet run kFirst appears only after the listener is signalled. With datagrams, each
    // "Received" line is followed by kNext. A taken port ends the program with status 1 right
    // after "Create OK".
    const std::vector<Scenario> scenarios = {
        {"quiet run", false, {}, 0, {kStart, kSignal, kStopped, kFirst, kEnd}, ""},
        {"two datagrams",
         false,
         {"a", "b"},
         0,
         {kStart, kFirst, "listener_function(): Received: a", kNext,
          "listener_function(): Received: b", kSignal, kStopped, kNext, kEnd},
         ""},
        {"empty datagram",
         false,
         {"", "after"},
         0,
         {kStart, "Info.: UdpSocket::recv(): ::revfrom(...) returnd 0", kFirst,
          "listener_function(): Received: ", kNext, "listener_function(): Received: after", kSignal,
          kStopped, kNext, kEnd},
         ""},
        {"port in use",
         true,
         {},
         1,
         {"Create OK"},
         "Error: UdpSocket::bind: bind(...) returned -1\nError: rptstrerror: Address already in "
         "use\nBind NOT OK\n"},
    };

    std::vector<Outcome> outcomes(scenarios.size());
    std::vector<std::thread> drivers;
    for (size_t i = 0; i < scenarios.size(); ++i)
        drivers.emplace_back([&, i] { outcomes[i] = Drive(scenarios[i], program); });
    for (std::thread& t : drivers)
        t.join();

    for (size_t i = 0; i < scenarios.size(); ++i) {
        const Scenario& s = scenarios[i];
        const Outcome& o = outcomes[i];
        SCOPED_TRACE(s.name);
        EXPECT_EQ(o.problem, "");
        EXPECT_EQ(o.out, Lines(s.out));
        EXPECT_EQ(o.err, s.err);
        EXPECT_EQ(o.status, s.status);
    }
}

}  // namespace
