/*
 * Runs the CPU test stage. The constructor wraps the engine's progress callback so that each
 * report also wakes the GUI loop through glfwPostEmptyEvent. That wake-up is guarded by a shared
 * Waker whose active flag the destructor clears under its mutex. start builds the textured
 * backdrop quad, records the power state and only then starts the engine. drawGui asks the engine
 * for its thread count, progress and log on every frame. isFinished lets the engine fill the
 * results, then adds the saved power state and the engine's throttle count.
 */
#include "stages/CpuBenchmarkStage.h"

#include <imgui.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "shell/Gui.h"
#include "assets/assets.h"
#include "core/globals.h"
#include "platform/conditions.h"

struct CpuBenchmarkStage::Waker {
    std::mutex mutex;
    bool active = true;
};

namespace {

// The engine thread outlives the stage; once the stage is gone, GLFW may be too.
CpuEngineOptions withWakeUp(CpuEngineOptions options, const std::shared_ptr<CpuBenchmarkStage::Waker>& waker) {
    // The lambda holds its own shared_ptr to the Waker, so the flag and mutex stay valid for as
    // long as the engine keeps the callback, even after the stage is destroyed. The caller's own
    // callback, if any, runs first.
    options.onProgress = [waker, next = std::move(options.onProgress)] {
        if (next) next();
        // Reading active under the mutex pairs with the destructor: once it has cleared the flag,
        // no later progress report can post an event.
        std::lock_guard<std::mutex> lock(waker->mutex);
        if (waker->active) glfwPostEmptyEvent();
    };
    return options;
}

double runSeconds(const CpuEngineOptions& options) {
    // The expected run is one window per test plus the final pause. For example, a 2 s window,
    // four tests and a 1 s pause give 9 seconds.
    return std::chrono::duration<double>(options.window * kCpuTestCount + options.finalPause).count();
}

}  // namespace

CpuBenchmarkStage::CpuBenchmarkStage(CpuEngineOptions options)
    : waker(std::make_shared<Waker>()), engine(withWakeUp(options, waker)) {
    expectedSeconds = runSeconds(options);
}

CpuBenchmarkStage::~CpuBenchmarkStage() {
    std::lock_guard<std::mutex> lock(waker->mutex);
    waker->active = false;
}

void CpuBenchmarkStage::start() {
    auto program = buildShaderProgram(materialFragmentShader, modelVertexShader);
    {
        const std::vector<Texture> textures{
            Texture(Diffuse, backgroundImage, static_cast<std::int32_t>(backgroundImageSize))};
        models.push_back(makeTexturedQuadModel(program, textures));
    }
    // Read before engine.start, so the snapshot describes the machine before the workload loads
    // it.
    power = readPowerState();
    engine.start();
}

void CpuBenchmarkStage::abort() { engine.abort(); }

void CpuBenchmarkStage::drawGui() {
    const float width = static_cast<float>(monitorWidth);
    const float height = static_cast<float>(monitorHeight);

    ImGui::SetNextWindowPos(scaled(10, 46), ImGuiCond_Always, ImVec2(0, 0));
    if (ImGui::Begin("Info", nullptr, kFixedWindowFlags)) {
        ImGui::Text("CPU Benchmark");
        ImGui::Text("Running test with %zu threads", engine.currentThreads());
    }
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(width - scaled(10.0f), height - scaled(10.0f)), ImGuiCond_Always, ImVec2(1, 1));
    if (ImGui::Begin("Progress", nullptr, kFixedWindowFlags)) {
        stageProgressBar(*this, engine.progress());
    }
    ImGui::End();

    ImGui::SetNextWindowSize(scaled(340, 140), ImGuiCond_Always);
    ImGui::SetNextWindowPos(ImVec2(scaled(10.0f), height - scaled(10.0f)), ImGuiCond_Always, ImVec2(0, 1));
    if (ImGui::Begin("Log", nullptr, kFixedWindowFlags)) {
        const std::string log = engine.logText();
        ImGui::Text("%s", log.c_str());
        ImGui::SetScrollHereY(1.0f);
    }
    ImGui::End();
}

bool CpuBenchmarkStage::isFinished(StageResults& results) {
    // The engine fills the results first; only then are the power conditions replaced with the
    // start-time snapshot and the engine's throttle count.
    if (!engine.isFinished(results)) return false;
    results.conditions.power = power;
    results.conditions.power.throttle_events = engine.throttleEvents();
    return true;
}
