/*
 * Builds the result document and its digest with the salt from the assets, and rewrites an
 * inventory's measured run conditions so that they line up one for one with its scores.
 * withRunConditions takes the measured conditions, clears the copy held beside the scores, and
 * pairs each CPU and GPU score with its measurement.
 */
#include "report/result_document.h"

#include <algorithm>
#include <utility>

#include "assets/assets.h"

nlohmann::json buildResultDocument(const SystemInventory& inventory) {
    return buildResultDocument(inventory, digestSalt, digestSaltSize);
}

std::string computeResultDigest(const SystemInventory& inventory) {
    return computeResultDigest(inventory, digestSalt, digestSaltSize);
}

namespace {

// One entry per score, in score order; the first measurement with the same thread count wins.
// Example: scores for 1 and 8 threads with only 8 measured give [default entry with thread_count
// 1, the 8-thread measurement].
std::vector<CpuTestConditions> lineUp(const std::vector<CpuTestResult>& scores,
                                      const std::vector<CpuTestConditions>& measured) {
    std::vector<CpuTestConditions> lined;
    for (const CpuTestResult& score : scores) {
        const auto found = std::find_if(measured.begin(), measured.end(), [&](const CpuTestConditions& c) {
            return c.thread_count == score.thread_count;
        });
        lined.push_back(found != measured.end() ? *found : CpuTestConditions{});
        lined.back().thread_count = score.thread_count;
    }
    return lined;
}

// Same pairing for scenes, matched by id; an unmeasured scene gets a default entry carrying only
// its id.
std::vector<SceneConditions> lineUp(const std::vector<GpuTestResult>& scores,
                                    const std::vector<SceneConditions>& measured) {
    std::vector<SceneConditions> lined;
    for (const GpuTestResult& score : scores) {
        const auto found = std::find_if(measured.begin(), measured.end(),
                                        [&](const SceneConditions& c) { return c.id == score.id; });
        lined.push_back(found != measured.end() ? *found : SceneConditions{});
        lined.back().id = score.id;
    }
    return lined;
}

}  // namespace

SystemInventory withRunConditions(SystemInventory inventory) {
    // Top-level conditions win over the ones beside the score; moving is fine because the
    // inventory is a by-value copy.
    const RunConditions measured =
        inventory.conditions ? std::move(*inventory.conditions) : std::move(inventory.score.conditions);
    inventory.score.conditions = {};  // the document carries them once, as "conditions"
    RunConditions sent;
    sent.cpu_integer = lineUp(inventory.score.cpu_integer, measured.cpu_integer);
    sent.cpu_float = lineUp(inventory.score.cpu_float, measured.cpu_float);
    // Power is not per test, so it is carried over unchanged.
    sent.power = measured.power;
    sent.scenes = lineUp(inventory.score.gpu, measured.scenes);
    inventory.conditions = std::move(sent);
    return inventory;
}
