/*
 * Rebuilds the standings sketches the stored rows imply and compares them with the sketch rows the
 * store has persisted. The expected side comes from `modelFigures()`, one contribution per row,
 * passed through `sketchDeltaOf`. The stored side is every sketch row from `standingsSince(0,
 * nullptr)`. Both sides are turned into sorted maps of per-model totals and of per-figure bucket
 * and value counts, and then compared in both directions. Each difference found adds one readable
 * line, so a failing test shows what went wrong.
 */
#pragma once
// Whether the persisted sketches count exactly the stored results: every model's count,
// every bucket and every kept value as the rows themselves say.

#include <map>
#include <string>
#include <tuple>

#include "server/rules/standings.h"
#include "server/storage/store.h"

namespace testkit {

// Empty when the sketches agree with the rows, else the first differences.
inline std::string sketchesAgainstRows(ResultStore& store) {
    // Each row counts with weight 1, so the expected totals are plain counts of rows.
    std::vector<SketchContribution> rows;
    for (const ModelFigures& m : store.modelFigures()) rows.push_back({m.cpuModel, "", m.gpuModel, "", m.figures, 1});
    const SketchDelta expected = sketchDeltaOf(rows);
    const SketchRows stored = store.standingsSince(0, nullptr);

    using Key = std::tuple<std::string, std::size_t, bool, std::int64_t>;
    // Keyed by model name. The `Key` maps add the figure index, whether the count is a kept value
    // (true) or a bucket (false), and the bucket or value key.
    std::map<std::string, std::int64_t> want, have;
    std::map<Key, std::int64_t> wantCounts, haveCounts;
    std::map<std::string, bool> exact;
    for (const SketchDelta::Model& m : expected.models) want[m.model] = m.results;
    want[kAllResults] = store.count();  // flagged results too
    for (const SketchModelRow& m : stored.models) {
        // Zero counts are skipped, so a persisted zero row matches an expected entry that does not
        // exist.
        if (m.results != 0) have[m.model] = m.results;
        exact[m.model] = m.exact;
    }
    for (const SketchDelta::Count& c : expected.buckets) wantCounts[{c.model, c.figure, false, c.key}] = c.results;
    for (const SketchDelta::Count& c : expected.values) {
        // Kept values are expected only for models the store still marks exact. A model that has
        // stopped keeping values is checked on its buckets alone.
        if (exact[c.model]) wantCounts[{c.model, c.figure, true, c.key}] = c.results;
    }
    for (const SketchCountRow& c : stored.counts) {
        // `c.value` fills the same slot as the true/false flag in `wantCounts`, so buckets and
        // values never share a key.
        if (c.results != 0) haveCounts[{c.model, c.figure, c.value, c.key}] = c.results;
    }
    std::string differences;
    const auto note = [&](const std::string& what) {
        // The output is capped once it passes 2000 characters. The line that crosses the cap is
        // still added in full.
        if (differences.size() < 2000) differences += what + "\n";
    };
    // A model's own count stops past kExactResults (its buckets count on); all results' never.
    const auto counting = [&](const std::string& model) { return model == kAllResults || !exact.count(model) || exact[model]; };
    // `have[model]` adds a zero entry when the model is missing, so an expected model with no
    // persisted row reports "0 counted".
    for (const auto& [model, n] : want) {
        if (counting(model) && have[model] != n) {
            note("model '" + model + "': " + std::to_string(have[model]) + " counted, " + std::to_string(n) + " stored");
        }
        // A model that is no longer exact is only correct when it went past `kExactResults`. It is
        // an error if neither the rows nor the persisted total exceed the limit.
        if (!counting(model) && n <= kExactResults && have[model] <= kExactResults) {
            note("model '" + model + "' dropped its values with " + std::to_string(n) + " results");
        }
    }
    // This catches persisted counts for models the rows do not have, and exact models whose totals
    // went past the limit.
    for (const auto& [model, n] : have) {
        if (!want.count(model) && counting(model)) note("model '" + model + "': " + std::to_string(n) + " counted, none stored");
        if (exact[model] && n > kExactResults) note("model '" + model + "' keeps its values past " + std::to_string(kExactResults));
    }
    // Both maps are walked so that keys present on only one side are caught. A key present in
    // `wantCounts` is reported from that side only, so each difference appears once. For example,
    // a bucket persisted as 3 with no expected entry gives w=0 and h=3, which prints "3 counted, 0
    // stored".
    for (const auto* side : {&wantCounts, &haveCounts}) {
        for (const auto& [key, n] : *side) {
            const std::int64_t w = wantCounts.count(key) ? wantCounts.at(key) : 0;
            const std::int64_t h = haveCounts.count(key) ? haveCounts.at(key) : 0;
            if (w != h && (side == &wantCounts || !wantCounts.count(key))) {
                note("model '" + std::get<0>(key) + "' figure " + std::to_string(std::get<1>(key)) +
                     (std::get<2>(key) ? " value " : " bucket ") + std::to_string(std::get<3>(key)) + ": " +
                     std::to_string(h) + " counted, " + std::to_string(w) + " stored");
            }
        }
    }
    // An empty string means every total and every count agreed.
    return differences;
}

}  // namespace testkit
