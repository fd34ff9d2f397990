#pragma once
// What the page files share besides the frame of a page: the figure and scene titles, and
// the sections of a result page that have files of their own.

#include <cstddef>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "server/rules/checks.h"

// The title of a rank figure: "Integer, one thread" and so on, a scene's title for its
// average frame rate.
inline std::string figureTitle(std::size_t figure) {
    constexpr const char* kCpuTitles[kScene1Average] = {"Integer, one thread", "Integer, all threads",
                                                        "Floating point, one thread", "Floating point, all threads"};
    return figure < kScene1Average ? kCpuTitles[figure] : kScenes[figure - kScene1Average].title;
}

// The title of a scene by its result id; fallback where no scene has that id.
inline std::string sceneTitle(std::uint64_t id, const std::string& fallback) {
    const SceneInfo* scene = sceneById(id);
    return scene ? scene->title : fallback;
}

// The section id="checks" of a flagged result; empty for a clean one.
std::string checksSection(const std::vector<ResultCheck>& checks);

// The section id="conditions", "How this run went": the measured conditions of the run, or
// for a result sent without them a sentence that says so.
std::string conditionsSection(const SystemInventory& inventory);
