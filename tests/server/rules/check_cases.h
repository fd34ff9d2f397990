/*
 * Builds the tables of test documents that the result checks must agree with: each CheckCase pairs
 * a sample inventory, altered by one small change, with the check names it must raise, in order.
 * checkCases alters scores, processor counts and renderer names of sample documents as
 * sampleInventory returns them. conditionCheckCases first attaches sample conditions and then
 * moves one measured figure to its threshold or one step past it. Each add call takes its own
 * sampleInventory variant from a running counter, so cases also differ in their base data.
 * setCurve, forEachCpuTest and testAt are the editing helpers; testAt needs inv.conditions to hold
 * a value.
 */
#pragma once
// Documents and the checks each one raises: the table the pure function and the real
// service are both held to.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/rules/checks.h"
#include "tests/server/service_testkit.h"

namespace testkit {

using Names = std::vector<std::string>;

// name labels the gtest instance, so it must be a valid, unique test name within its table;
// expected is compared as a whole vector, so order and duplicates count.
struct CheckCase {
    std::string name;
    SystemInventory inventory;
    Names expected;
};

// gtest prints a case by its name alone instead of dumping the inventory.
inline void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Replaces a kernel's whole curve, pairing the i-th score with kThreadCounts[i]; the scores must
// not outnumber kThreadCounts, and every call here passes 11.
inline void setCurve(std::vector<CpuTestResult>& list, std::vector<std::uint64_t> scores) {
    list.clear();
    for (std::size_t i = 0; i < scores.size(); ++i) list.push_back({kThreadCounts[i], scores[i]});
}

// 3,878 at one thread, 5,700 at two and 8,275 at four on a 2-thread processor: its first
// seconds ran slower.
inline void slowStartOnTwoThreads(SystemInventory& inv) {
    inv.processor.core_count = 1;
    inv.processor.thread_count = 2;
    // The integer curve stays near 3,950 after its 2,000 single-thread score, so only the
    // floating-point curve carries the slow start.
    setCurve(inv.score.cpu_integer, {2000, 3950, 3960, 3940, 3955, 3950, 3945, 3960, 3950, 3940, 3950});
    setCurve(inv.score.cpu_float, {3878, 5700, 8275, 8200, 8250, 8230, 8260, 8240, 8210, 8270, 8250});
}

// Every figure of a run's conditions, to change them all at once.
inline void forEachCpuTest(RunConditions& run, const std::function<void(CpuTestConditions&)>& change) {
    // Integer tests come first, then floating-point; change gets each test by reference, so it
    // edits the run in place.
    for (auto* list : {&run.cpu_integer, &run.cpu_float}) {
        for (CpuTestConditions& c : *list) change(c);
    }
}

// The test of a kernel at a thread count, which the sample runs all have.
inline CpuTestConditions& testAt(SystemInventory& inv, bool floating, std::uint64_t threads) {
    // Dereferences conditions, so callers must attach them first, as conditionCheckCases does
    // before any change runs.
    auto& list = floating ? inv.conditions->cpu_float : inv.conditions->cpu_integer;
    for (CpuTestConditions& c : list) {
        if (c.thread_count == threads) return c;
    }
    // Reached only when the sample run has no test at that count, so the table build fails instead
    // of editing another test.
    throw std::logic_error("no test at " + std::to_string(threads) + " threads");
}

// Results with measured conditions, each at or just past one threshold, and the checks they
// raise. The quiet run's clock is 4,900 MHz (the median of its tests'), so 10 % below is 4,410.
inline std::vector<CheckCase> conditionCheckCases() {
    std::vector<CheckCase> cases;
    // Variants run from 700 upward, apart from checkCases' run from 500.
    std::uint64_t variant = 700;
    // Conditions are attached before change runs, so every change can edit them through testAt,
    // and a change may also remove them again.
    const auto add = [&](std::string name, auto change, Names expected) {
        SystemInventory inv = sampleInventory(variant++);
        inv.conditions = sampleConditions(inv);
        change(inv);
        cases.push_back({std::move(name), std::move(inv), std::move(expected)});
    };
    // Both figures land on the 4-thread floating-point test, and their sum in per mille is what
    // the background-load limit is measured against.
    const auto load = [](std::int64_t others, std::int64_t stolen) {
        return [=](SystemInventory& inv) {
            CpuTestConditions& t = testAt(inv, true, 4);
            t.others_permille = others;
            t.stolen_permille = stolen;
        };
    };
    // The three flags are numbers so that they can also be kUnmeasured; the plan text stays fixed.
    const auto power = [](std::int64_t battery, std::int64_t saver, std::int64_t saving) {
        return [=](SystemInventory& inv) { inv.conditions->power = {battery, saver, saving, "Balanced", "", "", 0}; };
    };
    // Takes a pointer to a CpuTestConditions member, so one helper can move any figure of any
    // single test.
    const auto set = [](bool floating, std::uint64_t threads, std::int64_t CpuTestConditions::*figure, std::int64_t value) {
        return [=](SystemInventory& inv) { testAt(inv, floating, threads).*figure = value; };
    };
    const auto unmeasuredRun = [](SystemInventory& inv) {
        forEachCpuTest(*inv.conditions, [](CpuTestConditions& c) {
            // Keeps only thread_count, which testAt needs to find the tests, and marks every other
            // figure of every test unmeasured.
            c = {c.thread_count, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured};
        });
        inv.conditions->power = {kUnmeasured, kUnmeasured, kUnmeasured, "", "", "", kUnmeasured};
    };

    // The unchanged sample conditions raise nothing, so every case below owes its checks to its
    // one change.
    add("quiet_run", [](SystemInventory&) {}, {});
    // 90 + 10 = 100 per mille is exactly 10 % and stays quiet; 95 + 6 = 101 is one step past it.
    add("load_of_10_percent", load(90, 10), {});
    add("load_of_10_1_percent", load(95, 6), {"background-load"});
    // An unmeasured partner adds nothing, so 101 on its own is past the limit either way.
    add("stolen_time_alone_past_the_limit", load(kUnmeasured, 101), {"background-load"});
    add("others_alone_past_the_limit", load(101, kUnmeasured), {"background-load"});
    // 4,410 is exactly 90 % of the 4,900 median and passes; 4,409 on the 64-thread floating-point
    // test raises clock-unsteady.
    add("clock_10_percent_below", set(false, 1, &CpuTestConditions::clock_mhz, 4410), {});
    add("clock_more_than_10_percent_below", set(true, 64, &CpuTestConditions::clock_mhz, 4409), {"clock-unsteady"});
    add("clock_of_an_even_number_of_measured_tests",
        [](SystemInventory& inv) {
            // Only measured clocks enter the median, so marking the rest unmeasured leaves exactly
            // these four.
            forEachCpuTest(*inv.conditions, [](CpuTestConditions& c) { c.clock_mhz = kUnmeasured; });
            // The median of 2,879, 3,000, 3,400 and 3,400 is 3,200; 10 % below it is 2,880.
            testAt(inv, false, 1).clock_mhz = 3400;
            testAt(inv, false, 2).clock_mhz = 3400;
            testAt(inv, true, 1).clock_mhz = 3000;
            testAt(inv, true, 2).clock_mhz = 2879;
        },
        {"clock-unsteady"});
    add("clock_of_an_even_number_at_the_limit",
        [](SystemInventory& inv) {
            // The same four clocks with 2,880, exactly 0.9 × 3,200: the median is still (3,000 +
            // 3,400) / 2, and a clock at the limit passes.
            forEachCpuTest(*inv.conditions, [](CpuTestConditions& c) { c.clock_mhz = kUnmeasured; });
            testAt(inv, false, 1).clock_mhz = 3400;
            testAt(inv, false, 2).clock_mhz = 3400;
            testAt(inv, true, 1).clock_mhz = 3000;
            testAt(inv, true, 2).clock_mhz = 2880;
        },
        {});
    // 150 per mille is exactly 15 % on the 8-thread integer test; 151 raises cpu-unsteady.
    add("rate_cv_of_15_percent", set(false, 8, &CpuTestConditions::rate_cv_permille, 150), {});
    add("rate_cv_past_15_percent", set(false, 8, &CpuTestConditions::rate_cv_permille, 151), {"cpu-unsteady"});
    // 600 per mille, 60 % of the test's mean rate, is the lowest slowest interval allowed; 599
    // raises cpu-unsteady.
    add("slowest_interval_at_60_percent", set(true, 2, &CpuTestConditions::rate_min_permille, 600), {});
    add("slowest_interval_under_60_percent", set(true, 2, &CpuTestConditions::rate_min_permille, 599), {"cpu-unsteady"});
    // Any one of battery, saver or saving set to 1 raises power-saving; when all three are
    // unmeasured, nothing is raised.
    add("mains_power_no_saving", power(0, 0, 0), {});
    add("on_battery", power(1, 0, 0), {"power-saving"});
    add("battery_saver", power(0, 1, 0), {"power-saving"});
    add("power_saving_plan", power(0, 0, 1), {"power-saving"});
    add("power_state_unmeasured", power(kUnmeasured, kUnmeasured, kUnmeasured), {});
    add("every_figure_unmeasured", unmeasuredRun, {});
    // Unmeasured figures next to one that is past its limit: only the measured one counts.
    add("one_figure_measured_in_an_unmeasured_run",
        [&](SystemInventory& inv) {
            unmeasuredRun(inv);
            // 500 per mille is under the 600 limit, in the 6-thread integer test.
            testAt(inv, false, 6).rate_min_permille = 500;
        },
        {"cpu-unsteady"});
    add("everything_at_once",
        [&](SystemInventory& inv) {
            // 300 per mille of other processes, 2,000 MHz against the run's clock, a variation of
            // 400 per mille and all three power flags: one case for each condition check.
            load(300, 0)(inv);
            set(false, 1, &CpuTestConditions::clock_mhz, 2000)(inv);
            set(true, 12, &CpuTestConditions::rate_cv_permille, 400)(inv);
            power(1, 1, 1)(inv);
        },
        {"background-load", "clock-unsteady", "cpu-unsteady", "power-saving"});
    // A version 3 document carries no conditions, whatever its run was like.
    add("version_3_of_a_disturbed_run",
        [&](SystemInventory& inv) {
            load(300, 0)(inv);
            power(1, 1, 1)(inv);
            // Reset after the edits, because testAt needs conditions to make them; what remains is
            // a disturbed run with nothing recorded to show it.
            inv.conditions.reset();
        },
        {});
    return cases;
}

inline std::vector<CheckCase> checkCases() {
    std::vector<CheckCase> cases;
    // Variants run from 500 upward, apart from conditionCheckCases' run from 700.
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

    // The unchanged sample raises nothing, so each case below owes its checks to its one change.
    add("clean", same, {});
    // software-renderer is read from the renderer and vendor texts: llvmpipe, GDI Generic,
    // SWIFTSHADER in the vendor in any case, and the Microsoft Basic Render Driver.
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
    // A Microsoft vendor over a hardware D3D12 renderer stays quiet, so the vendor name alone does
    // not raise the check.
    add("microsoft_vendor_with_hardware",
        [](SystemInventory& inv) { inv.gl_gpu = {"Microsoft Corporation", "D3D12 (NVIDIA GeForce RTX 4070)"}; }, {});
    // Past the thread count the climb is also a dip: 2 threads score well below 4 and more.
    add("climbs_past_two_threads", twoThreadsClimbing, {"cpu-over-capacity", "cpu-disturbed"});
    // 2,100 is 1.05 times two threads' worth of the 1,000 single-thread score; this case expects
    // no check with scores at that value past the 2-thread count.
    add("at_the_capacity_limit",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 2;
            setCurve(inv.score.cpu_integer, {1000, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100, 2100});
            setCurve(inv.score.cpu_float, {1000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000});
        },
        {});
    // With thread_count 0, neither the climb past two threads nor the drop at index 3 raises a
    // check.
    add("unknown_thread_count", [&](SystemInventory& inv) {
            twoThreadsClimbing(inv);
            inv.score.cpu_float[3].score = 100;  // would be a drop, too
            inv.processor.thread_count = 0;
        },
        {});
    add("drop_of_15_percent_at_8_threads", [](SystemInventory& inv) {
            // Index 4 falls to 85 % of index 3, past the 10 % drop allowed; 91 % in the next case
            // stays within it.
            inv.score.cpu_integer[4].score = inv.score.cpu_integer[3].score * 85 / 100;
        },
        {"cpu-disturbed"});
    add("drop_of_9_percent_at_8_threads", [](SystemInventory& inv) {
            inv.score.cpu_float[4].score = inv.score.cpu_float[3].score * 91 / 100;
        },
        {});
    // A drop past the thread count that never comes back up is not a dip: 4,500 is never below 0.9
    // × a score at a higher count, so even a 40 % fall from 7,500 passes.
    add("drop_of_40_percent_past_the_thread_count",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 8;
            setCurve(inv.score.cpu_integer, {1000, 2000, 3900, 5700, 7500, 4500, 4500, 4500, 4500, 4500, 4500});
            setCurve(inv.score.cpu_float, {1000, 2000, 3900, 5700, 7500, 7600, 7600, 7600, 7600, 7600, 7600});
        },
        {});
    // The floating-point kernel of a stored run whose machine ran slower for its first seconds.
    add("slow_start_on_two_threads", [](SystemInventory& inv) { slowStartOnTwoThreads(inv); },
        {"cpu-over-capacity", "cpu-disturbed"});
    // 3,509 at index 3, past the 4-thread point at index 2, is below 0.9 × 3,900 = 3,510 at higher
    // counts; 3,510 in the next case is at the limit and passes.
    add("dip_of_more_than_10_percent_past_the_thread_count",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 4;
            setCurve(inv.score.cpu_integer, {1000, 1980, 3900, 3509, 3900, 3900, 3900, 3900, 3900, 3900, 3900});
            setCurve(inv.score.cpu_float, {1000, 1980, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900});
        },
        {"cpu-disturbed"});
    add("dip_of_10_percent_past_the_thread_count",
        [](SystemInventory& inv) {
            inv.processor.thread_count = 4;
            setCurve(inv.score.cpu_integer, {1000, 1980, 3900, 3510, 3900, 3900, 3900, 3900, 3900, 3900, 3900});
            setCurve(inv.score.cpu_float, {1000, 1980, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900, 3900});
        },
        {});
    // A zero single-thread score, an empty list or an all-zero kernel each mark the run as
    // cpu-incomplete.
    add("single_thread_zero", [](SystemInventory& inv) { inv.score.cpu_integer[0].score = 0; },
        {"cpu-incomplete"});
    add("float_list_empty", [](SystemInventory& inv) { inv.score.cpu_float.clear(); }, {"cpu-incomplete"});
    add("integer_all_zero", [](SystemInventory& inv) { for (auto& r : inv.score.cpu_integer) r.score = 0; },
        {"cpu-incomplete"});
    // Both cases replace gpu[2] only; the 4 fps figures raise gpu-too-slow and the 5 fps ones
    // pass.
    add("scene_at_4_fps", [](SystemInventory& inv) { inv.score.gpu[2] = {3, 4, 3, 2}; }, {"gpu-too-slow"});
    add("scene_at_5_fps", [](SystemInventory& inv) { inv.score.gpu[2] = {3, 5, 4, 3}; }, {});
    // Three checks from three changes, listed in checksOf's order, which is not alphabetical.
    add("software_renderer_at_0_fps_and_disturbed",
        [](SystemInventory& inv) {
            inv.gl_gpu = {"Mesa", "softpipe"};
            for (auto& g : inv.score.gpu) g = {g.id, 0, 0, 0};
            // Halving the second floating-point point against the first puts it 50 % below the
            // best score at fewer threads.
            inv.score.cpu_float[1].score = inv.score.cpu_float[0].score / 2;
        },
        {"software-renderer", "cpu-disturbed", "gpu-too-slow"});
    return cases;
}

// Keeps checksOf's order, so comparisons with a table see order and duplicates.
inline Names namesOf(const std::vector<ResultCheck>& checks) {
    Names out;
    for (const ResultCheck& c : checks) out.push_back(c.name);
    return out;
}

}  // namespace testkit
