// The standings' sketches: where a value falls, exact ranks while a model has few
// results, the stated bound against exact ranks on clustered data beyond that, and rows
// taken newest first whatever order they come in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "server/rules/standings.h"
#include "tests/server/rules/sketch_tables.h"

namespace {

using testkit::MemorySketchTables;

TEST(SketchBuckets, OwnBucketBelowTheThresholdThenAtMostOneIn2048) {
    struct Case {
        std::int64_t value, low, high;
    };
    const Case cases[] = {
        {0, 0, 0},           {1, 1, 1},
        {4095, 4095, 4095},  {4096, 4096, 4097},
        {4097, 4096, 4097},  {8191, 8190, 8191},
        {8192, 8192, 8195},  {1000000, 999936, 1000191},
        {std::numeric_limits<std::int64_t>::max(), std::int64_t(4095) << 51, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const BucketRange r = bucketRange(sketchBucket(c.value));
        EXPECT_EQ(r.low, c.low);
        EXPECT_EQ(r.high, c.high);
    }
    // Over every magnitude: the bucket holds the value, is at most 1/2048 of it wide, and
    // the next bucket starts where it ends.
    std::mt19937_64 random(3);
    for (int i = 0; i < 100000; ++i) {
        const std::int64_t value = std::int64_t(random() >> (1 + random() % 63));
        const std::int64_t bucket = sketchBucket(value);
        const BucketRange r = bucketRange(bucket);
        ASSERT_LE(r.low, value);
        ASSERT_GE(r.high, value);
        if (r.low >= kExactBelow) {
            ASSERT_LE((r.high - r.low + 1) * 2048, r.low) << value;
        }
        if (r.high < std::numeric_limits<std::int64_t>::max()) {
            ASSERT_EQ(bucketRange(bucket + 1).low, r.high + 1) << value;
        }
    }
}

// A model's results as integers spread around `level` with a relative deviation `sigma`.
std::vector<std::int64_t> clustered(std::mt19937_64& random, std::size_t n, double level, double sigma) {
    std::normal_distribution<double> spread(0.0, sigma);
    std::vector<std::int64_t> values(n);
    for (auto& v : values) v = std::llround(level * std::exp(spread(random)));
    return values;
}

// Counts the values in as results of `model` (figure kIntegerBest), a few at a time.
void countIn(MemorySketchTables& tables, Standings& standings, const std::string& model,
             const std::vector<std::int64_t>& values, std::mt19937_64& random) {
    for (std::size_t from = 0; from < values.size();) {
        const std::size_t to = std::min(values.size(), from + 1 + random() % 40);
        std::vector<SketchContribution> batch;
        for (std::size_t i = from; i < to; ++i) {
            SketchContribution c{model, "Model " + model, "", "", {}, 1};
            c.figures.values[kIntegerBest] = values[i];
            batch.push_back(c);
        }
        standings.apply(tables.write(batch));
        from = to;
    }
}

// Nearest rank, as the pages define quartiles.
std::int64_t nearestRank(const std::vector<std::int64_t>& sorted, double q) {
    const auto k = std::size_t(std::ceil(q * double(sorted.size())));
    return sorted[k == 0 ? 0 : k - 1];
}

std::int64_t countBelow(const std::vector<std::int64_t>& sorted, std::int64_t v) {
    return std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
}

// At kExactResults results, values far above kExactBelow and packed into a few buckets,
// with ties: every rank and quartile is the exact one, counted or not.
TEST(Standings, ExactWhileAModelHasFewResults) {
    std::mt19937_64 random(11);
    MemorySketchTables tables;
    Standings standings;
    std::vector<std::int64_t> values = clustered(random, kExactResults, 50000, 0.002);
    for (std::size_t i = 0; i < 40; ++i) values[i] = values[i + 40];  // ties
    countIn(tables, standings, "m", values, random);
    std::vector<std::int64_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    for (std::int64_t v : values) {
        const ModelStanding s = standings.modelStanding("m", kIntegerBest, v, true);
        ASSERT_EQ(s.total, kExactResults);
        ASSERT_EQ(s.below, countBelow(sorted, v)) << v;
        ASSERT_EQ(s.p25, nearestRank(sorted, 0.25));
        ASSERT_EQ(s.median, nearestRank(sorted, 0.5));
        ASSERT_EQ(s.p75, nearestRank(sorted, 0.75));
        RankFigures f;
        f.values[kIntegerBest] = v;
        ASSERT_EQ(standings.standing(f, true).below[kIntegerBest], countBelow(sorted, v)) << "all results together";
    }
    // A flagged result is not among them: it is counted in, as one more.
    for (std::int64_t v : {sorted.front() - 1, sorted[137] + 1, sorted[250], sorted.back() + 1}) {
        std::vector<std::int64_t> with = sorted;
        with.insert(std::upper_bound(with.begin(), with.end(), v), v);
        const ModelStanding s = standings.modelStanding("m", kIntegerBest, v, false);
        EXPECT_EQ(s.total, kExactResults + 1);
        EXPECT_EQ(s.below, countBelow(sorted, v)) << v;
        EXPECT_EQ(s.p25, nearestRank(with, 0.25)) << v;
        EXPECT_EQ(s.median, nearestRank(with, 0.5)) << v;
        EXPECT_EQ(s.p75, nearestRank(with, 0.75)) << v;
    }
    const auto summary = standings.summary("m");
    ASSERT_TRUE(summary);
    EXPECT_EQ(*summary->medians[kIntegerBest], sorted[(sorted.size() - 1) / 2]);
    EXPECT_EQ(standings.nameOf("m"), "Model m");
    EXPECT_EQ(standings.results(), kExactResults);
}

// Past kExactResults only buckets remain. On clustered data (results of one model within a
// few per cent of each other) a result's percentile, as the pages print it, stays within
// one point of the exact one, and a quartile within 1/2048 of the exact value; for each
// model and for all results together. Tighter clusters (a relative spread under 0.5 % with
// a few hundred results) can put a few results two points off: the bound is one bucket.
TEST(Standings, WithinOnePointOfTheExactPercentileOnClusteredData) {
    struct Case {
        std::size_t results;
        double level, sigma;
    };
    const Case cases[] = {
        {501, 250000, 0.01}, {800, 6000, 0.01},   {2000, 60000, 0.005}, {2000, 12000, 0.02},
        {5000, 9000, 0.01},   {20000, 30000, 0.01}, {20000, 150000, 0.03},
    };
    std::mt19937_64 random(5);
    MemorySketchTables tables;
    Standings standings;
    std::vector<std::int64_t> everything;
    const auto percent = [](std::int64_t below, std::int64_t others) { return int(100 * below / others); };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& k = cases[c];
        SCOPED_TRACE(testing::Message() << k.results << " results around " << k.level << ", sigma " << k.sigma);
        const std::string model = "m" + std::to_string(c);
        const std::vector<std::int64_t> values = clustered(random, k.results, k.level, k.sigma);
        countIn(tables, standings, model, values, random);
        everything.insert(everything.end(), values.begin(), values.end());
        std::vector<std::int64_t> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        const auto others = std::int64_t(sorted.size()) - 1;
        int worst = 0;
        for (std::int64_t v : values) {
            const ModelStanding s = standings.modelStanding(model, kIntegerBest, v, true);
            ASSERT_EQ(s.total, std::int64_t(sorted.size()));
            worst = std::max(worst, std::abs(percent(s.below, others) - percent(countBelow(sorted, v), others)));
        }
        EXPECT_LE(worst, 1);
        const ModelStanding s = standings.modelStanding(model, kIntegerBest, sorted.front(), true);
        for (const auto& [q, got] : {std::pair{0.25, s.p25}, std::pair{0.5, s.median}, std::pair{0.75, s.p75}}) {
            const std::int64_t exact = nearestRank(sorted, q);
            EXPECT_LE(std::abs(got - exact) * 2048, exact) << "quartile " << q;
        }
    }
    std::sort(everything.begin(), everything.end());
    const auto others = std::int64_t(everything.size()) - 1;
    int worst = 0;
    for (std::size_t i = 0; i < everything.size(); i += 7) {
        RankFigures f;
        f.values[kIntegerBest] = everything[i];
        const Standing s = standings.standing(f, true);
        ASSERT_EQ(s.total[kIntegerBest], std::int64_t(everything.size()));
        worst = std::max(worst, std::abs(percent(s.below[kIntegerBest], others) -
                                         percent(countBelow(everything, everything[i]), others)));
    }
    EXPECT_LE(worst, 1) << "all results together";
}

// All results together are every model's results of the figure's kind, and those that
// have no model of that kind (an empty processor name): each counted once.
TEST(Standings, AllResultsAreTheModelsAndThoseWithoutOne) {
    MemorySketchTables tables;
    Standings standings;
    const auto result = [](const char* cpu, const char* gpu, std::int64_t integer, std::int64_t scene) {
        SketchContribution c{cpu, cpu, gpu, gpu, {}, 1};
        c.figures.values[kIntegerBest] = integer;
        c.figures.values[kScene1Average] = scene;
        return c;
    };
    standings.apply(tables.write({result("a", "g@1x1", 5000, 60), result("b", "g@1x1", 7000, 70),
                                  result("", "h@1x1", 6000, 80), result("a", "", 9000, 50)}));
    SketchContribution flagged{"a", "a", "g@1x1", "g@1x1", {}, 1};
    standings.apply(tables.write({flagged}));
    EXPECT_EQ(standings.results(), 5) << "flagged results are stored results too";
    RankFigures probe;
    probe.values[kIntegerBest] = 6500;
    probe.values[kScene1Average] = 75;
    const Standing s = standings.standing(probe, false);
    EXPECT_EQ(s.total[kIntegerBest], 4);
    EXPECT_EQ(s.below[kIntegerBest], 2);
    EXPECT_EQ(s.total[kScene1Average], 4);
    EXPECT_EQ(s.below[kScene1Average], 3);
    EXPECT_EQ(standings.summaries(false).size(), 2u);
    EXPECT_EQ(standings.summaries(true).size(), 2u);
}

// What one observer of the standings can see of a model, for comparing two of them.
std::string seen(const Standings& s, const std::string& model) {
    std::string out = std::to_string(s.results()) + " " + s.nameOf(model);
    for (std::int64_t v : {4000, 5000, 5001, 5002, 9000}) {
        const ModelStanding m = s.modelStanding(model, kIntegerBest, v, false);
        out += " " + std::to_string(m.total) + "/" + std::to_string(m.below) + "/" + std::to_string(m.p25) + "/" +
               std::to_string(m.median) + "/" + std::to_string(m.p75);
    }
    for (const ValueCount& v : s.distribution(model, kIntegerBest)) out += " " + std::to_string(v.value) + "x" + std::to_string(v.results);
    return out;
}

// Rows from one instance's writes and another's reads arrive in any order; each row's
// newest version wins, and the values of a model that went past kExactResults never come
// back from an older read. A result taken out leaves no trace.
TEST(Standings, NewestRowWinsWhateverTheOrder) {
    MemorySketchTables tables;
    std::vector<SketchRows> writes;
    const auto result = [](std::int64_t value, int sign) {
        SketchContribution c{"m", "M", "", "", {}, sign};
        c.figures.values[kIntegerBest] = value;
        return c;
    };
    for (std::int64_t i = 0; i < kExactResults; ++i) writes.push_back(tables.write({result(5000 + i % 7, 1)}));
    const SketchRows beforeCrossing = tables.all();
    writes.push_back(tables.write({result(5001, 1), result(5002, 1)}));  // past kExactResults
    writes.push_back(tables.write({result(5001, -1)}));

    Standings inOrder, reversed, stale;
    for (const SketchRows& w : writes) inOrder.apply(w);
    for (auto w = writes.rbegin(); w != writes.rend(); ++w) reversed.apply(*w);
    stale.apply(tables.all());
    stale.apply(beforeCrossing);
    Standings fresh;
    fresh.apply(tables.all());
    EXPECT_EQ(seen(inOrder, "m"), seen(fresh, "m"));
    EXPECT_EQ(seen(reversed, "m"), seen(fresh, "m"));
    EXPECT_EQ(seen(stale, "m"), seen(fresh, "m"));

    // The 5001 counted in and out again leaves no trace.
    MemorySketchTables once;
    for (std::int64_t i = 0; i < kExactResults; ++i) once.write({result(5000 + i % 7, 1)});
    once.write({result(5002, 1)});
    Standings never;
    never.apply(once.all());
    EXPECT_EQ(seen(fresh, "m"), seen(never, "m"));
}

}  // namespace
