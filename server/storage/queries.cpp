/*
 * Builds every SQL text the storage layer runs in one neutral placeholder form, "?" for text and
 * "?i" for BIGINT, which the three converters at the end rewrite for each database. It also lists
 * the results-table reads with the index meant to serve each one. Most texts are namespace-scope
 * constants built during static initialisation from kSelectStored and kListed. Those definitions
 * depend on earlier ones in this file, so their order must be kept. Texts that depend on
 * kFigureColumns are built by functions.
 */
#include "server/storage/queries.h"

#include "core/protocol.h"

// Built once, on first call. This order is the bind order of each row in insertResults. There are
// 11 columns plus one per figure: with 3 figures, 14 columns.
const std::vector<ResultColumn>& insertedColumns() {
    static const std::vector<ResultColumn> columns = [] {
        std::vector<ResultColumn> c = {{"id", "TEXT"},          {"digest", "TEXT"},        {"document", "TEXT"},
                                       {"received_at", "BIGINT"}, {"checks_version", "BIGINT"}, {"derived_version", "BIGINT"},
                                       {"machine", "TEXT"},     {"cpu_model", "TEXT"},     {"gpu_model", "TEXT"},
                                       {"sketched", "BIGINT"}};
        for (const char* figure : kFigureColumns) c.push_back({figure, "BIGINT"});
        c.push_back({"owner_key", "TEXT"});
        return c;
    }();
    return columns;
}

