// The checks through the real service on both databases: the page's section, the /checks
// list, and flagged results leaving the standings of others, also after a restart.

#include <signal.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "server/rules/checks.h"
#include "tests/server/backend_fixture.h"
#include "tests/server/rules/check_cases.h"

namespace {

using testkit::sampleInventory;
using testkit::ServiceProcess;
using testkit::CheckCase;
using testkit::checkCases;
using testkit::Names;
using testkit::namesOf;

// The data-check names of the page's check elements, in page order.
Names checksOnPage(const std::string& page) {
    Names out;
    // The capture group stops at the next double quote, so each match yields exactly one check
    // name; a page without any check element gives an empty list, which is what the cases without
    // checks expect.
    const std::regex element("<div class=\"check\" data-check=\"([^\"]*)\">");
    // The iterator walks the non-overlapping matches from left to right, so the names come out in
    // the order the page shows them and the comparison with the expected list also checks their
    // order.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), element); it != std::sregex_iterator(); ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

// Finds the rank element of one figure, then returns the text of the first paragraph after it; a
// page without that figure gives "(none)", so an absent standing fails as a readable mismatch
// instead of an empty string.
std::string standingOf(const std::string& page, const std::string& figure) {
    const auto at = page.find("<div class=\"rank\" data-figure=\"" + figure + "\">");
    if (at == std::string::npos) return "(none)";
    // Adding 3 skips the three characters of the opening paragraph tag, so the substring starts at
    // the sentence itself.
    const auto p = page.find("<p>", at) + 3;
    return page.substr(p, page.find("</p>", p) - p);
}

// The sentence a result page shows only when the result has at least one check; both tests look
// for it as proof that the flagged notice was rendered.
constexpr const char* kNotCounted = "it does not count in the standings of other results";

using ChecksService = BackendTest;

// Each case is posted once, then read back through the JSON list and the HTML page; the two must
// name the same checks in the same order, and a case without checks must leave no trace of the
// section.
TEST_P(ChecksService, EveryDocumentShowsItsChecks) {
    ServiceProcess service(dir_, config());
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    for (const CheckCase& c : checkCases()) {
        SCOPED_TRACE(c.name);
        const testkit::Reply created = service.post(testkit::signedDocument(c.inventory));
        // The body of a 201 answer is the new result's identifier, which every later path in the
        // loop is built from.
        ASSERT_EQ(created.status, 201) << created.body;

        const testkit::Reply list = service.get("/api/benchmarks/" + created.body + "/checks");
        EXPECT_EQ(list.status, 200);
        EXPECT_EQ(list.contentType, "application/json; charset=utf-8");
        // Parsing without exceptions turns a body that is not JSON into a discarded value that
        // never equals the expected list, so the failure prints the body instead of aborting the
        // whole test.
        EXPECT_EQ(nlohmann::json::parse(list.body, nullptr, false), nlohmann::json(c.expected)) << list.body;

        const std::string page = service.get("/benchmarks/" + created.body).body;
        EXPECT_EQ(checksOnPage(page), c.expected);
        EXPECT_NE(page.find("<a href=\"/methodology\">"), std::string::npos) << "linked from every result page";
        // With no checks the page must lack the elements, the section's anchor and the notice
        // alike, so a section rendered empty would also fail.
        if (c.expected.empty()) {
            EXPECT_EQ(page.find("class=\"check\""), std::string::npos);
            EXPECT_EQ(page.find("id=\"checks\""), std::string::npos);
            EXPECT_EQ(page.find(kNotCounted), std::string::npos);
        } else {
            EXPECT_NE(page.find("<section class=\"card checks\" id=\"checks\">"), std::string::npos);
            EXPECT_NE(page.find(kNotCounted), std::string::npos);
        }
    }
    // Results with conditions through the real path, as version 4 documents; the case
    // without conditions goes as version 3.
    for (const CheckCase& c : testkit::conditionCheckCases()) {
        SCOPED_TRACE(c.name);
        const std::string document = testkit::signedDocument(c.inventory);
        // Checked on the signed document itself first, so the expectations that follow test what
        // the service does with conditions, not how the document builder wrote them.
        const bool carried = c.inventory.conditions.has_value();
        ASSERT_EQ(nlohmann::json::parse(document).contains("conditions"), carried);
        const Names& expected = c.expected;
        const testkit::Reply created = service.post(document);
        ASSERT_EQ(created.status, 201) << created.body;
        EXPECT_EQ(nlohmann::json::parse(service.get("/api/benchmarks/" + created.body + "/checks").body),
                  nlohmann::json(expected));
        const std::string page = service.get("/benchmarks/" + created.body).body;
        EXPECT_EQ(checksOnPage(page), expected);
        // The notice about unrecorded conditions must appear exactly when the document carried
        // none: finding no notice has to coincide with carried being true.
        EXPECT_EQ(page.find("The conditions of this run were not recorded") == std::string::npos, carried);
        const std::string shown = service.get("/api/benchmarks/" + created.body).body;
        EXPECT_EQ(nlohmann::json::parse(shown).contains("conditions"), carried);
    }
    // An identifier that was never stored gets 404 with a fixed sentence on the checks list too,
    // not an empty list.
    const testkit::Reply unknown = service.get("/api/benchmarks/AAAAAAAAAAAA/checks");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, "No benchmark result has this identifier.");
}

TEST_P(ChecksService, FlaggedResultsLeaveTheStandingsOfOthers) {
    // Three clean results, each figure a little higher than the one before.
    std::vector<std::string> clean;
    // Builds an inventory whose scores would rank it first on integer figures while the checks
    // flag it; the figure comparisons below only hold if it is left out of others' standings.
    const auto flagged = [](std::uint64_t variant) {
        SystemInventory inv = sampleInventory(variant);
        for (auto& r : inv.score.cpu_integer) r.score *= 3;  // faster than every clean one...
        // The float figure is copied from sample 1, the middle clean result, so the flagged result
        // ties with it instead of beating it.
        inv.score.cpu_float[0].score = sampleInventory(1).score.cpu_float[0].score;  // the middle one's
        inv.score.gpu[0] = {1, 9000, 8000, 7000};
        inv.gl_gpu = {"Mesa", "llvmpipe (LLVM 15.0.6, 256 bits)"};  // ...but drawn in software
        return inv;
    };
    // The middle clean result is the one whose standings are read, since it sits between the two
    // other clean results on every figure.
    const auto middle = [&](const ServiceProcess& s) { return s.get("/benchmarks/" + clean[1]).body; };
    {
        ServiceProcess service(dir_, config());
        std::string why;
        ASSERT_TRUE(service.start(&why)) << why;
        for (std::uint64_t v = 0; v < 3; ++v) {
            const testkit::Reply r = service.post(testkit::signedDocument(sampleInventory(v)));
            ASSERT_EQ(r.status, 201) << r.body;
            clean.push_back(r.body);
        }
        const testkit::Reply f = service.post(testkit::signedDocument(flagged(10)));
        ASSERT_EQ(f.status, 201) << f.body;

        const std::string page = middle(service);
        // Counted are clean[0] and clean[2], and the middle one beats only the first: 1 of 2 is 50
        // %; had the flagged result counted, it would be 1 of 3 instead.
        EXPECT_EQ(standingOf(page, "cpu_integer_single"), "Faster than 50&#160;% of results")
            << "one of the two other clean results, the flagged one not counted";
        EXPECT_EQ(standingOf(page, "scene1_average"), "Faster than 50&#160;% of results");
        // The flagged result's own standing is among the counted results.
        const std::string own = service.get("/benchmarks/" + f.body).body;
        // The flagged result still gets a standing of its own: three times the integer scores puts
        // it above all three clean ones.
        EXPECT_EQ(standingOf(own, "cpu_integer_single"), "Faster than all other results");
        // Its float score equals the middle clean one, so it beats only clean[0]: 1 of the 3
        // counted results, shown as 33 %.
        EXPECT_EQ(standingOf(own, "cpu_float_single"), "Faster than 33&#160;% of results");
        EXPECT_EQ(service.stop(SIGTERM), 0);
    }

    // A flagged result stored before the checks existed: its figures went into the index.
    {
        const SystemInventory old = flagged(11);
        // Opened inside the block so the store handle is gone before the service is started again
        // on the same database.
        auto store = openStore();
        ASSERT_TRUE(store);
        // Inserted through the store, not the service, so no checks ran on it and its rank figures
        // enter the index as if it were clean.
        store->insertBatch({NewResult{"old-digest", testkit::signedDocument(old), 1, rankFiguresOf(old.score), 0, {}, 0}});
    }
    ServiceProcess restarted(dir_, config());
    std::string why;
    ASSERT_TRUE(restarted.start(&why)) << why;
    const std::string page = middle(restarted);
    EXPECT_EQ(standingOf(page, "cpu_integer_single"), "Faster than 50&#160;% of results")
        << "neither flagged result counts after the restart";
    EXPECT_EQ(standingOf(page, "scene1_average"), "Faster than 50&#160;% of results");
    // Exactly one result is rechecked at start: the one inserted directly, since the first flagged
    // result was already checked when it was posted.
    EXPECT_NE(restarted.log().find("standings: checked 1 result stored under older checks"), std::string::npos) << restarted.log();

    // The first figure's sorted values hold three entries, so both flagged results are out of the
    // index and not merely hidden from the page.
    const auto sorted = openStore()->sortedFigures();
    EXPECT_EQ(sorted[0].size(), 3u) << "the store ranks only the clean results";
    // No stored result is left checked under an older checks version, so nothing remains for a
    // later start to recheck.
    EXPECT_TRUE(openStore()->checkedBefore(kChecksVersion, 10).empty());
}

// Every test of the suite runs once against SQLite and once against PostgreSQL, each run named by
// backendName.
INSTANTIATE_TEST_SUITE_P(Databases, ChecksService, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);


}  // namespace
