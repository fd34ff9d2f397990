// The charts of "How this run went": small multiples, so that each figure keeps its own
// unit and the limit its check holds it to can be drawn beside it.

#include <algorithm>
#include <cmath>
#include <functional>

#include "server/pages/chart_parts.h"
#include "server/pages/charts.h"
#include "server/pages/page_parts.h"
#include "server/rules/checks.h"
#include "server/rules/conditions.h"

namespace {

// A single-argument name for permilleAsPercent, so it can be passed wherever a text function is
// expected.
std::string percent(std::int64_t permille) { return permilleAsPercent(permille); }

// The same as charts.cpp's helper of this name; each copy is private to its own file.
std::string threadsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); }

// "Floating point" in the middle of a sentence.
std::string lowerFirst(std::string text) {
    // Only an ASCII capital is changed; any other first byte is left as it is.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = char(text[0] - 'A' + 'a');
    return text;
}

// A time axis label: "5", "7.5".
std::string secondsLabel(double t) { return fixed(t, t == std::floor(t) ? 0 : 1); }

// Pairs a kernel's list of test conditions with its CSS class suffix and display name.
struct KernelSeries {
    const std::vector<CpuTestConditions>* tests;
    const char* cls;
    const char* name;
};

// Integer comes first, so it is named first in sentences and drawn first in each panel.
std::vector<KernelSeries> kernelsOf(const RunConditions& run) {
    return {{&run.cpu_integer, "int", "Integer"}, {&run.cpu_float, "float", "Floating point"}};
}

// One small chart of a figure of every processor test against thread count.
struct Panel {
    // Used as the SVG's id and as the prefix of its title and desc ids, so it must be unique on
    // the page.
    const char* id;
    const char* caption;
    const char* axis;                                         // the value axis's title
    std::function<std::int64_t(const CpuTestConditions&)> value;  // kUnmeasured when not measured
    double scale;                                             // from the figure's unit to the axis's
    std::function<std::string(std::int64_t)> text;
    std::function<bool(const CpuTestConditions&)> past;       // the check's own test
    double limit;                                             // in the axis's unit
    std::string limitText;
    double reference = -1;                                    // the run's clock; -1 for none
    std::string referenceText;
};

// "Integer from 4,900 to 5,300 MHz, floating point 5,100 MHz."
std::string rangeText(const Panel& p, const RunConditions& run, std::size_t* pastCount) {
    // Adds each measured test that the panel's check flags to *pastCount, which the caller must
    // have set to zero. Unmeasured tests are neither counted nor ranged.
    std::string text;
    for (const KernelSeries& k : kernelsOf(run)) {
        // −1 marks "none seen yet". When a kernel has no measured test, hi stays below 0 and that
        // kernel is left out.
        std::int64_t lo = -1, hi = -1;
        for (const CpuTestConditions& c : *k.tests) {
            const std::int64_t v = p.value(c);
            if (!isMeasured(v)) continue;
            lo = lo < 0 ? v : std::min(lo, v);
            hi = std::max(hi, v);
            if (p.past(c)) ++*pastCount;
        }
        if (hi < 0) continue;
        // The first kernel keeps its capital and later ones are lower-cased, giving for example
        // "Integer from 4,900 MHz to 5,300 MHz, floating point 5,100 MHz".
        const std::string name = text.empty() ? k.name : lowerFirst(k.name);
        text += (text.empty() ? "" : ", ") + name + (lo == hi ? " " + p.text(lo) : " from " + p.text(lo) + " to " + p.text(hi));
    }
    return text;
}

