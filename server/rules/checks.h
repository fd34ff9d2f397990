#pragma once
// What the service cannot vouch for in a result, computed from the stored document alone:
// every result is checked when it is shown, old ones included, and the signed document
// stays as it was sent. A result with any check stays stored and visible but does not
// count in the standings of other results. Where the document carries the conditions the
// client measured, the checks read them rather than guess a cause from the scores.

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"
#include "server/rules/submission.h"

struct ResultCheck {
    const char* name;      // fixed, for data-check, the API and people who write to us
    std::string title;     // a few words
    std::string sentence;  // what we saw, for a person, with the threshold as below; in a
                           // result's check, with the figures it measured where they show it
    std::string remedy;    // what to do about it
};

// The checks' thresholds. The checks test against these, and their sentences and the
// methodology page print these, so a change cannot leave a page saying something else.
// cpu-over-capacity: a score above this times the single-thread score times the threads
// at work.
inline constexpr double kOverCapacityFactor = 1.05;
// cpu-disturbed: a score this many per cent below the best at a smaller thread count, or,
// where every count saturates the processor, below the score at a higher count.
inline constexpr int kDisturbedDropPercent = 10;
// gpu-too-slow: a scene whose average frame rate is under this.
inline constexpr std::uint64_t kSlowestComparableFps = 5;

// From the measured conditions (per mille figures are of the whole machine or of a mean):
// background-load: other processes' plus stolen time above this during a processor test.
inline constexpr std::int64_t kBackgroundLoadPermille = 100;
// clock-unsteady: a test's effective clock more than this many per cent below the run's.
inline constexpr int kClockDropPercent = 10;
// cpu-unsteady: a test whose interval work rates vary by more than this (coefficient of
// variation), or whose slowest interval ran below this share of the test's mean rate.
inline constexpr std::int64_t kUnsteadyRateCvPermille = 150;
inline constexpr std::int64_t kUnsteadyRateMinPermille = 600;

// A threshold as the texts write it: "1.05", "0.9".
std::string thresholdText(double value);
// A per mille figure as a percentage, as the texts write it: "10 %", "10.5 %", with a
// no-break space before the sign.
std::string permilleAsPercent(std::int64_t permille);

// Raised by the current definitions; stored results ranked under an older version are
// re-checked when the service starts.
inline constexpr std::int64_t kChecksVersion = 2;

// Every check the service knows, in the order a page lists them, with its general sentence.
const std::vector<ResultCheck>& allResultChecks();

// The checks this result raises, in the order of allResultChecks(); empty when clean.
std::vector<ResultCheck> checksOf(const SystemInventory& inventory);

// One test's measured figures against the thresholds above; an unmeasured figure passes.
bool isLoaded(const CpuTestConditions& test);
bool isClockLow(const CpuTestConditions& test, std::int64_t runClockMhz);
bool isRateUneven(const CpuTestConditions& test);
// On battery, battery saver on, or a power-saving plan, profile or governor.
bool isSavingPower(const PowerConditions& power);

// True when the OpenGL renderer or vendor names a software rasteriser.
bool namesSoftwareRenderer(const std::string& text);

// The figures a result counts with in the standings of others: none when a check flags it.
RankFigures rankedFiguresOf(const SystemInventory& inventory);
