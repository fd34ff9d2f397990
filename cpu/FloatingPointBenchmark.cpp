/*
 * Steps an n-body system until the running flag drops or the abort flag rises, publishing the step
 * count as it goes and scoring whole steps per kStepsPerPoint; energy gives the kinetic minus the
 * pairwise potential energy.
 */
#include "cpu/FloatingPointBenchmark.h"

namespace nbody {

double energy(const System& bodies) {
    double e = 0.0;
    for (std::size_t i = 0; i < kBodyCount; ++i) {
        const Body& a = bodies[i];
        e += 0.5 * a.mass * (a.vx * a.vx + a.vy * a.vy + a.vz * a.vz);
        // Starting at i + 1 counts each pair once.
        for (std::size_t j = i + 1; j < kBodyCount; ++j) {
            const Body& b = bodies[j];
            const double dx = a.x - b.x;
            const double dy = a.y - b.y;
            const double dz = a.z - b.z;
            e -= (a.mass * b.mass) / std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return e;
}

}  // namespace nbody

std::uint64_t FloatingPointBenchmark::run(std::atomic<bool>& running, std::atomic<bool>& abortFlag) {
    nbody::System bodies = nbody::initialSystem();
    std::uint64_t steps = 0;
    std::atomic<std::uint64_t>& progress = workCounter();
    while (running.load() && !abortFlag.load()) {
        nbody::advance(bodies);
        ++steps;
        progress.store(steps, std::memory_order_relaxed);
    }
    // Integer division drops any partial point.
    return steps / kStepsPerPoint;
}
