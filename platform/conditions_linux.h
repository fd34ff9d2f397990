#pragma once
// The Linux readers of conditions.h, each reading every file under the given root
// directory, so that tests can point them at a fixture tree; the readers declared in
// conditions.h read under "/". A missing, unreadable or malformed file leaves its figure
// kUnmeasured (or its text empty).
//
//   processor time    proc/stat (aggregate "cpu" line, "cpuN" lines), proc/self/stat
//   clock             sys/devices/system/cpu/cpuN/cpufreq/scaling_cur_freq, averaged
//   power state       sys/class/power_supply, sys/firmware/acpi/platform_profile,
//                     cpu0's cpufreq scaling_driver, scaling_governor and
//                     energy_performance_preference
//   throttle events   sys/devices/system/cpu/cpuN/thermal_throttle/*_throttle_count

#include <cstdint>
#include <filesystem>

#include "platform/conditions.h"

ProcessorTimes readProcessorTimes(const std::filesystem::path& root);
std::int64_t readClockMhz(const std::filesystem::path& root);
PowerConditions readPowerState(const std::filesystem::path& root);
std::int64_t readThrottleCount(const std::filesystem::path& root);
