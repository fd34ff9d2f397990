// The SQL both databases share: the column list against the schema the steps build, and
// the parameters in each database's form.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <string>

#include "server/storage/queries.h"
#include "server/storage/store.h"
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
