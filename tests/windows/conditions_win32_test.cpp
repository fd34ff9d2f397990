// The Windows readers of the machine's conditions, run under Wine or on Windows: each
// figure is plausible or kUnmeasured, never a 0 standing in for unmeasured. What the
// system reported is printed, so that a run under Wine shows what Wine gives.

#include "platform/conditions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <windows.h>

namespace {

void spin(std::chrono::milliseconds length) {
    const auto until = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < until) {
    }
}

TEST(ConditionsWin32, ProcessorTimesGrowWithOurOwnWork) {
    const ProcessorTimes before = readProcessorTimes();
    spin(std::chrono::milliseconds(300));
    const ProcessorTimes after = readProcessorTimes();
    std::printf("processors %lld; busy %lld us, idle %lld us, stolen %lld, process %lld us; over 300 ms of spinning:"
                " busy +%lld us, process +%lld us\n",
                static_cast<long long>(after.logicalProcessors), static_cast<long long>(after.machineBusyUs),
                static_cast<long long>(after.machineIdleUs), static_cast<long long>(after.machineStolenUs),
                static_cast<long long>(after.processUs),
                static_cast<long long>(after.machineBusyUs - before.machineBusyUs),
                static_cast<long long>(after.processUs - before.processUs));

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    EXPECT_EQ(after.logicalProcessors, static_cast<std::int64_t>(info.dwNumberOfProcessors));
    EXPECT_EQ(after.machineStolenUs, kUnmeasured);  // Windows does not tell a guest
    for (const std::int64_t figure : {after.machineBusyUs, after.machineIdleUs, after.processUs}) {
        EXPECT_TRUE(figure == kUnmeasured || figure > 0) << figure;
    }
    if (before.processUs != kUnmeasured && after.processUs != kUnmeasured) {
        // The clock ticks of the accounting (15.6 ms) aside, at least most of the spin.
        EXPECT_GE(after.processUs - before.processUs, 150'000);
        EXPECT_LE(after.processUs - before.processUs, 300'000 * after.logicalProcessors + 50'000);
    }
    if (before.machineBusyUs != kUnmeasured && after.machineBusyUs != kUnmeasured) {
        EXPECT_GE(after.machineBusyUs, before.machineBusyUs);
    }
}

TEST(ConditionsWin32, ClockStartsItsIntervalThenMeasuresOrSaysItCannot) {
    EffectiveClock clock;
    EXPECT_EQ(clock.sampleMhz(), kUnmeasured);  // the first sample only starts the interval
    for (int i = 0; i < 3; ++i) {
        spin(std::chrono::milliseconds(100));
        const std::int64_t mhz = clock.sampleMhz();
        std::printf("effective clock over 100 ms: %lld MHz\n", static_cast<long long>(mhz));
        EXPECT_TRUE(mhz == kUnmeasured || (mhz >= 1 && mhz <= 100000)) << mhz;
    }
}

TEST(ConditionsWin32, PowerStateIsFlagsOrUnmeasured) {
    const PowerConditions p = readPowerState();
    std::printf("on battery %lld, battery saver %lld, power saving %lld, plan '%s'\n",
                static_cast<long long>(p.on_battery), static_cast<long long>(p.battery_saver),
                static_cast<long long>(p.power_saving), p.plan.c_str());
    for (const std::int64_t flag : {p.on_battery, p.battery_saver, p.power_saving}) {
        EXPECT_TRUE(flag == kUnmeasured || flag == 0 || flag == 1) << flag;
    }
    // Linux settings that Windows does not have, and a count that is taken over a span.
    EXPECT_EQ(p.governor, "");
    EXPECT_EQ(p.energy_preference, "");
    EXPECT_EQ(p.throttle_events, kUnmeasured);
    // A plan's name comes only with the plan.
    EXPECT_TRUE(p.plan.empty() || p.power_saving != kUnmeasured);
    EXPECT_EQ(readThrottleCount(), kUnmeasured);
}

}  // namespace
