#pragma once
// Where results live. SQLite and PostgreSQL sit behind this one interface and share one
// schema: the document as sent, its digest (unique), the time received and the figures
// the pages rank by. A result that the service's checks flag has no ranked figures; each
// row says by which version of the checks its figures were set. Beside the results, the
// standings' sketches (server/rules/standings.h): every write of a result's figures or
// models changes them in the same transaction, so they count each stored result once
// whatever happens to the process; a row says whether it is counted in ("sketched").
//
// Methods may be called from many threads at once; each implementation keeps a pool of
// connections. Failures of the database are thrown as std::exception; those that end
// once the database is back (no connection, a time-out, a lock held elsewhere, a full
// disk, a read-only or missing file) as StoreUnavailable.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "server/rules/standings.h"
#include "server/rules/stored.h"

// The database cannot serve now; the same request may succeed later. A write that ends
// with it did not happen, or, when the answer to its commit was lost, happened once: the
// results' unique digest lets a retry find it.
class StoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct NewResult {
    std::string digest;
    std::string document;  // exactly as sent
    std::int64_t receivedAtMs = 0;
    RankFigures figures;     // ranked figures: none for a flagged result
    std::int64_t checksVersion = 0;
    DerivedColumns derived;
    std::int64_t derivedVersion = 0;  // 0: derived is filled in when the service starts
    std::string ownerKey = {};        // the SHA-256 of the owner's key (server/rules/owner.h); empty: no owner
};

// What a result about to be stored counts with in the sketches.
SketchContribution contributionOf(const NewResult& result);

struct InsertOutcome {
    std::string id;
    bool added = false;  // false: the digest was stored already, id is the earlier one
};

// What a result's owner may act on: the hash of the owner's current secret (empty for a
// result stored before results had owners) and whether the owner hid it.
struct ResultOwnership {
    std::string keyHash;
    bool hidden = false;
};

class ResultStore {
public:
    virtual ~ResultStore() = default;

    // Stores the results in one transaction and returns, in the same order, each one's
    // identifier: a new one, or the one already stored under the same digest (also when
    // the earlier copy is in this same batch). Nothing is stored if it throws. The new
    // results are counted into the sketches in the same transaction; `changed` receives
    // the sketch rows as they are after it.
    virtual std::vector<InsertOutcome> insertBatch(const std::vector<NewResult>& results, SketchRows* changed) = 0;
    std::vector<InsertOutcome> insertBatch(const std::vector<NewResult>& results) { return insertBatch(results, nullptr); }

    virtual std::optional<StoredResult> find(const std::string& id) = 0;
    virtual std::vector<StoredResult> recent(int limit) = 0;
    virtual std::int64_t count() = 0;

    // Up to `limit` results whose ranked figures were set by checks older than `version`
    // (or by none: stored before the checks existed).
    virtual std::vector<StoredResult> checkedBefore(std::int64_t version, int limit) = 0;
    // Sets the ranked figures of stored results, found by identifier, and the checks
    // version they come from, in one transaction. Results counted into the sketches are
    // taken out of them first, to be counted in again (countIntoStandings).
    virtual void setRankedFigures(const std::vector<std::pair<std::string, RankFigures>>& rows,
                                  std::int64_t version) = 0;

    // Up to `limit` results whose derived columns were set by an older version of the
    // derivation (or by none), and the setter of those columns, as for the ranked figures.
    virtual std::vector<StoredResult> derivedBefore(std::int64_t version, int limit) = 0;
    virtual void setDerived(const std::vector<std::pair<std::string, DerivedColumns>>& rows,
                            std::int64_t version) = 0;

    // The latest `limit` results of a machine (by its keyed hash), newest first.
    virtual std::vector<StoredResult> ofMachine(const std::string& machine, int limit) = 0;
    // Up to `limit` results beside `from` in the list of all results (newest first, then
    // by identifier, descending): the ones after it, or with `newer` the ones before it.
    // Without `from`: the newest, or with `newer` the oldest. Returned in list order. Each
    // is a seek along the index of (received_at, id), so every page costs the same.
    virtual std::vector<StoredResult> recentPage(const std::optional<ResultPosition>& from, bool newer, int limit) = 0;
    // The latest `limit` results of a processor (graphics false) or graphics model key.
    virtual std::vector<StoredResult> ofModel(bool graphics, const std::string& key, int limit) = 0;
    // The identifier of the processor model's ranked result whose best all-threads integer
    // score is the lowest at or above `score` (along an index of both).
    virtual std::optional<std::string> processorResultFrom(const std::string& key, std::int64_t score) = 0;
    // The models and ranked figures of every result that has any ranked figure: a walk
    // over every row, which the service never makes (the sketches stand for it), for
    // checking the sketches against.
    virtual std::vector<ModelFigures> modelFigures() = 0;
    // Every stored value of each rank figure, ascending.
    std::array<std::vector<std::int64_t>, RankFigures::kCount> sortedFigures() { return sortedFiguresOf(modelFigures()); }

