// The executable's command line: what it parses into, --help, and every bad start ends
// with one clear line and exit status 2.

#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>

#include <fstream>

#include "server/options.h"
#include "server/storage/database_url.h"
#include "server/storage/store.h"
#include "tests/server/service_testkit.h"

namespace {

using testkit::runProgram;
using testkit::salt;
using testkit::saltFile;
using testkit::serviceExecutable;

TEST(CommandLine, HelpExplainsEveryOption) {
    std::string out;
    ASSERT_EQ(runProgram({serviceExecutable(), "--help"}, &out), 0);
    for (const char* option : {"--listen HOST:PORT", "--tls-cert FILE", "--tls-key FILE", "--plain-http",
                               "--database URL", "--salt FILE", "--rate-limit N", "--request-timeout S", "X-Forwarded-For",
                               "--metrics-listen HOST:PORT", "tallyforge-results admin"}) {
        EXPECT_NE(out.find(option), std::string::npos) << option;
    }
}

TEST(CommandLine, BadStartsEndWithAMessageAndStatus2) {
    testkit::TempDir dir;
    {
        std::ofstream(dir.file("short.bin")) << "too short";
        std::ofstream(dir.file("garbage.pem")) << "not a certificate";
    }
    const std::string salt = saltFile();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--plain-http"}, "--salt FILE is required"},
        {{"--plain-http", "--salt", dir.file("missing.bin")}, "cannot read " + dir.file("missing.bin")},
        {{"--plain-http", "--salt", dir.file("short.bin")}, "must hold exactly 1024"},
        {{"--salt", salt}, "give both --tls-cert and --tls-key, or --plain-http"},
        {{"--salt", salt, "--tls-cert", dir.file("nope.pem"), "--tls-key", dir.file("nope.pem")},
         "cannot read " + dir.file("nope.pem")},
        {{"--salt", salt, "--tls-cert", dir.file("garbage.pem"), "--tls-key", dir.file("garbage.pem"),
          "--listen", "127.0.0.1:0", "--database", "sqlite:" + dir.file("a.db")},
         "cannot use the TLS certificate"},
        {{"--salt", salt, "--plain-http", "--tls-cert", dir.file("garbage.pem")}, "cannot be combined"},
        {{"--salt", salt, "--plain-http", "--listen", "localhost"}, "--listen expects HOST:PORT"},
        {{"--salt", salt, "--plain-http", "--listen", "127.0.0.1:70000"}, "--listen expects HOST:PORT"},
        {{"--salt", salt, "--plain-http", "--metrics-listen", "9100"}, "--metrics-listen expects HOST:PORT"},
        {{"--salt", salt, "--plain-http", "--listen", "127.0.0.1:8081", "--metrics-listen", "127.0.0.1:8081"},
         "--metrics-listen must differ from --listen"},
        {{"--salt", salt, "--plain-http", "--rate-limit", "-1"}, "--rate-limit expects a whole number"},
        {{"--salt", salt, "--plain-http", "--rate-limit"}, "--rate-limit needs a value"},
        {{"--salt", salt, "--plain-http", "--request-timeout", "0"}, "--request-timeout expects a whole number"},
        {{"--salt", salt, "--plain-http", "--request-timeout", "601"}, "--request-timeout expects a whole number"},
        {{"--salt", salt, "--plain-http", "--database", "mysql://x"}, "--database expects sqlite:PATH"},
        {{"--salt", salt, "--plain-http", "--listen", "127.0.0.1:0", "--database",
          "sqlite:" + dir.file("no/such/dir/results.db")},
         "cannot open the database sqlite:" + dir.file("no/such/dir/results.db")},
        {{"--salt", salt, "--plain-http", "--listen", "127.0.0.1:0", "--database",
          "postgresql://someone:secret@127.0.0.1:1/none"},
         "cannot open the database user=someone password=*** dbname=none host=127.0.0.1 port=1"},
        {{"--salt", salt, "--plain-http", "--listen", "127.0.0.1:0", "--database",
          "host=127.0.0.1 port=1 dbname=none password=secret"},
         "cannot open the database password=*** dbname=none host=127.0.0.1 port=1"},
        {{"--salt", salt, "--plain-http", "--database", "host='127.0.0.1 password=secret"},
         "--database expects sqlite:PATH, postgresql://... or libpq keywords"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = {serviceExecutable()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(runProgram(argv, &out), 2) << c.message << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << out;
        EXPECT_EQ(out.find("secret"), std::string::npos) << "a password must not be printed";
    }
}

// Database addresses reach the log parsed by libpq, never with a secret in them.
TEST(CommandLine, DatabaseAddressesAreLoggedWithoutSecrets) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"sqlite:/var/lib/tallyforge/results.db", "sqlite:/var/lib/tallyforge/results.db"},
        {"postgresql://tally@db.example:5433/results", "user=tally dbname=results host=db.example port=5433"},
        {"postgresql://tally:secret@db.example/results", "user=tally password=*** dbname=results host=db.example"},
        {"postgres://db.example/results?user=tally&password=secret&sslmode=require",
         "user=tally password=*** dbname=results host=db.example sslmode=require"},
        {"postgresql://tally:s%65cret@[::1]:5432/results", "user=tally password=*** dbname=results host=::1 port=5432"},
        {"host=db.example dbname=results user=tally password=secret", "user=tally password=*** dbname=results host=db.example"},
        {"host=db.example dbname=results password='sec ret' sslpassword=secret",
         "password=*** dbname=results host=db.example sslpassword=***"},
        {"host=db.example application_name='night shift'", "host=db.example application_name='night shift'"},
        {"host='db.example password=secret", "(a PostgreSQL address that libpq cannot parse)"},
        {"postgresql://tally:secret@db.example/results?sslmode=%zz", "(a PostgreSQL address that libpq cannot parse)"},
    };
    for (const auto& [given, logged] : cases) {
        EXPECT_EQ(redactedUrl(given), logged) << given;
        EXPECT_EQ(redactedUrl(given).find("secret"), std::string::npos) << given;
    }
}

