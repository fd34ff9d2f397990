/*
 * Supplies the log's clocks (UTC text through gmtime_r, milliseconds since the epoch), a filter
 * that flattens echoed text to one bounded line, and one-piece writes to standard error.
 */
#include "server/log/log.h"

#include <chrono>

#include <cstdio>
#include <ctime>

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

std::int64_t unixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string oneLine(const std::string& text, std::size_t limit) {
    std::string out;
    // Bytes 0x80 and above pass unchanged, so UTF-8 text stays readable.
    for (unsigned char c : text.substr(0, limit)) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
    if (text.size() > limit) out += "...";
    return out;
}

void logLine(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}
