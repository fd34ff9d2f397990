// The metrics of a running service: scraped on their own address while submissions,
// refusals and pages arrive from several clients, checked by Prometheus's own parser
// (promtool), and held to what the clients sent.

#include <atomic>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "server/rules/submission.h"
#include "tests/server/backend_fixture.h"
#include "tests/server/hostile_submissions.h"

namespace {

using testkit::ServiceProcess;

// "name{labels}" -> value, for every sample of a scrape.
std::map<std::string, double> samples(const std::string& scrape) {
    // Keys keep the whole sample name with its label set, so two label sets of one metric stay
    // apart; a repeated key keeps its last value.
    std::map<std::string, double> out;
    std::istringstream lines(scrape);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // Splitting at the last space keeps any space inside a label value within the key, leaving
        // only the number to its right.
        const auto space = line.rfind(' ');
        out[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    return out;
}

// The outcome label a refusal's sentence is counted under.
std::string outcomeOf(const std::string& sentence) {
    // Built once on first use; every sentence a refusal can carry maps to the label its counter is
    // expected under.
    static const std::map<std::string, std::string> kinds = {
        {refusal::kTooLarge, "too-large"},     {refusal::kWrongContentType, "wrong-content-type"},
        {refusal::kNotJson, "not-json"},       {refusal::kWrongShape, "wrong-shape"},
        {refusal::kNotVerified, "not-verified"}, {refusal::kRateLimited, "rate-limited"},
        {refusal::kNotStored, "not-stored"},
    };
    const auto found = kinds.find(sentence);
    // A body that matches no known sentence is tallied as "other", so an unexpected refusal still
    // shows up in the comparison below.
    return found == kinds.end() ? "other" : found->second;
}

using MetricsTest = BackendTest;

TEST_P(MetricsTest, AScrapeUnderLoadParsesAndAgreesWithWhatWasSent) {
    const std::string promtool = "/usr/bin/promtool";
    // Without an executable promtool the test is skipped rather than failed, since the format
    // check needs it.
    if (access(promtool.c_str(), X_OK) != 0) GTEST_SKIP() << "promtool is missing (scripts/setup installs prometheus)";
    testkit::TempDir dir;
    // Port 0 on the metrics address lets the system pick a free port, which is read back from the
    // service's log below.
    ServiceProcess service(dir, {url_, false, 0, {"--metrics-listen", "127.0.0.1:0"}});
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    std::smatch found;
    const std::string log = service.log();
    // Capture group 1 holds the port the service reports for its metrics address.
    ASSERT_TRUE(std::regex_search(log, found, std::regex("metrics on http://127\\.0\\.0\\.1:([0-9]+)/metrics"))) << log;
    httplib::Client metrics("127.0.0.1", std::stoi(found[1]));

    constexpr int kSubmissions = 60, kProbes = 40, kUnknown = 15;
    const std::vector<testkit::HostileSubmission> hostile = testkit::hostileSubmissions();
    std::atomic<bool> loading{true};
    // Atomic counters because three client threads add to them at once; the refusal map needs its
    // own mutex instead.
    std::atomic<int> accepted{0}, probesOk{0}, unknownNotFound{0};
    std::mutex refusedMutex;
    std::map<std::string, int> refused;  // outcome label -> refusals the clients saw

    std::vector<std::thread> clients;
    clients.emplace_back([&] {
        for (int i = 0; i < kSubmissions; ++i) {
            const auto reply = service.post(testkit::signedDocument(testkit::sampleInventory(700 + i)));
            if (reply.status == 201) ++accepted;
        }
    });
    clients.emplace_back([&] {
        for (const auto& h : hostile) {
            const auto reply = service.post(h.body, h.contentType);
            std::lock_guard lock(refusedMutex);
            // Every hostile reply is tallied under the outcome label its sentence maps to, so the
            // service's per-outcome counters can be compared with what the clients saw.
            ++refused[reply.status == 201 ? "accepted" : outcomeOf(reply.body)];
        }
    });
    clients.emplace_back([&] {
        for (int i = 0; i < kProbes; ++i) {
            if (service.get("/healthz").status == 200) ++probesOk;
            // Only the first kUnknown rounds ask for a missing page, so at most 15 answers of 404
            // are expected.
            if (i < kUnknown && service.get("/no/such/page/" + std::to_string(i)).status == 404) ++unknownNotFound;
        }
    });
    // Scrapes while the clients send; the last one taken before they all finish is checked.
    std::string underLoad;
    int scrapes = 0;
    std::thread scraper([&] {
        while (loading) {
            // Checking loading again after the request drops a scrape that finished after the
            // clients were done, so the kept body was taken while the load ran.
            if (const auto res = metrics.Get("/metrics"); res && res->status == 200 && loading) {
                underLoad = res->body;
                ++scrapes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The clients are joined before loading is cleared; clearing it first would end the scraping
    // before the load was over.
    for (auto& c : clients) c.join();
    loading = false;
    scraper.join();
    ASSERT_GT(scrapes, 0);
    // All 60 submissions must succeed, because the counter checks below compare with kSubmissions.
    ASSERT_EQ(accepted, kSubmissions);

    // The temporary stream closes at the end of the statement, so the file is complete before
    // promtool reads it.
    std::ofstream(dir.file("scrape.txt")) << underLoad;
    std::string output;
    // Run through a shell so the scrape can be fed to promtool on standard input; a non-zero exit
    // prints promtool's output next to the scrape.
    EXPECT_EQ(testkit::runProgram({"/bin/sh", "-c", promtool + " check metrics < '" + dir.file("scrape.txt") + "'"}, &output), 0)
        << output << "\n" << underLoad;

    // Taken after every client finished, so the counters read from it are final and can be held to
    // exact numbers.
    const auto after = metrics.Get("/metrics");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    std::map<std::string, double> m = samples(after->body);
    // A missing sample records a failure and yields -1, so the comparison that follows fails too
    // instead of throwing.
    const auto at = [&](const std::string& key) {
        EXPECT_TRUE(m.count(key)) << key << " missing from\n" << after->body;
        return m.count(key) ? m.at(key) : -1.0;
    };
    EXPECT_EQ(at("tallyforge_submissions_total{outcome=\"accepted\"}"), kSubmissions);
    EXPECT_EQ(at("tallyforge_http_requests_total{route=\"submitResult\",status=\"201\"}"), kSubmissions);
    for (const auto& [outcome, n] : refused) {
        EXPECT_EQ(at("tallyforge_submissions_total{outcome=\"" + outcome + "\"}"), n) << outcome;
    }
    EXPECT_EQ(at("tallyforge_http_requests_total{route=\"liveness\",status=\"200\"}"), probesOk.load());
    EXPECT_EQ(at("tallyforge_http_request_duration_seconds_count{route=\"liveness\"}"), probesOk.load());
    EXPECT_EQ(at("tallyforge_http_requests_total{route=\"none\",status=\"404\"}"), unknownNotFound.load());
    EXPECT_EQ(probesOk, kProbes);
    // Each accepted result was new, so the commits' batches add up to them.
    EXPECT_EQ(at("tallyforge_group_commit_batch_results_sum"), kSubmissions);
    // Group commit may put several results into one query but needs at least one, so the count
    // lies between 1 and the 60 submissions.
    EXPECT_GE(at("tallyforge_database_query_duration_seconds_count{query=\"insert_batch\"}"), 1);
    EXPECT_LE(at("tallyforge_database_query_duration_seconds_count{query=\"insert_batch\"}"), kSubmissions);
    EXPECT_EQ(at("tallyforge_database_connections_waiting"), 0);
    EXPECT_GE(at("tallyforge_database_connections_in_use"), 0);
    EXPECT_GE(at("tallyforge_standings_age_seconds"), 0);
    EXPECT_LT(at("tallyforge_standings_age_seconds"), 60);
    EXPECT_GT(at("process_resident_memory_bytes"), 1e6);
    EXPECT_GT(at("process_cpu_seconds_total"), 0);
    EXPECT_GT(at("process_open_fds"), 3);
    // The start time is compared with the wall clock, allowing two minutes for the setup and the
    // load.
    EXPECT_NEAR(at("process_start_time_seconds"), double(std::time(nullptr)), 120);

    // Only there: not on the site, and nothing else on the metrics address.
    EXPECT_EQ(service.get("/metrics").status, 404);
    // The metrics address answers nothing but the metrics path, not even the liveness route the
    // site serves.
    EXPECT_EQ(metrics.Get("/healthz")->status, 404);
    EXPECT_EQ(service.stop(SIGTERM), 0);
}

// The same scrape checks run against SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Backends, MetricsTest, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

}  // namespace
