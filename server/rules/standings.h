#pragma once
// Where a result stands among the others, from sketches that hold counts, not results:
// for each processor and graphics model, each ranked figure's values counted into
// buckets; all results together are the sum of the models'. Memory and start-up then
// grow with the number of models and figures and the spread of their values; more
// results only fill buckets that are already there.
//
// Error bound. A value below kExactBelow is a bucket of its own. Above it a bucket keeps
// the value's top kBucketBits + 1 bits, so it spans less than 1/2048 of its values: a
// median or quartile read from it is within 0.05 % of a value stored in it, and a rank is
// off by at most the other results in that bucket (those within 0.05 %), of which the
// rank counts a share in proportion to where the value lies in the bucket. While a model
// has at most kExactResults results, its values of kExactBelow and above are kept beside
// the buckets, one count per value, and its ranks are exact: among few results a bucket
// shared by two or three of them moves a percentile by more than a point.
//
// The database holds the sketches as rows (server/storage), written in the transaction
// that stores the results they count; a Standings is what an instance keeps of them, fed
// with the rows the database returns. Every row carries a version that each change
// raises, and the newer version of a row wins, so rows may arrive in any order and from
// any instance's writes and the Standings still ends where the database is.

#include <array>
#include <bit>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "server/rules/models.h"
#include "server/rules/stored.h"

inline constexpr int kBucketBits = 11;
inline constexpr std::int64_t kExactBelow = std::int64_t(2) << kBucketBits;  // 4096
inline constexpr std::int64_t kExactResults = 500;

// The key of all results together, which no model key can be: its count is every result
// stored, and its buckets hold the figures of results that lack the model key of their
// kind. The standings of all results are the sum of every model's, made in memory, so
// that a result's figures are written once.
inline const std::string kAllResults;

// The bucket of a value; values below 0 count as 0.
constexpr std::int64_t sketchBucket(std::int64_t value) {
    if (value < kExactBelow) return value < 0 ? 0 : value;
    const int shift = int(std::bit_width(std::uint64_t(value))) - (kBucketBits + 1);
    return (std::int64_t(shift) << kBucketBits) + (value >> shift);
}

// The values a bucket holds, both ends included.
struct BucketRange {
    std::int64_t low = 0, high = 0;
};
constexpr BucketRange bucketRange(std::int64_t bucket) {
    if (bucket < kExactBelow) return {bucket, bucket};
    const int shift = int(bucket >> kBucketBits) - 1;
    const std::int64_t top = bucket - (std::int64_t(shift) << kBucketBits);
    return {top << shift, (top << shift) + ((std::int64_t(1) << shift) - 1)};
}

// What one stored result adds to the sketches, or with sign -1 takes from them: its
// ranked figures (none when a check flags it) under its model keys, with the names the
// pages show for them.
struct SketchContribution {
    std::string cpuModel, cpuName;
    std::string gpuModel, gpuName;
    RankFigures figures;
    int sign = 1;
};

// The changes of one transaction, one entry per row, each list in the order of the rows'
// keys, so that writers on one database lock rows in the same order.
struct SketchDelta {
    struct Model {
        std::string model, name;
        std::int64_t results = 0;  // results counted in (or, below 0, out)
    };
    struct Count {
        std::string model;
        std::size_t figure = 0;  // index into kFigureColumns
        std::int64_t key = 0;    // a bucket, or a value of kExactBelow and above
        std::int64_t results = 0;
    };
    std::vector<Model> models;
    std::vector<Count> buckets;
    std::vector<Count> values;  // written only for models whose values are kept
};
SketchDelta sketchDeltaOf(const std::vector<SketchContribution>& results);

