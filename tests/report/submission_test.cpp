/*
 * Tests the client side of sending a result. They cover how the result page address is built, and
 * how a reply, or the lack of one, becomes either a success carrying the address to open or a
 * failure carrying text to show. They also cover when the owner key lengthens that address and
 * which identifiers are accepted. The remaining tests check the HTTPS client made from the build
 * settings, and that the signed result document parses back with a matching digest, run conditions
 * included. Table-driven tests stream each case's description into its failure messages.
 */
#include "report/submission.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol.h"
#include "report/result_document.h"
#include "tests/report/sample_inventory.h"

// The empty identifier still yields an address, so nothing here checks the identifier; the next
// test shows interpretResponse rejecting bad ones.
TEST(ResultPageAddress, CarriesThePortOnlyWhenNotTheDefault) {
    EXPECT_EQ(resultPageAddress("tallyforge.net", 443, "abc123"), "https://tallyforge.net/benchmarks/abc123");
    EXPECT_EQ(resultPageAddress("localhost", 8443, "x"), "https://localhost:8443/benchmarks/x");
    EXPECT_EQ(resultPageAddress("h", 443, ""), "https://h/benchmarks/");
}

// Taken together, the cases fix this order: no reply or an over-limit reply gives the generic
// text; then only status 201 can succeed, and only with a body of exactly twelve alphabet
// characters; any other status shows its body unchanged up to the first zero byte, or the generic
// text if that leaves nothing.
TEST(InterpretResponse, FollowsTheDecisionOrder) {
    const std::string generic = kSubmitFailedText;
    const std::string notAnId = kNotAnIdentifierText;
    const std::string id = "aZ09bY18cX27";
    // The third field marks a reply past the size limit; with it, even 201 and a valid identifier
    // is a failure with the generic text, so the limit is checked before the identifier.
    HttpResponse tooLarge{201, id, true};
    HttpResponse tooLargeRefusal{400, "Too large.", true};
    struct Case {
        const char* what;
        // std::nullopt stands for no reply received at all.
        std::optional<HttpResponse> response;
        bool success;
        std::string text;
    };
    // Several variants keep twelve bytes so that only the alphabet is tested, for example
    // "aZ09bY\0" "8cX27" built with an explicit length of 12, since a plain literal would stop at
    // the zero byte.
    const std::vector<Case> cases = {
        {"201 with an identifier opens the page", HttpResponse{201, id}, true, "https://h:8443/benchmarks/" + id},
        {"every character of the alphabet", HttpResponse{201, "0123456789AZ"}, true,
         "https://h:8443/benchmarks/0123456789AZ"},
        {"201 with no body", HttpResponse{201, ""}, false, notAnId},
        {"one character short", HttpResponse{201, id.substr(1)}, false, notAnId},
        {"one character more", HttpResponse{201, id + "a"}, false, notAnId},
        {"a trailing line break", HttpResponse{201, id + "\n"}, false, notAnId},
        {"a trailing CR LF", HttpResponse{201, id + "\r\n"}, false, notAnId},
        {"a leading space", HttpResponse{201, " " + id.substr(1)}, false, notAnId},
        {"a path separator", HttpResponse{201, "aZ09bY/8cX27"}, false, notAnId},
        {"a query", HttpResponse{201, "aZ09bY?8cX27"}, false, notAnId},
        {"a fragment", HttpResponse{201, "aZ09bY#8cX27"}, false, notAnId},
        {"a dash", HttpResponse{201, "aZ09bY-8cX27"}, false, notAnId},
        {"a zero byte", HttpResponse{201, std::string("aZ09bY\0" "8cX27", 12)}, false, notAnId},
        {"a byte above ASCII", HttpResponse{201, "aZ09bY\xc3\xa9" "cX27"}, false, notAnId},
        {"another address", HttpResponse{201, "@evil.example/x"}, false, notAnId},
        {"a reply past the limit", tooLarge, false, generic},
        {"a refusal past the limit", tooLargeRefusal, false, generic},
        {"200 is a failure", HttpResponse{200, "stored"}, false, "stored"},
        {"a redirect is a failure", HttpResponse{307, ""}, false, generic},
        {"a redirect's body is shown", HttpResponse{308, "Moved."}, false, "Moved."},
        {"body shown unchanged", HttpResponse{413, " Too large.\n"}, false, " Too large.\n"},
        {"500 without body", HttpResponse{500, ""}, false, generic},
        {"error text up to a zero byte", HttpResponse{400, std::string("Bad\0x", 5)}, false, "Bad"},
        {"nothing before a zero byte", HttpResponse{400, std::string("\0x", 2)}, false, generic},
        {"no response", std::nullopt, false, generic},
    };
    for (const Case& c : cases) {
        // Host "h" and port 8443 are not the default, so every expected address carries ":8443".
        const SubmissionOutcome outcome = interpretResponse(c.response, "h", 8443);
        EXPECT_EQ(outcome.success, c.success) << c.what;
        EXPECT_EQ(outcome.text, c.text) << c.what;
    }
}

