#pragma once
// Processor and graphics models: the names results report, reduced to one key per model
// so that "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz" and "Intel Core i7-8700" meet, and
// what the standings of a model say (server/rules/standings.h keeps them).

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "core/records.h"
#include "server/rules/stored.h"

// The name as a person reads it: marks, clock and driver suffixes taken off.
std::string processorModelName(const std::string& reported);
std::string graphicsModelName(const std::string& renderer);
// The name folded into a key for addresses: lower case, runs of other characters "-".
std::string modelKey(const std::string& name);

// The processor key, and the graphics key with the resolution ("...@2560x1440"), since
// frame rates only compare at one size. Empty where the document lacks the part.
std::string processorKeyOf(const SystemInventory& inventory);
std::string graphicsKeyOf(const SystemInventory& inventory);

// Where a figure stands among the results of one model.
struct ModelStanding {
    std::int64_t total = 0;   // results of the model with this figure (this one included)
    std::int64_t below = 0;   // how many of them are below this one
    std::int64_t p25 = 0, median = 0, p75 = 0;
};

inline constexpr std::int64_t kMinimumForVerdict = 5;

// "as expected", "below what this model usually reaches", "above"; empty with fewer than
// kMinimumForVerdict results.
std::string modelVerdict(std::int64_t value, const ModelStanding& s);

struct ModelSummary {
    std::string key, name;
    std::string resolution;    // graphics only: "2560x1440"
    std::int64_t results = 0;  // ranked results of the model
    std::array<std::optional<std::int64_t>, RankFigures::kCount> medians;
};
