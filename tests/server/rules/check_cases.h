#pragma once
// Documents and the checks each one raises: the table the pure function and the real
// service are both held to.

#include <string>
#include <vector>

#include "server/rules/checks.h"
#include "tests/server/service_testkit.h"

namespace testkit {

using Names = std::vector<std::string>;

struct CheckCase {
    std::string name;
    SystemInventory inventory;
    Names expected;
};

inline void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

inline void setCurve(std::vector<CpuTestResult>& list, std::vector<std::uint64_t> scores) {
    list.clear();
    for (std::size_t i = 0; i < scores.size(); ++i) list.push_back({kThreadCounts[i], scores[i]});
}

inline std::vector<CheckCase> checkCases() {
    std::vector<CheckCase> cases;
    std::uint64_t variant = 500;
    const auto add = [&](std::string name, auto change, Names expected) {
        SystemInventory inv = sampleInventory(variant++);
        change(inv);
        cases.push_back({std::move(name), std::move(inv), std::move(expected)});
    };
    const auto same = [](SystemInventory&) {};
    // A 2-thread processor as the whole run stored it while its own interface took processor
    // time: the curve climbs to 64 threads.
    const auto twoThreadsClimbing = [](SystemInventory& inv) {
        inv.processor.core_count = 2;
        inv.processor.thread_count = 2;
        setCurve(inv.score.cpu_integer, {1880, 2320, 3283, 3900, 4539, 4700, 4800, 4900, 4950, 5000, 5037});
        setCurve(inv.score.cpu_float, {3015, 5048, 5626, 6000, 6725, 7000, 7200, 7400, 7600, 7700, 7806});
    };

    add("clean", same, {});
    add("llvmpipe", [](SystemInventory& inv) { inv.gl_gpu = {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)"}; },
        {"software-renderer"});
    add("gdi_generic", [](SystemInventory& inv) { inv.gl_gpu = {"Microsoft Corporation", "GDI Generic"}; },
        {"software-renderer"});
    add("swiftshader_in_vendor_any_case",
        [](SystemInventory& inv) { inv.gl_gpu = {"Google Inc. (SWIFTSHADER)", "ANGLE (Subzero Device)"}; },
        {"software-renderer"});
    add("basic_render_driver",
        [](SystemInventory& inv) { inv.gl_gpu = {"Microsoft", "Microsoft Basic Render Driver"}; },
        {"software-renderer"});
    add("microsoft_vendor_with_hardware",
        [](SystemInventory& inv) { inv.gl_gpu = {"Microsoft Corporation", "D3D12 (NVIDIA GeForce RTX 4070)"}; }, {});
    add("climbs_past_two_threads", twoThreadsClimbing, {"cpu-over-capacity"});
    add("at_the_capacity_limit",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 2;
            setCurve(inv.score.cpu_integer, {1000, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100});
            setCurve(inv.score.cpu_float, {1000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000});
        },
        {});
    add("unknown_thread_count", [&](SystemInventory& inv) {
            twoThreadsClimbing(inv);
            inv.score.cpu_float[3].score = 100;  // would be a drop, too
            inv.processor.thread_count = 0;
        },
        {});
    add("drop_of_15_percent_at_8_threads", [](SystemInventory& inv) {
            inv.score.cpu_integer[4].score = inv.score.cpu_integer[3].score * 85 / 100;
        },
        {"cpu-disturbed"});
    add("drop_of_9_percent_at_8_threads", [](SystemInventory& inv) {
            inv.score.cpu_float[4].score = inv.score.cpu_float[3].score * 91 / 100;
        },
        {});
    add("drop_of_40_percent_past_the_thread_count",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 8;
            setCurve(inv.score.cpu_integer, {1000, 2000, 3900, 5700, 7500, 4500, 4500, 4500, 4500, 4500, 4500});
            setCurve(inv.score.cpu_float, {1000, 2000, 3900, 5700, 7500, 7600, 7600, 7600, 7600, 7600, 7600});
        },
        {});
    add("single_thread_zero", [](SystemInventory& inv) { inv.score.cpu_integer[0].score = 0; },
        {"cpu-incomplete"});
    add("float_list_empty", [](SystemInventory& inv) { inv.score.cpu_float.clear(); }, {"cpu-incomplete"});
    add("integer_all_zero", [](SystemInventory& inv) { for (auto& r : inv.score.cpu_integer) r.score = 0; },
        {"cpu-incomplete"});
    add("scene_at_4_fps", [](SystemInventory& inv) { inv.score.gpu[2] = {3, 4, 3, 2}; }, {"gpu-too-slow"});
    add("scene_at_5_fps", [](SystemInventory& inv) { inv.score.gpu[2] = {3, 5, 4, 3}; }, {});
    add("software_renderer_at_0_fps_and_disturbed",
        [](SystemInventory& inv) {
            inv.gl_gpu = {"Mesa", "softpipe"};
            for (auto& g : inv.score.gpu) g = {g.id, 0, 0, 0};
            inv.score.cpu_float[1].score = inv.score.cpu_float[0].score / 2;
        },
        {"software-renderer", "cpu-disturbed", "gpu-too-slow"});
    return cases;
}

inline Names namesOf(const std::vector<const ResultCheck*>& checks) {
    Names out;
    for (const ResultCheck* c : checks) out.push_back(c->name);
    return out;
}

}  // namespace testkit
