// Load generator for tallyforge-results. Starts the service on loopback with HTTPS and a
// database of its own (SQLite, or a PostgreSQL cluster it starts), then measures
//   1. submissions: every request a distinct, validly signed document, sent over
//      keep-alive HTTPS connections; throughput and latency of the 201 replies, and a
//      count of what the database holds afterwards;
//   2. result pages: GET /benchmarks/<id> of the stored results.
// Prints figures only; it passes or fails nothing.
//
//   service_load [--database sqlite|postgresql|URL] [--connections N] [--seconds S]
//                [--rate R] [--page-seconds S] [--keep-log FILE]
// --rate R paces submissions at R a second in all (latency then counts from the moment
// each request was due, so a stall is not hidden); 0 (default) sends as fast as replies come.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "server/http/service.h"
#include "server/storage/store.h"
#include "tests/server/service_testkit.h"

namespace {

using Clock = std::chrono::steady_clock;

// Run options, filled from the command line by main; rate 0 means unpaced and pageSeconds 0 skips
// the result-page phase.
struct Settings {
    std::string database = "sqlite";
    int connections = 8;
    double seconds = 10;
    double rate = 0;
    double pageSeconds = 5;
    std::string keepLog;  // copy of the service's request log, for a closer look
};

// Prints the option summary to the given stream: stdout when help is asked for, stderr before
// exiting with status 2 on a bad or incomplete option.
void usage(std::FILE* to) {
    std::fputs("usage: service_load [--database sqlite|postgresql|URL] [--connections N] [--seconds S] [--rate R]\n"
               "                    [--page-seconds S] [--keep-log FILE]\n"
               "Starts tallyforge-results on loopback and measures submissions, then result pages.\n"
               "  --database      sqlite (default), postgresql (a cluster of its own) or a database address\n"
               "  --connections   keep-alive HTTPS connections (default 8)\n"
               "  --seconds       how long submissions are sent (default 10)\n"
               "  --rate          submissions a second in all; 0 (default): as fast as replies come\n"
               "  --page-seconds  how long result pages are read (default 5; 0: not at all)\n"
               "  --keep-log      copy the service's request log to FILE\n",
               to);
}

// The index is floor(p% of the count), capped at the last element. With 200 sorted values p50
// reads element 100 and p99 element 198, and a single value answers every percentile. An empty
// vector gives 0, so a phase with no successes still prints.
double percentile(std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t i = std::min(sorted.size() - 1, std::size_t(p / 100.0 * double(sorted.size())));
    return sorted[i];
}

// Takes the samples by value, so sorting leaves the caller's vector in arrival order; max is the
// last element after the sort, or 0 when there are none.
void printLatency(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("  %-22s p50 %.2f ms   p90 %.2f ms   p99 %.2f ms   max %.2f ms\n", what, percentile(ms, 50),
                percentile(ms, 90), percentile(ms, 99), ms.empty() ? 0.0 : ms.back());
}

// CPU seconds (user + system) a process has used so far.
double processCpuSeconds(pid_t pid) {
    // Reads the Linux /proc stat line of the process; with no such file the result is 0.
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const char* p = std::strrchr(buffer, ')');  // the command name may hold spaces
    if (!p || n == 0) return 0;
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state, then 10 more before utime (field 14) and stime (15).
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    // utime and stime are counted in clock ticks, so dividing by the ticks per second gives
    // seconds: with 100 ticks a second, 250 ticks is 2.5 s.
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// CPU time of this load generator itself, all threads together; seconds and microseconds are
// summed separately, then combined.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Returns a fresh client with its own connection to the service. Workers call it again after a
// transport failure, so the next request starts on a new connection. Nagle is turned off, so each
// small request goes out at once instead of waiting to be merged.
std::unique_ptr<httplib::Client> keepAliveClient(const testkit::ServiceProcess& service) {
    auto client = service.client();
    client->set_keep_alive(true);
    client->set_tcp_nodelay(true);
    return client;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the value after an option; an option given last with no value prints usage and
        // exits with status 2 from inside the loop.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--database") s.database = next();
        else if (a == "--connections") s.connections = std::max(1, std::stoi(next()));
        else if (a == "--seconds") s.seconds = std::stod(next());
        else if (a == "--rate") s.rate = std::stod(next());
        else if (a == "--page-seconds") s.pageSeconds = std::stod(next());
        else if (a == "--keep-log") s.keepLog = next();
        else {
            usage(stderr);
            return 2;
        }
    }

    testkit::TempDir dir;
    std::unique_ptr<testkit::PostgresCluster> cluster;
    std::string url = s.database;
    // sqlite gets a file in the temporary directory and postgresql a cluster started here; any
    // other value is passed on unchanged as a database address.
    if (s.database == "sqlite") {
        url = "sqlite:" + dir.file("results.db");
    } else if (s.database == "postgresql") {
        std::string why;
        bool notInstalled = false;
        cluster = testkit::PostgresCluster::start(&why, &notInstalled);
        if (!cluster) {
            std::printf("PostgreSQL: %s\n", notInstalled ? "not installed, skipped" : why.c_str());
            // A missing PostgreSQL installation counts as a skip with status 0; any other start
            // failure gives status 1.
            return notInstalled ? 0 : 1;
        }
        url = cluster->url();
    }

    // Documents are made and signed before the clock starts, so the generator's own work
    // does not compete with the service during the measurement.
    std::random_device random;
    // Takes bits 20 to 47 from the random device and leaves the low 20 bits zero. This way run + i
    // gives a distinct sample seed for each of the first 2^20 documents, and each run uses a
    // different range.
    const std::uint64_t run = (std::uint64_t(random()) << 20) & 0xFFFFFFF00000ull;
    // Prepares enough documents for the whole window plus 10%, never fewer than 20000, and assumes
    // 6000 a second when unpaced. The defaults give 6000 × 10 × 1.1 = 66000, and --rate 500
    // --seconds 60 gives 33000.
    const std::size_t documentCount = std::size_t(std::max(20000.0, (s.rate > 0 ? s.rate : 6000) * s.seconds * 1.1));
    std::printf("preparing %zu signed documents...\n", documentCount);
    std::fflush(stdout);
    // Sized before the makers start, so no thread ever reallocates it, and each slot is written by
    // one thread only.
    std::vector<std::string> documents(documentCount);
    {
        std::vector<std::thread> makers;
        const unsigned n = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned t = 0; t < n; ++t) {
            makers.emplace_back([&, t] {
                // Thread t builds documents t, t+n, t+2n and so on, which stripes the work over
                // all cores without any lock.
                for (std::size_t i = t; i < documentCount; i += n) {
                    documents[i] = testkit::signedDocument(testkit::sampleInventory(run + i));
                }
            });
        }
        for (auto& m : makers) m.join();
    }

