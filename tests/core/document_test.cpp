/*
 * Tests the three steps a benchmark result goes through: building its signature text, hashing that
 * text into the digest that becomes the document's "uuid", and writing and reading back the JSON
 * result document. The helpers in the anonymous namespace build inventories: a minimal one, one
 * with awkward text, a whole run, and one with run conditions added. Most tests build a document,
 * often pass it through text with `json::parse(doc.dump())`, parse it with `parseResultDocument`,
 * and check three things. The inventory comes back equal, the parser refuses bad shapes with a
 * named reason, and re-hashing the parsed inventory with the same salt gives back the stored uuid.
 * Version 3 documents have no "conditions" and version 4 documents carry them.
 */
#include "core/document.h"

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "core/crypto.h"
#include "core/protocol.h"

using nlohmann::json;

namespace {

// Three bytes encode to four Base64 characters with no padding, so every signature text built with
// this salt ends in exactly those four characters, and the expected strings can spell the whole
// text.
const unsigned char kAbc[] = {'a', 'b', 'c'};  // a short salt whose Base64 text is "YWJj"

// Every text is one to three characters and every score has thread count 1, so each field's place
// in the signature text can be read straight off the expected string in WorkedExampleIsExact.
SystemInventory workedExample() {
    SystemInventory inv;
    inv.windows_uuid = "A1";
    inv.windows_version = "Win";
    // Order as the awkward fixture shows: manufacturer, name, socket, clock_speed, core_count,
    // thread_count, l2_cache, l3_cache.
    inv.processor = {"M", "N", "S", 3600, 8, 16, 4096, 16384};
    // Order: form_factor, total_physical_memory (16 GiB), manufacturer, model; gl_gpu below is
    // vendor then renderer.
    inv.computer_system = {1, 17179869184ull, "C", "D"};
    inv.gl_gpu = {"V", "R"};
    inv.width = 1920;
    inv.height = 1080;
    inv.video_controllers = {{"G", "H", "1.0", "PCI"}};
    inv.score.cpu_integer = {{1, 100}};
    inv.score.cpu_float = {{1, 50}};
    // GPU entry order: id, average, ten_percent, one_percent.
    inv.score.gpu = {{1, 60, 50, 40}};
    return inv;
}

// Quotation mark, reverse solidus, tab, a control character and non-ASCII text.
SystemInventory awkwardExample() {
    SystemInventory inv;
    inv.windows_uuid = "U-1";
    inv.windows_version = "Win 11";
    // The literal is split so a hex escape cannot swallow the letters after it: "\xAFc" in one
    // piece would be read as a single escape. The result is well-formed UTF-8, which the fixture
    // shows written unescaped.
    inv.computer_system = {-1, 17179869184ull, "\xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE2\x82\xAC",
                           "Model \"X\""};
    inv.processor = {"GenuineIntel", "Core\ti7", "LGA\x01", 3600, 8, 16, 4096, 16384};
    inv.video_controllers = {{"GPU", "Desc\\", "31.0", "PCI\\VEN_10DE"}};
    inv.gl_gpu = {"V", "R"};
    inv.width = 1920;
    inv.height = 1080;
    inv.score.cpu_integer = {{1, 100}};
    inv.score.cpu_float = {{2, 50}};
    inv.score.gpu = {{1, 60, 50, 40}};
    return inv;
}

// The version 3 document of awkwardExample() signed with kAbc. The uuid is the MD5 of the
// signature text computed outside this program (md5sum).
const std::string kAwkwardVersion3Text =
    R"json({"computer_system":{"form_factor":-1,"manufacturer":"Ünïcødé €","model":"Model \"X\"",)json"
    R"json("total_physical_memory":17179869184},"gl_gpu":{"renderer":"R","vendor":"V"},)json"
    R"json("processor":{"clock_speed":3600,"core_count":8,"l2_cache":4096,"l3_cache":16384,)json"
    R"json("manufacturer":"GenuineIntel","name":"Core\ti7","socket":"LGA\u0001","thread_count":16},)json"
    R"json("resolution":{"height":1080,"width":1920},)json"
    R"json("score":{"cpu_float":[{"score":50,"thread_count":2}],"cpu_integer":[{"score":100,"thread_count":1}],)json"
    R"json("gpu":[{"average":60,"id":1,"one_percent":40,"ten_percent":50}]},)json"
    R"json("uuid":"0454a386fa475d301117a14ed7977c4d","version":3,)json"
    R"json("video_controllers":[{"description":"Desc\\","driver_version":"31.0","name":"GPU",)json"
    R"json("pnp_device_id":"PCI\\VEN_10DE"}],"windows_uuid":"U-1","windows_version":"Win 11"})json";

// Uses the shipped salt from the assets, the salt the document-building tests also use, so a
// parsed uuid can be checked against it.
std::string digestOf(const SystemInventory& inv) {
    return computeResultDigest(inv, digestSalt, digestSaltSize);
}

// A whole run: every thread count of both kernels and every scene.
SystemInventory fullRunExample() {
    // The base keeps the worked example's text fields; only the scores are replaced.
    SystemInventory inv = workedExample();
    inv.score = {};
    // One integer and one float entry per thread count, each score scaled by its thread count, so
    // no two entries are equal.
    for (std::uint64_t threads : kThreadCounts) {
        inv.score.cpu_integer.push_back({threads, 1800 * threads});
        inv.score.cpu_float.push_back({threads, 1200 * threads});
    }
    // One GPU entry per scene, so the entry count equals the size of kScenes.
    for (const SceneInfo& scene : kScenes) inv.score.gpu.push_back({scene.id, 400, 350, 300});
    return inv;
}

