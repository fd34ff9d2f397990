/*
 * Builds and serves the per-model sketches behind standings. sketchDeltaOf turns a batch of
 * results added (+1) or removed (-1) into counts per model, figure and bucket, plus single values
 * at and above kExactBelow; SketchRowWriter writes them and returns the resulting rows, and
 * Standings::apply folds those rows into memory, all_ summing every model's figures. View reads
 * one figure's counts as ordered values for ranks, quartiles, medians and distributions. Rows
 * carry versions, and one no newer than what is held is skipped.
 */
#include "server/rules/standings.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <mutex>
#include <set>
#include <tuple>

#include "core/protocol.h"

SketchDelta sketchDeltaOf(const std::vector<SketchContribution>& results) {
    std::map<std::string, SketchDelta::Model> models;
    // Keys are model, figure index and bucket or value, so contributions to the same key within
    // one batch cancel before any row is written.
    std::map<std::tuple<std::string, std::size_t, std::int64_t>, std::int64_t> buckets, values;
    const auto countModel = [&](const std::string& model, const std::string& name, int sign) {
        SketchDelta::Model& m = models[model];
        m.model = model;
        if (m.name.empty()) m.name = name;
        m.results += sign;
    };
    // A model counts a result that has a figure of its kind; a result without the model key
    // has its figures of that kind counted under kAllResults instead.
    const auto countFigures = [&](const SketchContribution& r, const std::string& model, const std::string& name,
                                  FigureRange range) {
        // Example: a result with a processor figure but no cpuModel adds its buckets under
        // kAllResults without counting kAllResults a second time, since countModel only runs here
        // with a model key.
        const std::string& under = model.empty() ? kAllResults : model;
        bool any = false;
        for (std::size_t i = range.first; i < range.end; ++i) {
            const auto& v = r.figures.values[i];
            if (!v) continue;
            any = true;
            buckets[{under, i, sketchBucket(*v)}] += r.sign;
            // Values at or above kExactBelow are also kept one by one, since a bucket there spans
            // several values.
            if (*v >= kExactBelow) values[{under, i, *v}] += r.sign;
        }
        if (any && !model.empty()) countModel(model, name, r.sign);
    };
    for (const SketchContribution& r : results) {
        assert(r.sign == 1 || r.sign == -1);
        countModel(kAllResults, "", r.sign);  // every result, flagged too: its count is the number stored
        countFigures(r, r.cpuModel, r.cpuName, kProcessorFigures);
        countFigures(r, r.gpuModel, r.gpuName, kSceneFigures);
    }
    SketchDelta delta;
    for (auto& [key, m] : models) delta.models.push_back(std::move(m));
    for (const auto& [key, n] : buckets) {
        // Keys whose additions and removals cancel to zero are left out.
        if (n != 0) delta.buckets.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), n});
    }
    for (const auto& [key, n] : values) {
        if (n != 0) delta.values.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), n});
    }
    return delta;
}

// Every result contributes to kAllResults, so an empty model list means an empty batch and nothing
// is written.
SketchRows SketchRowWriter::write(const SketchDelta& delta) {
    SketchRows out;
    if (delta.models.empty()) return out;
    out.models = addToModels(delta.models);
    std::map<std::string, std::int64_t> added;
    for (const SketchDelta::Model& m : delta.models) added[m.model] = m.results;
    std::set<std::string> kept;
    std::vector<std::string> dropped;
    for (const SketchModelRow& m : out.models) {
        if (m.exact) {
            kept.insert(m.model);
        } else if (m.results - added[m.model] <= kExactResults) {
            dropped.push_back(m.model);  // past kExactResults with this write
        }
    }
    if (!dropped.empty()) dropValues(dropped);
    if (!delta.buckets.empty()) out.counts = addToCounts(false, delta.buckets);
    std::vector<SketchDelta::Count> values;
    // Single values are written only for models that are still exact after this write.
    for (const SketchDelta::Count& v : delta.values) {
        if (kept.count(v.model)) values.push_back(v);
    }
    if (!values.empty()) {
        std::vector<SketchCountRow> rows = addToCounts(true, values);
        out.counts.insert(out.counts.end(), rows.begin(), rows.end());
    }
    return out;
}