std::string panelChart(const Panel& p, const RunConditions& run) {
    // The axis always reaches the limit line, and the reference line when there is one, even if
    // every value lies below them.
    double maxValue = std::max(p.limit, p.reference);
    bool any = false;
    for (const KernelSeries& k : kernelsOf(run)) {
        for (const CpuTestConditions& c : *k.tests) {
            if (isMeasured(p.value(c))) {
                any = true;
                // Values are scaled into the axis's unit before comparing. For example, 850
                // permille × 0.1 = 85 on a percent axis.
                maxValue = std::max(maxValue, double(p.value(c)) * p.scale);
            }
        }
    }
    std::string h = "<figure class=\"panel\"><figcaption>" + std::string(p.caption) +
                    (p.reference >= 0 ? " <span>(grey: the run&#8217;s " + p.referenceText + ")</span>" : "") + "</figcaption>";
    // With no measured test at all, the panel keeps its caption and shows a sentence in place of
    // the SVG.
    if (!any) return h + "<p class=\"empty\">Not measured in this run.</p></figure>";

    std::size_t pastCount = 0;
    std::string desc = rangeText(p, run, &pastCount);
    if (p.reference >= 0) desc += "; the run&#8217;s clock " + p.referenceText;
    // The desc ends with the limit and the number of flagged tests, for example "…; the limit
    // 4,500 MHz, 2 tests past it."
    desc += "; the limit " + p.limitText + ", " +
            (pastCount == 0 ? std::string("no test past it.")
                            : std::to_string(pastCount) + (pastCount == 1 ? " test past it." : " tests past it."));

    // A small 340 × 230 frame, so the panels can sit side by side.
    Plot plot{340, 230, 54, 14, 14, 44};
    plot.fit(maxValue * 1.1, 4);
    // Positions come from kThreadCounts, not from the tests present. Every panel's thread axis
    // therefore lines up, and a missing test leaves a gap.
    const std::size_t n = kThreadCounts.size();
    h += "<svg id=\"" + std::string(p.id) + "\" class=\"chart small\" viewBox=\"0 0 340 230\" role=\"img\" aria-labelledby=\"" +
         p.id + "-title " + p.id + "-desc\"><title id=\"" + p.id + "-title\">" + p.caption + " of each processor test</title>";
    h += "<desc id=\"" + std::string(p.id) + "-desc\">" + desc + "</desc>";
    h += plot.grid() + plot.threadAxis(n, 20) + plot.yTitle(p.axis);
    // A line across the plot, its label above it, or below where the reference line is above.
    const auto line = [&](double v, const char* cls, const std::string& label, bool below) {
        const std::string y = fixed(plot.y(v), 1);
        std::string s = "<line class=\"" + std::string(cls) + "\" x1=\"" + fixed(plot.L, 0) + "\" x2=\"" +
                        fixed(plot.W - plot.R, 0) + "\" y1=\"" + y + "\" y2=\"" + y + "\"/>";
        // An empty label draws the bare line; the reference line uses this, and its value is given
        // in the caption instead.
        if (label.empty()) return s;
        return s + "<text class=\"note\" x=\"" + fixed(plot.W - plot.R, 0) + "\" y=\"" +
               fixed(plot.y(v) + (below ? 13 : -5), 1) + "\" text-anchor=\"end\">" + label + "</text>";
    };
    // The reference line is drawn before the limit, so the limit lies on top where they cross.
    if (p.reference >= 0) h += line(p.reference, "ref", "", false);
    h += line(p.limit, "limit", "limit " + p.limitText, p.reference >= 0);
    for (const KernelSeries& k : kernelsOf(run)) {
        // A line through consecutive measured tests; an unmeasured one leaves a gap.
        std::string points, dots;
        const auto endLine = [&] {
            // A polyline is written only when points holds a space, that is, two or more points. A
            // lone measured test shows only its dot.
            if (points.find(' ') != std::string::npos) {
                h += "<polyline class=\"s-" + std::string(k.cls) + "\" data-series=\"" + k.cls + "\" points=\"" + points + "\"/>";
            }
            points.clear();
        };
        for (std::size_t i = 0; i < n; ++i) {
            // Tests are found by thread count. A missing or unmeasured test closes the current
            // segment, so the line never bridges a gap.
            const CpuTestConditions* c = cpuTestAt(*k.tests, kThreadCounts[i]);
            if (!c || !isMeasured(p.value(*c))) {
                endLine();
                continue;
            }
            const std::string x = fixed(plot.x(i, n), 1), y = fixed(plot.y(double(p.value(*c)) * p.scale), 1);
            points += (points.empty() ? "" : " ") + x + "," + y;
            const bool past = p.past(*c);
            dots += "<circle class=\"p-" + std::string(k.cls) + (past ? " past" : "") + "\" cx=\"" + x + "\" cy=\"" + y +
                    "\" r=\"" + (past ? "5.5" : "3.5") + "\"><title>" + k.name + ", " + threadsText(kThreadCounts[i]) +
                    ": " + p.text(p.value(*c)) + (past ? ", past the limit" : "") + "</title></circle>";
        }
        endLine();
        // A kernel's dots come after its lines, so they sit on top of them. The floating-point
        // lines, drawn later, can cover integer dots.
        h += dots;
    }
    return h + "</svg></figure>";
}

