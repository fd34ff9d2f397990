#pragma once
// A result as the service keeps it, in the terms every room shares: the stored row, the
// columns derived from its document, its place in the list of all results, and the one
// way to read its document back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/document.h"
#include "server/rules/submission.h"

// What the service derives from a document to find it by: the keyed hash of its machine
// identifier (never the identifier itself) and the model keys its standings group by.
// Empty where the document lacks the part. The models' names go with the standings, not
// into the result's row.
struct DerivedColumns {
    std::string machine;
    std::string cpuModel;
    std::string gpuModel;    // graphics model and resolution: scenes compare at one size
    std::string cpuName, gpuName;
};

// The ranked figures of one result with the models they count for.
struct ModelFigures {
    std::string cpuModel;
    std::string gpuModel;
    RankFigures figures;
};

// Each figure's values over the rows, ascending.
std::array<std::vector<std::int64_t>, RankFigures::kCount> sortedFiguresOf(const std::vector<ModelFigures>& rows);

struct StoredResult {
    std::string id;
    std::string document;
    std::int64_t receivedAtMs = 0;
};

// For each rank figure: how many stored results have it, and how many of them are below
// the given value.
struct Standing {
    std::array<std::int64_t, RankFigures::kCount> below{};
    std::array<std::int64_t, RankFigures::kCount> total{};
};

// A place in the list of all results, newest first: ties of the time are broken by the
// identifier, so every result has its own place.
struct ResultPosition {
    std::int64_t receivedAtMs = 0;
    std::string id;
};

// One earlier run of a machine, as its result page lists it.
struct HistoryEntry {
    std::string id;
    std::int64_t receivedAtMs = 0;
    RankFigures figures;
};

// The document of a stored result. Every stored document passed the checks when it came,
// so one that no longer parses (a hand-edited row, a parser made stricter) is a fault of
// ours, met the same way everywhere: it is logged with its identifier, the result's own
// addresses answer as for any fault of ours (500), and every list, standing and walk of
// the stored results leaves it out.
//
// readStoredDocument logs and returns nothing for such a document: for lists and walks.
std::optional<ParsedDocument> readStoredDocument(const StoredResult& stored);
// requireStoredDocument throws std::runtime_error instead: for the result's own answers.
ParsedDocument requireStoredDocument(const StoredResult& stored);