// Rows of the persisted sketches as the database returns them, after a write or a read.
struct SketchModelRow {
    std::string model, name;
    std::int64_t results = 0;  // results counted in while exact; every result stored for kAllResults
    bool exact = true;         // its values are kept; false once it had more than kExactResults
    std::int64_t version = 0;
};
struct SketchCountRow {
    std::string model;
    std::size_t figure = 0;
    bool value = false;  // a kept value rather than a bucket
    std::int64_t key = 0;
    std::int64_t results = 0;
    std::int64_t version = 0;
};
struct SketchRows {
    std::vector<SketchModelRow> models;
    std::vector<SketchCountRow> counts;
};

// How a database writes the rows of a delta inside its open transaction, returning them
// as they are after the write: each adds the counts given to a row's counts and raises its
// version. The models are written first, since their counts decide whether their values
// are kept: a model keeps its values while it has at most kExactResults results, and the
// write that takes it past them drops them, for good. From then on a model's row is left
// as it is (and not returned): its buckets count its results. All results' row counts on,
// as the number of results stored.
class SketchWriter {
public:
    virtual ~SketchWriter() = default;
    virtual SketchRows write(const SketchDelta& delta) = 0;
};

// A writer of a kind of rows at a time, the decisions made here (SQLite's, and the tests').
class SketchRowWriter : public SketchWriter {
public:
    SketchRows write(const SketchDelta& delta) final;

protected:
    virtual std::vector<SketchModelRow> addToModels(const std::vector<SketchDelta::Model>& rows) = 0;
    virtual std::vector<SketchCountRow> addToCounts(bool values, const std::vector<SketchDelta::Count>& rows) = 0;
    virtual void dropValues(const std::vector<std::string>& models) = 0;
};

// A stored value of a distribution and how many results have it; for a bucket, its
// middle.
struct ValueCount {
    std::int64_t value = 0;
    std::int64_t results = 0;
};

// The standings an instance serves, overall and per model. Safe to use from many
// threads at once.
class Standings {
public:
    // Takes every row newer than the one held.
    void apply(const SketchRows& rows);

    // For each figure the result has, how many results are below it among all results.
    // `counted`: the result is itself among them (it ranks); otherwise it is not, and
    // totals leave it out.
    Standing standing(const RankFigures& figures, bool counted) const;
    // Where a value stands among the results of a model; total 0 when it has none and
    // the value is counted. A value not counted is counted in, as one more result.
    ModelStanding modelStanding(const std::string& model, std::size_t figure, std::int64_t value, bool counted) const;

    // Every processor (graphics false) or graphics model with ranked results, by key;
    // without `medians`, their keys, names and numbers of results only.
    std::vector<ModelSummary> summaries(bool graphics, bool medians = true) const;
    std::optional<ModelSummary> summary(const std::string& key) const;
    // The model's values of one figure, ascending.
    std::vector<ValueCount> distribution(const std::string& key, std::size_t figure) const;
    // The name shown for a key: the first one stored, else the key.
    std::string nameOf(const std::string& key) const;

    // Results counted in, flagged ones included.
    std::int64_t results() const;
    // Buckets and values held, over every sketch.
    std::size_t entries() const;

private:
    struct Entry {
        std::int64_t key = 0, results = 0, version = 0;
    };
    struct Figure {
        std::vector<Entry> buckets, values;  // ascending by key
        std::int64_t total = 0;              // results with the figure
        std::int64_t exactTotal = 0;         // of them in buckets below kExactBelow or in kept values
    };
    struct Model {
        std::string name;
        std::int64_t results = 0, version = 0;
        bool exact = true;
        std::array<Figure, RankFigures::kCount> figures;
    };
    class View;
    void applyCount(Model& model, const SketchCountRow& row);
    static bool ranked(const Model& model);
    ModelSummary summaryOf(const std::string& key, const Model& model, bool medians) const;

    mutable std::shared_mutex mutex_;
    std::map<std::string, Model> models_;
    // All results together: the sum of every model's counts of the figure's kind and of
    // kAllResults' own (results without a model of that kind), kept as rows are applied.
    std::array<Figure, RankFigures::kCount> all_;
};
