/*
 * Judges one submitted result against a fixed catalogue of nine checks and writes, for each check
 * that applies, a sentence about this result in place of the catalogue's general one. checksOf
 * filters and sorts the processor scores by thread count, then runs checks on the shape of the
 * scores (over capacity, disturbed, incomplete) and checks on the conditions recorded during each
 * test (background load, clock, uneven rate, power saving). Each check yields a sentence or an
 * empty string, and only a non-empty one raises it. rankedFiguresOf gives a result rank figures
 * only when no check is raised. The catalogue and its claim texts live in function-local statics,
 * built on first use.
 */
#include "server/rules/checks.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "core/text.h"
#include "server/rules/conditions.h"
#include "server/rules/submission.h"

namespace {

// One suffix shared by every percentage written here, so permilleAsPercent and the catalogue texts
// put the same characters between the number and the sign.
constexpr const char* kNbspPercent = "\xC2\xA0%";

// The over-capacity and disturbed sentences each end in a guess at the cause; a result whose
// conditions show the cause names it instead. (Functions, so that no order of initialisation
// between files can meet them empty.)
const std::string& overCapacityClaim() {
    // Built once, on the first call; the threshold is written through thresholdText, so the
    // sentence shows the factor without trailing zeros.
    static const std::string text = "A processor score is more than " + thresholdText(kOverCapacityFactor) +
                                    " times the single-thread score times the threads at work (at most the "
                                    "processor's own thread count): more than the processor can do.";
    return text;
}
// Used only when the conditions name no cause; checksOf then puts it after the claim, joined by a
// space.
constexpr const char* kOverCapacityGuess =
    "Usually the single-thread test was slowed down, or work outside the test's window was counted.";
// The text ends without a full stop: kDisturbedGuess begins with a colon, and a measured cause is
// joined with ". ", so each ending completes the sentence.
const std::string& disturbedClaim() {
    static const std::string text =
        "At a thread count up to the processor's own, a score is more than " + std::to_string(kDisturbedDropPercent) +
        kNbspPercent + " below the best score at a smaller thread count; or, at or above it (where every count keeps "
        "the whole processor busy), more than " + std::to_string(kDisturbedDropPercent) + kNbspPercent +
        " below the score at a higher thread count";
    return text;
}
constexpr const char* kDisturbedGuess = ": something else was using the processor during the test.";

// Each entry holds the check's name, its title, its general sentence and its advice, in that
// order. The order of the entries is also the order in which checksOf raises checks, because its
// raise calls follow it.
const std::vector<ResultCheck>& checkList() {
    static const std::vector<ResultCheck> checks = {
        {"software-renderer", "Drawn by a software renderer",
         "The OpenGL renderer of this run is a software rasteriser, which draws on the processor: the "
         "scene frame rates measure the processor, not a graphics card.",
         "Install the graphics driver from the card's maker (a virtual machine or a remote desktop "
         "session often has none) and run the benchmark again."},
        {"cpu-over-capacity", "Processor score above capacity", overCapacityClaim() + " " + kOverCapacityGuess,
         "Close other programs and run the benchmark again with its current version."},
        {"cpu-disturbed", "Processor test disturbed", disturbedClaim() + kDisturbedGuess,
         "Close other programs (downloads, updates, virus scans, browsers, video), plug a laptop into "
         "mains power, and run the benchmark again on an otherwise idle machine."},
        {"cpu-incomplete", "Processor test incomplete",
         "A kernel of the processor test lacks a score at one of its eleven thread counts, or "
         "scored zero: the test did not run to its end.",
         "Run the benchmark again and let it finish; if this comes back, the processor test fails on "
         "this machine."},
        {"background-load", "Other work during the processor test",
         "During a processor test, other processes and stolen time (what a hypervisor gave to other "
         "virtual machines) took more than " + permilleAsPercent(kBackgroundLoadPermille) +
             " of the machine: the test shared the processor, and its score measures what was left.",
         "Close other programs (downloads, updates, virus scans, browsers, video) and wait until the machine "
         "is idle; on a virtual machine, choose a time when its host is quiet. Then run the benchmark again."},
        {"clock-unsteady", "Processor clock unsteady",
         "The effective clock of a processor test was more than " + std::to_string(kClockDropPercent) +
             kNbspPercent + " below the run's own clock (the median of its tests' clocks): the processor slowed "
             "down during the test, for heat, a power limit or power saving.",
         "Plug a laptop into mains power, choose a high-performance power plan, keep the machine's vents free "
         "and let it cool down, then run the benchmark again."},
        {"cpu-unsteady", "Processor work rate uneven",
         "Within a processor test the work rate was too uneven for one figure to stand for it: it varied by "
         "more than " + permilleAsPercent(kUnsteadyRateCvPermille) +
             " between the sampled intervals (coefficient of variation), or its slowest interval ran below " +
             permilleAsPercent(kUnsteadyRateMinPermille) + " of the test's mean rate.",
         "Close other programs, keep a laptop on mains power, let the machine cool down, and run the "
         "benchmark again."},
        {"power-saving", "Run while saving power",
         "The run was on battery power, with battery saver on, or under a power-saving plan, profile or "
         "governor: the system held the processor back on purpose, so the scores are not this machine's best.",
         "Plug a laptop into mains power, turn battery saver off, choose a balanced or high-performance power "
         "plan (on Linux a balanced or performance profile), and run the benchmark again."},
        {"gpu-too-slow", "Scenes too slow to compare",
         "A scene averaged under " + std::to_string(kSlowestComparableFps) +
             " frames per second. Frame rates are whole numbers, so at such rates one frame per second is "
             "a difference of " + std::to_string(100 / kSlowestComparableFps) +
             "\xC2\xA0% or more, and results cannot be told apart.",
         "Compare this machine by its processor scores; for graphics figures, run the benchmark with a "
         "graphics card and its maker's driver."},
    };
    return checks;
}

// Every name that checksOf passes appears in checkList; any other name is a programming error and
// throws rather than returning a made-up check.
const ResultCheck& byName(const char* name) {
    for (const ResultCheck& c : checkList()) {
        if (std::string_view(c.name) == name) return c;
    }
    throw std::logic_error(std::string("no check named ") + name);
}

// Scores by thread count, ascending; entries of a thread count the test does not run are
// left out, so a hand-made document cannot make a check divide or index out of range.
std::vector<CpuTestResult> byThreads(const std::vector<CpuTestResult>& list) {
    // Entries whose thread count is not in kThreadCounts are dropped before sorting. stable_sort
    // keeps duplicates of one count in document order.
    std::vector<CpuTestResult> sorted;
    for (const CpuTestResult& r : list) {
        if (std::find(kThreadCounts.begin(), kThreadCounts.end(), r.thread_count) != kThreadCounts.end()) {
            sorted.push_back(r);
        }
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CpuTestResult& a, const CpuTestResult& b) { return a.thread_count < b.thread_count; });
    return sorted;
}

