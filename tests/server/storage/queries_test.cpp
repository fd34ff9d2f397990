// The SQL both databases share: the column list against the schema the steps build, and
// the parameters in each database's form.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <sstream>
#include <string>

#include "server/storage/queries.h"
#include "server/storage/store.h"
#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "tests/server/backend_fixture.h"
#include "tests/server/service_testkit.h"

namespace {

// The schema steps add columns over the years; the insert's list must name them all, each
// with the type it has in the table.
TEST(Queries, ColumnListMatchesTheSchema) {
    testkit::TempDir dir;
    const std::string path = dir.file("results.db");
    std::string why;
    ASSERT_TRUE(openResultStore("sqlite:" + path, &why)) << why;

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* info = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA table_info(results)", -1, &info, nullptr), SQLITE_OK);
    std::map<std::string, std::string> table;
    while (sqlite3_step(info) == SQLITE_ROW) {
        table[reinterpret_cast<const char*>(sqlite3_column_text(info, 1))] =
            reinterpret_cast<const char*>(sqlite3_column_text(info, 2));
    }
    sqlite3_finalize(info);
    sqlite3_close(db);

    std::map<std::string, std::string> listed;
    for (const ResultColumn& c : insertedColumns()) listed[c.name] = c.type;
    EXPECT_EQ(listed, table);
}

TEST(Queries, ParametersInEachDatabasesForm) {
    struct Case {
        const char* shared;
        const char* sqlite;
        const char* postgres;
    };
    const Case cases[] = {
        {"SELECT 1", "SELECT 1", "SELECT 1"},
        {"WHERE id = ?", "WHERE id = ?", "WHERE id = $1"},
        {"WHERE (a, b) < (?i, ?) LIMIT ?i", "WHERE (a, b) < (?, ?) LIMIT ?", "WHERE (a, b) < ($1::bigint, $2) LIMIT $3::bigint"},
        {"VALUES (?i, ?), (?i, ?)", "VALUES (?, ?), (?, ?)", "VALUES ($1::bigint, $2), ($3::bigint, $4)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sqliteParameters(c.shared), c.sqlite) << c.shared;
        EXPECT_EQ(postgresParameters(c.shared), c.postgres) << c.shared;
    }
    // Every row of a batch insert brings one parameter for each column.
    const std::string two = postgresParameters(query::insertResults(2));
    EXPECT_NE(two.find("$" + std::to_string(2 * insertedColumns().size())), std::string::npos);
    EXPECT_EQ(two.find("$" + std::to_string(2 * insertedColumns().size() + 1)), std::string::npos);
}

}  // namespace

namespace {

using QueryPlans = BackendTest;

// The step of a plan that reads the whole results table, or empty: a table scan, an index
// read whole (SQLite's SCAN of an index is bounded only by a LIMIT), or all rows sorted.
std::string wholeTableStep(const std::string& plan, const std::string& sql) {
    std::istringstream lines(plan);
    for (std::string line; std::getline(lines, line);) {
        const std::string step = line.substr(line.find_first_not_of(' '));
        const bool scan = step.rfind("SCAN results", 0) == 0 || step.rfind("SCAN TABLE results", 0) == 0;
        if (scan && (step.find("INDEX") == std::string::npos || sql.find(" LIMIT ") == std::string::npos)) return step;
        if (step.rfind("USE TEMP B-TREE FOR ORDER BY", 0) == 0) return step;
        if (step.find("Seq Scan on results") != std::string::npos) return step;
    }
    return {};
}

// However many results there are, no page and no start of the service reads the whole
// results table: each read seeks the index meant for it (PostgreSQL planning as for a
// large table, which a test's few hundred rows are not). The plans are printed.
TEST_P(QueryPlans, EveryReadOfResultsSeeksAnIndex) {
    auto store = openStore();
    ASSERT_TRUE(store);
    const std::string key(64, '0');
    std::vector<NewResult> batch;
    for (std::uint64_t v = 0; v < 300; ++v) {
        const SystemInventory inv = testkit::sampleInventory(v);
        batch.push_back({"digest" + std::to_string(v), testkit::signedDocument(inv), std::int64_t(1700000000000 + v),
                         rankFiguresOf(inv.score), kChecksVersion, derivedColumnsOf(inv, key), kDerivedVersion});
    }
    const std::vector<InsertOutcome> ids = store->insertBatch(batch);
    const DerivedColumns derived = batch[7].derived;
    const std::map<std::string, std::string> arguments = {
        {"id", ids[7].id}, {"received_at", "1700000000007"}, {"machine", derived.machine}, {"cpu_model", derived.cpuModel},
        {"gpu_model", derived.gpuModel}, {"score", "20000"}, {"version", "1"}, {"limit", "50"}};
    for (const ResultsRead& read : resultsReads()) {
        std::vector<std::string> args;
        for (const char* p : read.parameters) args.push_back(arguments.at(p));
        const std::string plan = store->queryPlan(read.sql, args, true);
        std::printf("%s (%s):\n%s\n", read.by, read.index, plan.c_str());
        EXPECT_EQ(wholeTableStep(plan, read.sql), "") << read.by << ":\n" << plan;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, QueryPlans, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

}  // namespace