// Conditions for every score of the inventory, every figure a different one, some unmeasured.
SystemInventory withConditions(SystemInventory inv) {
    // The counter k is shared by all three loops, so every entry's figures differ from every other
    // entry's. That lets a single edited figure in AnyChangedConditionBreaksIt be told apart.
    RunConditions c;
    std::int64_t k = 0;
    for (const CpuTestResult& r : inv.score.cpu_integer) {
        ++k;
        // Field order: thread_count, window_us, workers_permille, others_permille,
        // stolen_permille, clock_mhz, rate_min_permille, rate_cv_permille. The thread count is
        // copied from the score so that entries line up with "score.cpu_integer".
        c.cpu_integer.push_back({r.thread_count, 2'000'000 + k, 490 + k, 20 + k, kUnmeasured, 3400 - k, 960 + k, 9 + k});
    }
    for (const CpuTestResult& r : inv.score.cpu_float) {
        ++k;
        // Float entries use 0 for stolen time and leave the clock unmeasured, the reverse of the
        // integer entries' pattern.
        c.cpu_float.push_back({r.thread_count, 2'000'000 + k, 480 + k, 30 + k, 0, kUnmeasured, 940 + k, 12 + k});
    }
    // Order: on_battery, battery_saver, power_saving, plan, governor, energy_preference,
    // throttle_events. The plan holds a quotation mark and a UTF-8 "ü", so the conditions part of
    // the signature must escape them.
    c.power = {0, kUnmeasured, 0, "Ausbalanciert \"B\xC3\xBCro\"", "schedutil", "balance_performance", 0};
    for (const GpuTestResult& g : inv.score.gpu) {
        ++k;
        // Order: id, frames, p50_us, p90_us, p99_us, p999_us, interval_us, mean_us, worst_us; the
        // interval of 250000 µs is inside the 1000 to 60000000 range the parser allows.
        SceneConditions scene{g.id, 4000 + std::uint64_t(k), 2400 + k, 2600 + k, 3100 + k, 9000 + k, 250'000, {}, {}};
        // 88 samples per series, below the 256-entry limit, with index 40 unmeasured in both
        // series so -1 inside a series is exercised.
        for (std::int64_t i = 0; i < 88; ++i) {
            scene.mean_us.push_back(i == 40 ? kUnmeasured : 2450 + i + k);
            scene.worst_us.push_back(i == 40 ? kUnmeasured : 4000 + 7 * i + k);
        }
        c.scenes.push_back(std::move(scene));
    }
    inv.conditions = std::move(c);
    return inv;
}

// Passing through text gives the document exactly as the service would read it, with non-negative
// numbers parsed as unsigned. Edits and `ASSERT_NE` comparisons then work on those types.
json parsedDocument(const SystemInventory& inv) {
    return json::parse(buildResultDocument(inv, digestSalt, digestSaltSize).dump());
}

}  // namespace

TEST(SignatureText, WorkedExampleIsExact) {
    // Trace of the expected text: "3" version, "A1", "Win", processor "M" "N" 3600 8 16 4096 16384
    // "S", computer "C" "D" 1 17179869184, "R" "V", 1920 1080, controller "G" "H" "1.0" "PCI". The
    // scores come last: 1×100=100 for the integer kernel, 51 from thread count 1 and score 50 for
    // the float kernel, and 1×60×50×40=120000 for the scene.
    const std::string text = buildSignatureText(workedExample(), digestSalt, digestSaltSize);
    const std::string expected = "3A1WinMN3600816409616384SCD117179869184RV19201080GH1.0PCI10051120000";
    ASSERT_EQ(digestSaltSize, 1024u);
    // 1024 salt bytes are 342 Base64 groups of 4 characters, hence 1368 characters after the
    // fields.
    ASSERT_EQ(text.size(), expected.size() + 1368);
    EXPECT_EQ(text.substr(0, expected.size()), expected);
    EXPECT_EQ(text.substr(expected.size()), base64Encode(digestSalt, digestSaltSize));
    // 1024 = 3×341 + 1 leaves one byte in the last group, which Base64 pads with two "=".
    EXPECT_EQ(text.substr(text.size() - 2), "==");
}

TEST(SignatureText, WrapsProductsAndSignExtendsFormFactor) {
    SystemInventory inv;
    // form_factor is written as an unsigned 64-bit number after sign extension, so -2 appears as
    // 2^64 − 2 = 18446744073709551614.
    inv.computer_system.form_factor = -2;
    // 2^32 * (2^32 + 1) * 3 * 1 = 3 * 2^64 + 3 * 2^32, which wraps to 3 * 2^32.
    inv.score.gpu = {{4294967296ull, 4294967297ull, 3, 1}, {7, 0, 9, 9}};
    inv.score.cpu_integer = {{2, 9223372036854775809ull}};   // 2^64 + 2 -> 2
    inv.score.cpu_float = {{18446744073709551615ull, 2}};     // 2^64 + 1 -> 1
    // Every text field is empty and contributes nothing, so the five zeros are the processor's
    // numbers, the lone "0" after form_factor is the memory, and the two zeros after it are width
    // and height.
    EXPECT_EQ(buildSignatureText(inv, kAbc, sizeof kAbc),
              "3" "00000" "18446744073709551614" "0" "0" "0"
              "2" "1" "12884901888" "0" "YWJj");
}

TEST(ResultDocument, SerialisesExactly) {
    // The document is signed with kAbc, so its uuid matches the fixture's; the whole dumped string
    // is compared, including key order and escaping.
    const std::string text = buildResultDocument(awkwardExample(), kAbc, sizeof kAbc).dump();
    EXPECT_EQ(text, kAwkwardVersion3Text);
}

