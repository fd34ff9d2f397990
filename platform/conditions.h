#pragma once
// What the machine is doing while it is measured: processor time, the effective clock and
// the power state. One implementation per platform (conditions_linux.cpp reads procfs and
// sysfs, conditions_win32.cpp the system's own calls and performance counters); nothing
// needs administrator rights, nothing throws, and whatever the platform cannot tell is
// kUnmeasured, never 0.
//
//   ProcessorTimes / readProcessorTimes   snapshot of the machine's and this process's time
//   EffectiveClock                        the clock the processors actually run at
//   readPowerState                        battery, saver, plan or profile, governor
//   readThrottleCount                     thermal throttle events since boot

#include <cstdint>
#include <memory>

#include "core/records.h"

// Processor time since an arbitrary fixed point, in microseconds, summed over every
// logical processor. Only the difference of two snapshots means anything: for a window of
// length W, each figure's difference over (logicalProcessors x W) is its share of the
// machine. Machine busy time includes this process's own.
struct ProcessorTimes {
    std::int64_t logicalProcessors = kUnmeasured;
    std::int64_t machineBusyUs = kUnmeasured;    // every process and the kernel
    std::int64_t machineIdleUs = kUnmeasured;    // nothing to run (waiting for I/O included)
    std::int64_t machineStolenUs = kUnmeasured;  // a hypervisor ran other guests instead
    std::int64_t processUs = kUnmeasured;        // this process, user and kernel time
    bool operator==(const ProcessorTimes&) const = default;
};

ProcessorTimes readProcessorTimes();

// The effective clock, in MHz, averaged over the logical processors. Sampled at the end of
// each interval of interest: where the platform measures it over an interval (Windows), a
// sample covers the time since the previous one and the first sample only starts the
// count, so it is kUnmeasured; where it reports the current clock (Linux), each sample is
// the clock of that moment. Virtual machines and Wine mostly cannot tell: kUnmeasured.
// One thread at a time.
class EffectiveClock {
public:
    EffectiveClock();
    ~EffectiveClock();
    EffectiveClock(const EffectiveClock&) = delete;
    EffectiveClock& operator=(const EffectiveClock&) = delete;

    std::int64_t sampleMhz();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The power state now. throttle_events is left kUnmeasured: it counts over a span, from
// two readings of readThrottleCount.
PowerConditions readPowerState();

// Thermal throttle events since the system started, or kUnmeasured.
std::int64_t readThrottleCount();