// The owner's key goes into the address the browser opens, so it is held to its length
// and alphabet as the identifier is; anything else opens the plain page.
TEST(InterpretResponse, OpensTheOwnersAddressOnlyWithAWellFormedKey) {
    const std::string id = "aZ09bY18cX27";
    // 43 characters drawn from digits, both letter cases, '-' and '_'.
    const std::string key = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcd-_x";
    // Confirms the fixture itself is well formed, so each variant below fails only through its one
    // change; most drop a leading character before appending one to keep the length at 43.
    ASSERT_TRUE(isOwnerKey(key));
    const std::string plain = "https://h:8443/benchmarks/" + id;
    struct Case {
        const char* what;
        std::optional<std::string> header;
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"a key", key, plain + "/own?key=" + key},
        {"no key", std::nullopt, plain},
        {"an empty key", std::string(), plain},
        {"one character short", key.substr(1), plain},
        {"one character more", key + "a", plain},
        {"an ampersand", key.substr(1) + "&", plain},
        {"a fragment", key.substr(1) + "#", plain},
        {"a path", key.substr(1) + "/", plain},
        {"a space", key.substr(1) + " ", plain},
        {"padding", key.substr(1) + "=", plain},
        {"a percent sign", key.substr(1) + "%", plain},
        {"a byte above ASCII", key.substr(2) + "\xc3\xa9", plain},
        {"a zero byte", key.substr(1) + std::string(1, '\0'), plain},
    };
    for (const Case& c : cases) {
        HttpResponse response{201, id};
        // keptHeader holds the value of the header the client keeps; nullopt means the reply had
        // no such header.
        response.keptHeader = c.header;
        const SubmissionOutcome outcome = interpretResponse(response, "h", 8443);
        // A bad key never fails the submission; it only drops the "/own?key=" suffix.
        EXPECT_TRUE(outcome.success) << c.what;
        EXPECT_EQ(outcome.text, c.opened) << c.what;
    }
    // A refusal is a refusal, key or not.
    HttpResponse refused{400, "Refused."};
    // A non-201 reply shows its body even when a well-formed key came with it.
    refused.keptHeader = key;
    EXPECT_EQ(interpretResponse(refused, "h", 8443).text, "Refused.");
}

TEST(ResultIdentifier, IsTheServicesLengthAndAlphabet) {
    EXPECT_EQ(kIdentifierLength, 12u);
    EXPECT_EQ(kIdentifierAlphabet.size(), 62u);
    // Starts at 1 because zero bytes are covered elsewhere. For i of 128 and above, a signed char
    // is negative, so every range test is false and the identifier must be rejected.
    for (int i = 1; i < 256; ++i) {
        const char c = static_cast<char>(i);
        const bool inAlphabet = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        EXPECT_EQ(isResultIdentifier(std::string(kIdentifierLength, c)), inAlphabet) << i;
    }
}

