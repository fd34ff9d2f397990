#pragma once
// The service's figures for Prometheus, one set per process: what every room counts as it
// works, read in the text format by a scrape of --metrics-listen (server/http/service.cpp).
//
// Counting is cheap and never waits on I/O: counters and gauges are atomics; a histogram
// takes its own short lock for one observation; label sets are made once and their
// handles kept. Label values are bounded: route names from the route table, refusal kinds,
// query kinds that the code names, never anything a client sent.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace metrics {

// --- requests (server/http) -------------------------------------------------------------
// The route table's names, in its order, once at start; a request that matched no route
// counts as "none".
void setRoutes(const std::vector<std::string>& names);
inline constexpr std::size_t kNoRoute = static_cast<std::size_t>(-1);
void countRequest(std::size_t route, int status, double seconds);

// What came of a submission: accepted, or the kind of its refusal.
enum class Submission {
    Accepted,
    TooLarge,
    WrongContentType,
    NotJson,
    WrongShape,
    NotVerified,
    RateLimited,
    NotStored,
    Other,  // a refusal none of the above names (a fault of ours, a malformed request)
};
void countSubmission(Submission outcome);

// --- the database (server/storage) ------------------------------------------------------
// A kind of query, named once (a function-local static), then timed by a QueryTimer.
std::size_t queryKind(const char* name);
class QueryTimer {
public:
    explicit QueryTimer(std::size_t kind) : kind_(kind), start_(std::chrono::steady_clock::now()) {}
    ~QueryTimer();
    QueryTimer(const QueryTimer&) = delete;
    QueryTimer& operator=(const QueryTimer&) = delete;

private:
    std::size_t kind_;
    std::chrono::steady_clock::time_point start_;
};

// The connection pools: connections handed out, and callers waiting for one.
void connectionsInUse(int change);
void connectionsWaiting(int change);

// Results stored by one commit of the group-commit writer.
void committedBatch(std::size_t results);

// --- standings --------------------------------------------------------------------------
// The sketches in memory were brought up to date: read from the database, or written.
void standingsUpdated();

// --- the scrape -------------------------------------------------------------------------
// Everything above and the process's own figures (resident memory, CPU seconds, open file
// descriptors, start time), in Prometheus's text format 0.0.4.
std::string scrape();
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics
