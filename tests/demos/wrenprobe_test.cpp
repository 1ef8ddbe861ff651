// wrenprobe end to end. Every run takes 17 s, so the runs go side by side: a
// quiet one in a network namespace of its own, a busy one here that receives
// the datagrams, and a second instance that finds port 8090 taken.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/ip46socket_rig.h"

namespace {

// Splits on newlines, which are dropped.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

std::vector<std::string> received_lines(const std::string& text) {
    std::vector<std::string> out;
    // rfind at position 0 tests only whether the line starts with the prefix.
    for (const std::string& l : lines_of(text))
        if (l.rfind("Received: ", 0) == 0)
            out.push_back(l);
    return out;
}

void send_v4(const std::string& data) {
    int fd = ip46rig::udp4_sender(8090);
    // An ASSERT here leaves only this helper, not the set-up that called it.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(send(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
    close(fd);
}

void send_v6(const std::string& data) {
    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(8090);
    to.sin6_addr = in6addr_loopback;
    // The result is not checked: this datagram is expected to find no listening socket.
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
}

struct ProgramRun {
    ip46rig::Child child;
    int status = -1;
};

class Wrenprobe : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* bin = std::getenv("PERCHKIT_BIN");
        const char* src = std::getenv("PERCHKIT_SOURCE");
        ASSERT_NE(bin, nullptr);
        ASSERT_NE(src, nullptr);
        const std::string prog = std::string(bin) + "/wrenprobe";
        quiet_ = new ProgramRun;
        busy_ = new ProgramRun;
        second_ = new ProgramRun;
        ASSERT_TRUE(quiet_->child.start({std::string(src) + "/tools/ns-run", "--net", "--", prog}));
        ASSERT_TRUE(busy_->child.start({prog}));
        // Only the busy instance can show up here; the quiet one binds inside its own namespace.
        // The datagrams go out only once the port is bound, so none is lost.
        ASSERT_TRUE(ip46rig::wait_bound("udp", 8090));

        send_v4("hello");
        // The length 5 keeps the zero byte, where wrenprobe's line stops, so it prints "ab".
        send_v4(std::string("ab\0cd", 5));
        // 2000 bytes, of which 1023 are printed.
        send_v4(std::string(2000, 'y'));
        send_v6("over ipv6");
        send_v4("last");

        // The second instance starts while the busy one still holds port 8090, so its bind must
        // fail.
        ASSERT_TRUE(second_->child.start({prog}));
        second_->status = second_->child.wait_exit(10000);
        // 40 s leaves room for the 17 s runs.
        busy_->status = busy_->child.wait_exit(40000);
        quiet_->status = quiet_->child.wait_exit(40000);
    }
    static void TearDownTestSuite() {
        delete quiet_;
        delete busy_;
        delete second_;
    }

    static ProgramRun* quiet_;
    static ProgramRun* busy_;
    static ProgramRun* second_;
};

ProgramRun* Wrenprobe::quiet_ = nullptr;
ProgramRun* Wrenprobe::busy_ = nullptr;
ProgramRun* Wrenprobe::second_ = nullptr;

TEST_F(Wrenprobe, QuietRunPrintsItsTimelineInOrderAndExitsZero) {
    EXPECT_EQ(quiet_->status, 0) << quiet_->child.err;
    std::vector<std::string> got = lines_of(quiet_->child.out);
    const std::string starting = "main: starting receiver thread";
    const std::string installing = "receiver: installing terminator handler()";
    const std::string sleeping = "main: sleeping 15 seconds";
    const std::vector<std::string> tail = {
        "main: sending termeination signal to receiver_thread and sleeping 2 seconds",
        "Info.: Udp46Socket::recv(): ::revfrom(...) term_flag is true, return is -1, and "
        "errno == EINTR",
        "receiver() terminating"};
    // The receiver thread and main race for the second line, so either order of installing and
    // sleeping is accepted.
    std::vector<std::string> one = {starting, installing, sleeping};
    std::vector<std::string> other = {starting, sleeping, installing};
    one.insert(one.end(), tail.begin(), tail.end());
    other.insert(other.end(), tail.begin(), tail.end());
    // The output must match one of the two timelines exactly, with no line missing or extra.
    EXPECT_TRUE(got == one || got == other) << quiet_->child.out;
    EXPECT_EQ(quiet_->child.err, "");
}

TEST_F(Wrenprobe, DatagramsArePrintedUpToAZeroByteOr1023Bytes) {
    EXPECT_EQ(busy_->status, 0) << busy_->child.err;
    // The IPv6 datagram finds no socket: this one is bound for IPv4 only.
    EXPECT_EQ(received_lines(busy_->child.out),
              (std::vector<std::string>{"Received: hello", "Received: ab",
                                        "Received: " + std::string(1023, 'y'), "Received: last"}));
    std::vector<std::string> got = lines_of(busy_->child.out);
    ASSERT_GE(got.size(), 2u);
    // The receiver's closing line comes after every received datagram.
    EXPECT_EQ(got.back(), "receiver() terminating");
    EXPECT_EQ(busy_->child.err, "");
}

TEST_F(Wrenprobe, SecondInstanceEndsWithStatus1AndTheBindError) {
    EXPECT_EQ(second_->status, 1);
    EXPECT_EQ(second_->child.out, "");
    // The second line carries the system's text for EADDRINUSE, as rptstrerror gives it.
    EXPECT_EQ(second_->child.err,
              "Error: Udp46ServerSocket::set_recvport(): Could not create and/or bind any socket\n"
              "Error: rptstrerror: " +
                  rpti::rptstrerror(EADDRINUSE) + "\n");
}

}  // namespace