    // HTTPS is on, matching the keep-alive HTTPS connections reported below; the service runs
    // until the SIGTERM at the end.
    testkit::ServiceProcess service(dir, {url, true, 0, {}});
    std::string why;
    if (!service.start(&why)) {
        std::printf("the service did not start: %s\n", why.c_str());
        return 1;
    }
    std::printf("service %s, database %s, %d keep-alive HTTPS connections%s\n", service.baseUrl().c_str(),
                redactedUrl(url).c_str(), s.connections,
                s.rate > 0 ? (", paced at " + std::to_string(int(s.rate)) + "/s").c_str() : ", unpaced");

    // ---- Submissions ----
    std::atomic<std::size_t> nextDocument{0};
    // Guards latencies and ids; each worker appends to them once, after its loop, from its own
    // local vectors.
    std::mutex mutex;
    std::vector<double> latencies;
    std::vector<std::string> ids;
    std::atomic<std::size_t> refused{0}, failed{0};
    // The CPU readings are taken before the clock starts, so the per-submission figures cover only
    // the measured window.
    const double serviceCpuBefore = processCpuSeconds(service.pid());
    const double ownCpuBefore = ownCpuSeconds();
    const auto start = Clock::now();
    const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.seconds));
    {
        std::vector<std::thread> workers;
        for (int c = 0; c < s.connections; ++c) {
            workers.emplace_back([&, c] {
                auto client = keepAliveClient(service);
                std::vector<double> mine;
                std::vector<std::string> myIds;
                // Each connection sends once per interval, so all connections together reach the
                // rate: 8 connections at --rate 400 give 20 ms per connection.
                const double interval = s.rate > 0 ? double(s.connections) / s.rate : 0;
                // Staggers the first due times across one interval. With 20 ms and 8 connections,
                // connection 3 starts 7.5 ms in, so requests are spaced 2.5 ms apart instead of
                // going out in bursts of 8.
                auto due = start + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(interval * c / s.connections));
                for (;;) {
                    if (s.rate > 0) {
                        // sleep_until returns at once for a time already past, so a worker that
                        // fell behind sends back to back until it catches up.
                        std::this_thread::sleep_until(due);
                    }
                    const auto sent = s.rate > 0 ? due : Clock::now();
                    // When paced, the due time decides the end, so nothing due after the window is
                    // sent, even if it would go out late.
                    if (sent >= end) break;
                    // The atomic counter hands each prepared document to exactly one worker, so no
                    // document is submitted twice.
                    const std::size_t i = nextDocument++;
                    if (i >= documents.size()) break;
                    auto reply = client->Post("/api/benchmarks", documents[i], "application/json; charset=utf-8");
                    const auto got = Clock::now();
                    // No reply means the connection failed; the client is replaced so the next
                    // request opens a new connection.
                    if (!reply) {
                        ++failed;
                        client = keepAliveClient(service);
                    } else if (reply->status == 201) {
                        mine.push_back(std::chrono::duration<double, std::milli>(got - sent).count());
                        // The body of a 201 is kept as the result id; the result-page phase builds
                        // its paths from these ids.
                        myIds.push_back(reply->body);
                    } else {
                        ++refused;
                    }
                    if (s.rate > 0) {
                        // The next due time advances by a fixed step from the previous due time,
                        // not from now, so lateness is never forgiven.
                        due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interval));
                    }
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
                ids.insert(ids.end(), myIds.begin(), myIds.end());
            });
        }
        for (auto& w : workers) w.join();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double serviceCpu = processCpuSeconds(service.pid()) - serviceCpuBefore;
    const double ownCpu = ownCpuSeconds() - ownCpuBefore;
    std::printf("submissions: %zu accepted (201) in %.2f s = %.0f /s; %zu refused, %zu failed\n", latencies.size(),
                elapsed, double(latencies.size()) / elapsed, refused.load(), failed.load());
    printLatency("201 latency:", latencies);
    if (!latencies.empty()) {
        // Both CPU figures divide by accepted submissions only, so the cost of refused and failed
        // ones is spread over those. For example, 2 s of service CPU over 20000 accepted prints
        // 100 us.
        std::printf("  CPU per submission:    service %.0f us, load generator %.0f us (%u cores here)\n",
                    1e6 * serviceCpu / double(latencies.size()), 1e6 * ownCpu / double(latencies.size()),
                    std::thread::hardware_concurrency());
    }
    // The counter keeps rising past the end while workers find no document left, so >= catches
    // that case.
    if (nextDocument >= documents.size()) std::printf("  (ran out of prepared documents)\n");

    {
        // A second, separate store on the same address counts what is stored; when it cannot be
        // opened, the count prints as -1 with the reason.
        auto store = openResultStore(url, &why);
        std::printf("  database holds %lld results afterwards (%s)\n",
                    store ? static_cast<long long>(store->count()) : -1LL, store ? "committed before each 201" : why.c_str());
    }

    // ---- Result pages ----
    if (!ids.empty() && s.pageSeconds > 0) {
        std::atomic<std::size_t> pages{0}, pageErrors{0};
        std::vector<double> pageLatencies;
        const double pageCpuBefore = processCpuSeconds(service.pid());
        const auto pageStart = Clock::now();
        const auto pageEnd =
            pageStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.pageSeconds));
        std::vector<std::thread> workers;
        for (int c = 0; c < s.connections; ++c) {
            workers.emplace_back([&, c] {
                auto client = keepAliveClient(service);
                // Seeded from the connection number, so each connection reads the same sequence of
                // result ids on every run.
                std::mt19937 pick(unsigned(c) * 7919u);
                std::vector<double> mine;
                while (Clock::now() < pageEnd) {
                    // The ids all come from this run's 201 replies, so every path names a result
                    // stored here.
                    const std::string path = "/benchmarks/" + ids[pick() % ids.size()];
                    const auto sent = Clock::now();
                    auto reply = client->Get(path.c_str());
                    if (reply && reply->status == 200) {
                        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    } else {
                        // Any reply other than 200 counts as an error, but only a missing reply
                        // replaces the connection.
                        ++pageErrors;
                        if (!reply) client = keepAliveClient(service);
                    }
                }
                std::lock_guard lock(mutex);
                pageLatencies.insert(pageLatencies.end(), mine.begin(), mine.end());
            });
        }
        for (auto& w : workers) w.join();
        const double pageElapsed = std::chrono::duration<double>(Clock::now() - pageStart).count();
        // The workers never increment pages; it is set here from the merged sample count.
        pages = pageLatencies.size();
        std::printf("result pages: %zu in %.2f s = %.0f /s with %zu results stored; %zu errors\n", pages.load(),
                    pageElapsed, double(pages) / pageElapsed, ids.size(), pageErrors.load());
        printLatency("page latency:", pageLatencies);
        if (pages > 0) {
            std::printf("  CPU per page:          service %.0f us\n",
                        1e6 * (processCpuSeconds(service.pid()) - pageCpuBefore) / double(pages));
        }
    }

    // Stops the service and keeps its exit status; a non-zero status is reported below but does
    // not change this program's exit status.
    const int status = service.stop(SIGTERM);
    if (!s.keepLog.empty()) {
        // If the log file cannot be created, it is skipped without a message.
        std::FILE* out = std::fopen(s.keepLog.c_str(), "w");
        if (out) {
            const std::string log = service.log();
            std::fwrite(log.data(), 1, log.size(), out);
            std::fclose(out);
        }
    }
    if (status != 0) std::printf("the service ended with status %d\n", status);
    return 0;
}
