/*
 * Builds the result page's charts as inline SVG markup: processor score lines, grouped frame-rate
 * bars, a score histogram and a two-result comparison. Each chart fits a Plot frame to its largest
 * value, lets Plot draw the grid and axes, then appends its own series. The processor and graphics
 * charts carry an SVG title and a desc written by the summary helpers, and are followed by
 * dataTable's folded table of the same figures. Steadiness marks appear only when run conditions
 * are passed in. Every label and cell is pasted into the markup as it is given, with no escaping.
 */
#include "server/pages/charts.h"

#include <algorithm>
#include <cmath>

#include "core/protocol.h"
#include "server/pages/chart_parts.h"
#include "server/pages/format.h"
#include "server/pages/page_parts.h"
#include "server/rules/checks.h"
#include "server/rules/conditions.h"

namespace {

// Only exactly 1 is singular, so 0 reads "0 threads".
std::string threadsText(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " thread" : " threads"); }

// What the processor chart shows, in words: each kernel's best and its one-thread score.
std::string cpuSummary(const StageResults& score) {
    std::string text;
    // Pairs each list with its spoken name. An empty kernel is skipped, so the sentence names only
    // kernels that have scores.
    for (const auto& [list, name] : {std::pair{&score.cpu_integer, "Integer"}, std::pair{&score.cpu_float, "Floating point"}}) {
        if (list->empty()) continue;
        // max_element returns the first of equal scores. The second figure quoted is simply the
        // list's first entry, whatever its thread count.
        const auto best = std::max_element(list->begin(), list->end(),
                                           [](const CpuTestResult& a, const CpuTestResult& b) { return a.score < b.score; });
        text += std::string(name) + ": best " + grouped(best->score) + " at " + threadsText(best->thread_count) + ", " +
                grouped(list->front().score) + " at " + threadsText(list->front().thread_count) + ". ";
    }
    // The desc gives only two figures per kernel, so it points to the table for the rest.
    return text + "Every score is in the table below the chart.";
}

// What the graphics chart shows, in words: each scene's average frame rate.
std::string gpuSummaryText(const std::vector<GpuTestResult>& gpu) {
    std::string text = "Average frame rates: ";
    for (std::size_t i = 0; i < gpu.size(); ++i) {
        // The fallback here is plain "Scene", while gpuTable's fallback adds the id.
        const std::string scene = sceneTitle(gpu[i].id, "Scene");
        text += (i ? ", " : "") + scene + " " + grouped(gpu[i].average) + " FPS";
    }
    // The non-breaking space keeps "10" and "%" on one line.
    return text + ". The 10&#160;% and 1&#160;% lows are in the table below the chart.";
}

// Rows go by position: row i holds integer entry i and floating-point entry i. Its thread count
// comes from the integer list when that list has an entry i, otherwise from the floating-point
// list.
std::string cpuTable(const StageResults& score, const RunConditions* conditions) {
    const std::size_t n = std::max(score.cpu_integer.size(), score.cpu_float.size());
    std::vector<std::vector<std::string>> rows;
    // When one list is shorter, an em dash fills its cells in the last rows.
    auto cell = [](const std::vector<CpuTestResult>& list, std::size_t i) {
        return i < list.size() ? grouped(list[i].score) : std::string("&#8212;");
    };
    auto steadiness = [conditions](const std::vector<CpuTestResult>& list, const std::vector<CpuTestConditions>& tests,
                                   std::size_t i) {
        // Steadiness is looked up by thread count through cpuTestAt, while the score cell goes by
        // position.
        return i < list.size() ? steadinessText(cpuTestAt(tests, list[i].thread_count)) : std::string("&#8212;");
    };
    for (std::size_t i = 0; i < n; ++i) {
        // For example, with 4 integer and 6 floating-point entries, rows 4 and 5 take their thread
        // count from the floating-point list.
        const std::uint64_t threads = i < score.cpu_integer.size() ? score.cpu_integer[i].thread_count
                                                                    : score.cpu_float[i].thread_count;
        // Without conditions each row has three cells. With conditions it has five, and the
        // headers chosen below must match those counts.
        if (!conditions) {
            rows.push_back({std::to_string(threads), cell(score.cpu_integer, i), cell(score.cpu_float, i)});
            continue;
        }
        rows.push_back({std::to_string(threads), cell(score.cpu_integer, i),
                        steadiness(score.cpu_integer, conditions->cpu_integer, i), cell(score.cpu_float, i),
                        steadiness(score.cpu_float, conditions->cpu_float, i)});
    }
    // The caption and summary explain the steadiness columns only when those columns are present.
    if (!conditions) {
        return dataTable("cpu-table", "Processor scores as a table", "Score of each kernel at each thread count",
                         {"Threads", "Integer", "Floating point"}, rows);
    }
    return dataTable("cpu-table", "Processor scores and their steadiness as a table",
                     "Score of each kernel at each thread count, and beside it its test&#8217;s steadiness: the "
                     "slowest interval&#8217;s work rate against the test&#8217;s mean, and the coefficient of "
                     "variation (CV) of its intervals",
                     {"Threads", "Integer", "Steadiness (integer)", "Floating point", "Steadiness (floating point)"}, rows);
}

