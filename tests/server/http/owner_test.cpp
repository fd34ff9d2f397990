// A result's owner without an account, against the real service on both databases: the
// key in the submission's answer, the one-time address that swaps it for a cookie, the
// forms that hide, show and delete, what each refuses, where a hidden or deleted result
// no longer appears, and that no key, cookie or token reaches the log.

#include <nlohmann/json.hpp>

#include "core/protocol.h"
#include "server/rules/owner.h"
#include "tests/server/backend_fixture.h"
#include "tests/server/storage/sketch_check.h"

namespace {

using testkit::Reply;
using testkit::sampleInventory;
using testkit::ServiceProcess;

// A separate name over the shared fixture so the owner tests form their own parameterized suite.
class OwnerTest : public BackendTest {};

// An absent header yields the empty string, so tests can state that a header was not sent by
// comparing with "".
std::string header(const Reply& r, const std::string& name) {
    const auto found = r.headers.find(name);
    return found == r.headers.end() ? std::string() : found->second;
}

// A result's identifier, from the answer's body, and its owner key, from the answer's header; the
// key is empty when none was sent.
struct Owned {
    std::string id, key;
};

// Uses EXPECT rather than ASSERT because it returns a value; a failed post still returns, with the
// body and an empty key.
Owned submit(const ServiceProcess& service, const std::string& document) {
    const Reply r = service.post(document);
    EXPECT_EQ(r.status, 201) << r.body;
    return {r.body, header(r, std::string(kOwnerKeyHeader))};
}

// The one-time address opened; the cookie's secret, empty when none was set.
std::string grant(const ServiceProcess& service, const Owned& owned) {
    const Reply r = service.get("/benchmarks/" + owned.id + "/own?key=" + owned.key);
    const std::string cookie = header(r, "Set-Cookie");
    const std::string name = std::string(kOwnerCookie) + "=";
    // rfind with position 0 only tests whether the header starts with the cookie's name; any
    // answer other than 303 also yields empty.
    if (r.status != 303 || cookie.rfind(name, 0) != 0) return {};
    // The secret runs from after the equals sign to the first semicolon; without a semicolon the
    // length is larger than what remains and substr takes the rest.
    return cookie.substr(name.size(), cookie.find(';') - name.size());
}

// Takes the 64 characters after the form field's value attribute; a page without the field, such
// as one viewed without the cookie, yields empty.
std::string tokenIn(const std::string& page) {
    const std::string field = "name=\"token\" value=\"";
    const auto at = page.find(field);
    return at == std::string::npos ? std::string() : page.substr(at + field.size(), 64);
}

// A failed request with no answer at all yields a default Reply, which fails the callers' status
// checks.
Reply pageWithCookie(const ServiceProcess& service, const std::string& id, const std::string& secret) {
    const httplib::Headers headers = {{"Cookie", std::string(kOwnerCookie) + "=" + secret}};
    const auto r = service.client()->Get(("/benchmarks/" + id).c_str(), headers);
    return r ? Reply{r->status, r->body, r->get_header_value("Content-Type"), r->headers} : Reply{};
}

struct Form {
    std::string cookie;  // the secret, or empty for no cookie
    std::string token;   // empty: no field
    std::string origin;  // empty: no Origin header
    std::string referer;
};

// Each empty field of the form is left out entirely, so the refusals can test a missing header or
// token and not only a wrong one.
Reply post(const ServiceProcess& service, const std::string& id, const std::string& action, const Form& f) {
    httplib::Headers headers;
    if (!f.cookie.empty()) headers.emplace("Cookie", std::string(kOwnerCookie) + "=" + f.cookie);
    if (!f.origin.empty()) headers.emplace("Origin", f.origin);
    if (!f.referer.empty()) headers.emplace("Referer", f.referer);
    // Without a token the body is empty but still sent as form data, so only the missing field
    // differs.
    const std::string body = f.token.empty() ? "" : "token=" + f.token;
    const auto r = service.client()->Post(("/benchmarks/" + id + "/" + action).c_str(), headers, body,
                                          "application/x-www-form-urlencoded");
    return r ? Reply{r->status, r->body, r->get_header_value("Content-Type"), r->headers} : Reply{};
}

TEST_P(OwnerTest, TheKeyComesInAHeaderAndTheAnswerIsOtherwiseAsBefore) {
    ServiceProcess service(dir_, config());
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    const std::string version3 = testkit::signedDocument(sampleInventory(1));
    // The sample document is asserted to be version 3, so the answer checked below is what an
    // older client receives.
    ASSERT_NE(version3.find("\"version\":3"), std::string::npos);

    const Reply created = service.post(version3);
    ASSERT_EQ(created.status, 201) << created.body;
    // What a version-3 client reads: the bare identifier, as plain text, and where it lives.
    EXPECT_TRUE(isResultIdentifier(created.body)) << created.body;
    EXPECT_EQ(created.contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(header(created, "Location"), "/benchmarks/" + created.body);
    const std::string key = header(created, std::string(kOwnerKeyHeader));
    EXPECT_TRUE(isOwnerKey(key)) << key;
    // The key travels only in the header; the body must not contain it.
    EXPECT_EQ(created.body.find(key), std::string::npos);

    // Only the hash is kept.
    const auto owner = openStore()->ownership(created.body);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->keyHash, ownerKeyHash(key));
    EXPECT_EQ(owner->keyHash.find(key), std::string::npos);

    // The same document again: the same identifier, and no key for whoever sent it.
    const Reply again = service.post(version3);
    EXPECT_EQ(again.status, 201);
    EXPECT_EQ(again.body, created.body);
    EXPECT_EQ(header(again, std::string(kOwnerKeyHeader)), "");
    EXPECT_EQ(openStore()->ownership(created.body)->keyHash, ownerKeyHash(key));
}

TEST_P(OwnerTest, TheOneTimeAddressGrantsOnceAndTellsNothingElse) {
    ServiceProcess service(dir_, config(true));
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    const Owned a = submit(service, testkit::signedDocument(sampleInventory(1)));
    const Owned b = submit(service, testkit::signedDocument(sampleInventory(2)));
    const Owned old = submit(service, testkit::signedDocument(sampleInventory(3)));
    // As stored before results had owners.
    ASSERT_EQ(runSql("UPDATE results SET owner_key = NULL WHERE id = '" + old.id + "'"), "");

    std::string malformed = a.key;
    // Replacing the last character with a percent sign keeps the length but breaks the key's
    // format.
    malformed.back() = '%';
    const struct {
        const char* what;
        std::string path;
    } refused[] = {
        {"no key", "/benchmarks/" + a.id + "/own"},
        {"another result's key", "/benchmarks/" + a.id + "/own?key=" + b.key},
        {"a forged key", "/benchmarks/" + a.id + "/own?key=" + newOwnerSecret()},
        {"a malformed key", "/benchmarks/" + a.id + "/own?key=" + malformed},
        {"a result without an owner", "/benchmarks/" + old.id + "/own?key=" + a.key},
        {"no such result", "/benchmarks/AAAAAAAAAAAA/own?key=" + a.key},
    };
    std::string refusal;
    for (const auto& c : refused) {
        const Reply r = service.get(c.path);
        EXPECT_EQ(r.status, 403) << c.what;
        EXPECT_EQ(header(r, "Set-Cookie"), "") << c.what;
        EXPECT_NE(r.body.find("This address is no longer valid"), std::string::npos) << c.what;
        // The first refusal's body becomes the reference, so every case must read the same and
        // none tells which check failed.
        if (refusal.empty()) refusal = r.body;
        EXPECT_EQ(r.body, refusal) << c.what << ": every refusal reads the same";
    }

    const Reply granted = service.get("/benchmarks/" + a.id + "/own?key=" + a.key);
    EXPECT_EQ(granted.status, 303);
    EXPECT_EQ(header(granted, "Location"), "/benchmarks/" + a.id);
    EXPECT_EQ(header(granted, "Cache-Control"), "no-store");
    const std::string cookie = header(granted, "Set-Cookie");
    // The cookie is limited to this result's pages and carries the Secure, HttpOnly and
    // SameSite=Strict attributes.
    for (const std::string& part : {std::string(kOwnerCookie) + "=", "; Path=/benchmarks/" + a.id + ";", std::string("; Secure"),
                                   std::string("; HttpOnly"), std::string("; SameSite=Strict")}) {
        EXPECT_NE(cookie.find(part), std::string::npos) << part << " in " << cookie;
    }
    // The secret is the kOwnerKeyLength characters after the cookie's name and its equals sign.
    const std::string secret = cookie.substr(std::string(kOwnerCookie).size() + 1, kOwnerKeyLength);
    EXPECT_TRUE(isOwnerKey(secret));
    EXPECT_NE(secret, a.key);
    // Granting replaces the stored hash with the secret's hash, which is why the key is refused
    // when used a second time.
    EXPECT_EQ(openStore()->ownership(a.id)->keyHash, ownerKeyHash(secret)) << "the key replaced by the cookie's secret";

    const Reply reused = service.get("/benchmarks/" + a.id + "/own?key=" + a.key);
    EXPECT_EQ(reused.status, 403);
    EXPECT_EQ(reused.body, refusal);

    // The cookie opens the owner's section; nothing else does.
    EXPECT_NE(pageWithCookie(service, a.id, secret).body.find("id=\"manage\""), std::string::npos);
    // Neither the key itself, another result's key nor a fresh random secret opens the owner's
    // section when sent as the cookie.
    for (const std::string& other : {a.key, b.key, newOwnerSecret()}) {
        EXPECT_EQ(pageWithCookie(service, a.id, other).body.find("id=\"manage\""), std::string::npos);
    }
    // Without any cookie the page carries no form token at all.
    EXPECT_EQ(service.get("/benchmarks/" + a.id).body.find("name=\"token\""), std::string::npos);
}

TEST_P(OwnerTest, FormsRefuseAnotherOriginAMissingTokenOrCookie) {
    ServiceProcess service(dir_, config(true));
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    const Owned a = submit(service, testkit::signedDocument(sampleInventory(1)));
    const Owned b = submit(service, testkit::signedDocument(sampleInventory(2)));
    const std::string secretA = grant(service, a), secretB = grant(service, b);
    ASSERT_FALSE(secretA.empty());
    ASSERT_FALSE(secretB.empty());
    const std::string tokenA = tokenIn(pageWithCookie(service, a.id, secretA).body);
    const std::string tokenB = tokenIn(pageWithCookie(service, b.id, secretB).body);
    // Only tokenA is measured; a token of any other length would mean tokenIn cut the field
    // wrongly.
    ASSERT_EQ(tokenA.size(), 64u);
    // The service's own base address, used as the Origin that the forms should accept.
    const std::string site = service.baseUrl();

    const struct {
        const char* what;
        Form form;
    } refused[] = {
        {"another origin", {secretA, tokenA, "https://attacker.example", ""}},
        {"another origin on our port", {secretA, tokenA, "https://127.0.0.2:" + std::to_string(service.port()), ""}},
        {"no origin and no referer", {secretA, tokenA, "", ""}},
        {"an opaque origin", {secretA, tokenA, "null", ""}},
        {"a referer from another site", {secretA, tokenA, "", "https://attacker.example/benchmarks/" + a.id}},
        {"no token", {secretA, "", site, ""}},
        {"another result's token", {secretA, tokenB, site, ""}},
        {"no cookie", {"", tokenA, site, ""}},
        {"another result's cookie", {secretB, tokenA, site, ""}},
        {"the key for a cookie", {a.key, tokenA, site, ""}},
    };
    // Every refused form is tried on both actions, and each must answer 403 and report that
    // nothing changed.
    for (const char* action : {"hide", "delete"}) {
        for (const auto& c : refused) {
            const Reply r = post(service, a.id, action, c.form);
            EXPECT_EQ(r.status, 403) << action << ", " << c.what;
            EXPECT_NE(r.body.find("Nothing was changed."), std::string::npos) << action << ", " << c.what;
        }
    }
    const auto owner = openStore()->ownership(a.id);
    // After all the refused posts the result must still exist and stay visible.
    ASSERT_TRUE(owner) << "not deleted";
    EXPECT_FALSE(owner->hidden);

    // A browser that sends no Origin names the page in its Referer.
    const Reply hidden = post(service, a.id, "hide", {secretA, tokenA, "", site + "/benchmarks/" + a.id});
    EXPECT_EQ(hidden.status, 303) << hidden.body;
    EXPECT_EQ(header(hidden, "Location"), "/benchmarks/" + a.id);
    EXPECT_TRUE(openStore()->ownership(a.id)->hidden);
}

// Every place a result is listed, and whether it is there: as the public sees it.
std::vector<std::string> listedIn(const ServiceProcess& service, const std::string& id, const std::string& other) {
    // Collects each public path whose body mentions the identifier; the other result's page counts
    // because it lists earlier runs of the same machine.
    std::vector<std::string> places;
    for (const std::string& path :
         {std::string("/benchmarks?format=csv"), std::string("/benchmarks?oldest=1"), std::string("/processors/13th-gen-intel-core-i7-13700k?format=json"),
          std::string("/search?q=13700K&format=csv"), "/search?q=" + id + "&format=json", "/benchmarks/" + other}) {
        if (service.get(path).body.find(id) != std::string::npos) places.push_back(path);
    }
    // The compare pages are tried with the result on either side, and count as listing it only
    // when they answer 200.
    if (service.get("/compare?a=" + id + "&b=" + other).status == 200) places.push_back("/compare?a=");
    if (service.get("/compare?a=" + other + "&b=" + id).status == 200) places.push_back("/compare?b=");
    return places;
}

// How many results the processor model and all results count, as the pages say.
std::pair<int, int> counted(const ServiceProcess& service) {
    // Reads the first processor's result count as JSON and the total from the sentence on the
    // results page.
    const auto models = nlohmann::json::parse(service.get("/processors?format=json").body);
    const std::string all = service.get("/benchmarks").body;
    const auto at = all.find(" results stored");
    int total = -1;
    if (at != std::string::npos) {
        auto from = at;
        while (from > 0 && std::isdigit(static_cast<unsigned char>(all[from - 1]))) --from;
        total = from < at ? std::stoi(all.substr(from, at - from)) : -1;
    }
    // No processor at all counts as 0, and a processor without a count as -1.
    return {models.empty() ? 0 : models[0].value("results", -1), total};
}

TEST_P(OwnerTest, HiddenAndDeletedResultsLeaveEveryListAndStanding) {
    ServiceProcess service(dir_, config(true));
    std::string why;
    ASSERT_TRUE(service.start(&why)) << why;
    std::vector<Owned> results;
    for (std::uint64_t v = 0; v < 5; ++v) {
        // One machine for all, so each result page lists the others as its earlier runs.
        SystemInventory inv = sampleInventory(10 + v);
        // The same machine identifier on all five, so each result's page lists the others as
        // earlier runs.
        inv.windows_uuid = "4C4C4544-0042-3510-8052-AAAABBBBCCCC";
        results.push_back(submit(service, testkit::signedDocument(inv)));
    }
    const Owned& mine = results[1];
    const std::string other = results[0].id;
    const std::string secret = grant(service, mine);
    ASSERT_FALSE(secret.empty());
    const std::string site = service.baseUrl();
    // Each action reads a fresh token from the owner's page, posts with the site's own origin, and
    // then checks the sketches against the rows.
    const auto act = [&](const char* action) {
        const std::string token = tokenIn(pageWithCookie(service, mine.id, secret).body);
        const Reply r = post(service, mine.id, action, {secret, token, site, ""});
        EXPECT_EQ(r.status, 303) << action << ": " << r.body;
        EXPECT_EQ(testkit::sketchesAgainstRows(*openStore()), "") << "after " << action;
    };
    const std::vector<std::string> everywhere = listedIn(service, mine.id, other);
    // Eight places: the six paths plus the compare page on both sides.
    ASSERT_EQ(everywhere.size(), 8u) << "listed everywhere to begin with";
    EXPECT_EQ(counted(service), std::make_pair(5, 5));

    act("hide");
    EXPECT_EQ(listedIn(service, mine.id, other), std::vector<std::string>{});
    // Hiding takes the result out of both the processor count and the total: 5 becomes 4.
    EXPECT_EQ(counted(service), std::make_pair(4, 4));
    const Reply hiddenPage = service.get("/benchmarks/" + mine.id);
    // A hidden result's page is still served, with a notice for the public and a form to show it
    // again for the owner.
    EXPECT_EQ(hiddenPage.status, 200);
    EXPECT_NE(hiddenPage.body.find("id=\"hidden-notice\""), std::string::npos);
    EXPECT_NE(pageWithCookie(service, mine.id, secret).body.find("id=\"owner-show\""), std::string::npos);

    act("show");
    EXPECT_EQ(listedIn(service, mine.id, other), everywhere);
    EXPECT_EQ(counted(service), std::make_pair(5, 5));
    EXPECT_EQ(service.get("/benchmarks/" + mine.id).body.find("id=\"hidden-notice\""), std::string::npos);

    act("hide");  // deleted while hidden: nothing is counted twice
    act("show");
    act("delete");
    EXPECT_EQ(listedIn(service, mine.id, other), std::vector<std::string>{});
    // Deleted after a hide and a show, the counts drop once, from 5 to 4, and not to 3.
    EXPECT_EQ(counted(service), std::make_pair(4, 4));
    const struct {
        std::string path, says;
    } gone[] = {{"/benchmarks/" + mine.id, "This result was deleted"},
                {"/api/benchmarks/" + mine.id, "This benchmark result was deleted."},
                {"/api/benchmarks/" + mine.id + "/checks", "This benchmark result was deleted."}};
    for (const auto& g : gone) {
        const Reply r = service.get(g.path);
        // A deleted result answers 410 on its page, its API entry and its checks list, each with
        // its own sentence.
        EXPECT_EQ(r.status, 410) << g.path;
        EXPECT_NE(r.body.find(g.says), std::string::npos) << g.path << ": " << r.body;
    }
    EXPECT_FALSE(openStore()->ownership(mine.id));
    // The ownership row is gone, but the store still records that this identifier was deleted.
    EXPECT_TRUE(openStore()->wasDeleted(mine.id));
    // 404 is kept for identifiers that were never stored, and 410 for deleted ones.
    EXPECT_EQ(service.get("/benchmarks/AAAAAAAAAAAA").status, 404) << "never stored is not deleted";
    EXPECT_EQ(service.get("/benchmarks/" + mine.id + "/own?key=" + mine.key).status, 403);

    // Nothing secret in the log of the whole flow.
    const std::string log = service.log();
    // The delete request's line must be in the log, which proves requests are logged at all before
    // checking that no secret was.
    ASSERT_NE(log.find("POST /benchmarks/" + mine.id + "/delete 303"), std::string::npos) << log;
    for (const std::string& s : {mine.key, secret, ownerKeyHash(secret), std::string("key=")}) {
        EXPECT_EQ(log.find(s), std::string::npos) << s << " in\n" << log;
    }
}

// The owner suite runs against SQLite and PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Databases, OwnerTest, testing::Values(Backend::Sqlite, Backend::Postgres), backendName);

}  // namespace