// The service's connection time-outs go into every PostgreSQL address unless it sets them
// (keywords in libpq's order, the defaults after them).
TEST(CommandLine, DefaultsJoinAPostgresAddressUnlessItSetsThem) {
    const std::vector<std::pair<std::string, std::string>> defaults = {{"connect_timeout", "3"},
                                                                       {"options", "-c statement_timeout=15000"}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"postgresql://tally@db.example:5433/results",
         "user=tally dbname=results host=db.example port=5433 connect_timeout=3 options='-c statement_timeout=15000'"},
        {"host=db.example connect_timeout=10 options='-c search_path=x'",
         "connect_timeout=10 host=db.example options='-c search_path=x'"},
        {"postgresql://db.example/results?connect_timeout=1",
         "connect_timeout=1 dbname=results host=db.example options='-c statement_timeout=15000'"},
        {"host='db.example", ""},
    };
    for (const auto& [given, expected] : cases) EXPECT_EQ(withDefaults(given, defaults), expected) << given;
}

TEST(CommandLine, AddressInUseEndsWithStatus1) {
    testkit::TempDir dir;
    testkit::ServiceProcess first(dir, {"sqlite:" + dir.file("a.db"), false, 0, {}});
    std::string why;
    ASSERT_TRUE(first.start(&why)) << why;
    std::string out;
    EXPECT_EQ(runProgram({serviceExecutable(), "--plain-http", "--salt", saltFile(), "--database",
                          "sqlite:" + dir.file("b.db"), "--listen", "127.0.0.1:" + std::to_string(first.port())},
                         &out),
              1)
        << out;
    EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos) << out;
}

// A database written by a newer service is left alone rather than misread.
TEST(CommandLine, NewerSchemaIsRefused) {
    testkit::TempDir dir;
    const std::string url = "sqlite:" + dir.file("results.db");
    {
        testkit::ServiceProcess service(dir, {url, false, 0, {}});
        std::string why;
        ASSERT_TRUE(service.start(&why)) << why;
        ASSERT_EQ(service.stop(SIGTERM), 0);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dir.file("results.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    std::string out;
    EXPECT_EQ(runProgram({serviceExecutable(), "--plain-http", "--salt", saltFile(), "--listen", "127.0.0.1:0",
                          "--database", url},
                         &out),
              2);
    EXPECT_NE(out.find("the database schema is version 99, newer than this service knows (" +
                       std::to_string(schemaSteps().size()) + ")"),
              std::string::npos)
        << out;
}

TEST(CommandLine, DefaultsAndValues) {
    const auto plain = parseCommandLine({"--plain-http", "--salt", testkit::saltFile()});
    ASSERT_TRUE(plain.options) << plain.message;
    EXPECT_EQ(plain.options->host, "127.0.0.1");
    EXPECT_EQ(plain.options->port, 8443);
    EXPECT_EQ(plain.options->databaseUrl, "sqlite:tallyforge-results.db");
    EXPECT_EQ(plain.options->rateLimit, 20u);
    EXPECT_EQ(plain.options->requestTimeoutSeconds, 10u);
    EXPECT_EQ(plain.options->salt, salt());

    const auto full = parseCommandLine({"--listen=[::1]:9000", "--plain-http", "--salt", testkit::saltFile(),
                                        "--database", "postgresql://u@db/results", "--rate-limit", "0",
                                        "--request-timeout", "600"});
    ASSERT_TRUE(full.options) << full.message;
    EXPECT_EQ(full.options->host, "::1");
    EXPECT_EQ(full.options->port, 9000);
    EXPECT_EQ(full.options->databaseUrl, "postgresql://u@db/results");
    EXPECT_EQ(full.options->rateLimit, 0u);
    EXPECT_EQ(full.options->requestTimeoutSeconds, 600u);
}

}  // namespace
