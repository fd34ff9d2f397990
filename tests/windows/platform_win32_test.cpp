// The Windows platform layer, run under Wine or on Windows.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <chrono>

#include <windows.h>

namespace {

double secondsSince(LARGE_INTEGER start) {
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(freq.QuadPart);
}

}  // namespace

class WaitPreciseTest : public ::testing::TestWithParam<int> {};

// The timer may end a little late but never early; a wait far beyond the request means the
// due time was misread (wrong unit or sign).
TEST_P(WaitPreciseTest, WaitsAtLeastTheDurationAndNotFarLonger) {
    const auto wanted = std::chrono::milliseconds(GetParam());
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    ASSERT_TRUE(waitPrecise(wanted));
    const double elapsed = secondsSince(start);
    const double wantedSeconds = GetParam() / 1000.0;
    // Wine's performance counter and timer clock may disagree by a fraction of a millisecond.
    EXPECT_GE(elapsed, wantedSeconds - 0.0005);
    EXPECT_LT(elapsed, wantedSeconds + 0.25);
}

INSTANTIATE_TEST_SUITE_P(Durations, WaitPreciseTest, ::testing::Values(1, 20, 250));

TEST(WaitPrecise, NonPositiveDurationsReturnAtOnce) {
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    EXPECT_TRUE(waitPrecise(std::chrono::nanoseconds(0)));
    EXPECT_TRUE(waitPrecise(std::chrono::nanoseconds(-5'000'000'000LL)));
    EXPECT_LT(secondsSince(start), 0.1);
}

// Steps towards deadlines fixed in advance, as the CPU test samples its window: each wait
// ends at its deadline or a little after, and lateness does not add up over the steps.
TEST(WaitUntilPrecise, StepsToFixedDeadlinesWithoutAddingUpLateness) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (int k = 1; k <= 8; ++k) {
        const auto deadline = start + std::chrono::milliseconds(25 * k);
        ASSERT_TRUE(waitUntilPrecise(deadline));
        EXPECT_GE(Clock::now(), deadline - std::chrono::microseconds(500));
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200 + 250));
    // A deadline that has passed returns at once.
    const auto before = Clock::now();
    EXPECT_TRUE(waitUntilPrecise(before - std::chrono::seconds(5)));
    EXPECT_LT(Clock::now() - before, std::chrono::milliseconds(100));
}

TEST(RaiseProcessPriority, SetsHighPriorityClass) {
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
    raiseProcessPriority();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(HIGH_PRIORITY_CLASS));
    SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
}
