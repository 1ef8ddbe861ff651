// portecho end to end: the program from PERCHKIT_BIN with its standard
// output and error on pipes, datagrams sent to 127.0.0.1:8090. It leaves its
// output to stdio buffering and never flushes, so it runs under `stdbuf -o0`
// to make every write visible at once. Each test starts its own instance.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char kStartLine[] = "portecho listen port 8090\n";
const char kBindError[] = "bind(s, (struct sockaddr *)&self, sizeof(self));\n";

long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

class Portecho {
  public:
    // Starts the program; pid_ stays -1 when that fails.
    Portecho() {
        const char* bin = std::getenv("PERCHKIT_BIN");
        std::string path = std::string(bin ? bin : ".") + "/portecho";
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]), close(out[1]), close(err[0]), close(err[1]);
            execlp("stdbuf", "stdbuf", "-o0", path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }

    ~Portecho() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }

    bool started() const { return pid_ > 0; }

    // Reads both pipes until standard output holds `out_len` bytes and
    // standard error `err_len`, or the deadline passes, or both pipes close.
    void collect(size_t out_len, size_t err_len, int timeout_ms = 5000) {
        long deadline = now_ms() + timeout_ms;
        while (out.size() < out_len || err.size() < err_len) {
            long left = deadline - now_ms();
            pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            if (left <= 0 || poll(fds, 2, static_cast<int>(left)) <= 0) {
                return;
            }
            bool open = false;
            open |= drain(fds[0], out);
            open |= drain(fds[1], err);
            if (!open) {
                return;
            }
        }
    }

    // Interrupts the program as a user would; it must still be running.
    int interrupt() {
        kill(pid_, SIGINT);
        return wait();
    }

    int wait() {
        int st = 0;
        waitpid(pid_, &st, 0);
        reaped_ = true;
        return st;
    }

    std::string out, err;

  private:
    static bool drain(const pollfd& p, std::string& into) {
        if (p.revents == 0) {
            return true;
        }
        char buf[4096];
        ssize_t n = read(p.fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
};

void send_datagram(const std::string& payload) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(8090);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n =
        sendto(s, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    ASSERT_EQ(n, static_cast<ssize_t>(payload.size()));
}

class PortechoTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(prog.started());
        prog.collect(sizeof kStartLine - 1, 0);
        ASSERT_EQ(prog.out, kStartLine);
        prog.out.clear();
    }

    // Sends one datagram and waits for `echo` on standard output.
    void expect_echo(const std::string& payload, const std::string& echo) {
        size_t before = prog.out.size();
        send_datagram(payload);
        prog.collect(before + echo.size(), 0);
        EXPECT_EQ(prog.out.substr(before), echo) << "datagram of " << payload.size() << " bytes";
    }

    void TearDown() override {
        int st = prog.interrupt();
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGINT) << "portecho ended early";
    }

    Portecho prog;
};

TEST_F(PortechoTest, EchoesDatagramsEachFollowedByATab) {
    expect_echo("one", "one\t");
    expect_echo("two", "two\t");
    EXPECT_EQ(prog.out, "one\ttwo\t");
    EXPECT_EQ(prog.err, "");
}

TEST_F(PortechoTest, TextEndsAtZeroByteOrAfter1023Bytes) {
    std::string long_text;
    for (int i = 0; i < 2000; ++i) {
        long_text.push_back(static_cast<char>('a' + i % 26));
    }
    struct Case {
        std::string payload;
        std::string echo;
    } cases[] = {
        {std::string("ab\0cd", 5), "ab\t"},
        {long_text.substr(0, 1023), long_text.substr(0, 1023) + "\t"},
        {long_text, long_text.substr(0, 1023) + "\t"},
        {"line\n", "line\n\t"},
    };
    for (const Case& c : cases) {
        expect_echo(c.payload, c.echo);
    }
    EXPECT_EQ(prog.err, "");
}

TEST_F(PortechoTest, EmptyDatagramIsNotedAndReceivingGoesOn) {
    send_datagram("");
    prog.collect(1, sizeof "Received 0 length message\n" - 1);
    EXPECT_EQ(prog.err, "Received 0 length message\n");
    EXPECT_EQ(prog.out, "\t");
    expect_echo("after", "after\t");
}

TEST_F(PortechoTest, SecondInstanceFailsAtBind) {
    Portecho second;
    ASSERT_TRUE(second.started());
    second.collect(SIZE_MAX, SIZE_MAX);  // until it closes its pipes
    int st = second.wait();
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(second.err, kBindError);
    EXPECT_EQ(second.out, "");
    expect_echo("still here", "still here\t");  // the first one keeps the port
}

}  // namespace
