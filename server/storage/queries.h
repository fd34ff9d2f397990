#pragma once
// The SQL both databases run, written once. A parameter is "?" for text and "?i" for a
// BIGINT; each database turns them into its own form: SQLite's "?", PostgreSQL's "$1" and
// "$2::bigint" (it cannot always tell a parameter's type from where it stands, as in a
// row comparison or a VALUES list).

#include <cstddef>
#include <string>
#include <vector>

// One column of the results table with its SQL type.
struct ResultColumn {
    const char* name;
    const char* type;  // "TEXT" or "BIGINT"
};

// Every column an insert writes, in order: the result as stored, what the service
// derives from it, then the ranked figures (kFigureColumns).
const std::vector<ResultColumn>& insertedColumns();

// What every read of stored results selects, in StoredResult's order.
inline constexpr const char* kStoredResultColumns = "id, document, received_at";

namespace query {

// Reads of stored results, each selecting kStoredResultColumns. Every list, and the
// count, leaves out the results their owners hid (`sketched` 0).
extern const std::string kFind;            // by identifier
extern const std::string kFindListed;      // by identifier, unless hidden by its owner
extern const std::string kCheckedBefore;   // checks version, limit
extern const std::string kDerivedBefore;   // derivation version, limit
extern const std::string kOfMachine;       // machine hash, limit; newest first
extern const std::string kOfCpuModel;      // processor key, limit; newest first
extern const std::string kOfGpuModel;      // graphics key, limit; newest first
extern const std::string kNewest;          // limit
extern const std::string kOldest;          // limit
extern const std::string kOlderThan;       // received at, id, limit; newest first
extern const std::string kNewerThan;       // received at, id, limit; oldest first

extern const std::string kCount;
extern const std::string kFromScore;       // processor key, score: one identifier
extern const std::string kSetDerived;      // version, machine, cpu, gpu, id
extern const std::string kReadSetting;     // name
extern const std::string kAddSetting;      // name, value; kept if there is one

// The sketches (server/rules/standings.h), a row at a time, as SQLite writes them; each
// write returns the row as it is after it. `changed` stays 0: it is the number of the
// transaction that last wrote a row, for PostgreSQL's instances, which write sets of rows
// (server/storage/store_postgres.cpp).
extern const std::string kAddToSketchModel;   // model, name, results, exact if new, kExactResults;
                                               // returns results, exact, version, name
extern const std::string kAddToSketchBucket;  // model, figure, bucket, results; returns results, version
extern const std::string kAddToSketchValue;   // model, figure, value, results; returns results, version
extern const std::string kDropSketchValues;   // model: once it has too many results to keep them
extern const std::string kSketchModels;       // every row: model, name, results, exact, version
extern const std::string kSketchBuckets;      // every row: model, figure, bucket, results, version
extern const std::string kSketchValues;       // every row: model, figure, value, results, version
// The same two for PostgreSQL's COPY, in the order the rows lie in the table: in key order
// it walks the index and reads the rows' pages at random, several times slower.
extern const std::string kCopySketchBuckets;
extern const std::string kCopySketchValues;
extern const std::string kSketchModelsSince;  // the same, changed at or after a transaction number
extern const std::string kSketchBucketsSince;
extern const std::string kSketchValuesSince;
extern const std::string kUnnamedModels;
extern const std::string kNameModel;          // name, changed, model

// Results into and out of the sketches: the identifiers of results not counted yet, then
// each one marked, returning what it counts with (the model keys, then each ranked
// figure) unless it was counted already, by another instance meanwhile.
extern const std::string kUncounted;      // limit
std::string countIntoSketches();          // one result, by identifier, if not counted
std::string takeOutOfSketches();          // one result, by identifier, if counted

// Owners: a result's owner key hash and `sketched`; a compare-and-set of the key (new key,
// id, old key); hiding a counted result (returning what it counted with) or one not
// counted yet; showing a hidden one (returning what it counts with); deleting a result
// (returning what it counted with, then `sketched`) and keeping its identifier (id, time).
extern const std::string kOwnership;       // id
extern const std::string kReplaceOwnerKey;  // new hash, id, old hash
extern const std::string kHideUncounted;   // id
std::string hideCounted();                 // id
std::string showHidden();                  // id
std::string deleteResult();                // id
extern const std::string kAddTombstone;    // id, deleted at
extern const std::string kWasDeleted;      // id

// The checks version, each ranked figure, then the identifier.
std::string setRankedFigures();
// The models and ranked figures of every result with any ranked figure.
std::string modelFigures();
// An insert of `rows` rows of insertedColumns(), skipping a digest stored already.
std::string insertResults(std::size_t rows);

}  // namespace query

// Every read of the results table a page or the start of the service makes, with who
// makes it, the index meant to serve it, and its parameters by name ("id", "received_at",
// "machine", "cpu_model", "gpu_model", "score", "version", "limit"): for checking that
// none reads the whole table, however many results it holds.
struct ResultsRead {
    const char* by;
    const char* index;
    std::string sql;
    std::vector<const char*> parameters;
};
const std::vector<ResultsRead>& resultsReads();

// For each parameter of the text, in order, whether it is a BIGINT ("?i").
std::vector<bool> integerParameters(const std::string& sql);
// The text with "?i" written as "?": SQLite's parameters.
std::string sqliteParameters(const std::string& sql);
// The text with each parameter numbered: "$1" for "?", "$2::bigint" for "?i".
std::string postgresParameters(const std::string& sql);
