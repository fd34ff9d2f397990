/*
 * Turns numbers, byte and kilobyte counts, microsecond durations and millisecond timestamps into
 * short English text for the pages. Most numeric helpers round through fixed, which formats with
 * snprintf. Dates go through utc, which breaks a timestamp into UTC calendar fields.
 */
#include "server/pages/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string compactNumber(double value) {
    auto trimmed = [](double x, const char* unit) {
        // Under 10, a fraction keeps one decimal and a whole number keeps none. The ".0" trim
        // below removes rounding that lands on a whole number, e.g. 9.96 -> "10.0" -> "10".
        std::string s = fixed(x, x < 10 && x != std::floor(x) ? 1 : 0);
        if (x >= 10 && x != std::floor(x)) s = fixed(x, 1);
        if (s.size() > 2 && s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
        return s + unit;
    };
    // Traced: 12500 -> 12.5 -> "12.5k", 12000 -> "12k", 3e9 -> "3G". Values from 1000 to 9999 fall
    // through to grouped, not "k".
    if (value >= 1e9) return trimmed(value / 1e9, "G");
    if (value >= 1e6) return trimmed(value / 1e6, "M");
    if (value >= 1e4) return trimmed(value / 1e3, "k");
    // Axis steps of 2.5 land on halves.
    if (value != std::floor(value)) return fixed(value, 1);
    return grouped(std::uint64_t(value));
}

namespace {

std::tm utc(std::int64_t ms) {
    // Integer division drops the milliseconds, so only whole minutes reach the output.
    const std::time_t seconds = std::time_t(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return tm;
}

}  // namespace

std::string longDate(std::int64_t ms) {
    const std::tm tm = utc(ms);
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    char buffer[80];
    std::snprintf(buffer, sizeof buffer, "%d %s %d, %02d:%02d UTC", tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
    return buffer;
}

std::string shortDate(std::int64_t ms) {
    const std::tm tm = utc(ms);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &tm);
    return buffer;
}

std::string memoryText(std::uint64_t bytes) {
    if (bytes == 0) return "Unknown";
    const double gib = double(bytes) / (1024.0 * 1024.0 * 1024.0);
    if (gib < 1) return fixed(double(bytes) / (1024.0 * 1024.0), 0) + " MiB";
    std::string s = fixed(gib, 1);
    // Example: 16 GiB gives "16.0", trimmed to "16 GiB". 512 MiB is under one GiB and stays in
    // whole MiB.
    if (s.substr(s.size() - 2) == ".0") s.resize(s.size() - 2);
    return s + " GiB";
}

std::string cacheText(std::uint32_t kb) {
    // 32768 KB is an exact multiple and prints "32 MB"; 1536 KB prints "1.5 MB".
    if (kb >= 1024 && kb % 1024 == 0) return std::to_string(kb / 1024) + " MB";
    if (kb >= 1024) return fixed(kb / 1024.0, 1) + " MB";
    return std::to_string(kb) + " KB";
}

std::string millisecondsText(std::int64_t microseconds) {
    const double ms = double(microseconds) / 1000.0;
    // 350 µs shows "0.35" and 16700 µs shows "16.7": two decimals only under one millisecond.
    return fixed(ms, microseconds < 1000 ? 2 : 1) + "\xC2\xA0ms";
}
