// Processor and graphics models: names as people read them, one key per model, and the
// names kept only for models with ranked results.

#include <gtest/gtest.h>

#include "server/rules/models.h"
#include "server/rules/standings.h"
#include "tests/server/rules/sketch_tables.h"
#include "tests/server/service_testkit.h"

namespace {

using testkit::sampleInventory;

// A reported string with the display name and the key it must turn into.
struct NameCase {
    const char* reported;
    const char* name;
    const char* key;
};

TEST(ModelNames, ProcessorsBecomeOneKeyPerModel) {
    // Names lose trademark marks, a trailing CPU and frequency, core counts and
    // integrated-graphics tails, and runs of spaces collapse; keys lower-case the name and join
    // its words with hyphens, and an empty report stays empty in both.
    const NameCase cases[] = {
        {"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz", "Intel Core i7-8700", "intel-core-i7-8700"},
        {"  Intel Core   i7-8700 ", "Intel Core i7-8700", "intel-core-i7-8700"},
        {"13th Gen Intel(R) Core(TM) i7-13700K", "13th Gen Intel Core i7-13700K", "13th-gen-intel-core-i7-13700k"},
        {"AMD Ryzen 7 7800X3D 8-Core Processor", "AMD Ryzen 7 7800X3D", "amd-ryzen-7-7800x3d"},
        {"AMD Ryzen 7 5700G with Radeon Graphics", "AMD Ryzen 7 5700G", "amd-ryzen-7-5700g"},
        {"Intel(R) Xeon(R) CPU E5-2680 v4 @ 2.40GHz", "Intel Xeon CPU E5-2680 v4", "intel-xeon-cpu-e5-2680-v4"},
        {"Intel\xC2\xAE Core\xE2\x84\xA2 i5-1135G7 @ 2.40GHz", "Intel Core i5-1135G7", "intel-core-i5-1135g7"},
        {"Apple M2", "Apple M2", "apple-m2"},
        {"", "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(processorModelName(c.reported), c.name);
        // The key is taken from the cleaned name, so both spellings of the i7-8700 share one key.
        EXPECT_EQ(modelKey(processorModelName(c.reported)), c.key);
    }
}

TEST(ModelNames, RenderersLoseTheirDriverSuffixes) {
    // Renderers lose slash-joined tails and parenthesized driver detail, while a Mesa prefix stays
    // in the name.
    const NameCase cases[] = {
        {"NVIDIA GeForce RTX 4070/PCIe/SSE2", "NVIDIA GeForce RTX 4070", "nvidia-geforce-rtx-4070"},
        {"AMD Radeon RX 6800 XT (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", "AMD Radeon RX 6800 XT",
         "amd-radeon-rx-6800-xt"},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "Mesa Intel UHD Graphics 620", "mesa-intel-uhd-graphics-620"},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", "llvmpipe", "llvmpipe"},
        {"AMD Radeon(TM) Graphics", "AMD Radeon Graphics", "amd-radeon-graphics"},
        {"Radeon RX 580 Series (POLARIS10, DRM 3.42.0, 5.15.0, LLVM 12.0.0)", "Radeon RX 580 Series",
         "radeon-rx-580-series"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(graphicsModelName(c.reported), c.name);
        EXPECT_EQ(modelKey(graphicsModelName(c.reported)), c.key);
    }
}

TEST(ModelNames, GraphicsKeysCarryTheResolution) {
    SystemInventory inv = sampleInventory(0);
    // The key is the model key, then @ and width x height, so changing only the resolution gives a
    // separate key.
    EXPECT_EQ(graphicsKeyOf(inv), "nvidia-geforce-rtx-4070@2560x1440");
    inv.width = 1920;
    inv.height = 1080;
    EXPECT_EQ(graphicsKeyOf(inv), "nvidia-geforce-rtx-4070@1920x1080");
}

TEST(ModelNames, KeptOnlyForModelsWithRankedResults) {
    testkit::MemorySketchTables tables;
    Standings standings;
    RankFigures figures;
    // Only kIntegerBest is set, and that one figure is enough for the model to count as ranked.
    figures.values[kIntegerBest] = 1000;
    const SketchContribution real{"real-model", "Real Model", "", "", figures, 1};
    standings.apply(tables.write({real}));
    // A name of a result with no ranked figure (refused, flagged, forged) is not kept, so
    // such documents cannot grow the table of models.
    std::vector<SketchContribution> forged;
    for (int i = 0; i < 1000; ++i) forged.push_back({"forged-" + std::to_string(i), "Forged " + std::to_string(i), "", "", {}, 1});
    standings.apply(tables.write(forged));
    // With no name kept, nameOf falls back to the key itself.
    EXPECT_EQ(standings.nameOf("forged-1"), "forged-1");
    // The table holds the kAllResults row and real-model, and no row for any forged model.
    EXPECT_EQ(tables.all().models.size(), 2u) << "all results, and the real model";
    EXPECT_EQ(standings.nameOf("real-model"), "Real Model");
    // The first name stays.
    standings.apply(tables.write({{"real-model", "Other Name", "", "", figures, 1}}));
    // The write still counts its result, making two, but the first name is kept.
    EXPECT_EQ(standings.nameOf("real-model"), "Real Model");
    ASSERT_TRUE(standings.summary("real-model"));
    EXPECT_EQ(standings.summary("real-model")->results, 2);
    // A model whose results all left the standings is not listed.
    SketchContribution out = real;
    out.sign = -1;
    // Two removals cancel both counted results; with none left, the model has no summary and no
    // listing.
    standings.apply(tables.write({out, out}));
    EXPECT_FALSE(standings.summary("real-model"));
    EXPECT_TRUE(standings.summaries(false).empty());
}

}  // namespace
