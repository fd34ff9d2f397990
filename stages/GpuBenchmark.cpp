/*
 * Measures one full-screen GPU scene and turns its frames into results. start builds the shader
 * program and stamps both clocks, so it must run before update. update runs once per frame. After
 * the warm-up on the monotonic clock, it counts frames into a frame-rate sample per window on the
 * sample clock and stores each frame's duration. Once the duration has passed, isFinished reduces
 * the samples through frameRateStats and toGpuTestResult and the frame times through
 * sceneConditions. A shader that fails to build still runs out its time, but yields zeros and an
 * unmeasured scene.
 */
#include "stages/GpuBenchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include <imgui.h>

#include "shell/Gui.h"
#include "assets/assets.h"
#include "core/globals.h"
#include "render/Model.h"

namespace {

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Mean of the h slowest of the ascending samples (not empty; 0 < h <= their number).
double slowestMean(const std::vector<double>& sorted, double h) {
    // h is split into whole samples and a fractional weight. For 25 samples, the tenth gives h =
    // 2.5, and the sum is sorted[0] + sorted[1] + 0.5 × sorted[2], divided by 2.5.
    const double wholePart = std::floor(h);
    const auto whole = static_cast<std::size_t>(wholePart);
    const double rest = h - wholePart;
    double sum = 0;
    for (std::size_t i = 0; i < whole; ++i) sum += sorted[i];
    if (rest > 0) sum += rest * sorted[whole];
    // Rounding must not carry the mean outside the samples it was taken over: 226 equal
    // samples of 60 sum and divide to 59.999999999999993, which would report 59.
    const std::size_t last = rest > 0 ? whole : whole - 1;
    return std::clamp(sum / h, sorted.front(), sorted[last]);
}

std::uint64_t truncateRate(double framesPerSecond) {
    // Zero, negative and NaN rates (NaN fails the comparison) become 0. Positive rates are cut
    // toward zero, so 59.9 becomes 59.
    return framesPerSecond > 0 ? static_cast<std::uint64_t>(framesPerSecond) : 0;
}

}  // namespace

FrameRateStats frameRateStats(const std::vector<double>& samples) {
    FrameRateStats stats;
    if (samples.empty()) return stats;
    // A copy is sorted, so the caller's samples keep their order. Ascending order puts the slowest
    // frame rates first, which slowestMean depends on.
    std::vector<double> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    const double n = static_cast<double>(sorted.size());
    double sum = 0;
    for (double s : sorted) sum += s;
    // Clamped for the same rounding reason given in slowestMean.
    stats.average = std::clamp(sum / n, sorted.front(), sorted.back());
    stats.tenPercent = slowestMean(sorted, n * 0.1);
    // With fewer than 100 samples, h is below 1, so the mean is just the slowest sample. For 50
    // samples, h = 0.5, the sum is 0.5 × sorted[0], and dividing by 0.5 gives sorted[0].
    stats.onePercent = slowestMean(sorted, n * 0.01);
    return stats;
}

GpuTestResult toGpuTestResult(std::uint64_t id, const FrameRateStats& stats) {
    return GpuTestResult{id, truncateRate(stats.average), truncateRate(stats.tenPercent),
                         truncateRate(stats.onePercent)};
}

SceneConditions sceneConditions(std::uint64_t id, const std::vector<std::int64_t>& frameNanoseconds,
                                std::uint64_t intervalMicroseconds) {
    // Rounds half up for non-negative times: 1499 ns gives 1 µs, and 1500 ns gives 2 µs.
    const auto microseconds = [](std::int64_t ns) { return (ns + 500) / 1000; };
    SceneConditions scene;
    scene.id = id;
    scene.frames = frameNanoseconds.size();
    scene.interval_us = intervalMicroseconds;
    if (frameNanoseconds.empty()) return scene;

    std::vector<std::int64_t> sorted = frameNanoseconds;
    std::sort(sorted.begin(), sorted.end());
    const std::uint64_t n = sorted.size();
    const auto percentile = [&](std::uint64_t perMille) {
        // The rank is ceil(perMille × n / 1000), at least 1. For n = 10, p50 uses rank 5, p90 rank
        // 9, and both p99 and p999 use rank 10, the longest frame.
        const std::uint64_t rank = std::max<std::uint64_t>(1, (perMille * n + 999) / 1000);
        return microseconds(sorted[rank - 1]);
    };
    scene.p50_us = percentile(500);
    scene.p90_us = percentile(900);
    scene.p99_us = percentile(990);
    scene.p999_us = percentile(999);

    const auto interval = static_cast<std::int64_t>(intervalMicroseconds) * 1000;
    std::vector<std::int64_t> sum, worst, count;
    std::int64_t end = 0;
    // Walks the frames in their original order, not the sorted copy, because the series runs over
    // time. end is each frame's end, counted from the start of the first frame.
    for (std::int64_t ns : frameNanoseconds) {
        end += ns;
        // With 250 ms intervals, frames ending at 240 ms and 260 ms land in intervals 0 and 1.
        const auto k = static_cast<std::size_t>(end / interval);
        // The vectors grow only when a frame ends past the last interval so far. The intervals
        // skipped are zero-filled, and a count of 0 later marks them unmeasured.
        if (k >= count.size()) {
            sum.resize(k + 1, 0);
            worst.resize(k + 1, 0);
            count.resize(k + 1, 0);
        }
        sum[k] += ns;
        worst[k] = std::max(worst[k], ns);
        ++count[k];
    }
    // One entry is pushed for every interval up to the last one in which a frame ended, so both
    // series have the same length.
    for (std::size_t k = 0; k < count.size(); ++k) {
        // The mean rounded once, from the nanoseconds.
        scene.mean_us.push_back(count[k] ? (sum[k] + count[k] * 500) / (count[k] * 1000) : kUnmeasured);
        scene.worst_us.push_back(count[k] ? microseconds(worst[k]) : kUnmeasured);
    }
    return scene;
}

