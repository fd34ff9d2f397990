#pragma once
// The signed JSON result document: built by the client, parsed and re-signed by the
// result service. The salt is passed in explicitly because the two sides hold it
// differently (embedded in the client, read from a file by the service).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/records.h"
#include "core/text.h"  // sanitizeUtf8, which the document applies to every text

// What the client builds: version 4 carries "conditions". Version 3 (the same without it)
// comes from older clients and is still accepted and verified.
inline constexpr std::uint64_t kDocumentVersion = 4;
inline constexpr std::uint64_t kDocumentVersionWithoutConditions = 3;

// What a document's "conditions" may hold. Every figure is -1 (kUnmeasured) or from 0 up
// to its bound; the bounds are far beyond anything a run measures and keep the whole
// document well under the service's 64 KiB body limit.
inline constexpr std::int64_t kMaxConditionPermille = 1000;       // a share of the machine, a rate against the mean
inline constexpr std::int64_t kMaxConditionCvPermille = 100'000;  // a coefficient of variation
inline constexpr std::int64_t kMaxConditionClockMhz = 100'000;
inline constexpr std::int64_t kMaxConditionMicroseconds = 600'000'000;  // a window, a frame: ten minutes
inline constexpr std::int64_t kMaxConditionThrottleEvents = 1'000'000'000;
inline constexpr std::uint64_t kMaxSceneFrames = 100'000'000;
inline constexpr std::uint64_t kMinSceneIntervalMicroseconds = 1'000;
inline constexpr std::uint64_t kMaxSceneIntervalMicroseconds = 60'000'000;
inline constexpr std::size_t kMaxSceneSeriesLength = 256;  // 64 s of 250 ms intervals
inline constexpr std::size_t kMaxConditionTextBytes = 128;

// One object per record; a list of records becomes an array of these objects.
nlohmann::json toJson(const CpuTestResult& result);
nlohmann::json toJson(const GpuTestResult& result);
nlohmann::json toJson(const StageResults& results);  // the "score" object
nlohmann::json toJson(const ProcessorInfo& processor);
nlohmann::json toJson(const ComputerSystemInfo& computerSystem);
nlohmann::json toJson(const VideoControllerInfo& controller);
nlohmann::json toJson(const GlGpuInfo& glGpu);
nlohmann::json toJson(std::int32_t width, std::int32_t height);  // the "resolution" object
nlohmann::json toJson(const CpuTestConditions& conditions);
nlohmann::json toJson(const PowerConditions& power);
nlohmann::json toJson(const SceneConditions& scene);
nlohmann::json toJson(const RunConditions& conditions);  // the "conditions" object
// The document's members that describe the machine and its scores, without "version" and
// "uuid" ("conditions" only when the inventory has them); the values are taken as they
// are (buildResultDocument sanitises them first).
nlohmann::json toJson(const SystemInventory& inventory);

// 4 for an inventory with conditions, 3 for one without.
std::uint64_t documentVersionOf(const SystemInventory& inventory);

// The text the digest is taken over: the inventory's values in a fixed order, then (from
// version 4 on) the compact JSON text of "conditions", then the Base64 text of the salt.
// It begins with the document's own version. Exposed so that its exact bytes can be
// checked.
std::string buildSignatureText(const SystemInventory& inventory, const unsigned char* salt,
                               std::size_t saltSize);

// MD5 of the signature text as 32 lowercase hexadecimal digits.
std::string computeResultDigest(const SystemInventory& inventory, const unsigned char* salt,
                                std::size_t saltSize);

// The complete document, "uuid" included: version 4 with eleven members when the
// inventory has conditions, else version 3 with ten. Every text is passed through
// sanitizeUtf8, and the conditions are fitted to what a document may hold (a negative
// figure other than -1 becomes -1, a larger one its bound, a text or a series is cut at
// its bound), for both the document and the signature text, so the two agree, dump()
// never throws on driver text and the service never refuses what the client measured.
nlohmann::json buildResultDocument(const SystemInventory& inventory, const unsigned char* salt,
                                   std::size_t saltSize);

struct ParsedDocument {
    SystemInventory inventory;
    std::string uuid;  // as sent; the caller re-computes and compares it
};

// The strict reverse of buildResultDocument: exactly the ten members of version 3 or the
// eleven of version 4, every nested object exactly its members, exact JSON types (unsigned
// or signed integers, range-checked for the 32-bit fields), "uuid" 32 lowercase
// hexadecimal digits. Strings must be valid UTF-8. In "conditions", every figure within
// its bound above, one CPU entry per score with its thread count, one scene entry per
// scene result with its id. On refusal returns nothing and, if whyNot is given, stores a
// short sentence naming the first fault.
std::optional<ParsedDocument> parseResultDocument(const nlohmann::json& document,
                                                  std::string* whyNot = nullptr);
