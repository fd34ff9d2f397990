/*
 * Finds each processor test's record among a run's conditions and derives the run-wide figures the
 * checks compare against. cpuTestsOf walks both kernels over kThreadCounts through cpuTestAt, and
 * runClockMhz takes its median over those views, so a record at a thread count outside
 * kThreadCounts never enters the run's clock.
 */
#include "server/rules/conditions.h"

#include <algorithm>
#include <limits>

#include "core/protocol.h"

const CpuTestConditions* cpuTestAt(const std::vector<CpuTestConditions>& list, std::uint64_t threads) {
    // Takes the first record at the count; a later duplicate in the list is never returned.
    const auto at = std::find_if(list.begin(), list.end(),
                                 [threads](const CpuTestConditions& c) { return c.thread_count == threads; });
    return at == list.end() ? nullptr : &*at;
}

std::vector<CpuTestView> cpuTestsOf(const RunConditions& run) {
    std::vector<CpuTestView> tests;
    for (const auto& [kernel, list] : {std::pair{Kernel::Integer, &run.cpu_integer}, std::pair{Kernel::Float, &run.cpu_float}}) {
        for (std::uint64_t threads : kThreadCounts) {
            if (const CpuTestConditions* test = cpuTestAt(*list, threads)) tests.push_back({kernel, test});
        }
    }
    return tests;
}

std::int64_t runClockMhz(const RunConditions& run) {
    std::vector<std::int64_t> clocks;
    for (const CpuTestView& t : cpuTestsOf(run)) {
        if (isMeasured(t.test->clock_mhz)) clocks.push_back(t.test->clock_mhz);
    }
    if (clocks.empty()) return kUnmeasured;
    std::sort(clocks.begin(), clocks.end());
    // Example: clocks 3000, 3400, 3600, 4000 give mid 2, so the even branch returns 1700 + 1800 +
    // 0 = 3500.
    const std::size_t mid = clocks.size() / 2;
    if (clocks.size() % 2) return clocks[mid];
    // Halves first, so that two huge figures cannot overflow.
    return clocks[mid - 1] / 2 + clocks[mid] / 2 + (clocks[mid - 1] % 2 + clocks[mid] % 2) / 2;
}

std::int64_t otherLoadPermille(const CpuTestConditions& test) {
    const bool others = isMeasured(test.others_permille), stolen = isMeasured(test.stolen_permille);
    if (!others && !stolen) return kUnmeasured;
    const std::int64_t a = others ? test.others_permille : 0, b = stolen ? test.stolen_permille : 0;
    // Saturates at the largest int64 instead of overflowing, so a huge pair still reads as heavy
    // load rather than wrapping negative and reading as unmeasured.
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
}
