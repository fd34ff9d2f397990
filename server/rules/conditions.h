#pragma once
// Reading the conditions a client measured during its run, the one way the checks and the
// result page both read them: which record belongs to which test, the run's own clock and
// what other work took of the machine. The client writes kUnmeasured where its platform
// could not tell; every negative figure is read that way, so a figure nobody measured never
// raises a check nor shows as 0.

#include <cstdint>
#include <vector>

#include "core/records.h"

constexpr bool isMeasured(std::int64_t figure) { return figure >= 0; }

// The two kernels of the processor test, in the order of the scores.
enum class Kernel { Integer, Float };

struct CpuTestView {
    Kernel kernel;
    const CpuTestConditions* test;
};

// The record of the test at `threads`, or null where the run recorded none.
const CpuTestConditions* cpuTestAt(const std::vector<CpuTestConditions>& list, std::uint64_t threads);

// Every recorded test of both kernels at a thread count the processor test runs, integer
// first, each kernel's by thread count.
std::vector<CpuTestView> cpuTestsOf(const RunConditions& run);

// The run's own clock: the median of its tests' measured clocks (the mean of the middle two
// where their number is even); kUnmeasured when no test's clock was measured.
std::int64_t runClockMhz(const RunConditions& run);

// What others took of the machine during a test: other processes' plus stolen time, of
// whichever was measured; kUnmeasured when neither was.
std::int64_t otherLoadPermille(const CpuTestConditions& test);