std::string gpuTable(const std::vector<GpuTestResult>& gpu) {
    std::vector<std::vector<std::string>> rows;
    for (const GpuTestResult& g : gpu) {
        rows.push_back({sceneTitle(g.id, "Scene " + std::to_string(g.id)),
                        grouped(g.average), grouped(g.ten_percent), grouped(g.one_percent)});
    }
    return dataTable("gpu-table", "Frame rates as a table", "Frames per second of each scene",
                     {"Scene", "Average", "10&#160;% low", "1&#160;% low"}, rows);
}

}  // namespace

// Column 0 becomes each row's header cell (th scope="row"), and every later cell a right-aligned
// number cell. Rows may be shorter than the header row, but never empty.
std::string dataTable(const std::string& id, const std::string& summary, const std::string& caption,
                      const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows) {
    std::string s = "<details class=\"data\"><summary>" + summary + "</summary><table id=\"" + id + "\"><caption>" +
                    caption + "</caption><thead><tr>";
    for (std::size_t c = 0; c < columns.size(); ++c) {
        // Only the first header is left without the "num" class, matching the row-header column
        // below it.
        s += std::string("<th scope=\"col\"") + (c ? " class=\"num\"" : "") + ">" + columns[c] + "</th>";
    }
    s += "</tr></thead><tbody>";
    for (const auto& row : rows) {
        // front() needs at least one cell in every row.
        s += "<tr><th scope=\"row\">" + row.front() + "</th>";
        for (std::size_t c = 1; c < row.size(); ++c) s += "<td class=\"num\">" + row[c] + "</td>";
        s += "</tr>";
    }
    return s + "</tbody></table></details>";
}

