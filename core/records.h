#pragma once
// Plain records shared by the client and the result service: what the stages measure
// and what the inventory describes. No GL, no platform code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct CpuTestResult {
    std::uint64_t thread_count = 0;
    std::uint64_t score = 0;
    bool operator==(const CpuTestResult&) const = default;
};

struct GpuTestResult {
    std::uint64_t id = 0;
    std::uint64_t average = 0;
    std::uint64_t ten_percent = 0;
    std::uint64_t one_percent = 0;
    bool operator==(const GpuTestResult&) const = default;
};

// ---- Conditions of a run ---------------------------------------------------------------
// What the machine was doing while it was measured. Every figure is an integer in the unit
// its name ends with (per mille, microseconds, MHz); kUnmeasured says that the platform
// could not tell (a virtual machine, Wine, a locked-down system), never 0.
inline constexpr std::int64_t kUnmeasured = -1;

// One CPU test's window. The shares are of the whole machine: every logical processor over
// the window, so that workers, others, stolen and idle time add up to about 1000.
struct CpuTestConditions {
    std::uint64_t thread_count = 0;
    std::int64_t window_us = kUnmeasured;          // the window's measured length
    std::int64_t workers_permille = kUnmeasured;   // processor time of this process
    std::int64_t others_permille = kUnmeasured;    // processor time of every other process
    std::int64_t stolen_permille = kUnmeasured;    // time a hypervisor gave to other guests
    std::int64_t clock_mhz = kUnmeasured;          // effective clock, mean over processors and window
    std::int64_t rate_min_permille = kUnmeasured;  // slowest sampled interval's work rate against the window's mean
    std::int64_t rate_cv_permille = kUnmeasured;   // coefficient of variation of the sampled intervals' work rates
    bool operator==(const CpuTestConditions&) const = default;
};

// The power state of the run, read when the CPU test starts; the throttle count covers the
// whole CPU test. Flags are 1 or 0. Texts are empty where the platform has no such thing.
struct PowerConditions {
    std::int64_t on_battery = kUnmeasured;
    std::int64_t battery_saver = kUnmeasured;
    std::int64_t power_saving = kUnmeasured;     // 1 when the plan, profile or governor saves power
    std::string plan;                            // Windows power plan name, or Linux platform profile
    std::string governor;                        // Linux cpufreq governor
    std::string energy_preference;               // Linux energy_performance_preference
    std::int64_t throttle_events = kUnmeasured;  // thermal throttle events counted during the CPU test
    bool operator==(const PowerConditions&) const = default;
};

// One scene's frames after its warm-up: percentiles of frame time and a series of the mean
// and the worst frame time per interval, in order.
struct SceneConditions {
    std::uint64_t id = 0;
    std::uint64_t frames = 0;
    std::int64_t p50_us = kUnmeasured;
    std::int64_t p90_us = kUnmeasured;
    std::int64_t p99_us = kUnmeasured;
    std::int64_t p999_us = kUnmeasured;
    std::uint64_t interval_us = 250000;
    std::vector<std::int64_t> mean_us;
    std::vector<std::int64_t> worst_us;
    bool operator==(const SceneConditions&) const = default;
};

struct RunConditions {
    std::vector<CpuTestConditions> cpu_integer;  // one per test, in the order of the scores
    std::vector<CpuTestConditions> cpu_float;
    PowerConditions power;
    std::vector<SceneConditions> scenes;         // one per scene, in the order of the scores
    bool operator==(const RunConditions&) const = default;
};

struct StageResults {
    std::vector<CpuTestResult> cpu_integer;
    std::vector<CpuTestResult> cpu_float;
    std::vector<GpuTestResult> gpu;
    RunConditions conditions;  // filled by the stages beside their scores
    bool operator==(const StageResults&) const = default;
};

struct ComputerSystemInfo {
    std::int32_t form_factor = 0;
    std::uint64_t total_physical_memory = 0;
    std::string manufacturer;
    std::string model;
    bool operator==(const ComputerSystemInfo&) const = default;
};

struct ProcessorInfo {
    std::string manufacturer;
    std::string name;
    std::string socket;
    std::uint32_t clock_speed = 0;
    std::uint32_t core_count = 0;
    std::uint32_t thread_count = 0;
    std::uint32_t l2_cache = 0;
    std::uint32_t l3_cache = 0;
    bool operator==(const ProcessorInfo&) const = default;
};

struct VideoControllerInfo {
    std::string name;
    std::string description;
    std::string driver_version;
    std::string pnp_device_id;
    bool operator==(const VideoControllerInfo&) const = default;
};

struct GlGpuInfo {
    std::string vendor;
    std::string renderer;
    bool operator==(const GlGpuInfo&) const = default;
};

struct SystemInventory {
    std::string windows_uuid;
    std::string windows_version;
    ComputerSystemInfo computer_system;
    ProcessorInfo processor;
    std::vector<VideoControllerInfo> video_controllers;
    GlGpuInfo gl_gpu;
    StageResults score;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Present in a version 4 document, absent in a version 3 one.
    std::optional<RunConditions> conditions;
    bool operator==(const SystemInventory&) const = default;
};