namespace {

template <typename Entries>
auto findKey(Entries& entries, std::int64_t key) {
    return std::lower_bound(entries.begin(), entries.end(), key, [](const auto& e, std::int64_t k) { return e.key < k; });
}

// Adds `results` to the entry of `key`, made when missing, dropped when it comes to none.
template <typename Entries>
void addTo(Entries& entries, std::int64_t key, std::int64_t results) {
    if (results == 0) return;
    auto at = findKey(entries, key);
    // Inserting at the lower_bound position keeps the entries sorted by key, which findKey's
    // binary search needs.
    if (at == entries.end() || at->key != key) at = entries.insert(at, {key, 0, 0});
    at->results += results;
    if (at->results == 0) entries.erase(at);
}

}  // namespace

void Standings::applyCount(Model& model, const SketchCountRow& row) {
    if (row.figure >= RankFigures::kCount) return;
    if (row.value && !model.exact) return;  // dropped with the model's values
    Figure& f = model.figures[row.figure];
    auto& entries = row.value ? f.values : f.buckets;
    auto at = findKey(entries, row.key);
    std::int64_t before = 0;
    if (at != entries.end() && at->key == row.key) {
        // A row no newer than the held entry is skipped, so a row applied twice or late changes
        // nothing.
        if (row.version <= at->version) return;
        before = at->results;
        // A row carries the entry's whole count, not an increment, so the entry is replaced and
        // only the difference is passed on to all_.
        at->results = row.results;
        at->version = row.version;
    } else {
        entries.insert(at, Entry{row.key, row.results, row.version});
    }
    const std::int64_t added = row.results - before;
    // A bucket below kExactBelow stands for one value, so it counts toward exactTotal like a kept
    // value.
    const bool exactly = row.value || row.key < kExactBelow;
    Figure& all = all_[row.figure];
    addTo(row.value ? all.values : all.buckets, row.key, added);
    // total counts buckets alone: every figure has a bucket and values above kExactBelow also
    // appear as values, so counting both would count those results twice.
    if (!row.value) {
        f.total += added;
        all.total += added;
    }
    if (exactly) {
        f.exactTotal += added;
        all.exactTotal += added;
    }
}

void Standings::apply(const SketchRows& rows) {
    std::unique_lock lock(mutex_);
    for (const SketchModelRow& row : rows.models) {
        Model& m = models_[row.model];
        if (row.version <= m.version) continue;
        m.version = row.version;
        m.results = row.results;
        if (m.name.empty()) m.name = row.name;
        // When a model stops being exact, its kept values also leave all_, which then reads from
        // buckets until its exactTotal again equals its total.
        if (m.exact && !row.exact) {
            for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
                for (const Entry& e : m.figures[i].values) {
                    addTo(all_[i].values, e.key, -e.results);
                    m.figures[i].exactTotal -= e.results;
                    all_[i].exactTotal -= e.results;
                }
                m.figures[i].values = {};
            }
        }
        m.exact = row.exact;
    }
    for (const SketchCountRow& row : rows.counts) applyCount(models_[row.model], row);
}

// One figure of one sketch, read as the ordered values it stands for. Kept exactly, they
// are the buckets below kExactBelow (each a value) followed by the kept values; otherwise
// the buckets, each spread evenly over the integers it spans. Kept values that do not
// add up to the buckets' total (rows of one write still on their way) are not used.
class Standings::View {
public:
    // Exact reading needs every result in total to be in exactTotal as well; otherwise the buckets
    // are read, even for a model marked exact.
    View(const Figure& f, bool exact) : f_(f), exact_(exact && f.exactTotal == f.total) {}

    std::int64_t total() const { return f_.total; }