TEST(ResultDocument, EmptyInventoryKeepsEveryMember) {
    // With no conditions the document has exactly these ten members; nlohmann's default object
    // keeps keys sorted, which is the order checked.
    const json doc = buildResultDocument(SystemInventory{}, digestSalt, digestSaltSize);
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"computer_system", "gl_gpu", "processor", "resolution",
                                              "score", "uuid", "version", "video_controllers",
                                              "windows_uuid", "windows_version"}));
    const std::string text = doc.dump();
    EXPECT_NE(text.find(R"("video_controllers":[])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("score":{"cpu_float":[],"cpu_integer":[],"gpu":[]})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("processor":{"clock_speed":0,"core_count":0,"l2_cache":0,"l3_cache":0,)"
                        R"("manufacturer":"","name":"","socket":"","thread_count":0})"),
              std::string::npos) << text;
    // The built document keeps signed fields as signed JSON integers even when their value is 0 or
    // positive, while counts and sizes are unsigned.
    EXPECT_TRUE(doc.at("version").is_number_unsigned());
    EXPECT_TRUE(doc.at("resolution").at("width").is_number_integer());
    EXPECT_FALSE(doc.at("resolution").at("width").is_number_unsigned());
    EXPECT_FALSE(doc.at("computer_system").at("form_factor").is_number_unsigned());
    EXPECT_TRUE(doc.at("processor").at("clock_speed").is_number_unsigned());
}

TEST(ResultDocument, UuidIsTheDigest) {
    const SystemInventory inv = workedExample();
    const json doc = buildResultDocument(inv, digestSalt, digestSaltSize);
    // The uuid must be 32 lowercase hex digits, the MD5 text the parser later demands (it refuses
    // upper-case and short values).
    const std::string uuid = doc.at("uuid").get<std::string>();
    EXPECT_EQ(uuid, digestOf(inv));
    ASSERT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ResultDigest, ChangesWithEveryItem) {
    using Change = std::function<void(SystemInventory&)>;
    SystemInventory base = workedExample();
    // Second entries in every list make the order swaps below meaningful; a swap of one-entry
    // lists would change nothing.
    base.video_controllers.push_back({"G2", "H2", "2.0", "PCI2"});
    base.score.cpu_integer.push_back({2, 300});
    base.score.cpu_float.push_back({2, 70});
    base.score.gpu.push_back({2, 30, 20, 10});
    // Each change alters one thing by the smallest step, such as a trailing space, a case change,
    // +1 or a swap. This shows the text keeps each field apart and does not merely sum values.
    const std::vector<std::pair<const char*, Change>> changes = {
        {"windows_uuid", [](auto& i) { i.windows_uuid = "A2"; }},
        {"windows_version", [](auto& i) { i.windows_version = "Wim"; }},
        {"processor manufacturer", [](auto& i) { i.processor.manufacturer = "m"; }},
        {"processor name", [](auto& i) { i.processor.name = "N "; }},
        {"clock_speed", [](auto& i) { i.processor.clock_speed = 3601; }},
        {"core_count", [](auto& i) { i.processor.core_count = 9; }},
        {"thread_count", [](auto& i) { i.processor.thread_count = 17; }},
        {"l2_cache", [](auto& i) { i.processor.l2_cache = 4097; }},
        {"l3_cache", [](auto& i) { i.processor.l3_cache = 16385; }},
        {"socket", [](auto& i) { i.processor.socket = "T"; }},
        {"computer manufacturer", [](auto& i) { i.computer_system.manufacturer = "c"; }},
        {"model", [](auto& i) { i.computer_system.model = "D\""; }},
        {"form_factor", [](auto& i) { i.computer_system.form_factor = 2; }},
        {"negative form_factor", [](auto& i) { i.computer_system.form_factor = -1; }},
        {"memory", [](auto& i) { i.computer_system.total_physical_memory += 1; }},
        {"renderer", [](auto& i) { i.gl_gpu.renderer = "R2"; }},
        {"vendor", [](auto& i) { i.gl_gpu.vendor = "V2"; }},
        {"width", [](auto& i) { i.width = 1921; }},
        {"height", [](auto& i) { i.height = 1081; }},
        {"controller name", [](auto& i) { i.video_controllers[0].name = "g"; }},
        {"controller description", [](auto& i) { i.video_controllers[0].description = "h"; }},
        {"driver_version", [](auto& i) { i.video_controllers[1].driver_version = "2.1"; }},
        {"pnp_device_id", [](auto& i) { i.video_controllers[1].pnp_device_id = "PCI3"; }},
        {"controller order", [](auto& i) { std::swap(i.video_controllers[0], i.video_controllers[1]); }},
        {"no controllers", [](auto& i) { i.video_controllers.clear(); }},
        {"cpu_integer score", [](auto& i) { i.score.cpu_integer[0].score = 101; }},
        {"cpu_integer order", [](auto& i) { std::swap(i.score.cpu_integer[0], i.score.cpu_integer[1]); }},
        {"cpu_float thread_count", [](auto& i) { i.score.cpu_float[0].thread_count = 2; }},
        {"cpu_float order", [](auto& i) { std::swap(i.score.cpu_float[0], i.score.cpu_float[1]); }},
        {"gpu one_percent", [](auto& i) { i.score.gpu[0].one_percent = 41; }},
        {"gpu order", [](auto& i) { std::swap(i.score.gpu[0], i.score.gpu[1]); }},
    };
    // The set starts with the base digest, so each change must differ from the base and from every
    // earlier change, or `insert` returns false.
    std::set<std::string> digests = {digestOf(base)};
    for (const auto& [what, change] : changes) {
        SystemInventory changed = base;
        change(changed);
        EXPECT_TRUE(digests.insert(digestOf(changed)).second) << what;
    }
    // The salt is part of the digest too.
    EXPECT_NE(computeResultDigest(base, kAbc, sizeof kAbc), digestOf(base));
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    const std::string r = "\xEF\xBF\xBD";
    // Each byte that cannot start or continue a valid sequence becomes one U+FFFD. Overlong forms,
    // surrogate halves and code points past U+10FFFF give one replacement per byte. A sequence cut
    // short replaces only the bytes it has, and the byte that cut it is kept.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Mesa llvmpipe", "Mesa llvmpipe"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC0\x80", r + r},                      // overlong NUL
        {"\xE0\x80\xAF", r + r + r},              // overlong solidus
        {"\xED\xA0\x80", r + r + r},              // surrogate half
        {"\xF4\x90\x80\x80", r + r + r + r},      // past U+10FFFF
        {"x\xE2\x82", "x" + r + r},               // cut short at the end
        {"\xE2\x82" "A", r + r + "A"},            // cut short by an ASCII byte
        {"\x80\xC3\xA9", r + "\xC3\xA9"},         // stray continuation byte
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [input, expected] : cases) {
        // The expected value is printed as JSON so replacement characters and the NUL show as
        // readable escapes on failure.
        EXPECT_EQ(sanitizeUtf8(input), expected) << json(expected).dump();
    }
}