// Reads the unfiltered list and needs, for every count in kThreadCounts, the first entry with that
// count to be present and non-zero. A missing count, or a zero at its first entry, makes the test
// incomplete; extra entries are ignored.
bool incomplete(const std::vector<CpuTestResult>& list) {
    for (std::uint64_t n : kThreadCounts) {
        const auto at = std::find_if(list.begin(), list.end(),
                                     [n](const CpuTestResult& r) { return r.thread_count == n; });
        if (at == list.end() || at->score == 0) return true;
    }
    return false;
}

// Zero scores belong to cpu-incomplete and are skipped here, as is everything when the
// single-thread score or the processor's thread count is unknown.
bool overCapacity(const std::vector<CpuTestResult>& sorted, std::uint32_t threads) {
    // The sort puts a single-thread score first whenever one exists, so a first entry above one
    // thread means the single-thread score is missing.
    if (threads == 0 || sorted.empty() || sorted.front().thread_count != 1) return false;
    const double single = double(sorted.front().score);
    if (single <= 0) return false;
    for (const CpuTestResult& r : sorted) {
        // Threads at work are capped at the processor's own count: on an 8-thread processor, the
        // 16-thread score is compared with the factor times 8 times the single-thread score, not
        // 16 times.
        const double working = double(std::min<std::uint64_t>(r.thread_count, threads));
        if (double(r.score) > kOverCapacityFactor * working * single) return true;
    }
    return false;
}

