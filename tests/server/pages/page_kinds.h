#pragma once
// Every kind of page the service renders, from one inventory and one search text, for the
// page tests and the fuzz target: the result page with its standings and history, the
// list of all results, search, comparison, the model lists and model pages, methodology
// and not-found; a hidden result as its owner sees it, privacy, and the short pages.

#include <string>
#include <vector>

#include "core/protocol.h"
#include "server/rules/checks.h"
#include "server/rules/models.h"
#include "server/rules/standings.h"
#include "server/pages/page_browse.h"
#include "server/pages/page_model.h"
#include "server/pages/html.h"
#include "server/pages/methodology_page.h"
#include "server/pages/privacy_page.h"
#include "server/pages/result_page.h"
#include "server/rules/submission.h"
#include "tests/server/rules/sketch_tables.h"

namespace testkit {

struct RenderedPage {
    std::string kind;
    std::string html;
};

inline std::vector<RenderedPage> renderEveryPageKind(const SystemInventory& inv, const std::string& query) {
    const RankFigures figures = rankFiguresOf(inv.score);
    Standings models;
    const SketchContribution row{processorKeyOf(inv), processorModelName(inv.processor.name), graphicsKeyOf(inv),
                                 graphicsModelName(inv.gl_gpu.renderer), figures, 1};
    MemorySketchTables tables;
    models.apply(tables.write({row, row}));

    ResultView view;
    view.id = "AAAAAAAAAAAA";
    view.inventory = inv;
    view.figures = figures;
    view.checks = checksOf(inv);
    view.models = modelStandingOf(models, inv, figures, false);
    view.history = {{"BBBBBBBBBBBB", 1700000000000, figures}};

    ResultView owned = view;
    owned.hidden = true;
    owned.ownerToken = std::string(64, 'f');

    const Listing results = resultListing({{view.id, 1700000000000, inv}, {"BBBBBBBBBBBB", 1700000001000, inv}});
    std::vector<RenderedPage> pages = {
        {"result", renderResultPage(view)},
        {"results list", renderResultsPage(results, {"older=1700000001000-BBBBBBBBBBBB", "newer=1-AAAAAAAAAAAA", "older=1-AAAAAAAAAAAA"}, 2)},
        {"search", renderSearchPage(query, modelListing(models.summaries(false), false), results)},
        {"compare", renderComparePage({view.id, inv}, {"BBBBBBBBBBBB", inv})},
        {"methodology", renderMethodologyPage()},
        {"not found", renderNotFoundPage()},
        {"owner's hidden result", renderResultPage(owned)},
        {"privacy", renderPrivacyPage()},
        {"deleted", renderDeletedPage()},
        {"message", renderMessagePage(query, query)},
    };
    for (bool graphics : {false, true}) {
        const std::vector<ModelSummary> summaries = models.summaries(graphics);
        if (summaries.empty()) continue;
        const std::string kind = graphics ? "graphics" : "processor";
        pages.push_back({kind + " list", renderModelsPage(graphics, modelListing(summaries, graphics), "results", true)});
        const std::size_t figure = graphics ? kScene1Average : kIntegerBest;
        pages.push_back({kind + " model", renderModelPage(graphics, summaries.front(), figure,
                                                          models.distribution(summaries.front().key, figure), results)});
    }
    return pages;
}

}  // namespace testkit