TEST(ResultDocument, InvalidUtf8InGlStringsIsReplacedInDocumentAndSignature) {
    SystemInventory raw = workedExample();
    // One bad byte mid-string and a lead byte cut off at the end; the vendor is one Latin-1 byte
    // followed by ASCII.
    raw.gl_gpu.renderer = "llvmpipe \xFF(LLVM\xC3";
    raw.gl_gpu.vendor = "\xE9tude";  // Latin-1, not UTF-8
    SystemInventory clean = raw;
    clean.gl_gpu.renderer = "llvmpipe \xEF\xBF\xBD(LLVM\xEF\xBF\xBD";
    clean.gl_gpu.vendor = "\xEF\xBF\xBDtude";

    const json doc = buildResultDocument(raw, digestSalt, digestSaltSize);
    std::string text;
    // nlohmann's `dump` throws on invalid UTF-8 by default, so passing here means the strings were
    // replaced before they entered the document.
    ASSERT_NO_THROW(text = doc.dump());
    EXPECT_NE(text.find("\"renderer\":\"llvmpipe \xEF\xBF\xBD(LLVM\xEF\xBF\xBD\""), std::string::npos);
    // The raw and clean inventories must give the same signature text, so the uuid is computed
    // over the sanitised strings, the same strings the service reads back.
    EXPECT_EQ(buildSignatureText(raw, digestSalt, digestSaltSize),
              buildSignatureText(clean, digestSalt, digestSaltSize));
    EXPECT_EQ(doc.at("uuid"), digestOf(clean));

    // What the service reads back from the text re-computes to the same digest.
    const auto parsed = parseResultDocument(json::parse(text), nullptr);
    ASSERT_TRUE(parsed);
    // What comes back is the clean inventory, not the raw one, which is why the stored uuid
    // re-computes.
    EXPECT_EQ(parsed->inventory, clean);
    EXPECT_EQ(digestOf(parsed->inventory), parsed->uuid);
}

TEST(ParseResultDocument, RoundTripsThroughText) {
    SystemInventory extremes = awkwardExample();
    // Each limit of the field types: the most negative 32-bit form_factor, a negative height, and
    // the largest 32-bit and 64-bit sizes and id.
    extremes.computer_system.form_factor = INT32_MIN;
    extremes.width = INT32_MAX;
    extremes.height = -5;
    extremes.processor.l3_cache = UINT32_MAX;
    extremes.computer_system.total_physical_memory = UINT64_MAX;
    extremes.score.gpu.push_back({UINT64_MAX, 0, 1, 2});
    for (const SystemInventory& inv : {workedExample(), awkwardExample(), SystemInventory{}, extremes}) {
        const json doc = buildResultDocument(inv, digestSalt, digestSaltSize);
        // Both the built object and its re-parsed text must be accepted. The built object holds
        // signed fields as signed, while the text read back holds every non-negative number as
        // unsigned.
        for (const json& candidate : {doc, json::parse(doc.dump())}) {
            std::string why;
            const auto parsed = parseResultDocument(candidate, &why);
            ASSERT_TRUE(parsed) << why;
            EXPECT_EQ(parsed->inventory, inv);
            EXPECT_EQ(parsed->uuid, doc.at("uuid").get<std::string>());
            EXPECT_EQ(digestOf(parsed->inventory), parsed->uuid);
        }
    }
}

TEST(ParseResultDocument, RejectsWrongShapes) {
    const json good = json::parse(buildResultDocument(workedExample(), digestSalt, digestSaltSize).dump());
    using Edit = std::function<void(json&)>;
    // Each edit breaks exactly one rule of the shape. Members must be exact, with nothing missing
    // or extra at any depth. Types are strict, so no numeric strings, booleans, floats or nulls,
    // and integer ranges are checked per field. Version is 3 or 4 as a number, the uuid is 32
    // lowercase hex, and text is valid UTF-8.
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"not an object", [](json& d) { d = json::array(); }},
        {"missing member", [](json& d) { d.erase("gl_gpu"); }},
        {"extra member", [](json& d) { d["extra"] = 1; }},
        {"extra nested member", [](json& d) { d["resolution"]["depth"] = 24; }},
        {"missing nested member", [](json& d) { d["processor"].erase("socket"); }},
        {"extra member in a list element", [](json& d) { d["score"]["gpu"][0]["x"] = 0; }},
        {"string for a number", [](json& d) { d["processor"]["clock_speed"] = "3600"; }},
        {"number for a string", [](json& d) { d["windows_version"] = 10; }},
        {"null string", [](json& d) { d["gl_gpu"]["vendor"] = nullptr; }},
        {"boolean for a number", [](json& d) { d["score"]["cpu_integer"][0]["score"] = true; }},
        {"float for a number", [](json& d) { d["score"]["gpu"][0]["average"] = 60.0; }},
        {"negative unsigned", [](json& d) { d["score"]["cpu_float"][0]["score"] = -1; }},
        {"32-bit field too large", [](json& d) { d["processor"]["l2_cache"] = 4294967296ull; }},
        {"signed field too large", [](json& d) { d["resolution"]["width"] = 2147483648ull; }},
        {"signed field too small", [](json& d) { d["computer_system"]["form_factor"] = -2147483649ll; }},
        {"list is an object", [](json& d) { d["video_controllers"] = json::object(); }},
        {"list element not an object", [](json& d) { d["score"]["cpu_integer"][0] = 5; }},
        {"wrong version", [](json& d) { d["version"] = 2; }},
        {"version as text", [](json& d) { d["version"] = "3"; }},
        {"upper-case uuid", [](json& d) { d["uuid"] = "0454A386FA475D301117A14ED7977C4D"; }},
        {"short uuid", [](json& d) { d["uuid"] = "0454a386fa475d301117a14ed7977c4"; }},
        {"invalid UTF-8", [](json& d) { d["video_controllers"][0]["name"] = "G\xFF"; }},
    };
    for (const auto& [what, edit] : cases) {
        json doc = good;
        edit(doc);
        std::string why;
        // Every refusal must also set a reason.
        EXPECT_FALSE(parseResultDocument(doc, &why)) << what;
        EXPECT_FALSE(why.empty()) << what;
    }
    std::string why;
    EXPECT_TRUE(parseResultDocument(good, &why)) << why;
    // On success the reason string is left empty.
    EXPECT_TRUE(why.empty());
}

