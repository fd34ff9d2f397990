#pragma once
// Runs a test once with SQLite and once with PostgreSQL. The PostgreSQL run starts a
// cluster of its own on a loopback port and is skipped, saying why, when PostgreSQL is
// not installed.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

#include "server/storage/store.h"
#include "tests/server/service_testkit.h"

enum class Backend { Sqlite, Postgres };

inline std::string backendName(const testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
}

class BackendTest : public testing::TestWithParam<Backend> {
protected:
    static void TearDownTestSuite() { cluster().reset(); }

    void SetUp() override {
        if (GetParam() == Backend::Sqlite) {
            url_ = "sqlite:" + dir_.file("results.db");
            return;
        }
        if (!cluster()) {
            std::string why;
            bool notInstalled = false;
            cluster() = testkit::PostgresCluster::start(&why, &notInstalled);
            if (!cluster()) {
                if (notInstalled) GTEST_SKIP() << "PostgreSQL tests skipped: " << why;
                FAIL() << "PostgreSQL is installed but the test cluster did not start:\n" << why;
            }
        }
        static int counter = 0;
        url_ = cluster()->createDatabase("test_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
        ASSERT_FALSE(url_.empty()) << "createdb failed";
    }

    // The store opened directly, to see what the service wrote.
    std::unique_ptr<ResultStore> openStore() const {
        std::string why;
        auto store = openResultStore(url_, &why);
        EXPECT_TRUE(store) << why;
        return store;
    }

    // Runs statements on the database itself, around the service and the store: for
    // states only an older version or a hand would leave. Empty on success, else why not.
    std::string runSql(const std::string& sql) const {
        if (GetParam() == Backend::Sqlite) {
            sqlite3* db = nullptr;
            std::string why;
            if (sqlite3_open(dir_.file("results.db").c_str(), &db) == SQLITE_OK) {
                char* error = nullptr;
                if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) why = error ? error : "failed";
                sqlite3_free(error);
            } else {
                why = "cannot open the database";
            }
            sqlite3_close(db);
            return why;
        }
        std::string out;
        const std::string db = url_.substr(url_.rfind('/') + 1);
        const int rc = testkit::runProgram({testkit::pgCtlScript(), "psql", std::to_string(cluster()->port()), db, sql}, &out);
        return rc == 0 ? std::string() : "psql: " + out;
    }

    testkit::ServiceProcess::Config config(bool tls = false, unsigned rateLimit = 0) const {
        return {url_, tls, rateLimit, {}};
    }

    static std::unique_ptr<testkit::PostgresCluster>& cluster() {
        static std::unique_ptr<testkit::PostgresCluster> instance;
        return instance;
    }

    testkit::TempDir dir_;
    std::string url_;
};

inline void PrintTo(Backend backend, std::ostream* out) {
    *out << (backend == Backend::Sqlite ? "SQLite" : "PostgreSQL");
}