std::string cpuChart(const StageResults& score, const RunConditions* conditions) {
    const std::size_t n = std::max(score.cpu_integer.size(), score.cpu_float.size());
    // n is the longer list's length, so this branch runs only when both kernels are empty.
    if (n == 0) return "<p class=\"empty\">This result has no processor scores.</p>";
    double maxValue = 0;
    for (const auto* list : {&score.cpu_integer, &score.cpu_float}) {
        for (const CpuTestResult& r : *list) maxValue = std::max(maxValue, double(r.score));
    }
    // A 1000 × 360 frame with margins of 70 left, 28 right, 24 top and 58 bottom.
    Plot plot{1000, 360, 70, 28, 24, 58};
    // The 8 % headroom leaves room for the best point's value label. Example: a maximum of 9,000
    // gives fit(9,720, 5). The raw step is 1,944 and the magnitude 1,000, so the first multiple
    // that covers it is 2 × 1,000 = 2,000. The top is then ceil(4.86) × 2,000 = 10,000.
    plot.fit(maxValue * 1.08, 5);
    // Both kernels share the n positions, so a shorter list stops before the right edge.
    auto x = [&](std::size_t i) { return plot.x(i, n); };
    auto y = [&](double v) { return plot.y(v); };

    // The legend shows the "uneven" entry only if at least one test of the run is flagged.
    bool anyUneven = false;
    if (conditions) {
        for (const CpuTestView& t : cpuTestsOf(*conditions)) anyUneven = anyUneven || isRateUneven(*t.test);
    }
    // The legend is hidden from assistive technology, because the SVG's title and desc and the
    // table carry the same facts.
    std::string s = "<div class=\"legend\" aria-hidden=\"true\"><span><i class=\"sw line int\"></i>Integer (permutation flipping), solid line</span>"
                    "<span><i class=\"sw line float\"></i>Floating point (five-body), dashed line</span>" +
                    std::string(anyUneven ? "<span><i class=\"sw dot past\"></i>Its test&#8217;s work rate too uneven</span>" : "") +
                    "</div>";
    s += "<svg id=\"cpu-chart\" class=\"chart\" viewBox=\"0 0 " + fixed(plot.W, 0) + " " + fixed(plot.H, 0) +
         "\" role=\"img\" aria-labelledby=\"cpu-chart-title cpu-chart-desc\">";
    s += "<title id=\"cpu-chart-title\">Processor score against thread count</title>";
    s += "<desc id=\"cpu-chart-desc\">" + cpuSummary(score) + "</desc>";
    // threadAxis labels position i with kThreadCounts[i], not with the series' own thread_count
    // values.
    s += plot.grid() + plot.threadAxis(n, 22) + plot.yTitle("Score");

    struct Series {
        const std::vector<CpuTestResult>* list;
        const char* cls;
        const char* name;
    };
    for (const Series& series : {Series{&score.cpu_integer, "int", "Integer"},
                                 Series{&score.cpu_float, "float", "Floating point"}}) {
        const auto& list = *series.list;
        // Chooses the matching conditions list by comparing the series' list pointer.
        const std::vector<CpuTestConditions>* tests =
            !conditions ? nullptr : series.list == &score.cpu_integer ? &conditions->cpu_integer : &conditions->cpu_float;
        if (list.empty()) continue;
        std::string points;
        for (std::size_t i = 0; i < list.size(); ++i) {
            points += (i ? " " : "") + fixed(x(i), 1) + "," + fixed(y(double(list[i].score)), 1);
        }
        // The area polygon runs down to the zero baseline at both ends, closing the shaded region
        // under the line.
        const std::string area = fixed(x(0), 1) + "," + fixed(y(0), 1) + " " + points + " " +
                                 fixed(x(list.size() - 1), 1) + "," + fixed(y(0), 1);
        s += "<polygon class=\"a-" + std::string(series.cls) + "\" points=\"" + area + "\"/>";
        s += "<polyline class=\"s-" + std::string(series.cls) + "\" data-series=\"" + series.cls +
             "\" points=\"" + points + "\"/>";
        // best ends at the first highest score; that score gets a value label.
        std::size_t best = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].score > list[best].score) best = i;
            // A score whose test ran unevenly is marked in the chart as in the table.
            const CpuTestConditions* test = tests ? cpuTestAt(*tests, list[i].thread_count) : nullptr;
            // An uneven point is drawn larger (6.5 instead of 4.5) and gets the "past" class, so
            // the mark does not rely on colour alone.
            const bool uneven = test && isRateUneven(*test);
            s += "<circle class=\"p-" + std::string(series.cls) + (uneven ? " past" : "") + "\" cx=\"" + fixed(x(i), 1) +
                 "\" cy=\"" + fixed(y(double(list[i].score)), 1) + "\" r=\"" + (uneven ? "6.5" : "4.5") + "\"><title>" + series.name +
                 ", " + std::to_string(list[i].thread_count) + (list[i].thread_count == 1 ? " thread: " : " threads: ") +
                 grouped(list[i].score) +
                 (tests ? ", steadiness " + steadinessText(test, false) : std::string()) +
                 "</title></circle>";
        }
        // The label sits 12 units above the point. It is end-anchored when best is the last of
        // several positions, so the text stays inside the frame.
        s += "<text class=\"value\" x=\"" + fixed(x(best), 1) + "\" y=\"" +
             fixed(y(double(list[best].score)) - 12, 1) + "\" text-anchor=\"" +
             (best + 1 == n && n > 1 ? "end" : "middle") + "\">" + grouped(list[best].score) + "</text>";
    }
    s += "</svg>";
    // The table follows the closed SVG, outside the image.
    return s + cpuTable(score, conditions);
}