TEST(ParseResultDocument, NamesTheFault) {
    json doc = json::parse(buildResultDocument(workedExample(), digestSalt, digestSaltSize).dump());
    // The parsed document holds the number as signed because it is negative; the reason names the
    // dotted path and the expected type.
    doc["processor"]["l2_cache"] = -4;
    std::string why;
    EXPECT_FALSE(parseResultDocument(doc, &why));
    EXPECT_EQ(why, "The member \"processor.l2_cache\" must be an unsigned 32-bit integer.");
}

// ---- Version 4: "conditions" -------------------------------------------------------------

TEST(SignatureText, Version4AppendsTheCompactConditionsText) {
    SystemInventory inv = workedExample();
    RunConditions c;
    c.cpu_integer = {{1, 2000125, 498, 12, kUnmeasured, 3400, 970, 8}};
    // Only the thread count is given; the expected JSON shows every other figure of such an entry
    // as -1 (unmeasured).
    c.cpu_float = {{1}};
    c.power = {0, kUnmeasured, 0, "\xC3\x89quilibr\xC3\xA9 \"A\"", "", "", kUnmeasured};
    // One scene with three frames and one-entry series.
    c.scenes = {{1, 3, 16000, 17000, 17000, 17000, 250000, {16333}, {17000}}};
    inv.conditions = c;
    // The version-3 text led by the document's own version, the conditions as JSON (keys
    // sorted, texts escaped as JSON), then the salt.
    const std::string expected =
        "4A1WinMN3600816409616384SCD117179869184RV19201080GH1.0PCI10051120000"
        R"({"cpu_float":[{"clock_mhz":-1,"others_permille":-1,"rate_cv_permille":-1,"rate_min_permille":-1,)"
        R"("stolen_permille":-1,"thread_count":1,"window_us":-1,"workers_permille":-1}],)"
        R"("cpu_integer":[{"clock_mhz":3400,"others_permille":12,"rate_cv_permille":8,"rate_min_permille":970,)"
        R"("stolen_permille":-1,"thread_count":1,"window_us":2000125,"workers_permille":498}],)"
        R"("power":{"battery_saver":-1,"energy_preference":"","governor":"","on_battery":0,)"
        R"("plan":"Équilibré \"A\"","power_saving":0,"throttle_events":-1},)"
        R"("scenes":[{"frames":3,"id":1,"interval_us":250000,"mean_us":[16333],"p50_us":16000,"p90_us":17000,)"
        R"("p999_us":17000,"p99_us":17000,"worst_us":[17000]}]})"
        "YWJj";
    // The version digit now reads "4", while the fields that follow keep their version 3 form.
    EXPECT_EQ(buildSignatureText(inv, kAbc, sizeof kAbc), expected);
    // MD5 of those bytes, taken outside this program (Python's hashlib).
    EXPECT_EQ(computeResultDigest(inv, kAbc, sizeof kAbc), "3b4a289934c7402d5dff7ea08032858b");
    const json doc = buildResultDocument(inv, kAbc, sizeof kAbc);
    EXPECT_EQ(doc.at("version"), 4u);
    // 68 is the length of the version 3 part traced in WorkedExampleIsExact and 4 the length of
    // "YWJj", so the middle is the conditions JSON exactly as the document stores it.
    EXPECT_EQ(doc.at("conditions").dump(), expected.substr(68, expected.size() - 68 - 4));
}

TEST(ResultDocument, Version4RoundTripsThroughText) {
    // Every figure is set to its bound: the largest window, shares, clock, cv and frames, zeros
    // where 0 is allowed, and the shortest interval.
    SystemInventory bounds = fullRunExample();
    bounds.conditions = RunConditions{};
    for (const CpuTestResult& r : bounds.score.cpu_integer) {
        bounds.conditions->cpu_integer.push_back({r.thread_count, kMaxConditionMicroseconds, kMaxConditionPermille,
                                                  0, kMaxConditionPermille, kMaxConditionClockMhz, 0,
                                                  kMaxConditionCvPermille});
    }
    for (const CpuTestResult& r : bounds.score.cpu_float) bounds.conditions->cpu_float.push_back({r.thread_count});
    // All three flags at 1, a plan at the maximum text length, a governor with a tab to escape,
    // and the largest throttle count.
    bounds.conditions->power = {1, 1, 1, std::string(kMaxConditionTextBytes, 'p'), "g\tq", "", kMaxConditionThrottleEvents};
    for (const GpuTestResult& g : bounds.score.gpu) {
        bounds.conditions->scenes.push_back({g.id, kMaxSceneFrames, 0, kMaxConditionMicroseconds, kUnmeasured, 1,
                                             kMinSceneIntervalMicroseconds,
                                             std::vector<std::int64_t>(kMaxSceneSeriesLength, kMaxConditionMicroseconds),
                                             std::vector<std::int64_t>(kMaxSceneSeriesLength, 0)});
    }
    // Entries carry only thread counts or ids, so every figure keeps its unmeasured default and
    // every series is empty.
    SystemInventory unmeasured = fullRunExample();  // what a platform that measures nothing sends
    unmeasured.conditions = RunConditions{};
    for (const CpuTestResult& r : unmeasured.score.cpu_integer) unmeasured.conditions->cpu_integer.push_back({r.thread_count});
    for (const CpuTestResult& r : unmeasured.score.cpu_float) unmeasured.conditions->cpu_float.push_back({r.thread_count});
    for (const GpuTestResult& g : unmeasured.score.gpu) {
        SceneConditions scene;
        scene.id = g.id;
        unmeasured.conditions->scenes.push_back(scene);
    }
    SystemInventory empty;
    // Conditions present but with empty lists, matching an inventory with no scores.
    empty.conditions = RunConditions{};

    for (const SystemInventory& inv : {withConditions(workedExample()), withConditions(fullRunExample()), bounds,
                                       unmeasured, empty}) {
        const json doc = buildResultDocument(inv, digestSalt, digestSaltSize);
        // The ten version 3 members plus "conditions".
        EXPECT_EQ(doc.size(), 11u);
        EXPECT_EQ(doc.at("version"), 4u);
        for (const json& candidate : {doc, json::parse(doc.dump())}) {
            std::string why;
            const auto parsed = parseResultDocument(candidate, &why);
            ASSERT_TRUE(parsed) << why;
            EXPECT_EQ(parsed->inventory, inv);
            EXPECT_EQ(digestOf(parsed->inventory), parsed->uuid);
        }
    }
}

