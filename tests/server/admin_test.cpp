// tallyforge-results admin: export, recheck and stats on both databases, and the frame of
// the commands on one result.

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "server/admin.h"
#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/submission.h"
#include "server/storage/store.h"
#include "tests/server/backend_fixture.h"
#include "tests/server/storage/sketch_check.h"

namespace {

using testkit::parseCsv;
using testkit::sampleInventory;

// Names a spreadsheet would run, or that break a naive CSV or JSON writer.
const std::vector<std::string> kHostileNames = {
    "=HYPERLINK(\"http://x.invalid\",\"click\")",
    "+cmd|' /C calc'!A0",
    "  @SUM(A1:A9)",
    "comma, \"quote\" and\r\nline break",
    "</td><script>alert(1)</script>",
    "\xEF\xBC\x9D" "full-width equals",
    "'apostrophe first",
    "tab\tinside",
};

struct Seeded {
    std::string id;
    std::int64_t receivedAtMs;
    std::string processor, renderer, document;
};

// Stores `count` results, the first ones named with the hostile names, all with distinct
// times but two sharing one, so that paging must break the tie by identifier.
std::vector<Seeded> seed(ResultStore& store, std::size_t count) {
    std::vector<NewResult> batch;
    std::vector<Seeded> seeded;
    for (std::size_t i = 0; i < count; ++i) {
        SystemInventory inv = sampleInventory(9000 + i);
        if (i < kHostileNames.size()) inv.processor.name = kHostileNames[i];
        if (i < kHostileNames.size()) inv.gl_gpu.renderer = kHostileNames[kHostileNames.size() - 1 - i];
        const std::string document = testkit::signedDocument(inv);
        const SubmissionCheck check = checkSubmission("application/json", document, testkit::salt());
        EXPECT_EQ(check.status, 0) << check.detail;
        const std::int64_t at = 1700000000000 + std::int64_t(i == 1 ? 0 : i) * 1000 + 7;
        batch.push_back({check.digest, document, at, rankedFiguresOf(check.inventory), kChecksVersion,
                         derivedColumnsOf(check.inventory, std::string(64, '0')), kDerivedVersion});
        seeded.push_back({{}, at, inv.processor.name, inv.gl_gpu.renderer, document});
    }
    const auto outcomes = store.insertBatch(batch);
    for (std::size_t i = 0; i < count; ++i) seeded[i].id = outcomes[i].id;
    return seeded;
}

// How a text cell reads in a spreadsheet-safe CSV: one a spreadsheet would run as a formula
// begins with an apostrophe.
std::string guarded(const std::string& text) {
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return text;
    const std::string rest = text.substr(start);
    const bool formula = std::string("=+-@\t\r\n").find(rest[0]) != std::string::npos || rest.rfind("\xEF\xBC\x9D", 0) == 0;
    return formula ? "'" + text : text;
}

struct AdminRun {
    int status;
    std::string out, err;
};

AdminRun admin(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = runAdmin(args, out, err);
    return {status, out.str(), err.str()};
}

using AdminTest = BackendTest;

// Every result comes back, in the list's order (newest first, ties by identifier), with
// its hostile names as data and its document as stored less the machine identifier;
// more results than one page of the walk.
TEST_P(AdminTest, ExportParsesBackToTheStoredRows) {
    auto store = openStore();
    ASSERT_TRUE(store);
    std::vector<Seeded> seeded = seed(*store, 530);
    std::sort(seeded.begin(), seeded.end(), [](const Seeded& a, const Seeded& b) {
        return a.receivedAtMs != b.receivedAtMs ? a.receivedAtMs > b.receivedAtMs : a.id > b.id;
    });

    const AdminRun csv = admin({"export", "--format", "csv", "--database", url_});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const auto rows = parseCsv(csv.out);
    ASSERT_EQ(rows.size(), seeded.size() + 1);
    const std::vector<std::string>& header = rows[0];
    ASSERT_EQ(header.size(), 14u);
    EXPECT_EQ(header[0], "id");
    EXPECT_EQ(header[13], "document");

    testkit::TempDir out;
    const AdminRun json = admin({"export", "--format=json", "--output", out.file("all.jsonl"), "--database", url_});
    ASSERT_EQ(json.status, 0) << json.err;
    std::ifstream lines(out.file("all.jsonl"));
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), seeded.size());

    for (std::size_t i = 0; i < seeded.size(); ++i) {
        const Seeded& s = seeded[i];
        const auto& row = rows[i + 1];
        ASSERT_EQ(row.size(), header.size()) << "row " << i;
        EXPECT_EQ(row[0], s.id);
        EXPECT_EQ(row[2], guarded(s.processor)) << i;
        EXPECT_EQ(row[3], guarded(s.renderer)) << i;
        EXPECT_EQ(row[13], publicDocument(s.document));
        EXPECT_EQ(row[13].find("windows_uuid"), std::string::npos);

        const nlohmann::json& o = objects[i];
        EXPECT_EQ(o["id"], s.id);
        EXPECT_EQ(o["received_at"], row[1]);
        EXPECT_EQ(o["processor"], s.processor);
        EXPECT_EQ(o["graphics"], s.renderer);
        EXPECT_EQ(o["document"], nlohmann::json::parse(publicDocument(s.document)));
        const RankFigures figures = rankFiguresOf(checkSubmission("application/json", s.document, testkit::salt()).inventory.score);
        for (std::size_t f = 0; f < RankFigures::kCount; ++f) {
            EXPECT_EQ(row[4 + f], figures.values[f] ? std::to_string(*figures.values[f]) : "");
            EXPECT_EQ(o["figures"][kFigureColumns[f]], figures.values[f] ? nlohmann::json(*figures.values[f]) : nlohmann::json());
        }
    }
    EXPECT_EQ(rows[1][1], "2023-11-14T22:22:09.007Z");  // the newest: 1700000000000 ms + 529 s + 7 ms
}