TEST(ResultServiceClient, UsesTheBuildSettings) {
    const HttpsClient client = resultServiceClient();
    EXPECT_EQ(client.userAgent, "Tallyforge_Benchmark/1.0");
    EXPECT_EQ(client.host, CONFIGURED_RESULT_HOST);
    EXPECT_EQ(client.port, CONFIGURED_RESULT_PORT);
    // A CA bundle is present exactly when the build was configured with one, and then it must hold
    // a PEM certificate marker.
    EXPECT_EQ(client.caPem.empty(), CONFIGURED_WITH_CA == 0);
    if (!client.caPem.empty()) {
        EXPECT_NE(client.caPem.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
    }
    EXPECT_EQ(client.connectTimeout, std::chrono::seconds(60));
    EXPECT_EQ(client.stallTimeout, std::chrono::seconds(30));
    // This is the header whose value interpretResponse receives as keptHeader.
    EXPECT_EQ(client.keptHeader, "Tallyforge-Owner-Key");
}

TEST(ClientResultDocument, IsSignedWithTheEmbeddedSalt) {
    const SystemInventory inv = sampleInventory();
    const nlohmann::json doc = buildResultDocument(inv);
    // The document's "uuid" is the digest of the inventory. Recomputing it after a dump and parse
    // shows that the sample's escaped and non-UTF-8 strings come back unchanged.
    EXPECT_EQ(doc.at("uuid").get<std::string>(), computeResultDigest(inv));
    const auto parsed = parseResultDocument(nlohmann::json::parse(doc.dump()));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(computeResultDigest(parsed->inventory), parsed->uuid);
}

// The stages' conditions become the document's, one entry per score in the scores' order:
// those measured as they were, the others unmeasured, none that has no score.
TEST(ClientResultDocument, CarriesTheRunsConditionsLinedUpWithTheScores) {
    SystemInventory inv;
    // Integer scores exist for 1, 2 and 4 threads, but measurements only for 4 and 1, and those
    // are given out of order.
    inv.score.cpu_integer = {{1, 100}, {2, 190}, {4, 350}};
    inv.score.cpu_float = {{1, 80}};
    inv.score.gpu = {{1, 60, 50, 40}, {2, 30, 25, 20}};
    RunConditions& measured = inv.score.conditions;
    measured.cpu_integer = {{4, 2000004, 990, 5, 0, 3000, 950, 12}, {1, 2000001, 498, 4, 0, 3400, 990, 3}};
    measured.power = {1, 0, 1, "Power saver", "", "", kUnmeasured};
    // Scene 9 has no GPU score, so it must be dropped; scene 1 has a score but no measurement.
    measured.scenes = {{2, 300, 33000, 35000, 41000, 41000, 250000, {33100}, {41000}},
                       {9, 1, 1, 1, 1, 1, 250000, {1}, {1}}};

    // The returned copy carries the conditions in its top-level optional field and leaves
    // score.conditions empty.
    const SystemInventory sent = withRunConditions(inv);
    ASSERT_TRUE(sent.conditions);
    const RunConditions& c = *sent.conditions;
    // The expected unmeasured entries are default objects with only the thread count set.
    const auto unmeasured = [](std::uint64_t threads) {
        CpuTestConditions u;
        u.thread_count = threads;
        return u;
    };
    // Reordered to the scores' order 1, 2, 4, with 2 filled as unmeasured.
    EXPECT_EQ(c.cpu_integer, (std::vector<CpuTestConditions>{measured.cpu_integer[1], unmeasured(2),
                                                             measured.cpu_integer[0]}));
    EXPECT_EQ(c.cpu_float, (std::vector<CpuTestConditions>{unmeasured(1)}));
    EXPECT_EQ(c.power, measured.power);
    ASSERT_EQ(c.scenes.size(), 2u);
    EXPECT_EQ(c.scenes[0].id, 1u);
    EXPECT_EQ(c.scenes[0].frames, 0u);
    EXPECT_EQ(c.scenes[0].p50_us, kUnmeasured);
    EXPECT_EQ(c.scenes[1], measured.scenes[0]);
    EXPECT_EQ(sent.score.conditions, RunConditions{}) << "carried once, as \"conditions\"";
    EXPECT_EQ(sent.score.cpu_integer, inv.score.cpu_integer);

    // So the document is version 4 and the service takes it as it is.
    const nlohmann::json doc = buildResultDocument(sent);
    // The "why" string below receives the parser's reason if the document is refused.
    EXPECT_EQ(doc.at("version"), 4u);
    std::string why;
    const auto parsed = parseResultDocument(nlohmann::json::parse(doc.dump()), &why);
    ASSERT_TRUE(parsed) << why;
    // Equality here includes the conditions, so nothing is lost in the document.
    EXPECT_EQ(parsed->inventory, sent);
    EXPECT_EQ(computeResultDigest(parsed->inventory), parsed->uuid);
}
