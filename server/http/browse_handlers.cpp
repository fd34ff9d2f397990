// The handlers of browsing: the processor and graphics model lists, one model's page,
// all results page by page, search and comparison. Lists answer ?format=json and
// ?format=csv as well.
#include "server/http/service.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>

#include "core/protocol.h"
#include "core/text.h"
#include "server/http/answers.h"
#include "server/pages/html.h"
#include "server/pages/page_browse.h"
#include "server/rules/identifier.h"
#include "server/rules/submission.h"

using answers::sendPage;

namespace {

// Rows shown on one results page; the store is asked for one more (51) so the page can tell
// whether another follows.
constexpr int kPerPage = 50;
constexpr int kModelResults = 50;
constexpr int kSearchResults = 20;
// The search query is cut to this many bytes before it is split into words.
constexpr std::size_t kMaxQuery = 200;

// ?format=json or csv: the listing itself. Returns false for the HTML page.
bool sendExport(const httplib::Request& req, httplib::Response& res, const Listing& listing) {
    // A missing parameter reads as empty, so a request without format gets the HTML page.
    const std::string format = req.get_param_value("format");
    if (format == "json") {
        answers::sendData(res, listingJson(listing), answers::kJsonType);
    } else if (format == "csv") {
        answers::sendData(res, listingCsv(listing), "text/csv; charset=utf-8");
    } else {
        return false;
    }
    return true;
}

// Lowercases the text and splits it on whitespace. The appended space flushes the last word, and
// runs of spaces yield no empty words: "  Ryzen 7 " gives {"ryzen", "7"}.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : asciiLower(text) + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return out;
}

// Every query word must occur somewhere as a substring of the lowercased name followed by the key.
// The key itself is not lowercased.
bool matches(const ModelSummary& m, const std::vector<std::string>& query) {
    const std::string name = asciiLower(m.name) + " " + m.key;
    return std::all_of(query.begin(), query.end(), [&](const std::string& w) { return name.find(w) != std::string::npos; });
}

// A place in the list as the page links write it: "<received at, ms>-<identifier>".
std::optional<ResultPosition> positionParam(const std::string& text) {
    const std::size_t dash = text.find('-');
    // The dash must be at position 1 to 15, and exactly kIdentifierLength characters must follow
    // it. At most 15 digits stay below the int64 maximum, so the stoll below cannot overflow:
    // "123-" plus an identifier passes.
    if (dash == 0 || dash == std::string::npos || dash > 15 || text.size() - dash - 1 != kIdentifierLength) return std::nullopt;
    const std::string time = text.substr(0, dash), id = text.substr(dash + 1);
    // Bytes of a query are any bytes: compared as characters, never passed to isdigit.
    const bool digits = std::all_of(time.begin(), time.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || !isResultIdentifier(id)) return std::nullopt;
    return ResultPosition{std::stoll(time), id};
}

std::string positionText(std::int64_t receivedAtMs, const std::string& id) { return std::to_string(receivedAtMs) + "-" + id; }

}  // namespace

// The four routes share two bodies, told apart by the graphics flag.
void ResultService::processorsPage(const httplib::Request& req, httplib::Response& res) { modelsPage(false, req, res); }
void ResultService::graphicsPage(const httplib::Request& req, httplib::Response& res) { modelsPage(true, req, res); }
void ResultService::processorModelPage(const httplib::Request& req, httplib::Response& res) { modelPage(false, req, res); }
void ResultService::graphicsModelPage(const httplib::Request& req, httplib::Response& res) { modelPage(true, req, res); }

void ResultService::modelsPage(bool graphics, const httplib::Request& req, httplib::Response& res) {
    Listing listing = modelListing(standings_.summaries(graphics), graphics);
    const std::string sort = req.has_param("sort") ? req.get_param_value("sort") : "results";
    // With no order given, the results column sorts descending and any other column ascending; an
    // explicit order other than "desc" ascends.
    const bool descending = req.has_param("order") ? req.get_param_value("order") == "desc" : sort == "results";
    sortListing(listing, sort, descending);
    res.set_header("Cache-Control", "public, max-age=60");
    if (!sendExport(req, res, listing)) sendPage(res, 200, renderModelsPage(graphics, listing, sort, descending));
}

void ResultService::modelPage(bool graphics, const httplib::Request& req, httplib::Response& res) {
    const std::string key = req.matches[1];
    const auto summary = standings_.summary(key);
    // Only graphics keys contain '@', so a key found under the wrong kind's route is answered 404
    // like an unknown one.
    if (!summary || (key.find('@') != std::string::npos) != graphics) return sendPage(res, 404, renderNotFoundPage());
    const auto [from, to] = figureRange(graphics);
    // Only a figure column of this kind's range [from, to) is accepted; an absent or unknown
    // figure keeps the lead figure.
    std::size_t figure = leadFigure(graphics);
    for (std::size_t i = from; i < to; ++i) {
        if (req.get_param_value("figure") == kFigureColumns[i]) figure = i;
    }
    const Listing results = resultListing(listedResults(store_.ofModel(graphics, key, kModelResults)));
    res.set_header("Cache-Control", "public, max-age=60");
    if (!sendExport(req, res, results)) {
        sendPage(res, 200, renderModelPage(graphics, *summary, figure, standings_.distribution(key, figure), results));
    }
}