// Turns an unmeasured value into kNotMeasured's text instead of formatting the sentinel.
std::string measuredText(std::int64_t value, const std::function<std::string(std::int64_t)>& text) {
    return isMeasured(value) ? text(value) : std::string(kNotMeasured);
}

// "\xC2\xA0" is a UTF-8 no-break space, which keeps the number and "MHz" together.
std::string mhzText(std::int64_t mhz) { return grouped(mhz) + "\xC2\xA0MHz"; }

// One row per kernel and thread count, in kThreadCounts order. Thread counts without a test record
// are skipped, not shown empty.
std::string cpuConditionsTable(const RunConditions& run, std::int64_t runClock) {
    std::vector<std::vector<std::string>> rows;
    for (const KernelSeries& k : kernelsOf(run)) {
        for (std::uint64_t threads : kThreadCounts) {
            const CpuTestConditions* c = cpuTestAt(*k.tests, threads);
            if (!c) continue;
            // The clock and load columns are flagged by their check functions, and the two rate
            // columns by direct comparison with their limits (minimum below, CV above). Stolen
            // time and this benchmark's share are never flagged.
            rows.push_back({std::string(k.name) + ", " + threadsText(threads),
                            measuredText(c->clock_mhz, mhzText) + (isClockLow(*c, runClock) ? kPastLimit : ""),
                            measuredText(c->others_permille, percent) + (isLoaded(*c) ? kPastLimit : ""),
                            measuredText(c->stolen_permille, percent),
                            measuredText(c->workers_permille, percent),
                            measuredText(c->rate_min_permille, percent) +
                                (isMeasured(c->rate_min_permille) && c->rate_min_permille < kUnsteadyRateMinPermille ? kPastLimit : ""),
                            measuredText(c->rate_cv_permille, percent) +
                                (isMeasured(c->rate_cv_permille) && c->rate_cv_permille > kUnsteadyRateCvPermille ? kPastLimit : "")});
        }
    }
    return dataTable("cpu-conditions-table", "Processor test conditions as a table",
                     "Each processor test&#8217;s effective clock, the shares of the machine taken by other processes, "
                     "stolen time and this benchmark, and the slowest interval&#8217;s work rate against the mean with "
                     "the coefficient of variation of the intervals",
                     {"Test", "Clock", "Other processes", "Stolen time", "This benchmark", "Slowest interval", "Variation"},
                     rows);
}

}  // namespace

// Builds "minimum, CV …" from whichever rate figures were measured. For example, with only the CV
// measured it gives "CV " followed by that percentage.
std::string steadinessText(const CpuTestConditions* test, bool asCell) {
    if (!test) return kNotMeasured;
    std::string text;
    if (isMeasured(test->rate_min_permille)) text = percent(test->rate_min_permille);
    if (isMeasured(test->rate_cv_permille)) text += (text.empty() ? "CV " : ", CV ") + percent(test->rate_cv_permille);
    // A test record with neither figure measured reads the same as no record.
    if (text.empty()) return kNotMeasured;
    // In a table cell the mark is a span. In an SVG title, which holds plain text, it becomes the
    // words ", uneven".
    if (isRateUneven(*test)) text += asCell ? " <span class=\"flag\">uneven</span>" : ", uneven";
    return text;
}

