/*
 * Keeps one process-wide set of Prometheus figures and turns them into the scrape's text. A
 * Figures object, built on first use and never destroyed, owns the registry, its families and the
 * handles kept for them. Counting loads a handle from an atomic slot and takes a family's lock
 * only the first time a label set is seen. setRoutes must run before countRequest can count by
 * route name, and queryKind must run before any QueryTimer of that kind. scrape collects the
 * registry, adds the standings' age and the process's figures from /proc and getrusage, and
 * serializes them.
 */
#include "server/log/metrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "server/log/log.h"

namespace metrics {
namespace {

using prometheus::Counter;
using prometheus::Histogram;

// HTTP statuses a counter handle is kept for; anything else is counted as its class.
constexpr int kFirstStatus = 100;
// Statuses 100 through 599 each get a kept slot; 404, for example, lands in slot 304.
// statusCounter labels any status outside that range "0" and keeps nothing for it.
constexpr int kStatuses = 500;

// A page or an answer: from a fraction of a millisecond to the 10 s request deadline.
const Histogram::BucketBoundaries kRequestSeconds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
// A statement: an index seek takes well under a millisecond; the pool waits 5 s at most and
// PostgreSQL's statement time-out is 15 s.
const Histogram::BucketBoundaries kQuerySeconds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01,
                                                   0.025,  0.05,    0.1,    0.25,  0.5,    1,     2.5,
                                                   5,      15};
// The writer takes up to 1,024 results into one commit.
const Histogram::BucketBoundaries kBatchResults = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};

// Indexed by the Submission enum's value, so the order must match it: Accepted is 0 and
// "accepted", Other is 8 and "other". A new enum value without a name here would index past the
// end.
const char* const kSubmissionReasons[] = {"accepted",   "too-large",    "wrong-content-type",
                                          "not-json",   "wrong-shape",  "not-verified",
                                          "rate-limited", "not-stored", "other"};

// One route's figures: its label value, its duration histogram made by setRoutes, and counter
// handles that statusCounter fills in lazily, atomic because request threads fill them without a
// lock.
struct Route {
    std::string name;
    Histogram* seconds = nullptr;
    std::array<std::atomic<Counter*>, kStatuses> byStatus{};
};

// Lives as long as the process: threads of the service may still count while static
// objects are destroyed at exit.
struct Figures {
    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();

    prometheus::Family<Counter>& requests = prometheus::BuildCounter()
        .Name("tallyforge_http_requests_total")
        .Help("Requests answered, by route (a name of the route table, or none) and status.")
        .Register(*registry);
    prometheus::Family<Histogram>& requestSeconds = prometheus::BuildHistogram()
        .Name("tallyforge_http_request_duration_seconds")
        .Help("From the request's head read to its answer written, by route.")
        .Register(*registry);
    prometheus::Family<Counter>& submissions = prometheus::BuildCounter()
        .Name("tallyforge_submissions_total")
        .Help("Submissions by outcome: accepted, or the kind of refusal.")
        .Register(*registry);
    prometheus::Family<Histogram>& querySeconds = prometheus::BuildHistogram()
        .Name("tallyforge_database_query_duration_seconds")
        .Help("Time in the store's calls, by kind of query, waiting for a connection included.")
        .Register(*registry);
    prometheus::Gauge& connectionsInUse = prometheus::BuildGauge()
        .Name("tallyforge_database_connections_in_use")
        .Help("Database connections handed out by the pools.")
        .Register(*registry).Add({});
    prometheus::Gauge& connectionsWaiting = prometheus::BuildGauge()
        .Name("tallyforge_database_connections_waiting")
        .Help("Callers waiting for a database connection.")
        .Register(*registry).Add({});
    Histogram& batches = prometheus::BuildHistogram()
        .Name("tallyforge_group_commit_batch_results")
        .Help("Results stored by each commit of the group-commit writer.")
        .Register(*registry).Add({}, kBatchResults);

    // One handle per outcome, made in the constructor, so countSubmission never touches the
    // family.
    std::array<Counter*, std::size(kSubmissionReasons)> submissionCounters{};