namespace query {

namespace {
// The trailing space lets each query append WHERE directly.
const std::string kSelectStored = std::string("SELECT ") + kStoredResultColumns + " FROM results ";
// Not hidden by its owner: what every list shows.
const std::string kListed = "(sketched IS NULL OR sketched <> 0)";
}  // namespace

// From the updates below, sketched is NULL when a result is not counted yet, 1 when it is counted
// and 0 when it is hidden. kListed therefore still shows uncounted results.
const std::string kFind = kSelectStored + "WHERE id = ?";
// A NULL version means the result was never checked, so it is selected too. With no ORDER BY,
// which qualifying rows come back is up to the database.
const std::string kCheckedBefore = kSelectStored + "WHERE checks_version IS NULL OR checks_version < ?i LIMIT ?i";
const std::string kDerivedBefore = kSelectStored + "WHERE derived_version IS NULL OR derived_version < ?i LIMIT ?i";
const std::string kFindListed = kFind + " AND " + kListed;
// id breaks ties between results received at the same time, which makes the order total.
const std::string kOfMachine = kSelectStored + "WHERE machine = ? AND " + kListed + " ORDER BY received_at DESC, id LIMIT ?i";
const std::string kOfCpuModel = kSelectStored + "WHERE cpu_model = ? AND " + kListed + " ORDER BY received_at DESC, id LIMIT ?i";
const std::string kOfGpuModel = kSelectStored + "WHERE gpu_model = ? AND " + kListed + " ORDER BY received_at DESC, id LIMIT ?i";
const std::string kNewest = kSelectStored + "WHERE " + kListed + " ORDER BY received_at DESC, id DESC LIMIT ?i";
const std::string kOldest = kSelectStored + "WHERE " + kListed + " ORDER BY received_at, id LIMIT ?i";
// The row comparison gives keyset paging. From cursor (1000, "b"), it returns rows received at 999
// with any id, or at 1000 with an id below "b".
const std::string kOlderThan =
    kSelectStored + "WHERE (received_at, id) < (?i, ?) AND " + kListed + " ORDER BY received_at DESC, id DESC LIMIT ?i";
const std::string kNewerThan = kSelectStored + "WHERE (received_at, id) > (?i, ?) AND " + kListed + " ORDER BY received_at, id LIMIT ?i";

const std::string kCount = "SELECT count(*) FROM results WHERE " + kListed;
// Returns the lowest-scoring listed result at or above the score. With scores 10, 20 and 30 and
// score 15, it returns the 20 row.
const std::string kFromScore =
    "SELECT id FROM results WHERE cpu_model = ? AND cpu_integer_best >= ?i AND " + kListed + " ORDER BY cpu_integer_best LIMIT 1";
const std::string kSetDerived =
    "UPDATE results SET derived_version = ?i, machine = ?, cpu_model = ?, gpu_model = ? WHERE id = ?";
const std::string kReadSetting = "SELECT value FROM service_settings WHERE name = ?";
// A second add for the same name leaves the first value in place.
const std::string kAddSetting = "INSERT INTO service_settings (name, value) VALUES (?, ?) ON CONFLICT DO NOTHING";

// A model's values are kept while it has at most kExactResults results: the first write
// that takes it past them clears `exact`, for good, and from then on its row is left as it
// is (its buckets count its results), but for all results' row, whose count is the number
// of results stored. A row left alone returns nothing.
const std::string kAddToSketchModel =
    "INSERT INTO standing_models (model, name, results, exact, version, changed) VALUES (?, ?, ?i, ?i, 1, 0) "
    "ON CONFLICT (model) DO UPDATE SET results = standing_models.results + excluded.results, "
    "exact = CASE WHEN standing_models.results + excluded.results > ?i THEN 0 ELSE standing_models.exact END, "
    "name = CASE WHEN standing_models.name = '' THEN excluded.name ELSE standing_models.name END, "
    "version = standing_models.version + 1 "
    "WHERE standing_models.exact = 1 OR standing_models.model = '' "
    "RETURNING results, exact, version, name";
// Unlike model rows, buckets always add up. A new row starts at version 1. Example: an existing
// row with results 5 and version 2, plus 3, returns 8 and 3.
const std::string kAddToSketchBucket =
    "INSERT INTO standing_buckets (model, figure, bucket, results, version, changed) VALUES (?, ?i, ?i, ?i, 1, 0) "
    "ON CONFLICT (model, figure, bucket) DO UPDATE SET results = standing_buckets.results + excluded.results, "
    "version = standing_buckets.version + 1 RETURNING results, version";
// This follows the same rule as buckets, keyed by the exact value.
const std::string kAddToSketchValue =
    "INSERT INTO standing_values (model, figure, value, results, version, changed) VALUES (?, ?i, ?i, ?i, 1, 0) "
    "ON CONFLICT (model, figure, value) DO UPDATE SET results = standing_values.results + excluded.results, "
    "version = standing_values.version + 1 RETURNING results, version";
const std::string kDropSketchValues = "DELETE FROM standing_values WHERE model = ?";
const std::string kSketchModels = "SELECT model, name, results, exact, version FROM standing_models";
// Key order makes the reads repeatable.
const std::string kSketchBuckets =
    "SELECT model, figure, bucket, results, version FROM standing_buckets ORDER BY model, figure, bucket";
const std::string kSketchValues =
    "SELECT model, figure, value, results, version FROM standing_values ORDER BY model, figure, value";
const std::string kSketchModelsSince = kSketchModels + " WHERE changed >= ?i";
const std::string kCopySketchBuckets = "COPY standing_buckets (model, figure, bucket, results, version) TO STDOUT";
const std::string kCopySketchValues = "COPY standing_values (model, figure, value, results, version) TO STDOUT";
const std::string kSketchBucketsSince =
    "SELECT model, figure, bucket, results, version FROM standing_buckets WHERE changed >= ?i";
const std::string kSketchValuesSince =
    "SELECT model, figure, value, results, version FROM standing_values WHERE changed >= ?i";
// The model '' row is left out here, and the name write below matches only a row whose name is
// still ''.
const std::string kUnnamedModels = "SELECT model FROM standing_models WHERE name = '' AND model <> ''";
// The name is written only once. Setting changed lets readers that poll with the Since queries
// pick up the renamed row.
const std::string kNameModel =
    "UPDATE standing_models SET name = ?, version = version + 1, changed = ?i WHERE model = ? AND name = ''";

namespace {
// The RETURNING lists all share this order, cpu_model, gpu_model, then each figure, so one reader
// decodes them all.
std::string countedColumns() {
    std::string sql = "cpu_model, gpu_model";
    for (const char* c : kFigureColumns) sql += std::string(", ") + c;
    return sql;
}
}  // namespace

// LIMIT keeps each pass over uncounted results bounded.
const std::string kUncounted = "SELECT id FROM results WHERE sketched IS NULL LIMIT ?i";

// The condition on `sketched` is tested again on the row as it is updated, so that of
// several instances counting at once, one counts a result.
std::string countIntoSketches() {
    return "UPDATE results SET sketched = 1 WHERE id = ? AND sketched IS NULL RETURNING " + countedColumns();
}

// Only a counted row (1) matches. For a hidden or uncounted row, nothing is returned and nothing
// is taken out.
std::string takeOutOfSketches() {
    return "UPDATE results SET sketched = NULL WHERE id = ? AND sketched = 1 RETURNING " + countedColumns();
}

const std::string kOwnership = "SELECT owner_key, sketched FROM results WHERE id = ?";
// Once the key has changed, this matches no row, so the caller sees zero rows updated.
const std::string kReplaceOwnerKey = "UPDATE results SET owner_key = ? WHERE id = ? AND owner_key = ?";
// A result not counted yet goes straight from NULL to 0. It has nothing to take out of the
// sketches, so the statement returns nothing.
const std::string kHideUncounted = "UPDATE results SET sketched = 0 WHERE id = ? AND sketched IS NULL";
// Deleting the same identifier again keeps the first time.
const std::string kAddTombstone = "INSERT INTO deleted_results (id, deleted_at) VALUES (?, ?i) ON CONFLICT DO NOTHING";
const std::string kWasDeleted = "SELECT 1 FROM deleted_results WHERE id = ?";

// The row goes from 1 to 0. The returned columns are what the sketches counted it with.
std::string hideCounted() {
    return "UPDATE results SET sketched = 0 WHERE id = ? AND sketched = 1 RETURNING " + countedColumns();
}

// The row goes from 0 to 1, returning what it now counts with.
std::string showHidden() {
    return "UPDATE results SET sketched = 1 WHERE id = ? AND sketched = 0 RETURNING " + countedColumns();
}

// sketched comes back last so the caller can tell whether the row had been counted (1), hidden (0)
// or neither (NULL).
std::string deleteResult() { return "DELETE FROM results WHERE id = ? RETURNING " + countedColumns() + ", sketched"; }

// With N figures, the statement has N+2 parameters: the version, each figure, then the id.
std::string setRankedFigures() {
    std::string sql = "UPDATE results SET checks_version = ?i";
    for (const char* c : kFigureColumns) sql += std::string(", ") + c + " = ?i";
    return sql + " WHERE id = ?";
}

// Example with figures a and b: "... WHERE (a IS NOT NULL OR b IS NOT NULL) AND" followed by
// kListed, which skips rows without any figure.
std::string modelFigures() {
    std::string sql = "SELECT cpu_model, gpu_model";
    std::string any;
    for (const char* c : kFigureColumns) {
        sql += std::string(", ") + c;
        any += std::string(any.empty() ? "" : " OR ") + c + " IS NOT NULL";
    }
    return sql + " FROM results WHERE (" + any + ") AND " + kListed;
}

// Example with columns id TEXT and received_at BIGINT and 2 rows: "INSERT INTO results (id,
// received_at) VALUES (?, ?i), (?, ?i) ON CONFLICT DO NOTHING". Parameters bind row after row.
std::string insertResults(std::size_t rows) {
    std::string names, values;
    for (const ResultColumn& c : insertedColumns()) {
        names += std::string(names.empty() ? "" : ", ") + c.name;
        values += std::string(values.empty() ? "" : ", ") + (std::string(c.type) == "BIGINT" ? "?i" : "?");
    }
    std::string sql = "INSERT INTO results (" + names + ") VALUES ";
    for (std::size_t r = 0; r < rows; ++r) sql += (r ? ", (" : "(") + values + ")";
    return sql + " ON CONFLICT DO NOTHING";
}

}  // namespace query