    // How many values are below `value` (or with `inclusive`, at or below it), `self`
    // of them being the value itself and not counted.
    double below(std::int64_t value, bool inclusive, std::int64_t self) const {
        double n = 0;
        const auto before = [&](std::int64_t key) { return key < value || (inclusive && key == value); };
        if (exact_) {
            for (const Entry& e : f_.buckets) {
                // Buckets are sorted by key, so the first one at kExactBelow ends this walk; those
                // results are counted through the kept values instead.
                if (e.key >= kExactBelow || !before(e.key)) break;
                n += double(e.results);
            }
            for (const Entry& e : f_.values) {
                if (!before(e.key)) break;
                n += double(e.results);
            }
            // Only with inclusive can the result's own value be among those counted, so only then
            // is self taken off.
            return n - (inclusive ? double(self) : 0);
        }
        const std::int64_t bucket = sketchBucket(value);
        for (const Entry& e : f_.buckets) {
            if (e.key < bucket) {
                n += double(e.results);
                continue;
            }
            if (e.key == bucket) {
                const BucketRange r = bucketRange(bucket);
                // Interpolates within the value's bucket. Example: were a bucket 100 to 199 with
                // 10 results and self 0, value 150 strictly gives inside 50, so 10 × 50 / 100 = 5
                // count as below.
                const double inside = double(std::clamp<std::int64_t>(value - r.low + (inclusive ? 1 : 0), 0, r.high - r.low + 1));
                n += double(std::max<std::int64_t>(0, e.results - self)) * inside / double(r.high - r.low + 1);
            }
            // Buckets after the value's own hold nothing below it, so the walk stops at the first
            // key at or above that bucket.
            break;
        }
        return n;
    }

    // The value at 0-based rank k of the ordered values; k < total().
    std::int64_t at(std::int64_t k) const {
        std::int64_t seen = 0;
        if (exact_) {
            for (const Entry& e : f_.buckets) {
                if (e.key >= kExactBelow) break;
                if ((seen += e.results) > k) return e.key;
            }
            for (const Entry& e : f_.values) {
                if ((seen += e.results) > k) return e.key;
            }
        } else {
            for (const Entry& e : f_.buckets) {
                if (e.results <= 0) continue;
                if (seen + e.results > k) {
                    const BucketRange r = bucketRange(e.key);
                    const double width = double(r.high - r.low + 1);
                    // Spreads a bucket's results evenly and takes the middle of each share.
                    // Example: were a bucket 100 to 199 with 4 results, k - seen = 1 gives (1.5 ×
                    // 100) / 4 = 37, so 137.
                    const auto offset = std::int64_t((double(k - seen) + 0.5) * width / double(e.results));
                    return std::min(r.high, r.low + offset);
                }
                seen += e.results;
            }
        }
        // Reached when k is not below the counted results; returns the top of the highest bucket,
        // or 0 with no buckets.
        return f_.buckets.empty() ? 0 : bucketRange(f_.buckets.back().key).high;
    }

    std::vector<ValueCount> values() const {
        std::vector<ValueCount> out;
        for (const Entry& e : f_.buckets) {
            if (exact_ && e.key >= kExactBelow) break;
            const BucketRange r = bucketRange(e.key);
            // Each bucket shows as its midpoint with its count, so a figure not read exactly shows
            // one point per bucket.
            if (e.results > 0) out.push_back({r.low + (r.high - r.low) / 2, e.results});
        }
        if (exact_) {
            for (const Entry& e : f_.values) {
                if (e.results > 0) out.push_back({e.key, e.results});
            }
        }
        return out;
    }

private:
    const Figure& f_;
    bool exact_;
};

namespace {

// A count estimate as a whole number of results, within what is possible.
std::int64_t wholeResults(double estimate, std::int64_t most) {
    // Rounds to the nearest whole result and clamps into 0..most; a negative most gives 0.
    return std::clamp<std::int64_t>(std::llround(estimate), 0, std::max<std::int64_t>(0, most));
}

// Nearest rank: the 0-based rank of the q-quantile of n values.
std::int64_t rankOf(double q, std::int64_t n) {
    // Example: the median of 10 values has rank ceil(5) - 1 = 4, the fifth value; q × n of 0 gives
    // rank 0.
    const auto k = std::int64_t(std::ceil(q * double(n)));
    return k == 0 ? 0 : k - 1;
}

}  // namespace

Standing Standings::standing(const RankFigures& figures, bool counted) const {
    std::shared_lock lock(mutex_);
    Standing s;
    // A result already stored is one of the total and cannot lie below itself, so at most total -
    // 1 values are below it.
    const std::int64_t self = counted ? 1 : 0;
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        // Exact where every value of kExactBelow and above is kept (View checks).
        const View view(all_[i], true);
        s.total[i] = view.total();
        if (figures.values[i]) s.below[i] = wholeResults(view.below(*figures.values[i], false, self), view.total() - self);
    }
    return s;
}