    std::mutex routesMutex;  // taken once per route and kind, never while counting
    // countRequest indexes it without the mutex; routeCount is published only after the entries
    // are filled.
    std::deque<Route> routes;  // a deque: handles stay where they are
    Route none;
    // queryKind throws logic_error once all 64 slots are taken.
    std::array<std::atomic<Histogram*>, 64> queryKinds{};  // more than the store has calls
    std::size_t queryKindCount = 0;
    std::atomic<std::size_t> routeCount{0};

    // Zero until standingsUpdated first runs; scrape leaves the age gauge out while it is zero.
    std::atomic<std::int64_t> standingsUpdatedMs{0};
    double startTime = 0;

    // Makes the label sets known at start, so their handles never need a lock later: the nine
    // outcome counters and the "none" route's histogram.
    Figures() {
        for (std::size_t i = 0; i < std::size(kSubmissionReasons); ++i) {
            submissionCounters[i] = &submissions.Add({{"outcome", kSubmissionReasons[i]}});
        }
        none.name = "none";
        none.seconds = &requestSeconds.Add({{"route", "none"}}, kRequestSeconds);
        startTime = processStartTime();
    }

    // Seconds since the epoch, or 0 when /proc cannot be read. Parsing resumes two characters
    // after the last ')', past the command name, which may hold spaces or parentheses; the loop
    // then counts from field 3 to take field 22. Example: btime 1700000000 and 12345 ticks at 100
    // ticks a second give 1700000123.45.
    static double processStartTime() {
        // Field 22 of /proc/self/stat: clock ticks after boot; boot time from /proc/stat.
        std::ifstream statFile("/proc/self/stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        unsigned long long ticks = 0;
        for (int i = 3; i <= 22 && fields >> field; ++i) {
            if (i == 22) ticks = std::stoull(field);
        }
        std::ifstream systemStat("/proc/stat");
        std::string line;
        while (std::getline(systemStat, line)) {
            if (line.rfind("btime ", 0) == 0) {
                return double(std::stoll(line.substr(6))) + double(ticks) / double(sysconf(_SC_CLK_TCK));
            }
        }
        return 0;
    }
};

// A function-local static is initialized once, so the first call from any thread builds the
// object; it is never deleted.
Figures& figures() {
    static Figures* const instance = new Figures;
    return *instance;
}

// Fast path: an acquire load of the kept handle. On a miss the family's Add gives the counter for
// the labels, and the release store lets later loads see it. A status outside 100 to 599 takes the
// Add path on every call.
Counter& statusCounter(Route& route, int status) {
    const bool known = status >= kFirstStatus && status < kFirstStatus + kStatuses;
    const int slot = known ? status - kFirstStatus : 0;
    if (Counter* counter = known ? route.byStatus[slot].load(std::memory_order_acquire) : nullptr) return *counter;
    // The family's own lock, once per route and status.
    Counter& counter = figures().requests.Add({{"route", route.name}, {"status", std::to_string(known ? status : 0)}});
    if (known) route.byStatus[slot].store(&counter, std::memory_order_release);
    return counter;
}

// Builds a one-sample family outside the registry, for values worked out at scrape time; it makes
// a counter instead of a gauge when type is Counter.
prometheus::MetricFamily gaugeFamily(const char* name, const char* help, prometheus::MetricType type, double value) {
    prometheus::MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    prometheus::ClientMetric metric;
    if (type == prometheus::MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    family.metric.push_back(metric);
    return family;
}

// The figures of the process itself, under the names every Prometheus client uses.
void addProcessFigures(std::vector<prometheus::MetricFamily>& out) {
    const auto gauge = prometheus::MetricType::Gauge;
    long pages = 0;
    // The second field of statm is resident pages; multiplied by the page size it gives bytes. An
    // unreadable or short file reports 0.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        long size = 0;
        if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
        std::fclose(statm);
    }
    out.push_back(gaugeFamily("process_resident_memory_bytes", "Resident memory size in bytes.", gauge,
                              double(pages) * double(sysconf(_SC_PAGESIZE))));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    out.push_back(gaugeFamily("process_cpu_seconds_total", "User and system CPU time spent in seconds.",
                              prometheus::MetricType::Counter, cpu));
    std::size_t open = 0;
    // Skips "." and ".." by their leading dot; when opendir fails the count stays 0.
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(fds)) {
            if (entry->d_name[0] != '.') ++open;
        }
        closedir(fds);
        --open;  // the directory's own descriptor
    }
    out.push_back(gaugeFamily("process_open_fds", "Number of open file descriptors.", gauge, double(open)));
    rlimit limit{};
    // Left out when the soft limit is unlimited.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        out.push_back(gaugeFamily("process_max_fds", "Maximum number of open file descriptors.", gauge,
                                  double(limit.rlim_cur)));
    }
    out.push_back(gaugeFamily("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                              gauge, figures().startTime));
}

}  // namespace

