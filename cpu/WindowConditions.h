#pragma once
// What a CPU test's window was like, from what the engine thread read at a few points in
// it: the workers' published work, the machine's processor time and the clock. Plain
// arithmetic, so that it can be checked with made-up readings.

#include <chrono>
#include <cstdint>
#include <vector>

#include "core/records.h"
#include "platform/conditions.h"

// One reading of the engine thread.
struct WindowSample {
    std::chrono::steady_clock::time_point at;  // when the work counters were read
    std::uint64_t work = 0;                    // the workers' published work, summed
    ProcessorTimes processor;
    std::int64_t clockMhz = kUnmeasured;
};

// The conditions of one test. `samples` are in time order: the first taken just before the
// workers were let go, the last just after the window closed, those between at the ends of
// the window's intervals; `window` is the window's measured length.
//  - shares: each processor-time difference between the first and the last sample over
//    (logical processors x the time between them), per mille; others = machine busy - ours;
//  - clock: the mean of the measured clocks of every sample but the first;
//  - rates: work per second of each interval between neighbouring samples, the slowest
//    against the window's mean, and their coefficient of variation (the standard deviation
//    of the whole set of intervals over its mean); an interval shorter than half the
//    average (after a sample that came late) joins its neighbour.
// A figure whose readings are missing, run backwards or saw no work is kUnmeasured.
CpuTestConditions windowConditions(std::uint64_t threadCount, const std::vector<WindowSample>& samples,
                                   std::chrono::nanoseconds window);