TEST(ParseResultDocument, Version3FixtureStillVerifies) {
    std::string why;
    // The fixture text was produced before conditions existed; it must still parse as version 3
    // and verify against kAbc.
    const auto parsed = parseResultDocument(json::parse(kAwkwardVersion3Text), &why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_FALSE(parsed->inventory.conditions);
    EXPECT_EQ(parsed->inventory, awkwardExample());
    EXPECT_EQ(parsed->uuid, "0454a386fa475d301117a14ed7977c4d");
    EXPECT_EQ(computeResultDigest(parsed->inventory, kAbc, sizeof kAbc), parsed->uuid);
    // A parsed version 3 document is signed again as version 3, so its digest stays stable.
    EXPECT_EQ(buildSignatureText(parsed->inventory, kAbc, sizeof kAbc).front(), '3');
}

// What the service does with a changed document: it still parses, but its digest is wrong.
TEST(ResultDigest, AnyChangedConditionBreaksIt) {
    // The document passes the shape checks both before and after each edit, so only the digest
    // comparison can catch the change.
    const json good = parsedDocument(withConditions(fullRunExample()));
    using Edit = std::function<void(json&)>;
    const std::vector<std::pair<const char*, Edit>> cases = {
        {"window", [](json& d) { d["conditions"]["cpu_integer"][0]["window_us"] = kUnmeasured; }},
        {"workers", [](json& d) { d["conditions"]["cpu_integer"][5]["workers_permille"] = 499; }},
        {"others", [](json& d) { d["conditions"]["cpu_float"][10]["others_permille"] = 0; }},
        {"stolen", [](json& d) { d["conditions"]["cpu_float"][1]["stolen_permille"] = 1; }},
        {"clock", [](json& d) { d["conditions"]["cpu_integer"][10]["clock_mhz"] = 3391; }},
        {"rate_min", [](json& d) { d["conditions"]["cpu_float"][3]["rate_min_permille"] = 1000; }},
        {"rate_cv", [](json& d) { d["conditions"]["cpu_integer"][2]["rate_cv_permille"] = 0; }},
        {"on_battery", [](json& d) { d["conditions"]["power"]["on_battery"] = 1; }},
        {"battery_saver", [](json& d) { d["conditions"]["power"]["battery_saver"] = 0; }},
        {"power_saving", [](json& d) { d["conditions"]["power"]["power_saving"] = kUnmeasured; }},
        {"plan", [](json& d) { d["conditions"]["power"]["plan"] = "Ausbalanciert \"Buro\""; }},
        {"governor", [](json& d) { d["conditions"]["power"]["governor"] = "performance"; }},
        {"energy_preference", [](json& d) { d["conditions"]["power"]["energy_preference"] = ""; }},
        {"throttle_events", [](json& d) { d["conditions"]["power"]["throttle_events"] = 1; }},
        {"frames", [](json& d) { d["conditions"]["scenes"][0]["frames"] = 4002u; }},
        {"p50", [](json& d) { d["conditions"]["scenes"][1]["p50_us"] = 2500; }},
        {"p999", [](json& d) { d["conditions"]["scenes"][3]["p999_us"] = 90000; }},
        {"interval", [](json& d) { d["conditions"]["scenes"][2]["interval_us"] = 500000u; }},
        {"a mean", [](json& d) { d["conditions"]["scenes"][0]["mean_us"][87] = 2000; }},
        {"a worst", [](json& d) { d["conditions"]["scenes"][3]["worst_us"][40] = 4000; }},
        {"series cut short", [](json& d) {
             // Both series lose their last entry, so their lengths stay equal and the parser,
             // which refuses unequal lengths, still accepts the document.
             d["conditions"]["scenes"][1]["mean_us"].erase(87);
             d["conditions"]["scenes"][1]["worst_us"].erase(87);
         }},
        {"conditions dropped to version 3", [](json& d) {
             // A well-formed version 3 document, but the uuid was taken over the version 4 text
             // with its conditions, so it no longer matches.
             d.erase("conditions");
             d["version"] = 3u;
         }},
    };
    for (const auto& [what, edit] : cases) {
        json doc = good;
        edit(doc);
        // Guards that each edit really changes a value; for example, "a worst" moves index 40 from
        // -1 to 4000.
        ASSERT_NE(doc, good) << what;
        std::string why;
        const auto parsed = parseResultDocument(doc, &why);
        ASSERT_TRUE(parsed) << what << ": " << why;
        EXPECT_NE(digestOf(parsed->inventory), parsed->uuid) << what;
    }
    // Called without a reason pointer; the unedited document must still verify.
    const auto parsed = parseResultDocument(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(digestOf(parsed->inventory), parsed->uuid);
}

TEST(ParseResultDocument, RefusesBadConditionsNamingTheFault) {
    const json good = parsedDocument(withConditions(fullRunExample()));
    using Edit = std::function<void(json&)>;
    struct Case {
        const char* what;
        Edit edit;
        std::string sentence;
    };
    // Figures that allow "unmeasured" share this wording, followed by their own upper bound; the
    // interval and frame count, which have no unmeasured value, use another wording.
    const std::string figure = "must be -1 or an integer from 0 to ";
    // Builds the prefix with the dotted and indexed path below "conditions".
    const auto member = [](const std::string& path) { return "The member \"conditions" + path + "\" "; };
    // Each case expects a whole sentence. Type, range and length faults name the path of the
    // field. Count faults name the score list the conditions must mirror, entry for entry and in
    // the same order by thread count and id. Version faults name the version.
    const std::vector<Case> cases = {
        {"conditions not an object", [](json& d) { d["conditions"] = json::array(); },
         "The member \"conditions\" must be an object."},
        {"missing member", [](json& d) { d["conditions"]["scenes"][2].erase("worst_us"); },
         member(".scenes[2]") + "lacks the member \"worst_us\"."},
        {"missing list", [](json& d) { d["conditions"].erase("cpu_float"); },
         "The member \"conditions\" lacks the member \"cpu_float\"."},
        {"extra member", [](json& d) { d["conditions"]["power"]["brightness"] = 1; },
         member(".power") + "has the unexpected member \"brightness\"."},
        {"extra member in an entry", [](json& d) { d["conditions"]["cpu_integer"][4]["idle_permille"] = 0; },
         member(".cpu_integer[4]") + "has the unexpected member \"idle_permille\"."},
        {"text for a figure", [](json& d) { d["conditions"]["cpu_integer"][0]["clock_mhz"] = "3400"; },
         member(".cpu_integer[0].clock_mhz") + figure + "100000."},
        {"fraction for a figure", [](json& d) { d["conditions"]["scenes"][0]["p50_us"] = 2400.5; },
         member(".scenes[0].p50_us") + figure + "600000000."},
        {"boolean for a flag", [](json& d) { d["conditions"]["power"]["on_battery"] = true; },
         member(".power.on_battery") + figure + "1."},
        {"number for a text", [](json& d) { d["conditions"]["power"]["plan"] = 5; },
         member(".power.plan") + "must be a string."},
        {"object for a series", [](json& d) { d["conditions"]["scenes"][1]["mean_us"] = json::object(); },
         member(".scenes[1].mean_us") + "must be an array."},
        {"share over the whole", [](json& d) { d["conditions"]["cpu_float"][2]["others_permille"] = 1001; },
         member(".cpu_float[2].others_permille") + figure + "1000."},
        {"negative other than -1", [](json& d) { d["conditions"]["cpu_integer"][1]["stolen_permille"] = -2; },
         member(".cpu_integer[1].stolen_permille") + figure + "1000."},
        {"flag of 2", [](json& d) { d["conditions"]["power"]["power_saving"] = 2; },
         member(".power.power_saving") + figure + "1."},
        {"a frame of more than ten minutes", [](json& d) { d["conditions"]["scenes"][3]["worst_us"][0] = 600000001; },
         member(".scenes[3].worst_us[0]") + figure + "600000000."},
        {"a series entry below -1", [](json& d) { d["conditions"]["scenes"][0]["mean_us"][7] = -5; },
         member(".scenes[0].mean_us[7]") + figure + "600000000."},
        {"throttle count too large", [](json& d) { d["conditions"]["power"]["throttle_events"] = 1000000001; },
         member(".power.throttle_events") + figure + "1000000000."},
        {"interval too short", [](json& d) { d["conditions"]["scenes"][0]["interval_us"] = 999u; },
         member(".scenes[0].interval_us") + "must be an integer from 1000 to 60000000."},
        {"frames unmeasured as -1", [](json& d) { d["conditions"]["scenes"][0]["frames"] = -1; },
         member(".scenes[0].frames") + "must be an integer from 0 to 100000000."},
        {"one CPU entry too few", [](json& d) { d["conditions"]["cpu_float"].erase(10); },
         member(".cpu_float") + "must have one entry for each of \"score.cpu_float\"."},
        {"one scene too many", [](json& d) { d["conditions"]["scenes"].push_back(d["conditions"]["scenes"][0]); },
         member(".scenes") + "must have one entry for each of \"score.gpu\"."},
        {"thread count of another test", [](json& d) { d["conditions"]["cpu_integer"][3]["thread_count"] = 8u; },
         member(".cpu_integer[3].thread_count") + "must be the thread count of \"score.cpu_integer[3]\"."},
        {"scenes in another order", [](json& d) { std::swap(d["conditions"]["scenes"][0], d["conditions"]["scenes"][1]); },
         member(".scenes[0].id") + "must be the id of \"score.gpu[0]\"."},
        {"series too long", [](json& d) {
             // Both series are made 257 long so their lengths stay equal; only the 256-entry limit
             // is hit, and the reason names mean_us, the first checked.
             for (auto* key : {"mean_us", "worst_us"}) {
                 d["conditions"]["scenes"][2][key] = std::vector<int>(kMaxSceneSeriesLength + 1, 2500);
             }
         },
         member(".scenes[2].mean_us") + "must have at most 256 entries."},
        {"series of different lengths", [](json& d) { d["conditions"]["scenes"][1]["worst_us"].erase(0); },
         "The members \"conditions.scenes[1].mean_us\" and \"conditions.scenes[1].worst_us\" must have as many entries."},
        {"text too long", [](json& d) { d["conditions"]["power"]["governor"] = std::string(kMaxConditionTextBytes + 1, 'g'); },
         member(".power.governor") + "must be at most 128 bytes long."},
        {"text not UTF-8", [](json& d) { d["conditions"]["power"]["energy_preference"] = "power\xFF"; },
         member(".power.energy_preference") + "is not valid UTF-8."},
        {"version 4 without conditions", [](json& d) { d.erase("conditions"); },
         "A version 4 document lacks the member \"conditions\"."},
        {"version 3 with conditions", [](json& d) { d["version"] = 3u; },
         "A version 3 document has no member \"conditions\"."},
        {"version 5", [](json& d) { d["version"] = 5u; }, "The document version must be 3 or 4."},
    };
    // Every sentence must match exactly, since the service passes the reason on as its message.
    for (const Case& c : cases) {
        json doc = good;
        c.edit(doc);
        std::string why;
        EXPECT_FALSE(parseResultDocument(doc, &why)) << c.what;
        EXPECT_EQ(why, c.sentence) << c.what;
    }
    std::string why;
    EXPECT_TRUE(parseResultDocument(good, &why)) << why;
}

// The client never builds a document its service refuses: what the platform measured
// outside the bounds is fitted into them, for the document and the digest alike.
TEST(ResultDocument, FitsMeasuredConditionsIntoTheirBounds) {
    SystemInventory raw = withConditions(fullRunExample());
    // Each change below puts one measured figure outside its bounds in a different way: too large,
    // negative other than -1, flag of 2, text too long, invalid UTF-8, series too long, interval
    // too short and frames too many.
    RunConditions& c = *raw.conditions;
    c.cpu_integer[0].others_permille = 1003;  // sampling skew past the whole machine
    c.cpu_integer[1].workers_permille = -7;
    c.cpu_float[0].clock_mhz = 250'000;
    c.power.on_battery = 2;
    c.power.plan = "a";
    for (int i = 0; i < 100; ++i) c.power.plan += "\xC3\xA9";  // 201 bytes; byte 128 is inside an "é"
    c.power.governor = "save\xFF";
    c.scenes[0].mean_us.assign(300, 2500);
    c.scenes[0].worst_us.assign(300, 700'000'000);
    c.scenes[1].interval_us = 0;
    c.scenes[2].frames = kMaxSceneFrames + 1;

    // The values the document must hold after fitting. Too-large figures are clamped to their
    // maximum, and a negative other than -1 becomes unmeasured. Flags become 1, texts are cut or
    // have bad bytes replaced, and series are cut to 256 with each entry clamped. A short interval
    // is raised to the minimum.
    SystemInventory fitted = raw;
    RunConditions& f = *fitted.conditions;
    f.cpu_integer[0].others_permille = 1000;
    f.cpu_integer[1].workers_permille = kUnmeasured;
    f.cpu_float[0].clock_mhz = kMaxConditionClockMhz;
    f.power.on_battery = 1;
    // 127 bytes: the cut at 128 would fall inside a two-byte "é", so that whole character is
    // dropped.
    f.power.plan.resize(127);  // "a" and 63 whole characters
    f.power.governor = "save\xEF\xBF\xBD";
    f.scenes[0].mean_us.assign(kMaxSceneSeriesLength, 2500);
    f.scenes[0].worst_us.assign(kMaxSceneSeriesLength, kMaxConditionMicroseconds);
    f.scenes[1].interval_us = kMinSceneIntervalMicroseconds;
    f.scenes[2].frames = kMaxSceneFrames;

    const json doc = buildResultDocument(raw, digestSalt, digestSaltSize);
    std::string why;
    // The document is parsed from its text, as the service does, and must be accepted.
    const auto parsed = parseResultDocument(json::parse(doc.dump()), &why);
    ASSERT_TRUE(parsed) << why;
    EXPECT_EQ(parsed->inventory, fitted);
    EXPECT_EQ(digestOf(parsed->inventory), parsed->uuid);
    // The signature text of the raw inventory equals that of the fitted one, so fitting happens
    // before signing and the uuid agrees with what the service reads.
    EXPECT_EQ(buildSignatureText(raw, digestSalt, digestSaltSize), buildSignatureText(fitted, digestSalt, digestSaltSize));
}

// Half the service's 64 KiB body limit is the most "conditions" of a whole run can take,
// every figure at its longest, every text escaped at its longest and every series full;
// the other half is left to the rest of the document.
TEST(ResultDocument, LargestConditionsOfAWholeRunTakeAtMostHalfTheBodyLimit) {
    SystemInventory inv = fullRunExample();
    RunConditions c;
    // Each CPU entry gets every figure at its maximum, the longest decimal form each can take.
    for (auto [scores, target] : {std::pair{&inv.score.cpu_integer, &c.cpu_integer},
                                  std::pair{&inv.score.cpu_float, &c.cpu_float}}) {
        for (const CpuTestResult& r : *scores) {
            target->push_back({r.thread_count, kMaxConditionMicroseconds, kMaxConditionPermille, kMaxConditionPermille,
                               kMaxConditionPermille, kMaxConditionClockMhz, kMaxConditionPermille,
                               kMaxConditionCvPermille});
        }
    }
    const std::string escapedAtLength(kMaxConditionTextBytes, '\x01');  // each written as \u0001
    c.power = {1, 1, 1, escapedAtLength, escapedAtLength, escapedAtLength, kMaxConditionThrottleEvents};
    for (const GpuTestResult& g : inv.score.gpu) {
        const std::vector<std::int64_t> full(kMaxSceneSeriesLength, kMaxConditionMicroseconds);
        // Every scene gets full 256-entry series of the largest value, and the longest interval.
        c.scenes.push_back({g.id, kMaxSceneFrames, kMaxConditionMicroseconds, kMaxConditionMicroseconds,
                            kMaxConditionMicroseconds, kMaxConditionMicroseconds, kMaxSceneIntervalMicroseconds, full,
                            full});
    }
    inv.conditions = c;
    const json doc = buildResultDocument(inv, digestSalt, digestSaltSize);
    // The document must still pass the parser, so the bounds used here are the real limits.
    ASSERT_TRUE(parseResultDocument(json::parse(doc.dump())));
    // 32 KiB, the half of the body limit set aside for "conditions".
    EXPECT_LE(doc.at("conditions").dump().size(), 32u * 1024u);
}
