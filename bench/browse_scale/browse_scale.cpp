// Fills a database with synthetic, valid, signed results spread over a few hundred
// processor and graphics models, then runs the real service on it as a process of its own
// and measures: its start, its resident memory (read from /proc, apart from this load
// generator's), the plan of every read of the results table, each page's p50 and p99,
// submissions per second with that many stored, and the database's size on disk. Prints
// figures; asserts nothing.
//   browse_scale --database sqlite|postgresql [--results N] [--seconds S] [--connections C]
//                [--sqlite-file PATH] [--postgres-dir DIR] [--upgrade]

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "core/document.h"
#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/models.h"
#include "server/storage/database_url.h"
#include "server/storage/queries.h"
#include "server/storage/store.h"
#include "server/storage/walks.h"
#include "tests/server/service_testkit.h"

namespace {

using Clock = std::chrono::steady_clock;
// Models are numbered from 0 to 299, and synthetic names them S1000 to S1299. The processor pages
// in main are built from the same numbers, so if this count and those pages stop agreeing,
// requests go to names that no stored result carries.
constexpr int kProcessorModels = 300;
constexpr int kGraphicsModels = 200;
// Width and height are kept as text. synthetic parses them with stoi, and main pastes them into
// graphics page paths as "WxH", which gives each graphics model three pages.
constexpr const char* kResolutions[][2] = {{"1920", "1080"}, {"2560", "1440"}, {"3840", "2160"}};
// Result i is received i seconds after this time (see newResult). spreadResults counts from the
// same base to find results at evenly spaced times.
constexpr std::int64_t kFirstMs = 1700000000000;
// A machine runs the benchmark this many times in a row, so that result pages have
// earlier runs to list.
constexpr std::uint64_t kRunsPerMachine = 3;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A valid result, number i: its processor and graphics model chosen by i, its scores spread
// around a level of the model, its machine shared with its neighbours.
SystemInventory synthetic(std::uint64_t i, std::uint64_t salt) {
    // The sample inventory supplies the structure and base scores. Everything below overwrites the
    // machine and the models, and scales the scores.
    SystemInventory inv = testkit::sampleInventory(salt + i);
    char uuid[40];
    // The machine number is salt + i / kRunsPerMachine, cut to 48 bits and written as 12 hex
    // digits. Results 0, 1 and 2 share salt + 0, and results 3 to 5 share salt + 1. Example: i = 7
    // gives salt + 2.
    std::snprintf(uuid, sizeof uuid, "5C4C4544-0042-3510-8052-%012llX",
                  static_cast<unsigned long long>((salt + i / kRunsPerMachine) & 0xFFFFFFFFFFFFull));
    inv.windows_uuid = uuid;
    // Each result gets its own reproducible generator. The draws come in a fixed order: processor,
    // graphics, resolution, processor jitter, graphics jitter. Reordering them changes which model
    // every stored result belongs to.
    std::mt19937_64 random(i * 2654435761u + salt);
    const int cpu = int(random() % kProcessorModels);
    const int gpu = int(random() % kGraphicsModels);
    inv.processor.name = "Synthetic(R) Core(TM) S" + std::to_string(1000 + cpu) + " CPU @ 3.60GHz";
    inv.gl_gpu.renderer = "Synthetic Graphics G" + std::to_string(500 + gpu) + "/PCIe/SSE2";
    const auto& r = kResolutions[random() % 3];
    inv.width = std::stoi(r[0]);
    inv.height = std::stoi(r[1]);
    // The base depends on the processor model modulo 50 and runs from 0.5 to 2.46. It is then
    // multiplied by a jitter between 0.9 and just under 1.1. Example: cpu = 10 with a draw of 500
    // gives (0.5 + 0.4) × 1.0 = 0.9.
    const double level = (0.5 + double(cpu % 50) / 25.0) * (0.9 + 0.2 * double(random() % 1000) / 1000.0);
    for (auto* list : {&inv.score.cpu_integer, &inv.score.cpu_float}) {
        // The floor of 1 keeps a scaled score above zero, even when a low level truncates it.
        for (auto& s : *list) s.score = std::max<std::uint64_t>(1, std::uint64_t(double(s.score) * level));
    }
    // The graphics base runs from 0.3 to 4.2 by model modulo 40, with the same jitter as the
    // processor level.
    const double glevel = (0.3 + double(gpu % 40) / 10.0) * (0.9 + 0.2 * double(random() % 1000) / 1000.0);
    for (auto& g : inv.score.gpu) {
        g.average = std::max<std::uint64_t>(6, std::uint64_t(double(g.average) * glevel));
        // The min chain keeps one_percent ≤ ten_percent ≤ average after each value is scaled and
        // floored on its own. Without it, rounding or the floor of 5 could put a low above the
        // average.
        g.ten_percent = std::min(g.average, std::max<std::uint64_t>(5, std::uint64_t(double(g.ten_percent) * glevel)));
        g.one_percent = std::min(g.ten_percent, std::max<std::uint64_t>(5, std::uint64_t(double(g.one_percent) * glevel)));
    }
    return inv;
}

// The store receives the digest of the inventory under the test salt, its signed document, a
// receive time i seconds past kFirstMs, and the ranked figures and derived columns computed from
// the same inventory.
NewResult newResult(std::uint64_t i, std::uint64_t salt, const std::string& machineKey) {
    const SystemInventory inv = synthetic(i, salt);
    return {computeResultDigest(inv, testkit::salt().data(), testkit::salt().size()), testkit::signedDocument(inv),
            kFirstMs + std::int64_t(i) * 1000, rankedFiguresOf(inv), kChecksVersion, derivedColumnsOf(inv, machineKey),
            kDerivedVersion};
}

// The vector is taken by value, so sorting leaves the caller's order alone. The index is
// floor(p/100 × n), capped at n − 1. Example: n = 200 gives index 100 for p50 and index 198 for
// p99. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p / 100.0 * double(v.size())))];
}

