// What the public gets of a stored document: everything as sent, the run's conditions too,
// less the machine identifier.

#include <gtest/gtest.h>

#include "server/rules/machine.h"

namespace {

TEST(PublicDocument, KeepsTheConditionsAndLeavesOutTheMachine) {
    const std::string conditions =
        R"({"cpu_float":[],"cpu_integer":[{"clock_mhz":-1,"others_permille":480,"thread_count":1}],)"
        R"("power":{"governor":"</script>","plan":"Quiet"},"scenes":[{"id":1,"mean_us":[8000,-1]}]})";
    const std::string stored = R"({"uuid":"d41d8cd98f00b204e9800998ecf8427e","version":4,)"
                               R"("windows_uuid":"4C4C4544-0042-3510-8052-B4C04F565032","conditions":)" +
                               conditions + "}";
    EXPECT_EQ(publicDocument(stored),
              R"({"uuid":"d41d8cd98f00b204e9800998ecf8427e","version":4,"conditions":)" + conditions + "}");
}

}  // namespace
