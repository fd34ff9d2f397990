// The checks on every result through the pure function: a table of documents and the
// checks each one raises, and the texts that explain them.

#include <gtest/gtest.h>

#include "server/pages/methodology_page.h"
#include "server/rules/checks.h"
#include "tests/server/rules/check_cases.h"

namespace {

using testkit::CheckCase;
using testkit::checkCases;
using testkit::namesOf;
using testkit::sampleInventory;

// Runs once per CheckCase; both tables below feed the same test.
class CheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, RaisesExactlyItsChecks) {
    // Compares whole name lists, so an extra, missing or reordered check fails the case.
    EXPECT_EQ(namesOf(checksOf(GetParam().inventory)), GetParam().expected);
}

// Names each instance after its case, under the prefix Documents or Conditions for its table.
INSTANTIATE_TEST_SUITE_P(Documents, CheckTable, testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Conditions, CheckTable, testing::ValuesIn(testkit::conditionCheckCases()),
                         [](const auto& info) { return info.param.name; });

// What a raised check says about this result: the measured figure and the test it was
// measured in where the conditions show one, and today's guess where they do not.
struct SentenceCase {
    std::string name;
    SystemInventory inventory;
    // The check whose sentence is searched.
    const char* check;
    // Fragments that must each appear in the sentence.
    std::vector<std::string> says;
    // Fragments that must not appear, such as the guessing form once a figure is measured.
    std::vector<std::string> never;
};

void PrintTo(const SentenceCase& c, std::ostream* out) { *out << c.name; }

std::vector<SentenceCase> sentenceCases() {
    using testkit::testAt;
    // The sentences put these bytes before every percent sign, so expected fragments are built
    // with pct.
    const std::string pct = "\xC2\xA0%";
    // Builds the same slow-start document from variant 900, with or without sample conditions, so
    // the guessed and the measured sentences are compared on equal scores.
    const auto slowStart = [](bool measured) {
        SystemInventory inv = sampleInventory(900);
        testkit::slowStartOnTwoThreads(inv);
        if (measured) inv.conditions = testkit::sampleConditions(inv);
        return inv;
    };
    SystemInventory measured = slowStart(true);
    // 1,600 MHz on the single-thread floating-point test and 480 per mille of other processes at 2
    // threads give both CPU sentences a measured cause to name.
    testAt(measured, true, 1).clock_mhz = 1600;  // against the run's 4,900
    testAt(measured, true, 2).others_permille = 480;
    SystemInventory loaded = sampleInventory(901);
    loaded.conditions = testkit::sampleConditions(loaded);
    // Each figure below has a rival of its kind, and the sentence must name the worst one: 300 + 5
    // = 305 per mille beats 120, and 2,500 MHz beats 3,000 MHz.
    testAt(loaded, false, 4).others_permille = 120;
    testAt(loaded, true, 2).others_permille = 300;
    testAt(loaded, true, 2).stolen_permille = 5;
    testAt(loaded, true, 6).clock_mhz = 3000;
    testAt(loaded, false, 12).clock_mhz = 2500;
    // Both unsteady figures are past their limits, yet the sentence names the 450 per mille
    // slowest interval and never the 400 per mille variation.
    testAt(loaded, false, 24).rate_cv_permille = 400;
    testAt(loaded, true, 1).rate_min_permille = 450;
    // Battery and saving set, saver clear; the plan text with its angle brackets is expected in
    // the sentence exactly as written.
    loaded.conditions->power = {1, 0, 1, "Power saver <b>", "powersave", "", 0};

    return {
        {"over_capacity_without_conditions", slowStart(false), "cpu-over-capacity",
         {"more than 1.05 times", "Usually the single-thread test was slowed down"}, {"During"}},
        {"over_capacity_in_a_quiet_run", slowStart(true), "cpu-over-capacity",
         {"Usually the single-thread test was slowed down"}, {"During"}},
        {"over_capacity_with_a_slow_clock", measured, "cpu-over-capacity",
         {"more than 1.05 times",
          "During the single-thread floating-point test, the clock ran at 1,600 MHz against the run's 4,900 MHz."},
         {"Usually"}},
        {"dip_without_conditions", slowStart(false), "cpu-disturbed",
         {"below the score at a higher thread count", "something else was using the processor"}, {"During"}},
        {"dip_with_other_processes", measured, "cpu-disturbed",
         {"below the score at a higher thread count. During the floating-point test at 2 threads, other processes "
          "took 48" + pct + " of the machine."},
         {"something else"}},
        {"background_load_names_the_highest", loaded, "background-load",
         {"Other processes and stolen time took 30.5" + pct + " of the machine during the floating-point test at 2 threads, "
          "the most of any processor test (a test may share at most 10" + pct + ")"},
         {"12" + pct}},
        {"clock_names_the_slowest", loaded, "clock-unsteady",
         {"During the integer test at 12 threads, the clock ran at 2,500 MHz against the run's 4,900 MHz"}, {"3,000"}},
        {"unsteady_names_the_slowest_interval_first", loaded, "cpu-unsteady",
         {"During the single-thread floating-point test, the work rate fell to 45" + pct + " of the test's mean",
          "(a test may not fall below 60" + pct + ")"},
         {"40" + pct}},
        {"power_names_battery_and_plan", loaded, "power-saving",
         {"The run was measured on battery power and with power saving set (plan or profile \"Power saver <b>\", "
          "governor \"powersave\")"},
         {"battery saver", "energy preference"}},
    };
}