    // Counts up to `limit` stored results that are not in the sketches yet (stored before
    // there were any, by an older instance, or taken out to be counted again) into them,
    // each once even with several instances at it; returns how many it counted.
    virtual std::size_t countIntoStandings(int limit) = 0;
    // The models counted in the sketches without a name (counted in from their rows, whose
    // names are in their documents), and setting one; a name set already stays.
    virtual std::vector<std::string> unnamedModels() = 0;
    virtual void nameModel(const std::string& key, const std::string& name) = 0;
    // Hands `take` the sketch rows changed since `since` (0: every row, read as of one
    // moment), models first, some thousands at a time, and sets `horizon` to what to pass
    // as `since` next time so that no change is missed: with PostgreSQL, the oldest
    // transaction still running when they were read. SQLite serves one instance, which
    // sees its own changes as it writes them, and answers every row.
    virtual void readStandings(std::int64_t since, std::int64_t* horizon, const std::function<void(const SketchRows&)>& take) = 0;
    // The same, all at once.
    SketchRows standingsSince(std::int64_t since, std::int64_t* horizon);

    // Owners (server/rules/owner.h). A hidden result keeps its row and its page but leaves
    // every list, search, comparison and the sketches; `sketched` says so (0).
    //
    // The result unless it is hidden: for a search or a comparison, which only list.
    virtual std::optional<StoredResult> findListed(const std::string& id) = 0;
    // Nothing when no result has the identifier.
    virtual std::optional<ResultOwnership> ownership(const std::string& id) = 0;
    // Replaces the hash of the owner's secret if it is still `was`: false when another
    // request replaced it first (a one-time address used twice at once) or it is gone.
    virtual bool replaceOwnerKey(const std::string& id, const std::string& was, const std::string& now) = 0;
    // Hides the result, taking it out of the sketches as a recheck does, or shows it again,
    // counting it back in, in one transaction; `changed` receives the sketch rows as they are
    // after it. False when no result has the identifier.
    virtual bool setHidden(const std::string& id, bool hidden, SketchRows* changed) = 0;
    // Deletes the result's row, takes it out of the sketches and keeps its identifier as
    // deleted, in one transaction. False when no result has the identifier.
    virtual bool deleteResult(const std::string& id, std::int64_t atMs, SketchRows* changed) = 0;
    // Whether a result with this identifier was deleted.
    virtual bool wasDeleted(const std::string& id) = 0;

    // How the database runs a statement of the query table (server/storage/queries.h),
    // with these arguments: SQLite's EXPLAIN QUERY PLAN or PostgreSQL's EXPLAIN, one line
    // per step. PostgreSQL reads a small table whole whatever its indexes; `asIfLarge`
    // has it plan as for a large one (no sequential scan where an index serves).
    virtual std::string queryPlan(const std::string& sql, const std::vector<std::string>& arguments,
                                  bool asIfLarge = false) = 0;
    // The database's size on disk in bytes.
    virtual std::int64_t sizeOnDisk() = 0;

    // A setting of the service kept in its database: the stored value, or `proposed`
    // stored and returned when there is none yet (the first of several instances wins).
    virtual std::string setting(const std::string& name, const std::string& proposed) = 0;

    // True where other service instances may write to the same database, so that what
    // one instance remembers about the stored results goes stale.
    virtual bool sharedWithOtherInstances() const { return false; }

    // Throws StoreUnavailable unless the database answers a trivial query within about a
    // second or two.
    virtual void checkReachable() = 0;

    // "ok", or what the database's own consistency check found.
    virtual std::string checkIntegrity() = 0;
};

// Opens sqlite:PATH or postgresql://... and creates or upgrades the schema, every call
// timed for the metrics (measuredStore). On failure returns null and says why.
std::unique_ptr<ResultStore> openResultStore(const std::string& url, std::string* whyNot);
// The store with each call's time counted by its kind (server/log/metrics.h). A method
// added to ResultStore is added there too.
std::unique_ptr<ResultStore> measuredStore(std::unique_ptr<ResultStore> store);

std::unique_ptr<ResultStore> openSqliteStore(const std::string& path, std::string* whyNot);
std::unique_ptr<ResultStore> openPostgresStore(const std::string& url, std::string* whyNot);

// The schema, as steps from an empty database; a database at version N gets the steps
// after N. The statements are valid in both SQLite and PostgreSQL, except that a table
// SQLite keeps in its primary key's b-tree (one b-tree written per change, not two) ends
// in kWithoutRowid, which postgresSchema leaves off.
const std::vector<std::vector<std::string>>& schemaSteps();
inline constexpr const char* kWithoutRowid = " WITHOUT ROWID";
std::string postgresSchema(const std::string& statement);