// Subtracting from 100 before dividing by 100.0 does the arithmetic in double. A score counts as
// dropped when it is strictly under (100 − drop percent) % of the other score.
bool dropsBelow(std::uint64_t score, std::uint64_t other) {
    return double(score) < (100 - kDisturbedDropPercent) / 100.0 * double(other);
}

// The thread count of the first disturbed test, 0 when none is. Up to the processor's own
// thread count a score should not fall below one at fewer threads; from there on every count
// keeps the whole processor busy, so none should fall below one at more threads either.
std::uint64_t disturbedAt(const std::vector<CpuTestResult>& sorted, std::uint32_t threads) {
    // An unknown thread count of zero would make every test fall in the second pass, so no test is
    // judged at all.
    if (threads == 0) return 0;
    std::uint64_t best = 0;
    // First pass, over counts up to the processor's own: best is the highest non-zero score seen
    // so far at fewer threads. On a 4-thread processor with scores at 1, 2 and 4 threads, the
    // 4-thread score is compared with the larger of the other two.
    for (const CpuTestResult& r : sorted) {
        if (r.thread_count > threads) break;
        if (r.score == 0) continue;
        if (best > 0 && dropsBelow(r.score, best)) return r.thread_count;
        best = std::max(best, r.score);
    }
    // Second pass, over counts at or above the processor's own: each score is compared with every
    // score at a higher count. The processor's own count is checked in both passes, and the first
    // pass reports first.
    for (const CpuTestResult& r : sorted) {
        if (r.thread_count < threads || r.score == 0) continue;
        for (const CpuTestResult& higher : sorted) {
            if (higher.thread_count > r.thread_count && dropsBelow(r.score, higher.score)) return r.thread_count;
        }
    }
    return 0;
}

// Figures as the sentences write them; only measured, so non-negative, figures reach them.
std::string mhz(std::int64_t value) { return grouped(std::uint64_t(value)) + " MHz"; }

// "the integer test at 4 threads", "the single-thread floating-point test"
std::string testName(Kernel kernel, std::uint64_t threads) {
    // Any kernel other than Integer is named floating-point.
    const char* name = kernel == Kernel::Integer ? "integer" : "floating-point";
    if (threads == 1) return std::string("the single-thread ") + name + " test";
    return std::string("the ") + name + " test at " + std::to_string(threads) + " threads";
}

std::string capitalised(std::string text) {
    // Only an ASCII lowercase first letter is changed; the clauses passed here begin with one.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = char(text[0] - 'a' + 'A');
    return text;
}

// "other processes took 48 % of the machine", naming stolen time where there was some.
std::string loadClause(const CpuTestConditions& t) {
    // When other processes are unmeasured, the load can only have come from stolen time. Stolen
    // time is named only when it was measured and above zero.
    const bool stolen = isMeasured(t.stolen_permille) && t.stolen_permille > 0;
    const char* who = !isMeasured(t.others_permille) ? "stolen time"
                      : stolen                       ? "other processes and stolen time"
                                                     : "other processes";
    return std::string(who) + " took " + permilleAsPercent(otherLoadPermille(t)) + " of the machine";
}

std::string rateClause(const CpuTestConditions& t) {
    // Only called for uneven tests, so when the slowest interval is not below its limit, the
    // variation must be what exceeded its limit.
    if (isMeasured(t.rate_min_permille) && t.rate_min_permille < kUnsteadyRateMinPermille) {
        return "the work rate fell to " + permilleAsPercent(t.rate_min_permille) +
               " of the test's mean in its slowest interval";
    }
    return "the work rate varied by " + permilleAsPercent(t.rate_cv_permille) +
           " between intervals (coefficient of variation)";
}

// What the conditions show went wrong during one test, as one sentence; empty when they show
// nothing past the thresholds.
std::string measuredCause(const CpuTestView& at, std::int64_t runClock) {
    // Clauses are collected in a fixed order (load, clock, rate) and joined as "a", "a and b" or
    // "a, b and c".
    std::vector<std::string> clauses;
    if (isLoaded(*at.test)) clauses.push_back(loadClause(*at.test));
    if (isClockLow(*at.test, runClock)) {
        clauses.push_back("the clock ran at " + mhz(at.test->clock_mhz) + " against the run's " + mhz(runClock));
    }
    if (isRateUneven(*at.test)) clauses.push_back(rateClause(*at.test));
    if (clauses.empty()) return {};
    std::string text = "During " + testName(at.kernel, at.test->thread_count) + ", ";
    for (std::size_t i = 0; i < clauses.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == clauses.size() ? " and " : ", ") + clauses[i];
    }
    return text + ".";
}