class CheckSentences : public testing::TestWithParam<SentenceCase> {};

TEST_P(CheckSentences, NameWhatWasMeasured) {
    const SentenceCase& c = GetParam();
    // Stays "(not raised)" when the check is absent, so every says fragment then fails with that
    // text shown; if the check is raised twice, the last sentence wins.
    std::string sentence = "(not raised)";
    for (const ResultCheck& raised : checksOf(c.inventory)) {
        if (std::string(raised.name) == c.check) sentence = raised.sentence;
    }
    // Each failure prints the whole sentence the fragment was sought in.
    for (const std::string& text : c.says) EXPECT_NE(sentence.find(text), std::string::npos) << sentence;
    for (const std::string& text : c.never) EXPECT_EQ(sentence.find(text), std::string::npos) << sentence;
}

INSTANTIATE_TEST_SUITE_P(Results, CheckSentences, testing::ValuesIn(sentenceCases()),
                         [](const auto& info) { return info.param.name; });

// Every check needs a name of two or more lower-case words joined by hyphens, a sentence over 40
// characters and a remedy over 30.
TEST(CheckDefinitions, EveryCheckIsExplained) {
    for (const ResultCheck& c : allResultChecks()) {
        EXPECT_TRUE(std::regex_match(c.name, std::regex("[a-z]+(-[a-z]+)+"))) << c.name;
        EXPECT_GT(std::string(c.sentence).size(), 40u) << c.name;
        EXPECT_GT(std::string(c.remedy).size(), 30u) << c.name;
    }
}

