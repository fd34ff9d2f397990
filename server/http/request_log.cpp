/*
 * Tracks each request in flight by the address of its Request object. begin stamps the start time,
 * note and route add the handler's detail and route index, and finish takes the entry out under
 * the mutex and builds the log line from it. One mutex guards the map, and finish does its
 * formatting after releasing it.
 */
#include "server/http/request_log.h"

#include <httplib.h>

#include <cstdio>

#include "server/log/log.h"

void RequestLog::begin(const httplib::Request& request) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_[&request] = Entry{std::chrono::steady_clock::now(), {}};
}

void RequestLog::note(const httplib::Request& request, std::string detail) {
    if (detail.empty()) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // operator[] creates an entry with a zero start when begin never ran, so finish prints "-" as
    // that request's duration.
    entries_[&request].detail = std::move(detail);
}

void RequestLog::route(const httplib::Request& request, std::size_t index) {
    const std::lock_guard<std::mutex> lock(mutex_);
    entries_[&request].route = index;
}

std::string RequestLog::finish(const httplib::Request& request, const httplib::Response& response, Finished* finished) {
    Entry entry;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto found = entries_.find(&request);
        if (found != entries_.end()) {
            entry = std::move(found->second);
            entries_.erase(found);
        }
    }
    // Requests the library refused before routing have no start.
    std::string duration = "-";
    // When no entry was found, the default Entry gives kNoRoute with seconds -1.
    if (finished) *finished = Finished{entry.route, -1};
    // A zero start means begin never ran for this request, because the entry is either default or
    // was created only by note or route.
    if (entry.start != std::chrono::steady_clock::time_point{}) {
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - entry.start).count();
        if (finished) finished->seconds = ms / 1000;
        char buffer[32];
        // Two decimals, so 3.14159 ms prints as "3.14ms".
        std::snprintf(buffer, sizeof buffer, "%.2fms", ms);
        duration = buffer;
    }
    const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::string line = timestamp() + " " + orDash(oneLine(request.method, 16)) + " " + orDash(oneLine(request.path)) +
                       " " + std::to_string(response.status) + " " + duration + " " + request.remote_addr;
    if (!entry.detail.empty()) line += " (" + oneLine(entry.detail) + ")";
    return line;
}
