// A stop request that lands after the receiver last looked at its stop flag
// (right before the receive call, right before the wait, or while the
// receive weighs a signal with SA_RESTART) still ends the
// receive at once, as a stopped receive.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/ip46socket.h"
#include "net/stop_window.h"
#include "support/recording_rif.h"

namespace {

using namespace std::chrono_literals;

void stop_from_receiver(void* socket) {
    static_cast<lwnwr::Udp46Socket*>(socket)->send_signal_udp_recv_terminator(pthread_self());
}

class StopWindow : public ::testing::TestWithParam<stop_window::Before> {};

TEST_P(StopWindow, StopJustBeforeBlockingIsNotLost) {
    perchkit_test::RecordingRif rif;
    lwnwr::Udp46ServerSocket srv(rif);
    ASSERT_TRUE(srv.set_recvport("0", AF_INET));
    srv.install_signal_udp_recv_terminator();

    std::promise<bool> result;
    std::thread rx([&] {
        char buf[64];
        ssize_t n = -1;
        stop_window::arm_once(GetParam(), &srv, stop_from_receiver);
        result.set_value(srv.recv(buf, n, sizeof buf));
    });
    std::future<bool> got = result.get_future();
    bool ended = got.wait_for(5s) == std::future_status::ready;
    if (!ended) {
        // The stop was lost; a second one reaches the now blocked receiver
        // so that the test can end.
        srv.send_signal_udp_recv_terminator(rx.native_handle());
    }
    rx.join();
    ASSERT_TRUE(ended) << "the stop request was lost";
    EXPECT_FALSE(got.get());
    EXPECT_EQ(srv.getStatus(), 0);
    EXPECT_EQ(rif.texts('E'), std::vector<std::string>{});
    EXPECT_TRUE(srv.close());
}

INSTANTIATE_TEST_SUITE_P(Moments, StopWindow, ::testing::ValuesIn(stop_window::kMoments),
                         stop_window::moment_name);

}  // namespace
