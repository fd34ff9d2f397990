/*
 * Refreshes the values derived from stored result documents in batches, counts results into the
 * standings sketches, and reads a machine's recent history. recheckStoredResults and
 * deriveStoredResults both go through walkStale, which keeps asking the store for rows stamped
 * with an older version until none remain, so each save must stamp the current version.
 * recheckEveryStoredResult instead pages through every result by received time and id, and counts
 * each batch into the standings before fetching the next page. The machine key is kept as a stored
 * setting and is used both for derived columns and for history lookups.
 */
#include "server/storage/walks.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>

#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/models.h"

namespace {

// Rows fetched and saved per batch in every walk below.
constexpr int kWalkBatch = 500;
// Results counted into the sketches per transaction: their rows are small, and the
// sketch rows of a batch are written once however many results share them.
constexpr int kCountBatch = 2000;
// Name of the setting that holds the machine key.
constexpr const char* kKeySetting = "machine_hash_key";

// The one walk over stored results: takes the rows `stale` still returns, a batch at a
// time, works out each one's new value from its document (none where it no longer parses)
// and hands them to `save`, which must leave them out of the next `stale`.
template <typename Value>
std::size_t walkStale(const std::function<std::vector<StoredResult>(int)>& stale,
                      const std::function<Value(const std::optional<ParsedDocument>&)>& valueOf,
                      const std::function<void(const std::vector<std::pair<std::string, Value>>&)>& save) {
    std::size_t done = 0;
    for (;;) {
        const std::vector<StoredResult> batch = stale(kWalkBatch);
        // Only an empty batch ends the loop, so a save that left rows out of date would make stale
        // return them again without end.
        if (batch.empty()) return done;
        std::vector<std::pair<std::string, Value>> rows;
        rows.reserve(batch.size());
        for (const StoredResult& stored : batch) rows.emplace_back(stored.id, valueOf(readStoredDocument(stored)));
        save(rows);
        done += rows.size();
    }
}

}  // namespace

std::size_t recheckStoredResults(ResultStore& store) {
    return walkStale<RankFigures>(
        [&](int limit) { return store.checkedBefore(kChecksVersion, limit); },
        [](const std::optional<ParsedDocument>& parsed) {
            // A document that no longer parses gets empty figures, which are still saved with the
            // version, so the row is not fetched again.
            return parsed ? rankedFiguresOf(parsed->inventory) : RankFigures{};
        },
        [&](const auto& rows) { store.setRankedFigures(rows, kChecksVersion); });
}

std::size_t recheckEveryStoredResult(ResultStore& store) {
    std::size_t done = 0;
    std::optional<ResultPosition> from;
    for (;;) {
        // An empty `from` starts the paging at the first position.
        const std::vector<StoredResult> batch = store.recentPage(from, false, kWalkBatch);
        if (batch.empty()) return done;
        std::vector<std::pair<std::string, RankFigures>> rows;
        rows.reserve(batch.size());
        for (const StoredResult& stored : batch) {
            const auto parsed = readStoredDocument(stored);
            rows.emplace_back(stored.id, parsed ? rankedFiguresOf(parsed->inventory) : RankFigures{});
        }
        store.setRankedFigures(rows, kChecksVersion);
        countStoredIntoStandings(store);
        done += rows.size();
        // The next page starts after the last row's time and id, so results sharing a timestamp
        // are told apart by their id.
        from = ResultPosition{batch.back().receivedAtMs, batch.back().id};
    }
}

std::size_t deriveStoredResults(ResultStore& store, const std::string& machineKey) {
    return walkStale<DerivedColumns>(
        [&](int limit) { return store.derivedBefore(kDerivedVersion, limit); },
        [&](const std::optional<ParsedDocument>& parsed) {
            return parsed ? derivedColumnsOf(parsed->inventory, machineKey) : DerivedColumns{};
        },
        [&](const auto& rows) { store.setDerived(rows, kDerivedVersion); });
}

std::size_t countStoredIntoStandings(ResultStore& store) {
    std::size_t counted = 0;
    while (const std::size_t n = store.countIntoStandings(kCountBatch)) counted += n;
    for (const std::string& key : store.unnamedModels()) {
        // Keys containing '@' are graphics models and the rest are processors. Each is named from
        // one stored sample, and stays unnamed if that sample does not parse.
        const bool graphics = key.find('@') != std::string::npos;
        for (const StoredResult& stored : store.ofModel(graphics, key, 1)) {
            if (const auto parsed = readStoredDocument(stored)) {
                const SystemInventory& inv = parsed->inventory;
                store.nameModel(key, graphics ? graphicsModelName(inv.gl_gpu.renderer) : processorModelName(inv.processor.name));
            }
        }
    }
    return counted;
}

std::string loadMachineKey(ResultStore& store) {
    const std::string key = store.setting(kKeySetting, newMachineKey());
    // Only the length is checked here.
    if (key.size() != 64) throw std::runtime_error("the stored machine key is not 64 hex digits");
    return key;
}

std::vector<HistoryEntry> machineHistory(ResultStore& store, const std::string& machineKey,
                                         const SystemInventory& inventory, const std::string& selfId) {
    constexpr int kShown = 20;
    std::vector<HistoryEntry> out;
    const std::string machine = machineHash(machineKey, inventory.windows_uuid);
    // No machine hash means there is nothing to match, so the history is empty.
    if (machine.empty()) return out;
    // One extra row is fetched so the current result can be skipped and up to 20 others still
    // shown. For example, with 21 rows and none of them selfId, the 21st is skipped by the size
    // check.
    for (const StoredResult& stored : store.ofMachine(machine, kShown + 1)) {
        if (stored.id == selfId || out.size() == std::size_t(kShown)) continue;
        if (const auto parsed = readStoredDocument(stored)) {
            out.push_back({stored.id, stored.receivedAtMs, rankFiguresOf(parsed->inventory.score)});
        }
    }
    return out;
}