ModelStanding Standings::modelStanding(const std::string& model, std::size_t figure, std::int64_t value,
                                       bool counted) const {
    std::shared_lock lock(mutex_);
    ModelStanding s;
    static const Figure none;
    const auto found = models_.find(model);
    const bool known = found != models_.end() && figure < RankFigures::kCount;
    // An unknown model or figure reads an empty figure, so the standing then holds only this
    // value.
    const View view(known ? found->second.figures[figure] : none, known && found->second.exact);
    const std::int64_t stored = view.total();
    if (stored == 0 && counted) return s;
    const std::int64_t n = stored + (counted ? 0 : 1);
    s.total = n;
    s.below = wholeResults(view.below(value, false, counted ? 1 : 0), n - 1);
    // A value not among them is counted in where it would be inserted: after the values at
    // or below it.
    const std::int64_t pos = counted ? 0 : wholeResults(view.below(value, true, 0), stored);
    const auto at = [&](double q) {
        const std::int64_t k = rankOf(q, n);
        // Example: stored 10, 20, 30, 40 and an uncounted 25 give pos 2 and n 5; median rank 2
        // equals pos and returns 25, and p75 rank 3 reads stored rank 2, which is 30.
        if (counted || k < pos) return view.at(k);
        return k == pos ? value : view.at(k - 1);
    };
    s.p25 = at(0.25);
    s.median = at(0.5);
    s.p75 = at(0.75);
    return s;
}

bool Standings::ranked(const Model& model) {
    // A model whose buckets hold nothing is left out of summaries, even while its row still counts
    // results.
    return std::any_of(model.figures.begin(), model.figures.end(), [](const Figure& f) { return f.total > 0; });
}

ModelSummary Standings::summaryOf(const std::string& key, const Model& model, bool medians) const {
    ModelSummary m;
    m.key = key;
    m.name = model.name.empty() ? key : model.name;
    if (const auto at = key.find('@'); at != std::string::npos) m.resolution = key.substr(at + 1);
    // The figure most of its results have, as the model's row counts only while exact.
    for (const Figure& f : model.figures) m.results = std::max(m.results, f.total);
    if (!medians) return m;
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        const View view(model.figures[i], model.exact);
        if (view.total() > 0) m.medians[i] = view.at((view.total() - 1) / 2);
    }
    return m;
}

std::vector<ModelSummary> Standings::summaries(bool graphics, bool medians) const {
    std::shared_lock lock(mutex_);
    std::vector<ModelSummary> out;
    for (const auto& [key, model] : models_) {
        if (key == kAllResults || !ranked(model)) continue;
        // A processor key never holds "@", since modelKey keeps only letters, digits and hyphens,
        // so "@" alone separates graphics keys.
        if ((key.find('@') != std::string::npos) == graphics) out.push_back(summaryOf(key, model, medians));
    }
    return out;
}

std::optional<ModelSummary> Standings::summary(const std::string& key) const {
    std::shared_lock lock(mutex_);
    const auto found = models_.find(key);
    if (key == kAllResults || found == models_.end() || !ranked(found->second)) return std::nullopt;
    return summaryOf(key, found->second, true);
}

std::vector<ValueCount> Standings::distribution(const std::string& key, std::size_t figure) const {
    std::shared_lock lock(mutex_);
    const auto found = models_.find(key);
    if (found == models_.end() || figure >= RankFigures::kCount) return {};
    return View(found->second.figures[figure], found->second.exact).values();
}

std::string Standings::nameOf(const std::string& key) const {
    std::shared_lock lock(mutex_);
    const auto found = models_.find(key);
    return found == models_.end() || found->second.name.empty() ? key : found->second.name;
}

std::int64_t Standings::results() const {
    std::shared_lock lock(mutex_);
    const auto all = models_.find(kAllResults);
    return all == models_.end() ? 0 : all->second.results;
}

std::size_t Standings::entries() const {
    std::shared_lock lock(mutex_);
    std::size_t n = 0;
    for (const auto& [key, model] : models_) {
        for (const Figure& f : model.figures) n += f.buckets.size() + f.values.size();
    }
    for (const Figure& f : all_) n += f.buckets.size() + f.values.size();
    return n;
}