// Built once, on first call, so the countIntoSketches() text is fixed from then on. Each entry's
// parameter names follow its placeholders in order.
const std::vector<ResultsRead>& resultsReads() {
    using namespace query;
    static const std::vector<ResultsRead> reads = {
        {"result page, its document and checks", "primary key (id)", kFind, {"id"}},
        {"search by identifier, comparison: a result unless hidden", "primary key (id)", kFindListed, {"id"}},
        {"result page, owner's address and forms: the owner", "primary key (id)", kOwnership, {"id"}},
        {"result page: the machine's earlier runs", "results_machine (machine, received_at)", kOfMachine, {"machine", "limit"}},
        {"processor model page, search", "results_cpu_model (cpu_model, received_at)", kOfCpuModel, {"cpu_model", "limit"}},
        {"graphics model page, search", "results_gpu_model (gpu_model, received_at)", kOfGpuModel, {"gpu_model", "limit"}},
        {"all results, newest page", "results_received_at_id (received_at, id)", kNewest, {"limit"}},
        {"all results, an older page", "results_received_at_id (received_at, id)", kOlderThan, {"received_at", "id", "limit"}},
        {"all results, a newer page", "results_received_at_id (received_at, id)", kNewerThan, {"received_at", "id", "limit"}},
        {"all results, oldest page", "results_received_at_id (received_at, id)", kOldest, {"limit"}},
        {"comparison with the model's median", "results_cpu_model_best (cpu_model, cpu_integer_best)", kFromScore,
         {"cpu_model", "score"}},
        {"start: results under older checks", "results_checks_version (checks_version)", kCheckedBefore, {"version", "limit"}},
        {"start: results under an older derivation", "results_derived_version (derived_version)", kDerivedBefore,
         {"version", "limit"}},
        {"start: results not counted in the sketches", "results_unsketched (partial: sketched IS NULL)", kUncounted,
         {"limit"}},
        {"start: counting a result into the sketches", "primary key (id)", countIntoSketches(), {"id"}},
    };
    return reads;
}

// Every '?' counts as a parameter. Example: "a = ? AND b < ?i" gives {false, true}.
std::vector<bool> integerParameters(const std::string& sql) {
    std::vector<bool> out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] == '?') out.push_back(i + 1 < sql.size() && sql[i + 1] == 'i');
    }
    return out;
}

// Example: "v < ?i LIMIT ?i" becomes "v < ? LIMIT ?".
std::string sqliteParameters(const std::string& sql) {
    std::string out;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        out += sql[i];
        if (sql[i] == '?' && i + 1 < sql.size() && sql[i + 1] == 'i') ++i;
    }
    return out;
}

// Numbers run in text order, so bind order is placeholder order. Example: "id = ? AND v < ?i"
// becomes "id = $1 AND v < $2::bigint".
std::string postgresParameters(const std::string& sql) {
    std::string out;
    int n = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        if (sql[i] != '?') {
            out += sql[i];
            continue;
        }
        out += "$" + std::to_string(++n);
        if (i + 1 < sql.size() && sql[i + 1] == 'i') {
            out += "::bigint";
            ++i;
        }
    }
    return out;
}
