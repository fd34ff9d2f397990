// "How this run went": what the machine was doing while it was measured, first at a glance
// (one line per kind of condition, judged by the checks' own thresholds), then the power
// state, the processor tests and the scenes in charts with their tables.

#include <algorithm>

#include "server/pages/charts.h"
#include "server/pages/format.h"
#include "server/pages/html.h"
#include "server/pages/page_parts.h"
#include "server/rules/checks.h"
#include "server/rules/conditions.h"

namespace {

// Gives a count with its noun, singular for one: 1 gives "1 test" and 3 gives "3 tests".
std::string testsText(std::size_t n) { return std::to_string(n) + (n == 1 ? " test" : " tests"); }

// Names a processor test by its kernel and its thread count, for example "integer, 8 threads". Any
// kernel other than Integer is called floating point.
std::string kernelTest(const CpuTestView& t) {
    const std::uint64_t n = t.test->thread_count;
    return std::string(t.kernel == Kernel::Integer ? "integer" : "floating point") + ", " + std::to_string(n) +
           (n == 1 ? " thread" : " threads");
}

// One line of the glance: what it is about, what was found, and whether a check flags it.
std::string glanceLine(const char* what, const std::string& text, bool past) {
    // The class is "past" when a check's limit is crossed and "fine" otherwise, so each line can
    // be styled by whether it is flagged.
    return "<li class=\"" + std::string(past ? "past" : "fine") + "\"><strong>" + what + ":</strong> " + text + "</li>";
}

// Without a measured run clock there is nothing to compare against, so the line says not measured
// and is not flagged.
std::string clockGlance(const std::vector<CpuTestView>& tests, std::int64_t runClock) {
    if (!isMeasured(runClock)) return glanceLine("Clock", kNotMeasured, false);
    // Counts the tests that isClockLow marks against the run clock and keeps the one with the
    // lowest clock among them. Tests that are not low are never candidates for the slowest.
    std::size_t low = 0;
    const CpuTestView* slowest = nullptr;
    for (const CpuTestView& t : tests) {
        if (!isClockLow(*t.test, runClock)) continue;
        ++low;
        if (!slowest || t.test->clock_mhz < slowest->test->clock_mhz) slowest = &t;
    }
    // \xC2\xA0 is the UTF-8 non-breaking space, which keeps each number and its unit on one line.
    const std::string run = grouped(runClock) + "\xC2\xA0MHz";
    // No test fell below the threshold, so the line reports the run clock and is not flagged.
    if (!slowest) {
        return glanceLine("Clock", "every measured test within " + std::to_string(kClockDropPercent) +
                                       "\xC2\xA0% of the run&#8217;s " + run, false);
    }
    // With two low tests the text reads "2 tests more than … % below the run's … MHz, the lowest …
    // MHz (integer, 4 threads)", and the line is flagged.
    return glanceLine("Clock", testsText(low) + " more than " + std::to_string(kClockDropPercent) +
                                   "\xC2\xA0% below the run&#8217;s " + run + ", the lowest " +
                                   grouped(slowest->test->clock_mhz) + "\xC2\xA0MHz (" + kernelTest(*slowest) + ")",
                      true);
}

// Only tests with a measured other-load figure count. The most loaded of them is reported even
// when none exceeds the limit, while loaded counts only the tests that isLoaded flags.
std::string loadGlance(const std::vector<CpuTestView>& tests) {
    const CpuTestView* most = nullptr;
    std::size_t loaded = 0;
    for (const CpuTestView& t : tests) {
        if (!isMeasured(otherLoadPermille(*t.test))) continue;
        if (isLoaded(*t.test)) ++loaded;
        if (!most || otherLoadPermille(*t.test) > otherLoadPermille(*most->test)) most = &t;
    }
    // No test had a measured load, so the line says not measured.
    if (!most) return glanceLine("Other work", kNotMeasured, false);
    const std::string at = permilleAsPercent(otherLoadPermille(*most->test)) + " of the machine (" + kernelTest(*most) + ")";
    // The line is flagged only when at least one test is loaded. Otherwise it still reports the
    // highest share found.
    if (loaded == 0) {
        return glanceLine("Other work", "within " + permilleAsPercent(kBackgroundLoadPermille) +
                                            " in every measured test, at most " + at, false);
    }
    return glanceLine("Other work", "more than " + permilleAsPercent(kBackgroundLoadPermille) + " in " + testsText(loaded) +
                                        ", at most " + at,
                      true);
}

// A test counts as measured if either its slowest-interval rate or its variation is measured. The
// slowest test is picked only among tests with a measured minimum rate, so it can stay null even
// when measured is above zero.
std::string steadinessGlance(const std::vector<CpuTestView>& tests) {
    const CpuTestView* slowest = nullptr;
    std::size_t uneven = 0, measured = 0;
    for (const CpuTestView& t : tests) {
        if (!isMeasured(t.test->rate_min_permille) && !isMeasured(t.test->rate_cv_permille)) continue;
        ++measured;
        if (isRateUneven(*t.test)) ++uneven;
        if (isMeasured(t.test->rate_min_permille) &&
            (!slowest || t.test->rate_min_permille < slowest->test->rate_min_permille)) {
            slowest = &t;
        }
    }
    if (measured == 0) return glanceLine("Steadiness", kNotMeasured, false);
    // This tail is appended to either verdict. It is empty when no test had a measured minimum
    // rate.
    const std::string lowest = slowest ? ", the slowest interval at " + permilleAsPercent(slowest->test->rate_min_permille) +
                                             " of its test&#8217;s mean (" + kernelTest(*slowest) + ")"
                                       : std::string();
    if (uneven == 0) return glanceLine("Steadiness", "every measured test steady" + lowest, false);
    return glanceLine("Steadiness", testsText(uneven) + " too uneven" + lowest, true);
}

// A 1/0 flag in words; anything else the client does not write is shown as it is.
std::string flagText(std::int64_t flag, const char* on, const char* off) {
    // Only 1 and 0 become words. Any other measured value is printed as its number, and an
    // unmeasured one as kNotMeasured.
    if (flag == 1) return on;
    if (flag == 0) return off;
    return isMeasured(flag) ? std::to_string(flag) : kNotMeasured;
}

// Texts are empty where the platform has no such setting.
std::string settingText(const std::string& text) { return text.empty() ? "none" : "&#8220;" + htmlEscape(text) + "&#8221;"; }

// Lists only the facts that were measured or set: an unmeasured source, a battery saver that is
// not 1, or an empty plan adds nothing. The flag comes from isSavingPower, whichever parts were
// listed.
std::string powerGlance(const PowerConditions& p) {
    std::vector<std::string> parts;
    if (isMeasured(p.on_battery)) parts.push_back(p.on_battery == 1 ? "on battery" : "on mains power");
    if (p.battery_saver == 1) parts.push_back("battery saver on");
    if (isMeasured(p.power_saving)) parts.push_back(p.power_saving == 1 ? "saving power" : "not saving power");
    if (!p.plan.empty()) parts.push_back("plan or profile " + settingText(p.plan));
    std::string text;
    // Puts ", " before every part except the first.
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? ", " : "") + parts[i];
    return glanceLine("Power", text.empty() ? std::string(kNotMeasured) : text, isSavingPower(p));
}

