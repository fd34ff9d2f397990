#include "cpu/CpuEngine.h"

#include "cpu/FloatingPointBenchmark.h"
#include "cpu/IntegerBenchmark.h"
#include "cpu/WindowConditions.h"
#include "platform/conditions.h"
#include "platform/platform.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

// Everything that the stage, the engine thread and the workers share. The engine thread
// holds its own reference, so the stage may go away in the middle of a test.
struct CpuEngine::State {
    std::atomic<bool> finished{false};
    std::atomic<bool> abortFlag{false};
    std::atomic<std::size_t> currentThreads{1};
    std::atomic<std::size_t> testsDone{0};

    mutable std::mutex logMutex;
    std::ostringstream log;

    // Written by the engine only; read by others only after they have seen `finished`.
    std::vector<CpuTestResult> integerResults;
    std::vector<CpuTestResult> floatResults;
    std::vector<CpuTestConditions> integerConditions;
    std::vector<CpuTestConditions> floatConditions;
    std::int64_t throttleEvents = kUnmeasured;

    void writeLine(const std::string& line) {
        std::lock_guard<std::mutex> lock(logMutex);
        log << line << std::endl;
    }
};

namespace {

// Reading the processor times takes some 30 us here; one that took over 100 was interrupted.
constexpr int kProcessorReadAttempts = 4;
constexpr std::chrono::microseconds kTightProcessorRead{100};

// Sleeps until the deadline; a failed precise wait falls back to the standard sleep, so the
// test still gets its full window instead of scoring nothing.
void waitUntil(std::chrono::steady_clock::time_point deadline) {
    if (!waitUntilPrecise(deadline)) std::this_thread::sleep_until(deadline);
}

void waitFor(std::chrono::nanoseconds duration) { waitUntil(std::chrono::steady_clock::now() + duration); }

// One worker's published work, on cache lines of its own: the worker writes it after every
// unit, and sharing a line with another worker would make both wait for it. Two lines,
// because processors fetch lines in neighbouring pairs.
struct alignas(128) WorkSlot {
    std::atomic<std::uint64_t> done{0};
};

void runSeries(CpuEngine::State& state, CpuBenchmark& benchmark, const char* name,
               std::vector<CpuTestResult>& results, std::vector<CpuTestConditions>& conditions,
               const CpuEngineOptions& options);

}  // namespace

CpuEngineOptions withDefaults(CpuEngineOptions options) {
    if (!options.makeBenchmark) {
        options.makeBenchmark = [](CpuWorkload workload) -> std::shared_ptr<CpuBenchmark> {
            if (workload == CpuWorkload::Integer) return std::make_shared<IntegerBenchmark>();
            return std::make_shared<FloatingPointBenchmark>();
        };
    }
    if (!options.launchWorker) {
        options.launchWorker = [](std::function<std::uint64_t()> work) {
            return std::async(std::launch::async, std::move(work));
        };
    }
    if (!options.startThread) {
        options.startThread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    }
    if (!options.readProcessorTimes) options.readProcessorTimes = [] { return readProcessorTimes(); };
    if (!options.readClockMhz) {
        options.readClockMhz = [clock = std::make_shared<EffectiveClock>()] { return clock->sampleMhz(); };
    }
    if (!options.readThrottleCount) options.readThrottleCount = [] { return readThrottleCount(); };
    return options;
}

CpuTestOutcome runTest(CpuBenchmark& benchmark, std::size_t threadCount, std::atomic<bool>& abortFlag,
                       const CpuEngineOptions& options) {
    using Clock = std::chrono::steady_clock;
    CpuTestOutcome outcome;
    // Lives until every worker has been collected below; std::async futures also wait for
    // their thread when destroyed, should anything unwind past this frame.
    std::atomic<bool> running{true};
    // Declared before the futures, so that the workers are gone before their slots are.
    std::vector<WorkSlot> slots(threadCount);
    std::vector<std::future<std::uint64_t>> futures;
    futures.reserve(threadCount);
    // Workers wait here until the last one is launched, so none works outside the window:
    // launching 64 threads takes a noticeable part of it on a small processor. Declared after
    // the futures, so that if anything unwinds, the broken promise releases the workers
    // before the futures wait for them.
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    const auto launchStart = Clock::now();
    try {
        for (std::size_t i = 0; i < threadCount; ++i) {
            futures.push_back(
                options.launchWorker([&benchmark, &running, &abortFlag, opened, counter = &slots[i].done] {
                    opened.wait();
                    const WorkCounterBinding binding(*counter);
                    return benchmark.run(running, abortFlag);
                }));
        }
    } catch (const std::exception& e) {
        // Out of threads: the test goes on with the workers that did start.
        outcome.launchError = e.what();
    }
    outcome.workersStarted = futures.size();

    // Only this thread samples; the workers just store their totals.
    const std::size_t intervals = std::max<std::size_t>(options.sampleIntervals, 1);
    std::vector<WindowSample> samples;
    samples.reserve(intervals + 1);
    const auto sample = [&] {
        WindowSample s;
        for (const WorkSlot& slot : slots) s.work += slot.done.load(std::memory_order_relaxed);
        // The shares divide processor time by the time between samples, so the two must be
        // read together: a preemption between them, likely with many workers on few
        // processors, would count the wait as window. The midpoint of a bracketed read is
        // within half its length of the reading; a long one is read again.
        auto bracket = Clock::duration::max();
        for (int attempt = 0; attempt < kProcessorReadAttempts && bracket > kTightProcessorRead; ++attempt) {
            const auto before = Clock::now();
            const ProcessorTimes processor = options.readProcessorTimes();
            const auto after = Clock::now();
            if (after - before >= bracket) continue;
            bracket = after - before;
            s.at = before + bracket / 2;
            s.processor = processor;
        }
        s.clockMhz = options.readClockMhz();
        samples.push_back(s);
    };
    // The first reading while the workers still wait, so that the window holds no reading
    // of its own before the first interval.
    outcome.launch = Clock::now() - launchStart;
    sample();

    const auto windowStart = Clock::now();
    gate.set_value();
    for (std::size_t k = 1; k < intervals; ++k) {
        waitUntil(windowStart + options.window * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(intervals));
        sample();
    }
    waitUntil(windowStart + options.window);
    running.store(false);
    outcome.window = Clock::now() - windowStart;
    sample();

    for (auto& f : futures) outcome.score += f.get();
    outcome.conditions = windowConditions(threadCount, samples, outcome.window);
    return outcome;
}