// Figures that older checks stored, and figures stored under the current version that
// today's checks would not give (a hand, a bug), which only a recheck of every result
// finds: each set to what the checks give now, and the sketches follow.
TEST_P(AdminTest, RecheckSetsWhatTheChecksGiveAndKeepsTheSketchesRight) {
    auto store = openStore();
    ASSERT_TRUE(store);
    const auto slow = [](std::uint64_t variant) {
        SystemInventory inv = sampleInventory(variant);
        inv.score.gpu[0] = {1, 3, 2, 1};  // gpu-too-slow: flagged, no ranked figures
        return inv;
    };
    struct Case {
        SystemInventory inventory;
        std::int64_t checksVersion;
        bool storedWithFigures;
        bool rankedAfter;
    };
    const std::vector<Case> cases = {
        {slow(1), kChecksVersion - 1, true, false},           // older checks ranked what is flagged now
        {slow(4), kChecksVersion, true, false},               // flagged now, stored as ranked
        {sampleInventory(2), kChecksVersion, false, true},    // clean, stored as flagged
        {sampleInventory(3), kChecksVersion, true, true},     // right already
    };
    std::vector<NewResult> batch;
    for (const Case& c : cases) {
        const std::string document = testkit::signedDocument(c.inventory);
        const SubmissionCheck check = checkSubmission("application/json", document, testkit::salt());
        ASSERT_EQ(check.status, 0) << check.detail;
        batch.push_back({check.digest, document, 1700000000000 + std::int64_t(batch.size()),
                         c.storedWithFigures ? rankFiguresOf(c.inventory.score) : RankFigures{}, c.checksVersion,
                         derivedColumnsOf(check.inventory, std::string(64, '0')), kDerivedVersion});
    }
    const auto outcomes = store->insertBatch(batch);
    ASSERT_EQ(testkit::sketchesAgainstRows(*store), "");

    const AdminRun run = admin({"recheck", "--database", url_});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "rechecked 4 results\n");

    // modelFigures lists the results with ranked figures: the ranked ones, by their figures.
    std::multiset<std::int64_t> ranked, expected;
    for (const ModelFigures& m : store->modelFigures()) ranked.insert(*m.figures.values[kIntegerBest]);
    for (const Case& c : cases) {
        if (c.rankedAfter) expected.insert(*rankFiguresOf(c.inventory.score).values[kIntegerBest]);
    }
    EXPECT_EQ(ranked, expected);
    EXPECT_EQ(testkit::sketchesAgainstRows(*store), "");
}

// The figures through the executable, as an operator runs it, against the store's own.
TEST_P(AdminTest, StatsCountResultsAndModelsAndTheSize) {
    auto store = openStore();
    ASSERT_TRUE(store);
    seed(*store, 12);  // sampleInventory varies the models: count them as the lists do
    std::set<std::string> processors, graphics;
    for (const ModelFigures& m : store->modelFigures()) {
        if (!m.cpuModel.empty()) processors.insert(m.cpuModel);
        if (!m.gpuModel.empty()) graphics.insert(m.gpuModel);
    }
    std::string output;
    ASSERT_EQ(testkit::runProgram({testkit::serviceExecutable(), "admin", "stats", "--database", url_}, &output), 0)
        << output;
    std::map<std::string, std::int64_t> figures;
    std::istringstream lines(output);
    for (std::string name, value; lines >> name >> value;) {
        if (std::all_of(value.begin(), value.end(), ::isdigit)) figures[name] = std::stoll(value);
    }
    EXPECT_EQ(figures["results"], 12);
    EXPECT_EQ(figures["processor_models"], std::int64_t(processors.size()));
    EXPECT_EQ(figures["graphics_models"], std::int64_t(graphics.size()));
    EXPECT_GT(figures["database_bytes"], 0);
    // Within what this test's own reads may have added to the database since.
    EXPECT_NEAR(double(figures["database_bytes"]), double(store->sizeOnDisk()), 64.0 * 1024);
}