// Unlike the glance, every setting gets a row here. Where no word applies, the row shows not
// measured, none or the raw number instead.
std::string powerPart(const PowerConditions& p) {
    const std::pair<const char*, std::string> items[] = {
        {"Power source", flagText(p.on_battery, "Battery", "Mains")},
        {"Battery saver", flagText(p.battery_saver, "On", "Off")},
        {"Power saving", flagText(p.power_saving, "On", "Off")},
        {"Plan or profile", settingText(p.plan)},
        {"Governor", settingText(p.governor)},
        {"Energy preference", settingText(p.energy_preference)},
        {"Thermal throttling", isMeasured(p.throttle_events)
                                   ? grouped(p.throttle_events) + (p.throttle_events == 1 ? " event" : " events")
                                   : std::string(kNotMeasured)},
    };
    std::string h = "<dl class=\"power\">";
    // Each term and its value sit in their own div inside the description list.
    for (const auto& [term, value] : items) h += "<div><dt>" + std::string(term) + "</dt><dd>" + value + "</dd></div>";
    return h + "</dl>";
}

std::string scenesPart(const std::vector<SceneConditions>& scenes) {
    // Without any scenes, no legend, charts or table are drawn.
    if (scenes.empty()) return "<p class=\"empty\">No frame times were recorded for the scenes.</p>";
    std::string h = "<div class=\"legend\" aria-hidden=\"true\"><span><i class=\"sw line mean\"></i>Mean frame time of each "
                    "interval, solid line</span><span><i class=\"sw line worst\"></i>Worst frame of each interval, dashed "
                    "line</span></div><div class=\"scene-runs\">";
    // Charts are numbered from 1 in stored scene order. A scene whose id has no known title falls
    // back to "Scene" followed by its id.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        h += sceneFrameCharts(scenes[i], sceneTitle(scenes[i].id, "Scene " + std::to_string(scenes[i].id)), i + 1);
    }
    // The table of all scenes follows after the charts' container closes.
    return h + "</div>" + sceneFramesTable(scenes);
}

}  // namespace

// A result sent without conditions gets a section that says so, instead of empty charts.
std::string conditionsSection(const SystemInventory& inv) {
    std::string h = "<section class=\"card\" id=\"conditions\"><h2>How this run went</h2>";
    if (!inv.conditions) {
        return h + "<p class=\"empty\">The conditions of this run were not recorded: it was sent by a version of the "
                   "benchmark that did not measure them.</p></section>";
    }
    const RunConditions& run = *inv.conditions;
    // The test views and the run clock are derived once and shared by the clock, load and
    // steadiness lines.
    const std::vector<CpuTestView> tests = cpuTestsOf(run);
    const std::int64_t runClock = runClockMhz(run);
    h += "<p class=\"lead\">What the machine was doing while it was measured, judged by the limits of the "
         "<a href=\"/methodology#checks\">checks</a>.</p><ul class=\"glance\">";
    // The glance lines come in a fixed order: power, clock, other work, steadiness.
    h += powerGlance(run.power) + clockGlance(tests, runClock) + loadGlance(tests) + steadinessGlance(tests);
    h += "</ul><h3>Power</h3>" + powerPart(run.power);
    h += "<h3>Processor tests</h3>";
    // cpuConditionCharts is called only when the run has at least one processor test view.
    h += tests.empty() ? "<p class=\"empty\">No processor test conditions were recorded.</p>" : cpuConditionCharts(run);
    h += "<h3>Scenes</h3>" + scenesPart(run.scenes);
    return h + "</section>";
}