// VmRSS and VmHWM of a process, in MB.
std::pair<double, double> residentMb(pid_t pid) {
    // If the process or the file is gone, nothing is read and both values stay 0.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    double rss = 0, peak = 0;
    for (std::string line; std::getline(status, line);) {
        // The line reads like "VmRSS:    123456 kB". stod skips the spaces and stops before " kB",
        // and dividing the kB value by 1024 gives MB.
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
        if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
    }
    return {rss, peak};
}

// Processor time the process has used, user and system, in seconds.
double processorSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so parsing starts after the last ')'.
    // The +2 skips ") ", which makes the first token field 3.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    // Fields 14 and 15 are user and system time in clock ticks. Reading stops after field 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    // Ticks become seconds through the system's clock tick rate.
    return ticks / double(sysconf(_SC_CLK_TCK));
}

// Processor time of a PostgreSQL cluster's server processes: the postmaster with its
// children, those gone included; 0 without a cluster.
double databaseSeconds(const testkit::PostgresCluster* cluster) {
    if (!cluster) return 0;
    // The first line of the cluster's pid file is the postmaster's process id. If it cannot be
    // read, the result is 0.
    std::ifstream pidFile(cluster->dataDir() + "/data/postmaster.pid");
    pid_t postmaster = 0;
    if (!(pidFile >> postmaster)) return 0;
    double seconds = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only numeric entries of /proc are processes. Entries such as "self" or "meminfo" are
        // skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.empty()) continue;
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
        if (f.size() < 15) continue;
        // f[0] is field 3, so f[1] is field 4, the parent id. Only the postmaster and its direct
        // children are counted.
        const pid_t pid = std::stoi(name), parent = std::stoi(f[1]);
        if (pid != postmaster && parent != postmaster) continue;
        // Fields from the third: 14 and 15 its own time, 16 and 17 its children's gone.
        seconds += std::stod(f[11]) + std::stod(f[12]);
        // A living child is counted through its own time. A child that has exited is counted only
        // through the postmaster's children's time, so that time is added for the postmaster
        // alone.
        if (pid == postmaster) seconds += std::stod(f[13]) + std::stod(f[14]);
    }
    return seconds / double(sysconf(_SC_CLK_TCK));
}

