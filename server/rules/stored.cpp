/*
 * Turns stored results back into their parsed documents and gathers their ranked figures into
 * sorted columns. Both readers share one parse and one message, and differ only in what they do
 * when parsing fails: the listing reader logs and returns nothing, the other throws.
 */
#include "server/rules/stored.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "server/log/log.h"

std::array<std::vector<std::int64_t>, RankFigures::kCount> sortedFiguresOf(const std::vector<ModelFigures>& rows) {
    std::array<std::vector<std::int64_t>, RankFigures::kCount> columns;
    for (const ModelFigures& row : rows) {
        for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
            // A row lacking a figure adds nothing to that column, so the columns can differ in
            // length.
            if (row.figures.values[i]) columns[i].push_back(*row.figures.values[i]);
        }
    }
    for (auto& column : columns) std::sort(column.begin(), column.end());
    return columns;
}

namespace {

std::optional<ParsedDocument> parseStored(const StoredResult& stored, std::string* whyNot) {
    // With exceptions off, ill-formed JSON comes back as a discarded value instead of throwing.
    const auto json = nlohmann::json::parse(stored.document, nullptr, false);
    if (json.is_discarded()) {
        *whyNot = "not JSON";
        return std::nullopt;
    }
    return parseResultDocument(json, whyNot);
}

std::string unreadable(const StoredResult& stored, const std::string& whyNot) {
    return "stored result " + oneLine(stored.id, 32) + " does not parse: " + oneLine(whyNot);
}

}  // namespace

std::optional<ParsedDocument> readStoredDocument(const StoredResult& stored) {
    std::string whyNot;
    auto parsed = parseStored(stored, &whyNot);
    if (!parsed) logLine(timestamp() + " " + unreadable(stored, whyNot) + "; left out");
    return parsed;
}

ParsedDocument requireStoredDocument(const StoredResult& stored) {
    std::string whyNot;
    auto parsed = parseStored(stored, &whyNot);
    if (!parsed) throw std::runtime_error(unreadable(stored, whyNot));
    return std::move(*parsed);
}