std::string gpuChart(const std::vector<GpuTestResult>& gpu) {
    // An empty list gives a sentence and no table.
    if (gpu.empty()) return "<p class=\"empty\">This result has no graphics scores.</p>";
    double maxValue = 0;
    for (const GpuTestResult& r : gpu) {
        // The scale covers all three figures of every scene.
        maxValue = std::max({maxValue, double(r.average), double(r.ten_percent), double(r.one_percent)});
    }
    Plot plot{1000, 340, 64, 16, 26, 50};
    // 10 % headroom leaves room for the value labels above the bars.
    plot.fit(maxValue * 1.1, 5);

    std::string s = "<div class=\"legend\" aria-hidden=\"true\"><span><i class=\"sw avg\"></i>Average (left bar)</span>"
                    "<span><i class=\"sw p10\"></i>10&#160;% low (middle bar)</span>"
                    "<span><i class=\"sw p1\"></i>1&#160;% low (right bar)</span></div>";
    s += "<svg id=\"gpu-chart\" class=\"chart\" viewBox=\"0 0 " + fixed(plot.W, 0) + " " + fixed(plot.H, 0) +
         "\" role=\"img\" aria-labelledby=\"gpu-chart-title gpu-chart-desc\">";
    s += "<title id=\"gpu-chart-title\">Frame rates of the four scenes</title>";
    s += "<desc id=\"gpu-chart-desc\">" + gpuSummaryText(gpu) + "</desc>";
    s += plot.grid() + plot.yTitle("Frames per second");
    // Each group takes a quarter of the plot width, whatever the number of scenes, and scene g is
    // centred in group g.
    const double groupW = plot.plotW() / 4;
    // Example: plotW is 1000 − 64 − 16 = 920, so groupW is 230. 24 % of that is 55.2, so barW is
    // capped at 52. Three bars and two gaps then span 172 units around the centre.
    const double barW = std::min(52.0, groupW * 0.24), gap = 8;
    for (std::size_t g = 0; g < gpu.size(); ++g) {
        const GpuTestResult& r = gpu[g];
        const double centre = plot.L + groupW * (double(g) + 0.5);
        const std::uint64_t values[3] = {r.average, r.ten_percent, r.one_percent};
        const char* classes[3] = {"b-avg", "b-p10", "b-p1"};
        const char* names[3] = {"average", "10 % low", "1 % low"};
        const std::string scene = sceneTitle(r.id, "Scene");
        for (int k = 0; k < 3; ++k) {
            // With barW 52 and gap 8, the bars start at centre − 86, centre − 26 and centre + 34.
            const double bx = centre - (3 * barW + 2 * gap) / 2 + k * (barW + gap);
            // The value is clamped to plot.top, so a bar never rises above the frame.
            const double by = plot.y(std::min(double(values[k]), plot.top));
            // A bar is at least 1 unit tall, so a zero frame rate still shows.
            const double bh = std::max(1.0, plot.bottom() - by);
            s += "<rect class=\"" + std::string(classes[k]) + "\" data-scene=\"" + std::to_string(r.id) +
                 "\" x=\"" + fixed(bx, 1) + "\" y=\"" + fixed(plot.bottom() - bh, 1) + "\" width=\"" +
                 fixed(barW, 1) + "\" height=\"" + fixed(bh, 1) + "\" rx=\"4\"><title>" + scene + ", " +
                 names[k] + ": " + grouped(values[k]) + " FPS</title></rect>";
            s += "<text class=\"value\" x=\"" + fixed(bx + barW / 2, 1) + "\" y=\"" +
                 fixed(plot.bottom() - bh - 7, 1) + "\" text-anchor=\"middle\">" + grouped(values[k]) + "</text>";
        }
        // The scene name sits 26 units below the plot area.
        s += "<text class=\"scene\" x=\"" + fixed(centre, 1) + "\" y=\"" + fixed(plot.H - plot.B + 26, 0) +
             "\" text-anchor=\"middle\">" + scene + "</text>";
    }
    s += "</svg>";
    return s + gpuTable(gpu);
}