std::string cpuConditionCharts(const RunConditions& run) {
    // runClock sets the clock panel's limit and reference line and the table's clock flag.
    const std::int64_t runClock = runClockMhz(run);
    std::vector<Panel> panels;
    // The limit is the run clock reduced by kClockDropPercent. If runClock were 5,000 and the drop
    // 10, the limit would be 4,500 MHz, with its text cut to a whole MHz by the integer cast.
    panels.push_back({"cond-clock", "Effective clock", "MHz", [](const CpuTestConditions& c) { return c.clock_mhz; }, 1.0,
                      mhzText, [runClock](const CpuTestConditions& c) { return isClockLow(c, runClock); },
                      double(runClock) * (100 - kClockDropPercent) / 100.0,
                      mhzText(std::int64_t(double(runClock) * (100 - kClockDropPercent) / 100.0)), double(runClock),
                      mhzText(runClock)});
    // Without a measured run clock, the clock panel draws no grey reference line and shows no
    // reference note.
    if (!isMeasured(runClock)) panels.back().reference = -1;
    // Load figures are in permille. A scale of 0.1 and a limit of kBackgroundLoadPermille / 10 put
    // both into percent.
    panels.push_back({"cond-load", "Other work", "% of the machine", otherLoadPermille, 0.1, percent, isLoaded,
                      double(kBackgroundLoadPermille) / 10, percent(kBackgroundLoadPermille), -1, ""});
    // Only the slowest interval's rate is charted. Dots are flagged by isRateUneven, the same
    // check that marks the result chart's points.
    panels.push_back({"cond-steady", "Slowest interval", "% of the mean rate",
                      [](const CpuTestConditions& c) { return c.rate_min_permille; }, 0.1, percent, isRateUneven,
                      double(kUnsteadyRateMinPermille) / 10, percent(kUnsteadyRateMinPermille), -1, ""});
    std::string h = "<div class=\"legend\" aria-hidden=\"true\"><span><i class=\"sw line int\"></i>Integer, solid line</span>"
                    "<span><i class=\"sw line float\"></i>Floating point, dashed line</span>"
                    "<span><i class=\"sw line limit\"></i>Limit of its check</span>"
                    "<span><i class=\"sw dot past\"></i>Past the limit</span></div><div class=\"panels\">";
    // The panels are drawn in the order pushed: clock, load, steadiness.
    for (const Panel& p : panels) h += panelChart(p, run);
    return h + "</div>" + cpuConditionsTable(run, runClock);
}