GpuBenchmark::GpuBenchmark(const char* fragmentSource, std::int64_t durationSeconds, const char* title,
                           std::uint64_t id, GpuClocks clocks)
    : title(title), id(id), durationSeconds(durationSeconds), fragmentSource(fragmentSource),
      clocks(std::move(clocks)) {
    // Each empty clock falls back on its own to steady_clock or glfwGetTime, so a test may replace
    // either one alone.
    if (!this->clocks.monotonicNanoseconds) this->clocks.monotonicNanoseconds = steadyNanoseconds;
    if (!this->clocks.sampleSeconds) this->clocks.sampleSeconds = [] { return glfwGetTime(); };
    expectedSeconds = static_cast<double>(durationSeconds);
}

void GpuBenchmark::start() {
    std::string failureLog;
    program = buildShaderProgram(fragmentSource, modelVertexShader, &failureLog);
    // Failure is judged by a non-empty build log, not by whether a program came back. The quad
    // model is made with whatever program was returned.
    buildFailed = !failureLog.empty();
    if (buildFailed) {
        std::fprintf(stderr, "GPU scene \"%s\" cannot be drawn; it will report 0 frames per second.\n%s", title,
                     failureLog.c_str());
        std::fflush(stderr);
    }
    models.push_back(makeQuadModel(program));
    startClocks();
}

void GpuBenchmark::startClocks() {
    // elapsedNanoseconds counts from this stamp. Both the warm-up and the duration are measured
    // from start, not from the end of the warm-up.
    startTime = clocks.monotonicNanoseconds();
    lastSampleTime = clocks.sampleSeconds();
}

void GpuBenchmark::update() {
    const std::int64_t elapsed = elapsedNanoseconds();
    if (!measuring) {
        // Until the warm-up has passed, frames only advance time and are neither sampled nor
        // timed.
        if (elapsed > kWarmUpNanoseconds) {
            // The first window opens now, so no sample spans the warm-up; the frame just shown
            // was drawn before it and is not counted.
            measuring = true;
            lastSampleTime = clocks.sampleSeconds();
            framesSinceSample = 0;
        }
    } else {
        const double now = clocks.sampleSeconds();
        const double window = now - lastSampleTime;
        // The frame is counted before the window check, so the frame that closes a window belongs
        // to it. For example, 3 frames over 0.012 s give a sample of 250 frames per second.
        ++framesSinceSample;
        if (window > kSampleWindowSeconds) {
            samples.push_back(static_cast<double>(framesSinceSample) / window);
            framesSinceSample = 0;
            lastSampleTime = now;
        }
        // The frame's duration is the gap since the previous update. For the first measured frame,
        // that gap begins at the last warm-up update, because lastUpdateElapsed is kept on every
        // frame.
        frameNanoseconds.push_back(elapsed - lastUpdateElapsed);
    }
    lastUpdateElapsed = elapsed;
    // drawScene made the program current this frame and the GUI renderer restores it.
    if (program) program->setFloat("inTime", static_cast<float>(static_cast<double>(elapsed) / 1e9));
}

void GpuBenchmark::drawGui() {
    const ImGuiIO& io = ImGui::GetIO();
    ImGui::SetNextWindowPos(scaled(10, 46), ImGuiCond_Always, ImVec2(0, 0));
    if (ImGui::Begin("Info", nullptr, kFixedWindowFlags)) {
        ImGui::Text("GPU Benchmark %u of %u", static_cast<unsigned>(id), kSceneCount);
        ImGui::Text("%s", title);
        // io.Framerate is ImGui's own running estimate. It is only shown and never enters the
        // results.
        ImGui::Text("%.3f ms/frame (%.1f FPS)", 1000.0f / io.Framerate, io.Framerate);
    }
    ImGui::End();

    ImGui::SetNextWindowPos(ImVec2(static_cast<float>(monitorWidth) - scaled(10.0f),
                                   static_cast<float>(monitorHeight) - scaled(10.0f)),
                            ImGuiCond_Always, ImVec2(1, 1));
    if (ImGui::Begin("Progress", nullptr, kFixedWindowFlags)) {
        const float seconds = static_cast<float>(elapsedNanoseconds()) / 1e9f;
        // The progress fraction is the monotonic seconds since start over the stage's duration.
        stageProgressBar(*this, seconds / static_cast<float>(durationSeconds));
    }
    ImGui::End();
}

bool GpuBenchmark::isFinished(StageResults& results) {
    // The stage ends only once elapsed time is strictly past the duration. For a 10-second scene,
    // exactly 10,000,000,000 ns still keeps it running.
    if (durationSeconds * 1'000'000'000 >= elapsedNanoseconds()) return false;
    // One GpuTestResult and one scene entry are appended for each call that returns true.
    results.gpu.push_back(buildFailed ? GpuTestResult{id, 0, 0, 0} : toGpuTestResult(id, frameRateStats(samples)));
    // Empty frames of a scene that was never drawn are not its frames: unmeasured.
    results.conditions.scenes.push_back(
        sceneConditions(id, buildFailed ? std::vector<std::int64_t>{}
                                        : std::vector<std::int64_t>(frameNanoseconds.begin(), frameNanoseconds.end())));
    return true;
}
