#pragma once
// The log line of each request: what it asked, how it was answered, how long it took.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

// The requests in flight, from routing to the log line the HTTP layer asks for once the
// answer is written: when each began and what its handler said of it. Kept per request
// object, so it holds whichever thread the library runs the request on.
class RequestLog {
public:
    void begin(const httplib::Request& request);
    // Adds what the log line should say besides the request itself (why it was refused);
    // an empty detail adds nothing.
    void note(const httplib::Request& request, std::string detail);
    // The route of the table (its index) that answers the request.
    void route(const httplib::Request& request, std::size_t index);

    // What the metrics count of a finished request: its route's index, or kNoRoute, and
    // its time from routing to the answer written (negative when refused before routing).
    static constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);
    struct Finished {
        std::size_t route = kNoRoute;
        double seconds = -1;
    };
    // The request's line, "<time> <method> <path> <status> <duration> <address> (<detail>)";
    // the request is forgotten.
    std::string finish(const httplib::Request& request, const httplib::Response& response, Finished* finished = nullptr);

private:
    struct Entry {
        std::chrono::steady_clock::time_point start;
        std::string detail;
        std::size_t route = kNoRoute;
    };
    std::mutex mutex_;
    // A request whose answer could not be written never reaches finish(); its entry stays
    // until the next request parsed into the same object begins, which replaces it.
    std::unordered_map<const httplib::Request*, Entry> entries_;
};