// Only the first call fills the table; later calls return at once, even with other names. Each
// route's histogram is made here, and routeCount is stored last so a reader that sees the count
// also sees its entries.
void setRoutes(const std::vector<std::string>& names) {
    Figures& f = figures();
    std::lock_guard lock(f.routesMutex);
    if (f.routeCount.load() != 0) return;  // the route table is the same for every service
    for (const std::string& name : names) {
        Route& route = f.routes.emplace_back();
        route.name = name;
        route.seconds = &f.requestSeconds.Add({{"route", name}}, kRequestSeconds);
    }
    f.routeCount.store(f.routes.size());
}

// Any index at or past routeCount, kNoRoute included, counts as "none". A negative seconds counts
// the status only and leaves the histogram alone.
void countRequest(std::size_t route, int status, double seconds) {
    Figures& f = figures();
    Route& r = route < f.routeCount.load(std::memory_order_acquire) ? f.routes[route] : f.none;
    statusCounter(r, status).Increment();
    if (seconds >= 0) r.seconds->Observe(seconds);
}

void countSubmission(Submission outcome) {
    figures().submissionCounters[static_cast<std::size_t>(outcome)]->Increment();
}

// Each call takes a new slot, even for a name given before, and returns its index; callers keep
// the index in a function-local static so each kind is named once.
std::size_t queryKind(const char* name) {
    Figures& f = figures();
    std::lock_guard lock(f.routesMutex);
    if (f.queryKindCount == f.queryKinds.size()) throw std::logic_error("too many kinds of query to time");
    f.queryKinds[f.queryKindCount].store(&f.querySeconds.Add({{"query", name}}, kQuerySeconds));
    return f.queryKindCount++;
}

// Observes the seconds since construction in the kind's histogram when the timer leaves scope;
// kind must be an index that queryKind returned, or the slot holds no histogram.
QueryTimer::~QueryTimer() {
    figures().queryKinds[kind_].load(std::memory_order_relaxed)->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count());
}

// Increment adds change as given, so a negative change lowers the gauge.
void connectionsInUse(int change) { figures().connectionsInUse.Increment(change); }
void connectionsWaiting(int change) { figures().connectionsWaiting.Increment(change); }

void committedBatch(std::size_t results) { figures().batches.Observe(double(results)); }

// Wall-clock milliseconds, so scrape can subtract them from unixMillis.
void standingsUpdated() { figures().standingsUpdatedMs.store(unixMillis(), std::memory_order_relaxed); }

// Worked out on each scrape: the age is now minus the last update, so an update 2500 ms ago gives
// 2.5 seconds; the process's figures follow, and everything is serialized as text.
std::string scrape() {
    Figures& f = figures();
    std::vector<prometheus::MetricFamily> families = f.registry->Collect();
    if (const std::int64_t updated = f.standingsUpdatedMs.load(std::memory_order_relaxed)) {
        families.push_back(gaugeFamily("tallyforge_standings_age_seconds",
                                       "Seconds since the standings' sketches in memory were last read or written.",
                                       prometheus::MetricType::Gauge, double(unixMillis() - updated) / 1000.0));
    }
    addProcessFigures(families);
    return prometheus::TextSerializer().Serialize(families);
}

}  // namespace metrics