void printMemory(const char* when, pid_t pid) {
    const auto [rss, peak] = residentMb(pid);
    std::printf("service memory %-28s VmRSS %7.1f MB  VmHWM %7.1f MB\n", when, rss, peak);
}

// Keep-alive and no Nagle delay keep connection setup and small-packet waits out of the measured
// latencies. A reply slower than 30 seconds counts as a failure.
std::unique_ptr<httplib::Client> client(const testkit::ServiceProcess& service) {
    auto c = service.client();
    c->set_keep_alive(true);
    c->set_tcp_nodelay(true);
    c->set_read_timeout(30);
    return c;
}

// Requests paths from `paths` round-robin on `connections` connections for `seconds`;
// prints the latencies and the service's processor time per answer.
void measure(const char* what, const testkit::ServiceProcess& service, const std::vector<std::string>& paths,
             int connections, double seconds) {
    // Service processor time is sampled before and after the run. The difference is spread over
    // the answers that succeeded.
    const double cpuBefore = processorSeconds(service.pid());
    std::mutex mutex;
    std::vector<double> all;
    std::atomic<std::size_t> errors{0};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> workers;
    for (int c = 0; c < connections; ++c) {
        // c is captured by value because the loop variable changes while the threads run.
        workers.emplace_back([&, c] {
            auto http = client(service);
            std::vector<double> mine;
            // Workers interleave over the list. With 4 connections, worker 1 asks for paths 1, 5,
            // 9 and so on, modulo the list's size, until the shared deadline.
            for (std::size_t k = std::size_t(c); Clock::now() < end; k += std::size_t(connections)) {
                const auto sent = Clock::now();
                auto reply = http->Get(paths[k % paths.size()].c_str());
                // Only answers with status 200 are timed. Any other status, or no reply at all, is
                // counted as an error.
                if (reply && reply->status == 200) {
                    mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                } else {
                    ++errors;
                    // No reply means the connection is unusable, so a new client replaces it. An
                    // error status keeps the connection.
                    if (!reply) http = client(service);
                }
            }
            // Each worker collects into its own vector and merges once at the end, so the lock is
            // never taken while timing.
            std::lock_guard lock(mutex);
            all.insert(all.end(), mine.begin(), mine.end());
        });
    }
    for (auto& w : workers) w.join();
    const double cpu = processorSeconds(service.pid()) - cpuBefore;
    std::printf("  %-36s %7zu answers  p50 %7.2f ms  p99 %7.2f ms  service %5.2f ms CPU each  (%zu errors)\n", what,
                all.size(), percentile(all, 50), percentile(all, 99), all.empty() ? 0.0 : 1000 * cpu / double(all.size()),
                errors.load());
}