namespace {

void runSeries(CpuEngine::State& state, CpuBenchmark& benchmark, const char* name,
               std::vector<CpuTestResult>& results, std::vector<CpuTestConditions>& conditions,
               const CpuEngineOptions& options) {
    for (const std::uint64_t n : kThreadCounts) {
        state.currentThreads.store(n);
        const CpuTestOutcome outcome = runTest(benchmark, n, state.abortFlag, options);
        results.push_back(CpuTestResult{n, outcome.score});
        conditions.push_back(outcome.conditions);
        std::ostringstream line;
        line << name << " Test (" << n << "T): ";
        if (!outcome.launchError.empty()) {
            std::ostringstream note;
            note << line.str() << "only " << outcome.workersStarted << " of " << n
                 << " workers could be started (" << outcome.launchError << ")";
            state.writeLine(note.str());
        }
        line << outcome.score << " pts";
        state.writeLine(line.str());
        state.testsDone.fetch_add(1);
        if (options.onProgress) options.onProgress();
    }
}

void runEngine(const std::shared_ptr<CpuEngine::State>& state, const CpuEngineOptions& options) {
    state->writeLine("Benchmark engine starting...");
    const std::shared_ptr<CpuBenchmark> integer = options.makeBenchmark(CpuWorkload::Integer);
    const std::shared_ptr<CpuBenchmark> floating = options.makeBenchmark(CpuWorkload::FloatingPoint);
    const std::int64_t throttledBefore = options.readThrottleCount();
    runSeries(*state, *integer, "Integer", state->integerResults, state->integerConditions, options);
    runSeries(*state, *floating, "Floating Point", state->floatResults, state->floatConditions, options);
    const std::int64_t throttledAfter = options.readThrottleCount();
    if (throttledBefore != kUnmeasured && throttledAfter != kUnmeasured && throttledAfter >= throttledBefore)
        state->throttleEvents = throttledAfter - throttledBefore;
    waitFor(options.finalPause);
    state->finished.store(true);
    if (options.onProgress) options.onProgress();
}

}  // namespace

CpuEngine::CpuEngine(CpuEngineOptions options)
    : state_(std::make_shared<State>()), options_(withDefaults(std::move(options))) {}

CpuEngine::~CpuEngine() { state_->abortFlag.exchange(true); }

void CpuEngine::start() {
    if (started_) return;
    started_ = true;
    try {
        options_.startThread([state = state_, options = options_] { runEngine(state, options); });
    } catch (const std::exception& e) {
        // Without an engine there is nothing to wait for: report it and let the run go on.
        state_->writeLine(std::string("Benchmark engine could not be started (") + e.what() + ")");
        state_->finished.store(true);
    }
}

void CpuEngine::abort() { state_->abortFlag.exchange(true); }

std::size_t CpuEngine::currentThreads() const { return state_->currentThreads.load(); }

std::size_t CpuEngine::testsDone() const { return state_->testsDone.load(); }

float CpuEngine::progress() const { return static_cast<float>(testsDone()) / static_cast<float>(kCpuTestCount); }

std::string CpuEngine::logText() const {
    std::lock_guard<std::mutex> lock(state_->logMutex);
    return state_->log.str();
}

bool CpuEngine::finished() const { return state_->finished.load(); }

bool CpuEngine::isFinished(StageResults& results) const {
    if (!state_->finished.load()) return false;
    results.cpu_integer = state_->integerResults;
    results.cpu_float = state_->floatResults;
    results.conditions.cpu_integer = state_->integerConditions;
    results.conditions.cpu_float = state_->floatConditions;
    return true;
}

std::int64_t CpuEngine::throttleEvents() const { return finished() ? state_->throttleEvents : kUnmeasured; }