// The operator's way out for a result whose owner cannot act: the real executable on the
// database, with the sketches matching the counted rows after each step.
TEST_P(AdminTest, HideShowAndDeleteThroughTheExecutable) {
    auto store = openStore();
    ASSERT_TRUE(store);
    const std::vector<Seeded> seeded = seed(*store, 3);
    const std::string id = seeded[1].id;
    const auto listed = [&] {
        for (const StoredResult& r : store->recent(10)) {
            if (r.id == id) return true;
        }
        return false;
    };
    const auto run = [&](const char* command) {
        std::string output;
        const int status = testkit::runProgram(
            {testkit::serviceExecutable(), "admin", command, id, "--reason", "asked by mail", "--database", url_}, &output);
        EXPECT_EQ(status, 0) << command << ": " << output;
    };
    run("hide");
    EXPECT_FALSE(listed());
    ASSERT_TRUE(store->ownership(id));
    EXPECT_TRUE(store->ownership(id)->hidden);
    EXPECT_EQ(testkit::sketchesAgainstRows(*store), "");
    run("show");
    EXPECT_TRUE(listed());
    EXPECT_EQ(testkit::sketchesAgainstRows(*store), "");
    run("delete");
    EXPECT_FALSE(store->find(id));
    EXPECT_TRUE(store->wasDeleted(id));
    EXPECT_EQ(testkit::sketchesAgainstRows(*store), "");
    std::string output;
    EXPECT_EQ(testkit::runProgram({testkit::serviceExecutable(), "admin", "delete", id, "--reason", "again", "--database", url_},
                                  &output),
              1)
        << output;
}

INSTANTIATE_TEST_SUITE_P(Backends, AdminTest, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

// A command on one result checks its identifier and reason before it acts; bad usage is
// status 2 and acts on nothing.
TEST(AdminFrame, ResultCommandsCheckTheirOperandsBeforeActing) {
    testkit::TempDir dir;
    const std::string url = "sqlite:" + dir.file("results.db");
    std::string why;
    ASSERT_TRUE(openResultStore(url, &why)) << why;
    std::vector<std::pair<std::string, std::string>> acted;
    const std::vector<AdminCommand> commands = {
        resultCommand("hide", "Hides a result.", [&](ResultStore&, const std::string& id, const std::string& reason) {
            acted.emplace_back(id, reason);
            return id != "000000000000";
        })};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::size_t actions;
    };
    const std::vector<Case> cases = {
        {{"hide", "AbCdEf012345", "--reason", "spam from one address"}, 0, 1},
        {{"hide", "000000000000", "--reason=gone"}, 1, 2},          // no such result
        {{"hide", "AbCdEf012345"}, 2, 2},                          // no reason
        {{"hide", "AbCdEf012345", "--reason", ""}, 2, 2},          // an empty one
        {{"hide", "AbCd/../0123", "--reason", "x"}, 2, 2},         // not an identifier
        {{"hide", "--reason", "x"}, 2, 2},                         // no identifier
        {{"hide", "AbCdEf012345", "AbCdEf012346", "--reason", "x"}, 2, 2},
        {{"hide", "AbCdEf012345", "--reason", "x", "--force"}, 2, 2},  // unknown option
        {{"show", "AbCdEf012345", "--reason", "x"}, 2, 2},         // not in this table
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--database", url});
        std::ostringstream out, err;
        EXPECT_EQ(runAdmin(args, out, err, commands), c.status) << args[1] << "\n" << err.str();
        EXPECT_EQ(acted.size(), c.actions) << args[1];
    }
    EXPECT_EQ(acted.front(), std::make_pair(std::string("AbCdEf012345"), std::string("spam from one address")));
}

// Each command explains itself, and a database that is not there is not made.
TEST(AdminFrame, HelpAndAMissingDatabase) {
    for (const AdminCommand& c : adminCommands()) {
        const AdminRun help = admin({c.name, "--help"});
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(help.out.find(std::string("Usage: tallyforge-results admin ") + c.name), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("--database URL"), std::string::npos) << help.out;
    }
    EXPECT_EQ(admin({"--help"}).status, 0);
    EXPECT_EQ(admin({}).status, 2);
    EXPECT_EQ(admin({"vacuum"}).status, 2);
    testkit::TempDir dir;
    const AdminRun missing = admin({"stats", "--database", "sqlite:" + dir.file("typo.db")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("there is no database at"), std::string::npos) << missing.err;
    EXPECT_FALSE(std::ifstream(dir.file("typo.db")).good());
}

}  // namespace