// The first of these tests whose conditions show a cause; empty when none does.
std::string firstMeasuredCause(const RunConditions* run, const std::vector<std::pair<Kernel, std::uint64_t>>& tests) {
    // A document without conditions has no measured cause; callers then fall back to the
    // catalogue's guess.
    if (!run) return {};
    const std::int64_t runClock = runClockMhz(*run);
    for (const auto& [kernel, threads] : tests) {
        // A test with no recorded conditions is skipped, so a later test in the list can still
        // supply the cause.
        const CpuTestConditions* test = cpuTestAt(kernel == Kernel::Integer ? run->cpu_integer : run->cpu_float, threads);
        if (!test) continue;
        const std::string cause = measuredCause({kernel, test}, runClock);
        if (!cause.empty()) return cause;
    }
    return {};
}

// Each check's sentence for this result, from the test that shows it most.

std::string backgroundLoadSentence(const std::vector<CpuTestView>& tests) {
    // Keeps the test with the highest other load among those above the limit. The comparison is
    // strict, so on a tie the earlier test stays.
    const CpuTestView* most = nullptr;
    for (const CpuTestView& t : tests) {
        if (isLoaded(*t.test) && (!most || otherLoadPermille(*t.test) > otherLoadPermille(*most->test))) most = &t;
    }
    if (!most) return {};
    return capitalised(loadClause(*most->test)) + " during " + testName(most->kernel, most->test->thread_count) +
           ", the most of any processor test (a test may share at most " + permilleAsPercent(kBackgroundLoadPermille) +
           "): that test shared the processor, and its score measures what was left of it.";
}

std::string clockSentence(const std::vector<CpuTestView>& tests, std::int64_t runClock) {
    // Picks the lowest effective clock among the tests judged low; on a tie the earlier test
    // stays.
    const CpuTestView* slowest = nullptr;
    for (const CpuTestView& t : tests) {
        if (isClockLow(*t.test, runClock) && (!slowest || t.test->clock_mhz < slowest->test->clock_mhz)) slowest = &t;
    }
    if (!slowest) return {};
    return "During " + testName(slowest->kernel, slowest->test->thread_count) + ", the clock ran at " +
           mhz(slowest->test->clock_mhz) + " against the run's " + mhz(runClock) + " (the median of its tests' "
           "clocks), more than " + std::to_string(kClockDropPercent) + kNbspPercent +
           " below it: the processor slowed down during the test, for heat, a power limit or power saving.";
}

std::string unsteadySentence(const std::vector<CpuTestView>& tests) {
    // The slowest interval says most; a test uneven only by its variation comes second.
    const CpuTestView* worst = nullptr;
    // True when the slowest interval fell below its limit. Such a test outranks one that is uneven
    // only by its variation.
    const auto lowMin = [](const CpuTestConditions& c) {
        return isMeasured(c.rate_min_permille) && c.rate_min_permille < kUnsteadyRateMinPermille;
    };
    for (const CpuTestView& t : tests) {
        if (!isRateUneven(*t.test)) continue;
        if (!worst) {
            worst = &t;
        } else if (lowMin(*t.test) != lowMin(*worst->test)) {
            if (lowMin(*t.test)) worst = &t;
        } else if (lowMin(*t.test) ? t.test->rate_min_permille < worst->test->rate_min_permille
                                   : t.test->rate_cv_permille > worst->test->rate_cv_permille) {
            worst = &t;
        }
    }
    if (!worst) return {};
    // The stated limit matches the clause that rateClause chooses for the same test, so the
    // sentence quotes the limit that test broke.
    const std::string limit = lowMin(*worst->test) ? "a test may not fall below " + permilleAsPercent(kUnsteadyRateMinPermille)
                                                   : "a test may vary by at most " + permilleAsPercent(kUnsteadyRateCvPermille);
    return "During " + testName(worst->kernel, worst->test->thread_count) + ", " + rateClause(*worst->test) + ", the "
           "most uneven of any processor test (" + limit + "): one figure cannot stand for that window.";
}

