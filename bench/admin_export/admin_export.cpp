// Fills a SQLite database with more and more results and runs `tallyforge-results admin
// export` on it as a process of its own at each size, printing its peak resident memory,
// its time and the size of what it wrote: the export reads a page at a time, so past
// SQLite's page cache (64 MiB a connection) its memory should not grow with the results.
// Prints figures; asserts nothing.
//   admin_export [--sizes N,N,...] [--format csv|json]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/submission.h"
#include "server/storage/store.h"
#include "tests/server/service_testkit.h"

namespace {

const char* const kUsage =
    "usage: admin_export [--sizes N,N,...] [--format csv|json]\n"
    "  Stores results in a SQLite file up to each size (default 10000,100000) and exports\n"
    "  them with tallyforge-results admin export, printing its peak memory and time.\n";

struct Run {
    long maxRssKb = 0;
    double seconds = 0;
    long long bytes = 0;
    int status = -1;
};

Run exportOnce(const std::string& database, const std::string& format, const std::string& output) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);  // its closing line and log
        execl(testkit::serviceExecutable().c_str(), "tallyforge-results", "admin", "export", "--format", format.c_str(),
              "--output", output.c_str(), "--database", database.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Run run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    struct stat st {};
    if (stat(output.c_str(), &st) == 0) run.bytes = st.st_size;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes = {10000, 100000};
    std::string format = "csv";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::istringstream list(argv[++i]);
            for (std::string n; std::getline(list, n, ',');) sizes.push_back(std::stoul(n));
        } else if (arg == "--format" && i + 1 < argc) {
            format = argv[++i];
        } else {
            std::cerr << kUsage;
            return 2;
        }
    }
    testkit::TempDir dir;
    const std::string database = "sqlite:" + dir.file("results.db");
    std::string why;
    auto store = openResultStore(database, &why);
    if (!store) {
        std::cerr << "admin_export: " << why << "\n";
        return 1;
    }
    // One signed document of a whole run stored under many digests: what the export reads
    // and parses per row is a real result's, and filling the file costs little.
    const SystemInventory inventory = testkit::sampleInventory(1);
    const std::string document = testkit::signedDocument(inventory);
    const DerivedColumns derived = derivedColumnsOf(inventory, std::string(64, '0'));
    const RankFigures figures = rankedFiguresOf(inventory);
    std::printf("admin export --format %s of a SQLite database; a %zu-byte document per result\n", format.c_str(),
                document.size());
    std::printf("%10s %12s %14s %10s %12s %8s\n", "results", "database MB", "peak RSS (MB)", "seconds", "output MB",
                "status");
    std::size_t stored = 0;
    for (const std::size_t size : sizes) {
        while (stored < size) {
            std::vector<NewResult> batch;
            for (; stored < size && batch.size() < 5000; ++stored) {
                batch.push_back({"bench-" + std::to_string(stored), document, 1700000000000 + std::int64_t(stored), figures,
                                 kChecksVersion, derived, kDerivedVersion});
            }
            store->insertBatch(batch);
        }
        const Run run = exportOnce(database, format, dir.file("export.out"));
        std::printf("%10zu %12.1f %14.1f %10.1f %12.1f %8d\n", size, double(store->sizeOnDisk()) / 1e6,
                    double(run.maxRssKb) / 1024.0, run.seconds, double(run.bytes) / 1e6, run.status);
        std::fflush(stdout);
    }
    return 0;
}