std::string histogramChart(const std::vector<ValueCount>& values, const char* unit) {
    // An empty list gives a sentence instead of an empty frame.
    if (values.empty()) return "<p class=\"empty\">No ranked results of this figure yet.</p>";
    // The ends are taken from the first and last entries, so values must come in ascending order.
    const std::int64_t lo = values.front().value, hi = values.back().value;
    std::int64_t results = 0;
    for (const ValueCount& v : values) results += v.results;
    // All equal values give one bin. Otherwise there are 4 bins when fewer than 4 results are
    // counted, else 20.
    const std::size_t bins = hi == lo ? 1 : std::min<std::size_t>(20, results < 4 ? 4 : 20);
    // width is a bin's span in score units, for example (3,000 − 1,000) / 20 = 100.
    const double width = hi == lo ? 1.0 : double(hi - lo) / double(bins);
    std::vector<std::int64_t> counts(bins, 0);
    for (const ValueCount& v : values) {
        // Continuing that example: 1,250 falls in bin 2. hi itself computes to bin 20 and is
        // clamped to 19, so the highest value lands in the last bin.
        std::size_t b = hi == lo ? 0 : std::size_t(double(v.value - lo) / width);
        counts[std::min(b, bins - 1)] += v.results;
    }
    // counts always has at least one bin, so max_element is never called on an empty range.
    const double most = double(*std::max_element(counts.begin(), counts.end()));
    Plot plot{1000, 300, 56, 20, 20, 50};
    // Fitted to the tallest bar with 4 steps and no headroom. The value axis counts results, not
    // scores.
    plot.fit(most, 4);
    const double plotW = plot.plotW(), L = plot.L, H = plot.H, B = plot.B;
    auto y = [&](double v) { return plot.y(v); };
    std::string s = "<svg id=\"histogram\" class=\"chart\" viewBox=\"0 0 1000 300\" role=\"img\" aria-label=\"How many "
                    "results reach each score\">";
    s += plot.grid();
    const double bw = plotW / double(bins);
    for (std::size_t b = 0; b < bins; ++b) {
        // from is the bin's lower edge, rounded to a whole score, and is shown only in the
        // tooltip.
        const std::int64_t from = lo + std::int64_t(std::llround(width * double(b)));
        s += "<rect class=\"b-avg\" x=\"" + fixed(L + bw * double(b) + 2, 1) + "\" y=\"" + fixed(y(double(counts[b])), 1) +
             "\" width=\"" + fixed(std::max(1.0, bw - 4), 1) + "\" height=\"" + fixed(plot.bottom() - y(double(counts[b])), 1) +
             "\"><title>" + std::to_string(counts[b]) + " from " + grouped(from) + unit + "</title></rect>";
    }
    // Only the two ends of the score axis are labelled. The lowest is start-anchored and the
    // highest end-anchored, so both stay inside the frame.
    for (const auto& [at, v] : {std::pair{0.0, lo}, std::pair{1.0, hi}}) {
        s += "<text class=\"axis\" x=\"" + fixed(L + plotW * at, 1) + "\" y=\"" + fixed(H - B + 20, 0) + "\" text-anchor=\"" +
             (at == 0.0 ? "start" : "end") + "\">" + grouped(v) + unit + "</text>";
    }
    return s + plot.xTitle("Score (number of results per bar on the left)") + "</svg>";
}

std::string compareCpuChart(const char* title, const std::vector<CpuTestResult>& a,
                            const std::vector<CpuTestResult>& b) {
    const std::size_t n = std::max(a.size(), b.size());
    // Gives an empty string when both lists are empty, so the caller's page gets no heading
    // either.
    if (n == 0) return {};
    double maxValue = 0;
    for (const auto* list : {&a, &b}) {
        for (const CpuTestResult& r : *list) maxValue = std::max(maxValue, double(r.score));
    }
    Plot plot{1000, 300, 70, 24, 20, 50};
    plot.fit(maxValue * 1.08, 4);
    auto x = [&](std::size_t i) { return plot.x(i, n); };
    auto y = [&](double v) { return plot.y(v); };
    // title goes unchanged into both the heading and the aria-label attribute.
    std::string s = "<h3>" + std::string(title) + "</h3><svg class=\"chart compare\" viewBox=\"0 0 1000 300\" role=\"img\" "
                    "aria-label=\"" + title + ": both results against thread count\">";
    s += plot.grid() + plot.threadAxis(n, 20);
    // Result a reuses the integer styling and result b the floating-point styling. data-series is
    // renamed to "a" and "b". These lines get no area, tooltips or value label.
    for (const auto& [list, cls] : {std::pair{&a, "int"}, std::pair{&b, "float"}}) {
        std::string points;
        for (std::size_t i = 0; i < list->size(); ++i) {
            points += (i ? " " : "") + fixed(x(i), 1) + "," + fixed(y(double((*list)[i].score)), 1);
        }
        s += "<polyline class=\"s-" + std::string(cls) + "\" data-series=\"" + (cls == std::string("int") ? "a" : "b") +
             "\" points=\"" + points + "\"/>";
        for (std::size_t i = 0; i < list->size(); ++i) {
            s += "<circle class=\"p-" + std::string(cls) + "\" cx=\"" + fixed(x(i), 1) + "\" cy=\"" +
                 fixed(y(double((*list)[i].score)), 1) + "\" r=\"4\"/>";
        }
    }
    return s + "</svg>";
}