// Paged by seeking from the first or last row shown, never by an offset: the oldest page
// costs what the newest does. One more row than shown says whether more follow.
void ResultService::resultsPage(const httplib::Request& req, httplib::Response& res) {
    const auto older = positionParam(req.get_param_value("older"));
    // older wins over newer, and oldest=1 counts only when neither position parses.
    const auto newer = older ? std::nullopt : positionParam(req.get_param_value("newer"));
    const bool oldest = !older && !newer && req.get_param_value("oldest") == "1";
    const bool towardsNewer = newer || oldest;
    std::vector<StoredResult> rows = store_.recentPage(older ? older : newer, towardsNewer, kPerPage + 1);
    const bool more = rows.size() > std::size_t(kPerPage);
    // Rows come newest first in both directions, so the surplus row lies past the page's far end:
    // it is first when moving newer and last when moving older.
    if (more) rows.erase(towardsNewer ? rows.begin() : rows.end() - 1);
    ResultsPager pager;
    // here is the page's own position; it is empty for the first, newest page.
    pager.here = older ? "older=" + positionText(older->receivedAtMs, older->id)
               : newer ? "newer=" + positionText(newer->receivedAtMs, newer->id)
               : oldest ? "oldest=1" : "";
    // A newer link exists when moving newer and more rows lie beyond, or when moving older from a
    // position, since rows newer than it exist. The first page gets none.
    if (!rows.empty() && (towardsNewer ? more : older.has_value())) {
        pager.newer = "newer=" + positionText(rows.front().receivedAtMs, rows.front().id);
    }
    // An older link exists when moving older and more rows remain, or when moving newer except on
    // the oldest page. Example: a first page that fetched 51 rows gets only an older link, from
    // its last row.
    if (!rows.empty() && (towardsNewer ? !oldest : more)) {
        pager.older = "older=" + positionText(rows.back().receivedAtMs, rows.back().id);
    }
    const Listing listing = resultListing(listedResults(rows));
    // This list is revalidated on every request, unlike the other pages' 60 seconds.
    res.set_header("Cache-Control", "no-cache");
    if (!sendExport(req, res, listing)) sendPage(res, 200, renderResultsPage(listing, pager, standings_.results()));
}

void ResultService::searchPage(const httplib::Request& req, httplib::Response& res) {
    const std::string q = req.get_param_value("q").substr(0, kMaxQuery);
    const std::vector<std::string> query = words(q);
    std::vector<ModelSummary> found;
    if (!query.empty()) {
        for (bool graphics : {false, true}) {
            for (ModelSummary& m : standings_.summaries(graphics, false)) {
                if (matches(m, query)) found.push_back(std::move(m));
            }
        }
    }
    // The model with the most results comes first and is the one whose results are listed.
    // std::sort leaves the order of ties unspecified.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.results > b.results; });
    // Results: one named by its identifier, then the latest of the best-matched model.
    std::vector<StoredResult> stored;
    // A query that names a result's identifier puts that result first; otherwise resultIdFrom
    // gives an empty string and this step is skipped.
    if (const std::string id = resultIdFrom(q); !id.empty()) {
        if (auto r = store_.findListed(id)) stored.push_back(std::move(*r));
    }
    if (!found.empty()) {
        // Only graphics summaries carry a resolution.
        const bool graphics = !found.front().resolution.empty();
        for (StoredResult& r : store_.ofModel(graphics, found.front().key, kSearchResults)) stored.push_back(std::move(r));
    }
    Listing modelList;
    modelList.columns = {{"model", "Model", false}, {"kind", "Kind", false}, {"resolution", "Screen", false},
                         {"results", "Results", true}};
    for (const ModelSummary& m : found) {
        const bool graphics = !m.resolution.empty();
        modelList.rows.push_back({{m.name, std::nullopt, (graphics ? "/graphics/" : "/processors/") + urlEncode(m.key)},
                                  {graphics ? "Graphics" : "Processor", std::nullopt, ""},
                                  {m.resolution, std::nullopt, ""},
                                  {std::to_string(m.results), m.results, ""}});
    }
    const Listing results = resultListing(listedResults(stored));
    res.set_header("Cache-Control", "public, max-age=60");
    // The export of a search carries the results listing, not the model list.
    if (!sendExport(req, res, results)) sendPage(res, 200, renderSearchPage(q, modelList, results));
}

void ResultService::comparePage(const httplib::Request& req, httplib::Response& res) {
    const auto load = [this](const std::string& id) -> std::optional<CompareSide> {
        // An empty identifier, or one the store does not list, leaves that side empty, which the
        // caller answers with 404.
        if (id.empty()) return std::nullopt;
        const auto found = store_.findListed(id);
        if (!found) return std::nullopt;
        return CompareSide{found->id, requireStoredDocument(*found).inventory};
    };
    const auto a = load(resultIdFrom(req.get_param_value("a")));
    if (!a) return sendPage(res, 404, renderNotFoundPage());
    std::string other = resultIdFrom(req.get_param_value("b"));
    if (req.get_param_value("b") == "median") {
        // The result of A's processor model nearest the model's median best integer score.
        const std::string key = processorKeyOf(a->inventory);
        const auto summary = standings_.summary(key);
        if (summary && summary->medians[kIntegerBest]) {
            // When the model has no median, b keeps what resultIdFrom made of it; when no result
            // is found near the median, other becomes empty and the request gets a 404.
            other = store_.processorResultFrom(key, *summary->medians[kIntegerBest]).value_or("");
        }
    }
    const auto b = load(other);
    if (!b) return sendPage(res, 404, renderNotFoundPage());
    res.set_header("Cache-Control", "public, max-age=60");
    sendPage(res, 200, renderComparePage(*a, *b));
}
