// A stop request that lands after the receiver last looked at its stop flag
// (right before the receive call, right before the wait, or while the
// receive weighs a signal with SA_RESTART) still ends the
// receive at once, as a terminated receive.
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/ip4socket.h"
#include "net/stop_window.h"
#include "support/recording_rif.h"

namespace {

using namespace std::chrono_literals;

void stop_from_receiver(void* socket) {
    static_cast<lwnwr::UdpSocket*>(socket)->send_signal_recvfrom_terminator(pthread_self());
}

class StopWindow : public ::testing::TestWithParam<stop_window::Before> {};

TEST_P(StopWindow, StopJustBeforeBlockingIsNotLost) {
    perchkit_test::RecordingRif rif;
    lwnwr::UdpSocket uds(rif);
    uds.create();
    uds.bind(0);
    ASSERT_TRUE(uds.getBindOK());
    uds.install_signal_recvfrom_terminator();

    std::promise<std::string> result;
    std::thread rx([&] {
        stop_window::arm_once(GetParam(), &uds, stop_from_receiver);
        result.set_value(uds.recv());
    });
    std::future<std::string> got = result.get_future();
    bool ended = got.wait_for(5s) == std::future_status::ready;
    if (!ended) {
        // The stop was lost; a second one reaches the now blocked receiver
        // so that the test can end.
        uds.send_signal_recvfrom_terminator(rx.native_handle());
    }
    rx.join();
    ASSERT_TRUE(ended) << "the stop request was lost";
    EXPECT_EQ(got.get(), "");
    EXPECT_FALSE(uds.getRecvOK());
    EXPECT_TRUE(uds.getBindOK());
    EXPECT_EQ(rif.texts('E'), std::vector<std::string>{});
    uds.close();
}

INSTANTIATE_TEST_SUITE_P(Moments, StopWindow, ::testing::ValuesIn(stop_window::kMoments),
                         stop_window::moment_name);

}  // namespace
