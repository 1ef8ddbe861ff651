// host_check: how fast this machine copies a 1280x720 YUYV frame right now,
// as the median and the fastest of 200 copies, in microseconds. The memory
// bus and the cores of a virtual machine are shared with other guests; a
// median well above the fastest, or one that moves between checks, says
// that the figures taken meanwhile met that load (tools/run-bench).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

int main() {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kBytes = std::size_t(1280) * 720 * 2;
    constexpr int kCopies = 200;
    std::vector<unsigned char> from(kBytes, 1), to(kBytes, 2);
    std::vector<double> us(kCopies);
    for (int i = 0; i < kCopies; ++i) {
        from[std::size_t(i)] = static_cast<unsigned char>(i);
        const Clock::time_point t0 = Clock::now();
        std::memcpy(to.data(), from.data(), kBytes);
        benchmark::ClobberMemory();
        us[std::size_t(i)] = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    if (std::memcmp(to.data(), from.data(), kBytes) != 0) {
        std::fprintf(stderr, "host_check: the copy differs from its source\n");
        return 1;
    }
    std::sort(us.begin(), us.end());
    std::printf("memcpy of a 1280x720 YUYV frame: median %.1f us, fastest %.1f us\n",
                us[kCopies / 2], us[0]);
    return 0;
}