// "on battery power, with battery saver on and with power saving set (plan or profile "Quiet")"
std::string powerSentence(const PowerConditions& p) {
    std::vector<std::string> parts;
    // Only a value of exactly 1 counts as set. Any other value adds nothing, the same rule
    // isSavingPower applies.
    if (p.on_battery == 1) parts.push_back("on battery power");
    if (p.battery_saver == 1) parts.push_back("with battery saver on");
    if (p.power_saving == 1) {
        std::vector<std::string> named;
        if (!p.plan.empty()) named.push_back("plan or profile \"" + p.plan + "\"");
        if (!p.governor.empty()) named.push_back("governor \"" + p.governor + "\"");
        if (!p.energy_preference.empty()) named.push_back("energy preference \"" + p.energy_preference + "\"");
        std::string saving = "with power saving set";
        // The named settings are listed in brackets after "with power saving set". With none
        // named, the phrase stands alone and no closing bracket is added.
        for (std::size_t i = 0; i < named.size(); ++i) saving += (i == 0 ? " (" : ", ") + named[i];
        parts.push_back(saving + (named.empty() ? "" : ")"));
    }
    if (parts.empty()) return {};
    std::string text = "The run was measured ";
    for (std::size_t i = 0; i < parts.size(); ++i) text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    return text + ": the system held the processor back on purpose, so the scores are not this machine's best.";
}

}  // namespace

// Exposes the catalogue in its fixed order, with the general sentences.
const std::vector<ResultCheck>& allResultChecks() { return checkList(); }

std::string thresholdText(double value) {
    char text[32];
    // %g drops trailing zeros, so 2.0 prints as "2" and 1.5 as "1.5".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string permilleAsPercent(std::int64_t permille) {
    // The magnitude is negated in unsigned arithmetic, which stays defined even for the most
    // negative int64 value.
    const std::uint64_t magnitude = permille < 0 ? std::uint64_t(0) - std::uint64_t(permille) : std::uint64_t(permille);
    // Tenths of a percent: 485 gives grouped(48) then ".5", 480 gives grouped(48) with no decimal,
    // and -5 gives "-" then grouped(0) then ".5".
    std::string text = (permille < 0 ? "-" : "") + grouped(magnitude / 10);
    if (magnitude % 10) text += "." + std::to_string(magnitude % 10);
    return text + kNbspPercent;
}

// Strictly above the limit: a load exactly at the limit is not counted as background load.
bool isLoaded(const CpuTestConditions& test) { return otherLoadPermille(test) > kBackgroundLoadPermille; }

bool isClockLow(const CpuTestConditions& test, std::int64_t runClock) {
    // Needs a measured test clock and a positive run clock. Without conditions, checksOf passes
    // kUnmeasured, and no test is judged anyway because the test list is empty.
    return isMeasured(test.clock_mhz) && runClock > 0 &&
           double(test.clock_mhz) < (100 - kClockDropPercent) / 100.0 * double(runClock);
}

bool isRateUneven(const CpuTestConditions& test) {
    // Either a measured variation above its limit or a measured slowest interval below its limit
    // makes a test uneven; an unmeasured figure never does.
    return (isMeasured(test.rate_cv_permille) && test.rate_cv_permille > kUnsteadyRateCvPermille) ||
           (isMeasured(test.rate_min_permille) && test.rate_min_permille < kUnsteadyRateMinPermille);
}

bool isSavingPower(const PowerConditions& p) { return p.on_battery == 1 || p.battery_saver == 1 || p.power_saving == 1; }

bool namesSoftwareRenderer(const std::string& text) {
    static const char* const kSoftware[] = {"llvmpipe", "softpipe", "swrast", "swiftshader",
                                            "microsoft basic render driver", "gdi generic",
                                            "software rasterizer", "software rasteriser", "software renderer"};
    // Matching is on lowercase substrings, so a renderer string that merely contains one of the
    // names, in any letter case, counts.
    const std::string lower = asciiLower(text);
    for (const char* name : kSoftware) {
        if (lower.find(name) != std::string::npos) return true;
    }
    return false;
}

