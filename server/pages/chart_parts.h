#pragma once
// What the chart files share: the frame a chart draws in, and a chart's figures as a table.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/records.h"
#include "server/pages/format.h"

// A round step so that about `ticks` steps cover the maximum.
inline double niceStep(double maximum, int ticks) {
    if (maximum <= 0) return 1;
    const double raw = maximum / ticks;
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (raw <= m * magnitude) return std::max(1.0, m * magnitude);
    }
    return 10 * magnitude;
}

// The frame every chart draws in: its size and margins in the SVG's units, and a value
// axis from 0 to a round top above the largest value, with labelled grid lines.
struct Plot {
    double W, H, L, R, T, B;  // width, height, and the margins left, right, top, bottom
    double step = 1, top = 1;

    // Fits the value axis to `maximum` with about `ticks` steps.
    Plot& fit(double maximum, int ticks) {
        step = niceStep(maximum, ticks);
        top = std::max(step, std::ceil(maximum / step) * step);
        return *this;
    }
    double plotW() const { return W - L - R; }
    double plotH() const { return H - T - B; }
    double bottom() const { return T + plotH(); }
    double y(double v) const { return T + plotH() - plotH() * v / top; }
    // Point i of n spread evenly across, one alone in the middle.
    double x(std::size_t i, std::size_t n) const {
        return n == 1 ? L + plotW() / 2 : L + plotW() * double(i) / double(n - 1);
    }

    // Horizontal grid lines from 0 to the top, each labelled with its value on the left.
    std::string grid() const {
        std::string s;
        for (double v = 0; v <= top + step / 2; v += step) {
            s += "<line class=\"grid\" x1=\"" + fixed(L, 0) + "\" x2=\"" + fixed(W - R, 0) + "\" y1=\"" +
                 fixed(y(v), 1) + "\" y2=\"" + fixed(y(v), 1) + "\"/>";
            s += "<text class=\"axis\" x=\"" + fixed(L - 12, 0) + "\" y=\"" + fixed(y(v) + 4, 1) +
                 "\" text-anchor=\"end\">" + compactNumber(v) + "</text>";
        }
        return s;
    }
    // The title under the horizontal axis and the one beside the vertical axis.
    std::string xTitle(const std::string& text) const {
        return "<text class=\"title\" x=\"" + fixed(L + plotW() / 2, 0) + "\" y=\"" + fixed(H - 8, 0) +
               "\" text-anchor=\"middle\">" + text + "</text>";
    }
    std::string yTitle(const std::string& text) const {
        return "<text class=\"title\" transform=\"translate(16 " + fixed(T + plotH() / 2, 0) +
               ") rotate(-90)\" text-anchor=\"middle\">" + text + "</text>";
    }
    // The thread counts of n tests along the horizontal axis, `below` under the plot.
    std::string threadAxis(std::size_t n, double below) const {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            s += "<text class=\"axis\" x=\"" + fixed(x(i, n), 1) + "\" y=\"" + fixed(H - B + below, 0) +
                 "\" text-anchor=\"middle\">" + std::to_string(kThreadCounts[i]) + "</text>";
        }
        return s + xTitle("Threads");
    }
};

// A chart's figures as a table, folded away under the chart: `summary` is the toggle's text,
// every cell is markup already escaped.
std::string dataTable(const std::string& id, const std::string& summary, const std::string& caption,
                      const std::vector<std::string>& columns, const std::vector<std::vector<std::string>>& rows);

// A test's steadiness: "96 %, CV 2.1 %", marked where its check would flag it (with the
// mark below as a table cell, in plain words for an SVG title); "not measured" for a test
// without a record or figures.
std::string steadinessText(const CpuTestConditions* test, bool asCell = true);

// A mark beside a figure past the limit of its check, in words so that it needs no colour.
inline constexpr const char* kPastLimit = " <span class=\"flag\">past the limit</span>";
