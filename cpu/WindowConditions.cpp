#include "cpu/WindowConditions.h"

#include <algorithm>
#include <cmath>

namespace {

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Readings far beyond any machine are garbage; the bound also keeps the rounding defined.
std::int64_t perMille(double part, double whole) {
    const double value = 1000.0 * part / whole;
    if (!(value >= 0 && value < 1e12)) return kUnmeasured;
    return std::llround(value);
}

// The difference of a figure that both readings have, and that did not run backwards.
bool difference(std::int64_t before, std::int64_t after, double& out) {
    if (before == kUnmeasured || after == kUnmeasured || before < 0 || after < before) return false;
    out = static_cast<double>(after - before);
    return true;
}

void fillShares(CpuTestConditions& c, const WindowSample& first, const WindowSample& last) {
    const std::int64_t processors = last.processor.logicalProcessors;
    const double spanUs = seconds(last.at - first.at) * 1e6;
    // Processors that came or went during the window leave no whole to share.
    if (processors <= 0 || processors != first.processor.logicalProcessors || !(spanUs > 0)) return;
    const double capacityUs = static_cast<double>(processors) * spanUs;
    double ours = 0, busy = 0, stolen = 0;
    const bool haveOurs = difference(first.processor.processUs, last.processor.processUs, ours);
    if (haveOurs) c.workers_permille = perMille(ours, capacityUs);
    // The machine's time is sampled at scheduler ticks, the process's accounted exactly: a
    // little less busy time than our own is rounding, not a negative load.
    if (c.workers_permille != kUnmeasured &&
        difference(first.processor.machineBusyUs, last.processor.machineBusyUs, busy))
        c.others_permille = perMille(std::max(0.0, busy - ours), capacityUs);
    if (difference(first.processor.machineStolenUs, last.processor.machineStolenUs, stolen))
        c.stolen_permille = perMille(stolen, capacityUs);
}

void fillClock(CpuTestConditions& c, const std::vector<WindowSample>& samples) {
    double sum = 0;
    int count = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].clockMhz == kUnmeasured || samples[i].clockMhz <= 0) continue;
        sum += static_cast<double>(samples[i].clockMhz);
        ++count;
    }
    if (count > 0) c.clock_mhz = std::llround(sum / count);
}

void fillRates(CpuTestConditions& c, const std::vector<WindowSample>& samples) {
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (!(samples[i].at > samples[i - 1].at) || samples[i].work < samples[i - 1].work) return;
    const double total = seconds(samples.back().at - samples.front().at);
    if (samples.back().work == samples.front().work) return;

    // An interval much shorter than the others carries no rate: a sample that came late,
    // because the engine thread waited for a processor, leaves only microseconds until the
    // next, in which no worker may have stored anything. Such a sample is passed over, and
    // its interval joins the next (the last one joins the one before).
    const double shortest = total / static_cast<double>(samples.size() - 1) / 2;
    std::vector<std::size_t> ends = {0};
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (seconds(samples[i].at - samples[ends.back()].at) >= shortest) ends.push_back(i);
    if (ends.size() == 1) ends.push_back(samples.size() - 1);
    ends.back() = samples.size() - 1;

    std::vector<double> rates;
    for (std::size_t k = 1; k < ends.size(); ++k) {
        const WindowSample& a = samples[ends[k - 1]];
        const WindowSample& b = samples[ends[k]];
        rates.push_back(static_cast<double>(b.work - a.work) / seconds(b.at - a.at));
    }
    const double windowRate = static_cast<double>(samples.back().work - samples.front().work) / total;
    c.rate_min_permille = perMille(*std::min_element(rates.begin(), rates.end()), windowRate);

    double mean = 0;
    for (const double r : rates) mean += r;
    mean /= static_cast<double>(rates.size());
    double variance = 0;
    for (const double r : rates) variance += (r - mean) * (r - mean);
    variance /= static_cast<double>(rates.size());
    c.rate_cv_permille = perMille(std::sqrt(variance), mean);
}

}  // namespace

CpuTestConditions windowConditions(std::uint64_t threadCount, const std::vector<WindowSample>& samples,
                                   std::chrono::nanoseconds window) {
    CpuTestConditions c;
    c.thread_count = threadCount;
    if (window.count() > 0) c.window_us = std::chrono::duration_cast<std::chrono::microseconds>(window).count();
    if (samples.size() < 2) return c;
    fillShares(c, samples.front(), samples.back());
    fillClock(c, samples);
    fillRates(c, samples);
    return c;
}