std::vector<ResultCheck> checksOf(const SystemInventory& inv) {
    const StageResults& score = inv.score;
    const std::uint32_t threads = inv.processor.thread_count;
    const auto integer = byThreads(score.cpu_integer);
    const auto floating = byThreads(score.cpu_float);
    // A version 3 document carries no conditions: none of the checks that read them applies.
    const RunConditions* run = inv.conditions ? &*inv.conditions : nullptr;
    const std::vector<CpuTestView> tests = run ? cpuTestsOf(*run) : std::vector<CpuTestView>{};
    const std::int64_t runClock = run ? runClockMhz(*run) : kUnmeasured;

    std::vector<ResultCheck> raised;
    // Raises the check when `sentence` is not empty, with that sentence for this result.
    const auto raise = [&raised](const char* name, const std::string& sentence) {
        if (sentence.empty()) return;
        raised.push_back(byName(name));
        raised.back().sentence = sentence;
    };
    // Checks with nothing result-specific to say use the catalogue's general sentence, or an empty
    // string so that raise skips them.
    const auto general = [](bool condition, const char* name) { return condition ? byName(name).sentence : std::string(); };
    // Either the renderer or the vendor string can name a software renderer.
    raise("software-renderer", general(namesSoftwareRenderer(inv.gl_gpu.renderer) || namesSoftwareRenderer(inv.gl_gpu.vendor),
                                       "software-renderer"));

    // Only the single-thread test can make a later score look above capacity.
    std::vector<std::pair<Kernel, std::uint64_t>> singles;
    // The single-thread test is listed under each kernel whose scores exceed capacity, so
    // firstMeasuredCause tries the integer test before the floating-point one.
    if (overCapacity(integer, threads)) singles.push_back({Kernel::Integer, 1});
    if (overCapacity(floating, threads)) singles.push_back({Kernel::Float, 1});
    if (!singles.empty()) {
        const std::string cause = firstMeasuredCause(run, singles);
        raise("cpu-over-capacity", overCapacityClaim() + " " + (cause.empty() ? kOverCapacityGuess : cause));
    }
    std::vector<std::pair<Kernel, std::uint64_t>> dropped;
    // disturbedAt returns zero when nothing dropped, so the if-initialiser adds a test only for a
    // kernel that has a disturbed thread count.
    if (const std::uint64_t at = disturbedAt(integer, threads)) dropped.push_back({Kernel::Integer, at});
    if (const std::uint64_t at = disturbedAt(floating, threads)) dropped.push_back({Kernel::Float, at});
    if (!dropped.empty()) {
        const std::string cause = firstMeasuredCause(run, dropped);
        // A measured cause follows the claim as its own sentence after ". "; without one, the
        // guess finishes the claim's sentence.
        raise("cpu-disturbed", disturbedClaim() + (cause.empty() ? kDisturbedGuess : ". " + cause));
    }
    // Reads the raw score lists, not the filtered ones, so a missing thread count is not hidden by
    // byThreads.
    raise("cpu-incomplete", general(incomplete(score.cpu_integer) || incomplete(score.cpu_float), "cpu-incomplete"));
    raise("background-load", backgroundLoadSentence(tests));
    raise("clock-unsteady", clockSentence(tests, runClock));
    raise("cpu-unsteady", unsteadySentence(tests));
    // With no conditions there is no power record, so the check cannot be raised.
    raise("power-saving", run ? powerSentence(run->power) : std::string());
    // Raised when any scene's average falls below the limit; with no scenes, any_of is false.
    raise("gpu-too-slow", general(std::any_of(score.gpu.begin(), score.gpu.end(),
                                              [](const GpuTestResult& g) { return g.average < kSlowestComparableFps; }),
                                  "gpu-too-slow"));
    // Empty when the result passes every check.
    return raised;
}

RankFigures rankedFiguresOf(const SystemInventory& inventory) {
    // Any raised check gives default rank figures, so such a result is not ranked. The checks are
    // run again here even when the caller has already run them.
    if (!checksOf(inventory).empty()) return {};
    return rankFiguresOf(inventory.score);
}