// Fills the store up to `results`, numbering on from what it holds: one thread makes the
// documents (signing and all), this one stores them in batches through the store, which
// counts each batch into the sketches in the same transaction, as the service's own
// writer does.
void fill(ResultStore& store, std::uint64_t results, std::uint64_t salt) {
    const std::string key = loadMachineKey(store);
    // Numbering continues from the count already stored, so a kept database is filled only up to
    // `results`.
    const auto have = std::uint64_t(store.count());
    if (have >= results) {
        std::printf("fill: the database holds %llu results already\n", static_cast<unsigned long long>(have));
        return;
    }
    constexpr std::uint64_t kBatch = 2000;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<NewResult>> ready;
    std::thread maker([&] {
        for (std::uint64_t from = have; from < results; from += kBatch) {
            std::vector<NewResult> batch;
            // The last batch may be short. Example: have = 0 and results = 5000 give batches of
            // 2000, 2000 and 1000.
            for (std::uint64_t i = from; i < std::min(results, from + kBatch); ++i) batch.push_back(newResult(i, salt, key));
            std::unique_lock lock(mutex);
            // The maker waits while 4 batches are queued. This bounds memory to those 4 plus the
            // one being built.
            changed.wait(lock, [&] { return ready.size() < 4; });
            ready.push_back(std::move(batch));
            changed.notify_all();
        }
    });
    const auto start = Clock::now();
    double storing = 0;
    // The consumer walks the same from sequence as the maker, so it takes exactly as many batches
    // as are pushed. A mismatch would leave one thread waiting forever.
    for (std::uint64_t from = have; from < results; from += kBatch) {
        std::vector<NewResult> batch;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return !ready.empty(); });
            batch = std::move(ready.front());
            ready.pop_front();
            // This wakes the maker if it is waiting for room in the queue.
            changed.notify_all();
        }
        const auto stored = Clock::now();
        store.insertBatch(batch);
        // Only the store's insert is timed here. The difference from the total is time spent
        // waiting for the maker.
        storing += secondsSince(stored);
        // Progress is printed whenever from / kBatch is a multiple of 100, which is about every
        // 200000 results.
        if ((from / kBatch) % 100 == 0) {
            std::printf("  filled %llu of %llu (%.0f s)\n", static_cast<unsigned long long>(from + batch.size()),
                        static_cast<unsigned long long>(results), secondsSince(start));
            std::fflush(stdout);
        }
    }
    maker.join();
    std::printf("fill: %llu results stored in %.0f s (%.0f s of it in the store's transactions), %.0f a second\n",
                static_cast<unsigned long long>(results - have), secondsSince(start), storing,
                double(results - have) / secondsSince(start));
}