// The thresholds reach the checks' sentences and the methodology page from the same
// constants the checks test against.
TEST(CheckDefinitions, ThresholdsArePrintedFromTheConstants) {
    const std::string factor = thresholdText(kOverCapacityFactor);
    // For share to read 0.9, kDisturbedDropPercent is 10; thresholdText prints 1.05 and 0.9
    // without trailing zeros.
    const std::string share = thresholdText((100 - kDisturbedDropPercent) / 100.0);
    EXPECT_EQ(factor, "1.05");
    EXPECT_EQ(share, "0.9");
    // An unknown name yields an empty sentence, so the find checks below fail.
    const auto sentenceOf = [](const char* name) {
        for (const ResultCheck& c : allResultChecks()) {
            if (std::string(c.name) == name) return c.sentence;
        }
        return std::string();
    };
    // Each sentence embeds its threshold as the constant prints, so changing a constant changes
    // the text along with it.
    EXPECT_NE(sentenceOf("cpu-over-capacity").find("more than " + factor + " times"), std::string::npos);
    EXPECT_NE(sentenceOf("cpu-disturbed").find(std::to_string(kDisturbedDropPercent) + "\xC2\xA0% below"), std::string::npos);
    EXPECT_NE(sentenceOf("gpu-too-slow").find("under " + std::to_string(kSlowestComparableFps) + " frames"), std::string::npos);
    // The page writes its signs as HTML entities, so its fragments are searched for as markup.
    const std::string page = renderMethodologyPage();
    EXPECT_NE(page.find("above " + factor + " &#215; min("), std::string::npos);
    EXPECT_NE(page.find("below " + share + " &#215; the best score"), std::string::npos);
    EXPECT_NE(page.find("under " + std::to_string(kSlowestComparableFps) + " frames per second.</li>"), std::string::npos);

    // The thresholds on measured conditions, each in its check's sentence and its definition.
    const std::string pct = "\xC2\xA0%";
    // Per-mille constants print as percentages that keep a fraction only when one is left: 100
    // reads 10 and 1,005 reads 100.5.
    EXPECT_EQ(permilleAsPercent(kBackgroundLoadPermille), "10" + pct);
    EXPECT_EQ(permilleAsPercent(kUnsteadyRateCvPermille), "15" + pct);
    EXPECT_EQ(permilleAsPercent(kUnsteadyRateMinPermille), "60" + pct);
    EXPECT_EQ(permilleAsPercent(1005), "100.5" + pct);
    EXPECT_NE(sentenceOf("cpu-disturbed").find(std::to_string(kDisturbedDropPercent) + pct + " below the score at a higher"),
              std::string::npos);
    EXPECT_NE(sentenceOf("background-load").find("more than " + permilleAsPercent(kBackgroundLoadPermille) + " of the machine"),
              std::string::npos);
    EXPECT_NE(sentenceOf("clock-unsteady").find("more than " + std::to_string(kClockDropPercent) + pct + " below"),
              std::string::npos);
    EXPECT_NE(sentenceOf("cpu-unsteady").find("more than " + permilleAsPercent(kUnsteadyRateCvPermille) + " between"),
              std::string::npos);
    EXPECT_NE(sentenceOf("cpu-unsteady").find("below " + permilleAsPercent(kUnsteadyRateMinPermille) + " of the test"),
              std::string::npos);
    // kClockDropPercent is likewise 10, so the clock limit reads as 0.9 × the run's clock.
    const std::string clockShare = thresholdText((100 - kClockDropPercent) / 100.0);
    EXPECT_EQ(clockShare, "0.9");
    // The page gives per-mille thresholds as raw per-mille numbers, unlike the sentences; only the
    // start of the power-saving entry is pinned.
    for (const std::string& definition :
         {"<li><code>cpu-disturbed</code>: for either kernel, a score at <i>n</i> &#8804; <i>t</i> threads below " + share +
              " &#215; the best score at fewer threads, or at <i>n</i> &#8805; <i>t</i> threads below " + share +
              " &#215; the score at any higher thread count.",
          "<li><code>background-load</code>: a processor test of either kernel during which other processes&#8217; "
          "time plus stolen time came to more than " + std::to_string(kBackgroundLoadPermille) + "&#8240; of the machine",
          "<li><code>clock-unsteady</code>: a processor test whose effective clock is below " + clockShare +
              " &#215; the run&#8217;s clock",
          "<li><code>cpu-unsteady</code>: a processor test whose interval work rates have a coefficient of variation above " +
              std::to_string(kUnsteadyRateCvPermille) + "&#8240;, or whose slowest interval ran below " +
              std::to_string(kUnsteadyRateMinPermille) + "&#8240; of the test&#8217;s mean rate.",
          std::string("<li><code>power-saving</code>: ")}) {
        EXPECT_NE(page.find(definition), std::string::npos) << definition;
    }
}

}  // namespace