// n goes into every id, so several scenes can share one page without clashing ids.
std::string sceneFrameCharts(const SceneConditions& scene, const std::string& title, std::size_t n) {
    const std::string id = "frames-" + std::to_string(n);
    // The longer series sets the interval count. at() reads positions past a series' end as
    // unmeasured.
    const std::size_t count = std::max(scene.mean_us.size(), scene.worst_us.size());
    const auto at = [](const std::vector<std::int64_t>& series, std::size_t i) {
        return i < series.size() ? series[i] : kUnmeasured;
    };
    // The end of interval i of the run, in seconds; without an interval length, its number.
    const bool timed = scene.interval_us > 0;
    // Example: with interval_us 250,000, interval 0 ends at "0.25 s" and interval 3 at "1.00 s".
    const auto when = [&](std::size_t i) {
        return timed ? fixed(double(i + 1) * double(scene.interval_us) / 1e6, 2) + "\xC2\xA0s" : "interval " + std::to_string(i + 1);
    };
    std::string h = "<div class=\"scene-run\"><p class=\"label\"><strong>" + title + "</strong> \xC2\xB7 " +
                    grouped(scene.frames) + (scene.frames == 1 ? " frame" : " frames") + "</p>";

    // Frame time over the run.
    double maxValue = 0;
    // meanLo takes the first measured mean as its seed and then keeps the smaller value.
    std::int64_t worst = kUnmeasured, meanLo = kUnmeasured, meanHi = kUnmeasured;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t m = at(scene.mean_us, i), w = at(scene.worst_us, i);
        if (isMeasured(m)) {
            maxValue = std::max(maxValue, double(m));
            meanLo = isMeasured(meanLo) ? std::min(meanLo, m) : m;
            meanHi = std::max(meanHi, m);
        }
        if (isMeasured(w)) {
            maxValue = std::max(maxValue, double(w));
            worst = std::max(worst, w);
        }
    }
    // The over-the-run chart is skipped only when neither series has a measured value; the
    // percentile bars below are still drawn.
    if (!isMeasured(worst) && !isMeasured(meanHi)) {
        h += "<p class=\"empty\">No frame times over the run were recorded.</p>";
    } else {
        std::string desc = title + ": ";
        desc += isMeasured(meanHi) ? "mean frame time of each interval from " + millisecondsText(meanLo) + " to " +
                                         millisecondsText(meanHi)
                                   : "mean frame times not measured";
        desc += isMeasured(worst) ? ", worst frame " + millisecondsText(worst) + "." : ".";
        Plot plot{480, 200, 56, 12, 12, 40};
        // Values are in microseconds while the axis is in milliseconds, hence the division by
        // 1000, plus 10 % headroom.
        plot.fit(maxValue / 1000.0 * 1.1, 4);
        h += "<svg id=\"" + id + "-chart\" class=\"chart small\" viewBox=\"0 0 480 200\" role=\"img\" aria-labelledby=\"" + id +
             "-chart-title " + id + "-chart-desc\"><title id=\"" + id + "-chart-title\">Frame time over the run, " + title +
             "</title><desc id=\"" + id + "-chart-desc\">" + desc + "</desc>";
        h += plot.grid() + plot.yTitle("ms");
        // Each interval is centred in its own slot, at (i + 0.5) / count of the width, unlike
        // Plot::x, which puts the end points on the edges.
        const auto x = [&](std::size_t i) { return plot.L + plot.plotW() * (double(i) + 0.5) / double(count); };
        // The time axis: a label every round number of seconds, about five of them.
        if (timed) {
            // Example: 40 intervals of 250,000 µs give total = 10 s. niceStep(10, 5) gives a step
            // of 2, so labels appear at 0, 2, …, 10 seconds.
            const double total = double(count) * double(scene.interval_us) / 1e6;
            const double step = niceStep(total, 5);
            // The 1e-9 slack keeps the last label despite floating-point drift, and step > 0
            // prevents an endless loop.
            for (double t = 0; t <= total + 1e-9 && step > 0; t += step) {
                const double px = plot.L + plot.plotW() * t / total;
                h += "<text class=\"axis\" x=\"" + fixed(px, 1) + "\" y=\"" + fixed(plot.bottom() + 16, 0) +
                     "\" text-anchor=\"middle\">" + secondsLabel(t) + "</text>";
            }
            h += plot.xTitle("Seconds into the scene");
        } else {
            h += plot.xTitle("Intervals of the run");
        }
        // The worst series is drawn first, so the mean line lies on top of it.
        for (const auto& [series, cls] : {std::pair{&scene.worst_us, "s-worst"}, std::pair{&scene.mean_us, "s-mean"}}) {
            std::string points;
            const std::string lineClass = cls;  // a structured binding is not captured by every compiler
            const auto endLine = [&] {
                // Unlike panelChart, any non-empty run of points is written, even a single one.
                if (!points.empty()) h += "<polyline class=\"" + lineClass + "\" points=\"" + points + "\"/>";
                points.clear();
            };
            for (std::size_t i = 0; i < count; ++i) {
                const std::int64_t v = at(*series, i);
                if (!isMeasured(v)) {
                    endLine();
                    continue;
                }
                points += (points.empty() ? "" : " ") + fixed(x(i), 1) + "," + fixed(plot.y(double(v) / 1000.0), 1);
            }
            endLine();
        }
        h += "</svg>";
    }

    // The percentiles as bars, longest on the right scale of the slowest.
    const std::pair<const char*, std::int64_t> percentiles[] = {
        {"50th", scene.p50_us}, {"90th", scene.p90_us}, {"99th", scene.p99_us}, {"99.9th", scene.p999_us}};
    // longest sets the bar scale: the slowest percentile gets 300 units.
    double longest = 0;
    for (const auto& [name, v] : percentiles) {
        if (isMeasured(v)) longest = std::max(longest, double(v));
    }
    std::string desc = title + ", percentiles of frame time: ";
    // The desc lists all four percentiles, reading "not measured" for any that are missing.
    for (std::size_t i = 0; i < 4; ++i) {
        desc += std::string(i ? ", " : "") + percentiles[i].first + " " + measuredText(percentiles[i].second, millisecondsText);
    }
    h += "<svg id=\"" + id + "-lows\" class=\"chart small\" viewBox=\"0 0 480 124\" role=\"img\" aria-labelledby=\"" + id +
         "-lows-title " + id + "-lows-desc\"><title id=\"" + id + "-lows-title\">Frame time percentiles, " + title +
         "</title><desc id=\"" + id + "-lows-desc\">" + desc + ".</desc>";
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& [name, v] = percentiles[i];
        // The rows are 29 units apart starting at 6, so all four fit in the 124-unit-high frame.
        const double y = 6 + 29.0 * double(i);
        h += "<text class=\"axis\" x=\"64\" y=\"" + fixed(y + 15, 1) + "\" text-anchor=\"end\">" + name + "</text>";
        // Example: p50 8,000 µs and p99.9 40,000 µs give bars 60 and 300 units wide. A measured
        // value gets at least 2 units. An unmeasured one gets no bar, and its text starts at x 78.
        const double w = isMeasured(v) && longest > 0 ? std::max(2.0, 300.0 * double(v) / longest) : 0;
        if (w > 0) {
            h += "<rect class=\"b-pct\" x=\"72\" y=\"" + fixed(y + 2, 1) + "\" width=\"" + fixed(w, 1) +
                 "\" height=\"18\" rx=\"3\"/>";
        }
        h += "<text class=\"value\" x=\"" + fixed(72 + w + 6, 1) + "\" y=\"" + fixed(y + 15, 1) + "\">" +
             measuredText(v, millisecondsText) + "</text>";
    }
    h += "</svg>";

    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < count; ++i) {
        rows.push_back({when(i), measuredText(at(scene.mean_us, i), millisecondsText),
                        measuredText(at(scene.worst_us, i), millisecondsText)});
    }
    // The table is added only when at least one interval exists.
    if (!rows.empty()) {
        h += dataTable(id + "-table", "Frame time over the run as a table",
                       title + ": the mean and the worst frame time of each interval, by the end of the interval",
                       {timed ? "Until" : "Interval", "Mean", "Worst"}, rows);
    }
    return h + "</div>";
}

// One row per scene, in the order given, with the frame count and the four percentiles.
std::string sceneFramesTable(const std::vector<SceneConditions>& scenes) {
    std::vector<std::vector<std::string>> rows;
    for (const SceneConditions& s : scenes) {
        rows.push_back({sceneTitle(s.id, "Scene " + std::to_string(s.id)), grouped(s.frames),
                        measuredText(s.p50_us, millisecondsText), measuredText(s.p90_us, millisecondsText),
                        measuredText(s.p99_us, millisecondsText), measuredText(s.p999_us, millisecondsText)});
    }
    return dataTable("frames-table", "Frame time percentiles as a table",
                     "How long frames took in each scene after its warm-up: the frame time that the given share of "
                     "frames did not exceed",
                     {"Scene", "Frames", "50th percentile", "90th", "99th", "99.9th"}, rows);
}
