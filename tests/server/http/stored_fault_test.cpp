// A stored document that no longer parses (here: a row edited by hand) meets one policy
// everywhere: its own addresses answer 500, every list and history leaves it out, the log
// names it, and the service still starts on the database.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include "tests/server/service_testkit.h"

namespace {

using testkit::ServiceProcess;

TEST(StoredFault, DocumentThatNoLongerParsesMeetsOnePolicy) {
    testkit::TempDir dir;
    const std::string path = dir.file("results.db");
    ServiceProcess service(dir, {"sqlite:" + path, false, 0, {}});
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;

    // Two runs of one machine; the first one's row is then spoiled.
    SystemInventory first = testkit::sampleInventory(1), second = testkit::sampleInventory(2);
    second.windows_uuid = first.windows_uuid;
    const auto a = service.post(testkit::signedDocument(first));
    const auto b = service.post(testkit::signedDocument(second));
    ASSERT_EQ(a.status, 201) << a.body;
    ASSERT_EQ(b.status, 201) << b.body;
    const std::string spoiled = a.body, kept = b.body;
    ASSERT_NE(service.get("/benchmarks/" + kept).body.find("/benchmarks/" + spoiled), std::string::npos)
        << "the history lists the first run while it parses";

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string sql = "UPDATE results SET document = '{\"version\": 3}' WHERE id = '" + spoiled + "'";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    struct Own {
        std::string path;
        int status;
    };
    for (const Own& own : {Own{"/benchmarks/" + spoiled, 500}, Own{"/api/benchmarks/" + spoiled + "/checks", 500},
                           Own{"/compare?a=" + spoiled + "&b=" + kept, 500}, Own{"/compare?a=" + kept + "&b=" + spoiled, 500},
                           Own{"/benchmarks/" + kept, 200}, Own{"/benchmarks", 200}}) {
        EXPECT_EQ(service.get(own.path).status, own.status) << own.path;
    }
    // Lists, exports and search leave it out; the search page names it only as the query typed.
    for (const std::string list : {"/benchmarks", "/benchmarks?format=json", "/benchmarks?format=csv"}) {
        const std::string body = service.get(list).body;
        EXPECT_EQ(body.find(spoiled), std::string::npos) << list;
        EXPECT_NE(body.find(kept), std::string::npos) << list;
    }
    EXPECT_EQ(service.get("/search?q=" + spoiled).body.find("/benchmarks/" + spoiled), std::string::npos);
    const std::string page = service.get("/benchmarks/" + kept).body;
    EXPECT_EQ(page.find("/benchmarks/" + spoiled), std::string::npos) << "left out of the history";
    EXPECT_NE(service.log().find("stored result " + spoiled + " does not parse"), std::string::npos) << service.log();

    // The start-up walks read every row's document; the spoiled one stops nothing.
    EXPECT_EQ(service.stop(SIGTERM), 0);
    ASSERT_TRUE(service.start(&why)) << why;
    EXPECT_EQ(service.get("/benchmarks/" + kept).status, 200);
}

}  // namespace