// The state of a database of results stored before the sketches: none counted in.
bool forgetSketches(const std::string& url, const testkit::PostgresCluster* cluster) {
    // The statement clears each result's sketched mark and empties the three standing tables.
    const char* sql = "UPDATE results SET sketched = NULL; DELETE FROM standing_models; DELETE FROM standing_buckets; "
                      "DELETE FROM standing_values;";
    if (cluster) {
        // For PostgreSQL, psql runs through the cluster's control script. The database name is
        // taken from the URL after its last '/'.
        return testkit::runProgram({testkit::pgCtlScript(), "psql", std::to_string(cluster->port()),
                                    url.substr(url.rfind('/') + 1), sql}) == 0;
    }
    sqlite3* db = nullptr;
    // Cutting 7 characters removes the "sqlite:" prefix. The statements run in order, and the
    // function reports failure if the open or any statement fails.
    const bool ok = sqlite3_open(url.substr(7).c_str(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Identifiers of results spread over the whole list: the result stored nearest each of
// `count` evenly spaced times.
std::vector<StoredResult> spreadResults(ResultStore& store, std::uint64_t results, int count) {
    std::vector<StoredResult> out;
    for (int k = 0; k < count; ++k) {
        // This is the middle of slice k of count, in milliseconds. Example: results = 1000000,
        // count = 400 and k = 0 give 1250 s, i.e. kFirstMs + 1250000.
        const auto at = kFirstMs + std::int64_t(double(results) * (double(k) + 0.5) / double(count)) * 1000;
        // One result is asked for at each position. Whatever comes back is kept, so empty pages
        // yield fewer than count results.
        for (StoredResult& r : store.recentPage(ResultPosition{at, "zzzzzzzzzzzz"}, false, 1)) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string database = "sqlite", sqliteFile, postgresDir;
    std::uint64_t results = 1000000;
    double seconds = 5;
    int connections = 4;
    bool upgrade = false;
    constexpr const char* kUsage =
        "usage: browse_scale [--database sqlite|postgresql] [--results N] [--seconds S] [--connections C]\n"
        "                    [--sqlite-file PATH] [--postgres-dir DIR] [--upgrade]\n"
        "  Fills a database with N synthetic results (default 1000000) through the store, starts the\n"
        "  service on it as a process of its own and measures its start and memory, the plans of its\n"
        "  reads, its pages and its submissions, S seconds each (default 5) over C connections (default 4).\n"
        "  --sqlite-file keeps the SQLite database there, --postgres-dir a PostgreSQL cluster, and each\n"
        "  fills only what it lacks; --upgrade first empties the sketches and starts the service once\n"
        "  to count every stored result into them.\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--upgrade") {
            upgrade = true;
            continue;
        }
        // Every option other than --help and --upgrade needs a value. An unknown option, or one
        // without a value, prints the usage and exits with 2.
        if (i + 1 >= argc || (a != "--database" && a != "--results" && a != "--seconds" && a != "--connections" &&
                              a != "--sqlite-file" && a != "--postgres-dir")) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const std::string value = argv[++i];
        if (a == "--database") database = value;
        else if (a == "--results") results = std::stoull(value);
        else if (a == "--seconds") seconds = std::stod(value);
        else if (a == "--connections") connections = std::stoi(value);
        else if (a == "--sqlite-file") sqliteFile = value;
        else postgresDir = value;
    }
    testkit::TempDir dir;
    std::unique_ptr<testkit::PostgresCluster> cluster;
    std::string why;
    bool notInstalled = false;
    std::string url;
    // There are three sources: a kept SQLite file, a kept PostgreSQL cluster, or a temporary
    // database in dir from benchDatabase.
    if (database == "sqlite" && !sqliteFile.empty()) {
        url = "sqlite:" + sqliteFile;
    } else if (database == "postgresql" && !postgresDir.empty()) {
        cluster = testkit::PostgresCluster::keep(postgresDir, &why, &notInstalled);
        if (cluster) url = cluster->url();
    } else {
        url = testkit::benchDatabase(database, dir, cluster, &why, &notInstalled);
    }
    if (url.empty()) {
        std::printf("PostgreSQL: %s\n", why.c_str());
        // Exiting with 0 when PostgreSQL is reported as not installed keeps the run from counting
        // as a failure there. Other failures exit with 1.
        return notInstalled ? 0 : 1;
    }
    std::printf("browse_scale: %llu results, %s, %u cores here\n", static_cast<unsigned long long>(results),
                redactedUrl(url).c_str(), std::thread::hardware_concurrency());

    std::random_device seed;
    // Twenty-four random bits sit in bits 24 to 47. That leaves the low 24 bits free for i /
    // kRunsPerMachine in the machine identifier.
    const std::uint64_t salt = (std::uint64_t(seed()) << 24) & 0xFFFFFF000000ull;
    {
        // The braces close this store before the service is launched.
        auto store = openResultStore(url, &why);
        if (!store) {
            std::printf("cannot open %s: %s\n", url.c_str(), why.c_str());
            return 1;
        }
        fill(*store, results, salt);
        std::printf("database on disk: %.0f MB\n", double(store->sizeOnDisk()) / 1e6);
        // Emptying runs after the fill, so the service's first start finds every result
        // unsketched.
        if (upgrade) {
            if (!forgetSketches(url, cluster.get())) {
                std::printf("cannot empty the sketches\n");
                return 1;
            }
            std::printf("sketches emptied: the start counts every stored result into them\n");
        }
    }

    // ---- The service on that database, a process of its own ----
    // With --upgrade, a first start counts every stored result into the sketches and is
    // stopped again; the second is an ordinary start.
    const auto start = [&](testkit::ServiceProcess& service, const char* what) {
        const auto startAt = Clock::now();
        // The long wait allows for the --upgrade start, which counts every stored result before it
        // listens.
        if (!service.launch(&why) || !service.waitUntilListening(&why, 7200)) {
            std::printf("the service did not start: %s\n", why.c_str());
            return false;
        }
        std::printf("service %s in %.2f s; its log:\n", what, secondsSince(startAt));
        std::istringstream log(service.log());
        for (std::string line; std::getline(log, line);) {
            // Only log lines mentioning the standings or listening are echoed.
            if (line.find("standings") != std::string::npos || line.find("listening") != std::string::npos) {
                std::printf("  %s\n", line.c_str());
            }
        }
        printMemory("after start", service.pid());
        return true;
    };
    if (upgrade) {
        testkit::ServiceProcess first(dir, {url, false, 0, {}});
        if (!start(first, "started, counting the stored results into the sketches,")) return 1;
        // The counting service is stopped before the measured one starts, so the two never run
        // together.
        first.stop(SIGTERM);
    }
    testkit::ServiceProcess service(dir, {url, false, 0, {}});
    if (!start(service, "started")) return 1;

    // ---- How the database runs each read of results, at this size ----
    auto store = openResultStore(url, &why);
    if (!store) {
        std::printf("cannot open %s: %s\n", url.c_str(), why.c_str());
        return 1;
    }
    // A second store reads the sample while the service runs.
    const std::vector<StoredResult> sample = spreadResults(*store, results, 400);
    if (sample.size() < 2) {
        std::printf("no results to measure\n");
        return 1;
    }
    {
        // The first sample's document supplies the machine and model columns that the read plans
        // take as arguments.
        const auto parsed = readStoredDocument(sample.front());
        if (!parsed) return 1;
        const DerivedColumns d = derivedColumnsOf(parsed->inventory, loadMachineKey(*store));
        // arguments.at throws for a name missing here, so any read that takes a new parameter
        // needs an entry in this map.
        const std::map<std::string, std::string> arguments = {
            {"id", sample.front().id}, {"received_at", std::to_string(sample.front().receivedAtMs)},
            {"machine", d.machine}, {"cpu_model", d.cpuModel}, {"gpu_model", d.gpuModel},
            {"score", std::to_string(rankFiguresOf(parsed->inventory.score).values[kIntegerBest].value_or(0))},
            {"version", "1"}, {"limit", "51"}};
        std::printf("plans of the reads of results:\n");
        for (const ResultsRead& read : resultsReads()) {
            std::vector<std::string> args;
            for (const char* p : read.parameters) args.push_back(arguments.at(p));
            std::string plan = store->queryPlan(read.sql, args);
            // Each newline becomes "\n" plus four spaces. Stepping by 5 skips the inserted text,
            // so the same newline is not matched again.
            for (std::size_t at = 0; (at = plan.find('\n', at)) != std::string::npos; at += 5) plan.replace(at, 1, "\n    ");
            std::printf("  %s [%s]\n    %s\n", read.by, read.index, plan.c_str());
        }
    }

    // ---- Pages ----
    std::vector<std::string> resultPages, processorPages, graphicsPages, searches, compares, medians, middlePages;
    // A fixed seed gives the same picks and shuffles for the same sample.
    std::mt19937 pick(11);
    for (const StoredResult& r : sample) {
        resultPages.push_back("/benchmarks/" + r.id);
        searches.push_back("/search?q=" + r.id);
        // The second result is drawn at random from the sample and may be the same as the first.
        compares.push_back("/compare?a=" + r.id + "&b=" + sample[pick() % sample.size()].id);
        medians.push_back("/compare?a=" + r.id + "&b=median");
        // The cursor is the receive time and the identifier joined by '-', which lists results
        // older than that one.
        middlePages.push_back("/benchmarks?older=" + std::to_string(r.receivedAtMs) + "-" + r.id);
    }
    for (int m = 0; m < kProcessorModels; ++m) {
        // The path uses the lowercased form of the names synthetic gives processors.
        processorPages.push_back("/processors/synthetic-core-s" + std::to_string(1000 + m));
        searches.push_back("/search?q=s" + std::to_string(1000 + m));
    }
    for (int m = 0; m < kGraphicsModels; ++m) {
        for (const auto& r : kResolutions) {
            graphicsPages.push_back("/graphics/synthetic-graphics-g" + std::to_string(500 + m) + "@" + r[0] + "x" + r[1]);
        }
    }
    // Shuffling spreads consecutive requests over the data instead of walking it in order.
    for (auto* list : {&resultPages, &processorPages, &graphicsPages, &searches, &compares, &medians, &middlePages}) {
        std::shuffle(list->begin(), list->end(), pick);
    }
    std::printf("pages, %d keep-alive connections, %.0f s each:\n", connections, seconds);
    measure("result page (2 earlier runs listed)", service, resultPages, connections, seconds);
    measure("processor model page", service, processorPages, connections, seconds);
    measure("graphics model page", service, graphicsPages, connections, seconds);
    measure("search (model, or identifier)", service, searches, connections, seconds);
    measure("comparison of two results", service, compares, connections, seconds);
    measure("comparison with the median", service, medians, connections, seconds);
    measure("all results, newest page", service, {"/benchmarks"}, connections, seconds);
    measure("all results, a page in the middle", service, middlePages, connections, seconds);
    measure("all results, oldest page", service, {"/benchmarks?oldest=1"}, connections, seconds);
    measure("processor list", service, {"/processors"}, connections, seconds);
    measure("graphics list", service, {"/graphics"}, connections, seconds);
    printMemory("after the pages", service.pid());

    // ---- Submissions with that many stored ----
    const std::size_t count = std::size_t(std::max(4000.0, 8000 * seconds * 1.5));
    std::vector<std::string> documents(count);
    // The numbers start at results + 1000000, past every stored result, so each submission is a
    // new result.
    for (std::size_t i = 0; i < count; ++i) documents[i] = testkit::signedDocument(synthetic(results + 1000000 + i, salt));
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<double> latencies;
    const double cpuBefore = processorSeconds(service.pid()), databaseBefore = databaseSeconds(cluster.get());
    const auto begun = Clock::now();
    const auto end = begun + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    {
        std::vector<std::thread> workers;
        // At least 16 workers post, even when fewer connections are asked for.
        for (int c = 0; c < std::max(connections, 16); ++c) {
            workers.emplace_back([&] {
                auto http = client(service);
                std::vector<double> mine;
                while (Clock::now() < end) {
                    // The atomic counter hands each document to exactly one worker. Workers stop
                    // when the documents run out or time is up.
                    const std::size_t i = next++;
                    if (i >= documents.size()) break;
                    const auto sent = Clock::now();
                    auto reply = http->Post("/api/benchmarks", documents[i], "application/json; charset=utf-8");
                    // Only status 201 is timed. Other statuses are neither timed nor counted.
                    if (reply && reply->status == 201) {
                        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    } else if (!reply) {
                        http = client(service);
                    }
                }
                std::lock_guard lock(mutex);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (auto& w : workers) w.join();
    }
    const double elapsed = secondsSince(begun);
    const double cpu = processorSeconds(service.pid()) - cpuBefore;
    const double databaseCpu = databaseSeconds(cluster.get()) - databaseBefore;
    // The floor of 1 avoids dividing by zero when nothing was accepted.
    const double accepted = std::max<double>(1, double(latencies.size()));
    std::printf("  %-36s %7zu accepted in %.1f s = %.0f /s  p50 %6.2f ms  p99 %6.2f ms  service %5.2f ms CPU each%s\n",
                "submissions (16 connections)", latencies.size(), elapsed, double(latencies.size()) / elapsed,
                percentile(latencies, 50), percentile(latencies, 99), 1000 * cpu / accepted,
                next >= documents.size() ? "  (ran out of prepared documents)" : "");
    // Processor time of the database's server processes is measured only for PostgreSQL. It is 0
    // without a cluster.
    if (cluster) std::printf("  %-36s %.2f ms CPU each\n", "PostgreSQL's server processes", 1000 * databaseCpu / accepted);
    printMemory("after the submissions", service.pid());
    std::printf("database on disk: %.0f MB\n", double(store->sizeOnDisk()) / 1e6);
    service.stop(SIGTERM);
    return 0;
}
