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

class CheckTable : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, RaisesExactlyItsChecks) {
    EXPECT_EQ(namesOf(checksOf(GetParam().inventory)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Documents, CheckTable, testing::ValuesIn(checkCases()),
                         [](const auto& info) { return info.param.name; });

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
    const std::string share = thresholdText((100 - kDisturbedDropPercent) / 100.0);
    EXPECT_EQ(factor, "1.05");
    EXPECT_EQ(share, "0.9");
    const auto sentenceOf = [](const char* name) {
        for (const ResultCheck& c : allResultChecks()) {
            if (std::string(c.name) == name) return c.sentence;
        }
        return std::string();
    };
    EXPECT_NE(sentenceOf("cpu-over-capacity").find("more than " + factor + " times"), std::string::npos);
    EXPECT_NE(sentenceOf("cpu-disturbed").find(std::to_string(kDisturbedDropPercent) + "\xC2\xA0% below"), std::string::npos);
    EXPECT_NE(sentenceOf("gpu-too-slow").find("under " + std::to_string(kSlowestComparableFps) + " frames"), std::string::npos);
    const std::string page = renderMethodologyPage();
    EXPECT_NE(page.find("above " + factor + " &#215; min("), std::string::npos);
    EXPECT_NE(page.find("below " + share + " &#215; the best score"), std::string::npos);
    EXPECT_NE(page.find("under " + std::to_string(kSlowestComparableFps) + " frames per second.</li>"), std::string::npos);
}

}  // namespace
