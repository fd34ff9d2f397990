#include "cpu/IntegerBenchmark.h"

std::uint64_t IntegerBenchmark::run(std::atomic<bool>& running, std::atomic<bool>& abortFlag) {
    fannkuch::PermutationGenerator generator;
    // 64 bits: a fast processor does more than 2^31 flips in one window.
    std::uint64_t flipTotal = 0;
    std::atomic<std::uint64_t>& progress = workCounter();
    while (running.load() && !abortFlag.load()) {
        flipTotal += fannkuch::countFlips(generator.perm);
        generator.next();
        progress.store(flipTotal, std::memory_order_relaxed);
    }
    return flipTotal / kFlipsPerPoint;
}
