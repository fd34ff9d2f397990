#pragma once
// The result page, with its inline SVG charts. No scripts, no external fonts or images;
// every text that came from a submission goes through htmlEscape.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "server/rules/checks.h"
#include "server/pages/page_model.h"
#include "server/rules/stored.h"
#include "server/rules/submission.h"

struct ResultView {
    std::string id;
    std::int64_t receivedAtMs = 0;
    SystemInventory inventory;
    RankFigures figures;
    Standing standing;
    std::vector<ResultCheck> checks;         // raised by this result; empty when clean
    ModelStandingView models;
    std::vector<HistoryEntry> history;       // earlier runs of the same machine, newest first
    bool hidden = false;                     // by its owner: out of every list and standing
    // Only for the browser that owns the result: the token its owner's forms carry
    // (server/rules/owner.h). The page is then that browser's alone.
    std::optional<std::string> ownerToken;
};

std::string renderResultPage(const ResultView& result);

// "Faster than 73 % of results" and friends; empty when the result lacks the figure.
std::string standingSentence(const RankFigures& figures, const Standing& standing, std::size_t figure);
