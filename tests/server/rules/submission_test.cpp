// What a result is, without the network: the checks on a submission, the figures it is
// ranked by, and identifiers.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "core/document.h"
#include "server/rules/identifier.h"
#include "server/rules/submission.h"
#include "tests/server/service_testkit.h"

namespace {

using testkit::salt;
using testkit::sampleInventory;

// The content type given to checkSubmission by every test below that is not about content types.
constexpr const char* kJson = "application/json; charset=utf-8";

TEST(Submission, ContentTypesThatCountAsJson) {
    // Case, spaces around the parts and quotes around the charset must not matter, and utf8 counts
    // like utf-8. A near-miss media type, a latin1 charset and an empty value must be refused.
    for (const char* accepted : {"application/json", "application/json; charset=utf-8",
                                 "Application/JSON;charset=\"UTF-8\"", " application/json ; charset=utf8"}) {
        EXPECT_TRUE(isJsonContentType(accepted)) << accepted;
    }
    for (const char* refused : {"", "text/plain", "application/jsonp", "application/x-www-form-urlencoded",
                                "application/json; charset=latin1", "text/json"}) {
        EXPECT_FALSE(isJsonContentType(refused)) << refused;
    }
}

TEST(Submission, ValidDocumentGivesItsDigestAndFigures) {
    const SystemInventory inv = sampleInventory(7);
    const SubmissionCheck check = checkSubmission(kJson, testkit::signedDocument(inv), salt());
    ASSERT_EQ(check.status, 0) << check.detail;
    EXPECT_EQ(check.digest, computeResultDigest(inv, salt().data(), salt().size()));
    EXPECT_EQ(check.inventory, inv);
    // values[1] must be the best integer score over all thread counts, while values[0] is the
    // first (one-thread) entry. values[4] to values[7] follow the four GPU entries in order.
    std::uint64_t bestInteger = 0;
    for (const CpuTestResult& r : inv.score.cpu_integer) bestInteger = std::max(bestInteger, r.score);
    EXPECT_EQ(check.figures.values[0], std::int64_t(inv.score.cpu_integer[0].score));
    EXPECT_EQ(check.figures.values[1], std::int64_t(bestInteger));
    EXPECT_EQ(check.figures.values[4], std::int64_t(inv.score.gpu[0].average));
    EXPECT_EQ(check.figures.values[7], std::int64_t(inv.score.gpu[3].average));
}

TEST(Submission, ShortRunHasNoFiguresForWhatItLacks) {
    SystemInventory inv = sampleInventory();
    inv.score.cpu_float.clear();
    inv.score.gpu.resize(2);
    const SubmissionCheck check = checkSubmission(kJson, testkit::signedDocument(inv), salt());
    ASSERT_EQ(check.status, 0) << check.detail;
    // Clearing the float scores leaves values[2] and values[3] empty. Cutting the GPU list to two
    // entries keeps values[5] (the second entry) and empties values[6].
    EXPECT_FALSE(check.figures.values[2]);
    EXPECT_FALSE(check.figures.values[3]);
    EXPECT_TRUE(check.figures.values[5]);
    EXPECT_FALSE(check.figures.values[6]);
}

// The digest covers thread_count x score, so a 64-thread score can be moved to a
// "one thread" entry without breaking it; such a result must not be accepted.
TEST(Submission, RearrangedScoresThatKeepTheDigestAreRefused) {
    SystemInventory inv = sampleInventory();
    nlohmann::json doc = buildResultDocument(inv, salt().data(), salt().size());
    const std::uint64_t last = inv.score.cpu_integer.back().score;
    // Index 10 is the 64-thread entry. It becomes thread count 1 with score 64 × last, so the
    // product 1 × 64·last equals 64 × last and the digest is unchanged.
    doc["score"]["cpu_integer"][10] = {{"thread_count", 1}, {"score", 64 * last}};
    inv.score.cpu_integer[10] = {1, 64 * last};
    ASSERT_EQ(doc["uuid"], computeResultDigest(inv, salt().data(), salt().size()))
        << "the forged document must still carry a valid digest for this test to mean anything";
    const SubmissionCheck check = checkSubmission(kJson, doc.dump(), salt());
    EXPECT_EQ(check.status, 400);
    EXPECT_EQ(check.sentence, refusal::kNotVerified);

    // The second forgery swaps the ids of the first two GPU scenes and carries the digest of the
    // swapped inventory, yet it must still be refused as not verified.
    nlohmann::json scenes = buildResultDocument(sampleInventory(), salt().data(), salt().size());
    std::swap(scenes["score"]["gpu"][0]["id"], scenes["score"]["gpu"][1]["id"]);
    SystemInventory swapped = sampleInventory();
    std::swap(swapped.score.gpu[0].id, swapped.score.gpu[1].id);
    scenes["uuid"] = computeResultDigest(swapped, salt().data(), salt().size());
    EXPECT_EQ(checkSubmission(kJson, scenes.dump(), salt()).sentence, refusal::kNotVerified);
}

TEST(Submission, RepeatedMemberIsRefused) {
    std::string text = testkit::signedDocument(sampleInventory());
    // Same key twice; the last one carries the genuine value, so a last-wins reader would verify it.
    const std::string genuine = "\"windows_version\":\"Microsoft Windows 11 Pro\"";
    // The forged member goes in just before the genuine one. The refusal must be kWrongShape,
    // which is decided when the document is read, not by verification.
    text.replace(text.find(genuine), genuine.size(), "\"windows_version\":\"Other\"," + genuine);
    const SubmissionCheck check = checkSubmission(kJson, text, salt());
    EXPECT_EQ(check.status, 400);
    EXPECT_EQ(check.sentence, refusal::kWrongShape);
}

TEST(Identifier, TwelveCharactersOfTheAlphabetAndDistinct) {
    std::set<std::string> seen;
    std::set<char> characters;
    // Across 2000 draws, every identifier must pass the check, all must be different and each of
    // the 62 alphanumeric characters must appear.
    for (int i = 0; i < 2000; ++i) {
        const std::string id = newResultIdentifier();
        ASSERT_TRUE(isResultIdentifier(id)) << id;
        seen.insert(id);
        characters.insert(id.begin(), id.end());
    }
    EXPECT_EQ(seen.size(), 2000u);
    EXPECT_EQ(characters.size(), 62u) << "every character of [0-9A-Za-z] turns up";
    // Three characters are too few, and the twelve-character "abcdefghijk-" fails because of the
    // hyphen.
    EXPECT_FALSE(isResultIdentifier("abc"));
    EXPECT_FALSE(isResultIdentifier("abcdefghijk-"));
}

}  // namespace
