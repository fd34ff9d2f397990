// Several instances on one PostgreSQL database: each one's standings take in what the
// others store within seconds, from the sketch rows that changed, and what each counts
// agrees with the rows.

#include <signal.h>

#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/server/backend_fixture.h"
#include "tests/server/storage/sketch_check.h"

namespace {

using testkit::ServiceProcess;
using Clock = std::chrono::steady_clock;

// The number of results the processor list of a service gives the sample processor.
std::int64_t listed(const ServiceProcess& service) {
    const auto reply = service.get("/processors?format=json");
    if (reply.status != 200) return -1;
    for (const auto& row : nlohmann::json::parse(reply.body)) {
        if (row["model"] == "13th Gen Intel Core i7-13700K") return row["results"].get<std::int64_t>();
    }
    return 0;
}

// Seconds until the service lists `results` for the sample processor; -1 after 15 s.
double secondsUntilListed(const ServiceProcess& service, std::int64_t results) {
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(15)) {
        if (listed(service) == results) return std::chrono::duration<double>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

using SeveralInstances = BackendTest;

TEST_P(SeveralInstances, EachTakesInWhatTheOthersStoreWithinSeconds) {
    ServiceProcess a(dir_, config()), b(dir_, config());
    std::string why;
    ASSERT_TRUE(a.start(&why)) << why;
    ASSERT_TRUE(b.start(&why)) << why;
    for (std::uint64_t v = 0; v < 6; ++v) {
        ASSERT_EQ(a.post(testkit::signedDocument(testkit::sampleInventory(v))).status, 201);
    }
    EXPECT_EQ(listed(a), 6) << "at once where they were stored";
    const double toB = secondsUntilListed(b, 6);
    EXPECT_GE(toB, 0) << "B never listed A's results";
    for (std::uint64_t v = 10; v < 13; ++v) {
        ASSERT_EQ(b.post(testkit::signedDocument(testkit::sampleInventory(v))).status, 201);
    }
    const double toA = secondsUntilListed(a, 9);
    EXPECT_GE(toA, 0) << "A never listed B's results";
    std::printf("  results of one instance listed by the other after %.2f s and %.2f s\n", toB, toA);
    // The same standing on both, for a result stored by B.
    const auto id = b.post(testkit::signedDocument(testkit::sampleInventory(20))).body;
    ASSERT_GE(secondsUntilListed(a, 10), 0);
    const auto section = [&](const ServiceProcess& s) {
        const std::string page = s.get("/benchmarks/" + id).body;
        return page.substr(page.find("id=\"model-standing\""), page.find("id=\"history\"") - page.find("id=\"model-standing\""));
    };
    EXPECT_EQ(section(a), section(b));
    EXPECT_EQ(a.stop(SIGTERM), 0);
    EXPECT_EQ(b.stop(SIGTERM), 0);
    EXPECT_EQ(testkit::sketchesAgainstRows(*openStore()), "");
}

INSTANTIATE_TEST_SUITE_P(Databases, SeveralInstances, testing::Values(Backend::Postgres), backendName);

}  // namespace
