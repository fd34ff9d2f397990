// A result's owner in headless Chromium against the real service over TLS, on both
// databases: the one-time address, the cookie, and the page's own forms to hide, show and
// delete (tests/server/pages/owner_in_browser.mjs drives the browser), with every page of
// the flow audited and no secret of it in the service's log.

#include <gtest/gtest.h>

#include <filesystem>

#include "core/protocol.h"
#include "tests/server/backend_fixture.h"

namespace {

using testkit::ServiceProcess;

class OwnerInBrowser : public BackendTest {};

TEST_P(OwnerInBrowser, HideShowAndDeleteThroughThePagesForms) {
    const std::string chromium = testkit::findChromium();
    if (chromium.empty()) GTEST_SKIP() << "Chromium is not installed (Debian package chromium); forms not tried";
    const std::string tools = TALLYFORGE_TEST_TOOLS;
    ASSERT_TRUE(std::filesystem::exists(tools + "/node_modules/puppeteer-core"))
        << "puppeteer-core not found in " << tools << " (scripts/setup installs it)";
    ASSERT_TRUE(std::filesystem::exists(TALLYFORGE_AXE_JS)) << "axe-core not found (scripts/setup installs it)";

    ServiceProcess service(dir_, config(true));
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    const testkit::Reply created = service.post(testkit::signedDocument(testkit::sampleInventory(1)));
    ASSERT_EQ(created.status, 201) << created.body;
    const auto key = created.headers.find(std::string(kOwnerKeyHeader));
    ASSERT_NE(key, created.headers.end());

    std::string out;
    const int status = testkit::runProgram({"timeout", "240", "node", TALLYFORGE_OWNER_SCRIPT, tools, chromium,
                                            dir_.file("profile-owner"), service.baseUrl(), created.body, key->second,
                                            TALLYFORGE_AXE_JS},
                                           &out);
    EXPECT_EQ(status, 0) << out;
    for (const char* step : {"ok   one-time address: 303", "ok   axe: owner's page", "ok   axe: privacy page",
                             "ok   form #owner-hide: 200", "ok   form #owner-show: 200", "ok   form #owner-delete: 410",
                             "ok   axe: after #owner-delete", "ok   one-time address used again: 403"}) {
        EXPECT_NE(out.find(step), std::string::npos) << step << " in\n" << out;
    }
    EXPECT_EQ(service.get("/benchmarks/" + created.body).status, 410);

    // The browser's requests reached the service; its log names none of the secrets.
    const std::string log = service.log();
    const auto cookieLine = out.find("cookie ");
    ASSERT_NE(cookieLine, std::string::npos) << out;
    const std::string cookie = out.substr(cookieLine + 7, kOwnerKeyLength);
    ASSERT_TRUE(isOwnerKey(cookie)) << cookie;
    EXPECT_EQ(log.find(cookie), std::string::npos) << cookie << " in\n" << log;
    EXPECT_NE(log.find("POST /benchmarks/" + created.body + "/hide 303"), std::string::npos) << log;
    EXPECT_NE(log.find("GET /benchmarks/" + created.body + "/own 303"), std::string::npos) << log;
    for (const std::string& secret : {key->second, std::string("tallyforge_owner"), std::string("token="), std::string("key=")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, OwnerInBrowser, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

}  // namespace
