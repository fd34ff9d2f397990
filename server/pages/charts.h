#pragma once
// The pages' charts as inline SVG.

#include <cstdint>
#include <string>
#include <vector>

#include "core/records.h"
#include "server/rules/standings.h"

// The result page's charts, each followed by the same figures as a table.

// Score against thread count, one line per kernel; without scores, a sentence that says so.
// With the run's conditions, each score's table row shows the steadiness of its test beside it.
std::string cpuChart(const StageResults& score, const RunConditions* conditions = nullptr);

// The three frame rates of each scene as grouped bars; without scores, a sentence that says so.
std::string gpuChart(const std::vector<GpuTestResult>& gpu);

// A model page's distribution of one figure: how many results in each of about 20 equal
// bins between its lowest and highest value (`values` ascending, each with its number of
// results), with `unit` after each score; without values, a sentence.
std::string histogramChart(const std::vector<ValueCount>& values, const char* unit);

// The measured conditions of every processor test as three small charts against thread count
// (effective clock, other work's share of the machine, the slowest interval's work rate), each
// with the limit its check holds it to, then their table.
std::string cpuConditionCharts(const RunConditions& run);

// One scene's frame times: the mean and the worst of each interval over the run, and the
// percentiles as bars, then the series as a table. `n` tells this scene's elements apart.
std::string sceneFrameCharts(const SceneConditions& scene, const std::string& title, std::size_t n);

// The frame-time percentiles of every scene as one table.
std::string sceneFramesTable(const std::vector<SceneConditions>& scenes);

// One kernel of two results against thread count, a line for each (series "a" and "b").
std::string compareCpuChart(const char* title, const std::vector<CpuTestResult>& a,
                            const std::vector<CpuTestResult>& b);
