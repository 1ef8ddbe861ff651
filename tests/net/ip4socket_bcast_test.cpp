// Broadcast for real: two network namespaces made for this run and joined
// by a veth pair; a UdpSocket on one side sends to the subnet's broadcast
// address and a UdpSocket on the other side receives it.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "support/recording_rif.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

int Shell(const std::string& command) {
    return std::system((command + " 2>&1").c_str());
}

class BroadcastTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string id = std::to_string(::getpid());
        sender_ns = "pk4-tx-" + id;
        receiver_ns = "pk4-rx-" + id;
        ASSERT_EQ(Shell("ip netns add " + sender_ns), 0);
        ASSERT_EQ(Shell("ip netns add " + receiver_ns), 0);
        ASSERT_EQ(Shell("ip link add pk4a netns " + sender_ns + " type veth peer name pk4b netns " +
                        receiver_ns),
                  0);
        ASSERT_EQ(Shell("ip -n " + sender_ns + " addr add 10.77.0.1/24 brd + dev pk4a && ip -n " +
                        sender_ns + " link set pk4a up && ip -n " + receiver_ns +
                        " addr add 10.77.0.2/24 brd + dev pk4b && ip -n " + receiver_ns +
                        " link set pk4b up"),
                  0);
        home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(home, 0);
    }
    void TearDown() override {
        if (home >= 0) {
            ::setns(home, CLONE_NEWNET);
            ::close(home);
        }
        Shell("ip netns del " + sender_ns);
        Shell("ip netns del " + receiver_ns);
    }

    // Sockets belong to the namespace their creator was in; the calling
    // thread enters `name` for as long as it creates one.
    void Enter(const std::string& name) {
        int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::setns(fd, CLONE_NEWNET), 0);
        ::close(fd);
    }
    void Leave() { ASSERT_EQ(::setns(home, CLONE_NEWNET), 0); }

    std::string sender_ns, receiver_ns;
    int home = -1;
    perchkit_test::RecordingRif rif;
};

TEST_F(BroadcastTest, SubnetBroadcastReachesTheOtherSideOnlyWithPermission) {
    lwnwr::UdpSocket rx(rif);
    Enter(receiver_ns);
    rx.create();
    rx.bind(8090);
    Leave();
    ASSERT_TRUE(rx.getBindOK());
    lwnwr::UdpSocket tx(rif);
    Enter(sender_ns);
    tx.create();
    Leave();
    tx.target("10.77.0.255", 8090);

    tx.send("refused");
    EXPECT_THAT(rif.texts('E'), ElementsAre("UdpSocket::send: sendto(...) returned -1",
                                            "rptstrerror: " + rpti::rptstrerror(EACCES)));
    rif.clear();

    rx.install_signal_recvfrom_terminator();
    std::thread receiver;
    std::packaged_task<std::string()> task([&rx] { return rx.recv(); });
    std::future<std::string> got = task.get_future();
    receiver = std::thread(std::move(task));
    tx.bcast();
    // The veth pair takes a moment to gain its carrier; until then a
    // datagram is dropped, so send until one arrives.
    for (int i = 0;
         i < 100 && got.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++i)
        tx.send("to everyone");
    if (got.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        rx.send_signal_recvfrom_terminator(receiver.native_handle());
    receiver.join();
    EXPECT_EQ(got.get(), "to everyone");
    EXPECT_TRUE(rx.getRecvOK());
    EXPECT_THAT(rif.lines(), IsEmpty());
    tx.close();
    rx.close();
}

}  // namespace
