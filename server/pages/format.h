#pragma once
// Numbers and dates as the pages write them: English, UTC, no locale.

#include <cstdint>
#include <string>

#include "core/text.h"  // grouped

// printf's "%.*f": 2.345 with 1 -> "2.3".
std::string fixed(double value, int decimals);

// Axis labels: 7.5, 950, 12k, 12.5k, 1.2M, 3G.
std::string compactNumber(double value);

// Milliseconds since 1970 as "5 March 2026, 14:07 UTC".
std::string longDate(std::int64_t ms);

// Milliseconds since 1970 as "2026-03-05 14:07".
std::string shortDate(std::int64_t ms);

// Memory in bytes as "512 MiB", "16 GiB", "15.6 GiB"; 0 as "Unknown".
std::string memoryText(std::uint64_t bytes);

// A cache size in KB as "512 KB", "32 MB", "1.5 MB".
std::string cacheText(std::uint32_t kb);

// What a page shows for a figure the client could not measure: never 0.
inline constexpr const char* kNotMeasured = "not measured";

// A time in microseconds as milliseconds: "16.7 ms", "0.35 ms" under one.
std::string millisecondsText(std::int64_t microseconds);
