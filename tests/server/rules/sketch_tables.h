#pragma once
// The sketch rows kept in memory the way a database keeps them (each write adds to a
// row and raises its version), for tests and the fuzz target, which have no database.

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "server/rules/standings.h"

namespace testkit {

class MemorySketchTables final : public SketchRowWriter {
public:
protected:
    std::vector<SketchModelRow> addToModels(const std::vector<SketchDelta::Model>& rows) override {
        std::vector<SketchModelRow> out;
        for (const SketchDelta::Model& r : rows) {
            auto [at, added] = models_.try_emplace(r.model, SketchModelRow{r.model, r.name, 0, true, 0});
            SketchModelRow& m = at->second;
            if (!m.exact && m.model != kAllResults) continue;  // past kExactResults: left as it is
            m.results += r.results;
            if (m.results > kExactResults) m.exact = false;
            if (m.name.empty()) m.name = r.name;
            ++m.version;
            out.push_back(m);
        }
        return out;
    }

    std::vector<SketchCountRow> addToCounts(bool values, const std::vector<SketchDelta::Count>& rows) override {
        std::vector<SketchCountRow> out;
        for (const SketchDelta::Count& r : rows) {
            auto [at, added] = counts_.try_emplace({r.model, r.figure, values, r.key},
                                                   SketchCountRow{r.model, r.figure, values, r.key, 0, 0});
            at->second.results += r.results;
            ++at->second.version;
            out.push_back(at->second);
        }
        return out;
    }

    void dropValues(const std::vector<std::string>& models) override {
        for (const std::string& model : models) {
            for (auto it = counts_.begin(); it != counts_.end();) {
                it = it->second.value && it->second.model == model ? counts_.erase(it) : std::next(it);
            }
        }
    }

public:
    // Counts the results in (or, with sign -1, out) as one transaction; returns its rows.
    using SketchRowWriter::write;
    SketchRows write(const std::vector<SketchContribution>& results) { return write(sketchDeltaOf(results)); }

    // Every row, as a start-up reads them.
    SketchRows all() const {
        SketchRows rows;
        for (const auto& [key, m] : models_) rows.models.push_back(m);
        for (const auto& [key, c] : counts_) rows.counts.push_back(c);
        return rows;
    }

private:
    std::map<std::string, SketchModelRow> models_;
    std::map<std::tuple<std::string, std::size_t, bool, std::int64_t>, SketchCountRow> counts_;
};

}  // namespace testkit
