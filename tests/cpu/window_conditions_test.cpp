// The conditions of a CPU test's window: the arithmetic on made-up readings, then the engine
// with the platform's real readers on this machine.

#include "cpu/CpuEngine.h"
#include "cpu/IntegerBenchmark.h"
#include "cpu/WindowConditions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Failures show the figures, not bytes.
void PrintTo(const CpuTestConditions& c, std::ostream* out) {
    *out << "{threads " << c.thread_count << ", window " << c.window_us << " us, workers " << c.workers_permille
         << ", others " << c.others_permille << ", stolen " << c.stolen_permille << ", clock " << c.clock_mhz
         << " MHz, rate min " << c.rate_min_permille << ", rate cv " << c.rate_cv_permille << "}";
}

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- the arithmetic ---------------------------------------------------------------------

const Clock::time_point kT0{std::chrono::seconds(1000)};

ProcessorTimes times(std::int64_t processors, std::int64_t busy, std::int64_t stolen, std::int64_t process) {
    ProcessorTimes t;
    t.logicalProcessors = processors;
    t.machineBusyUs = busy;
    t.machineIdleUs = 1;  // never used: idle is what the other shares leave
    t.machineStolenUs = stolen;
    t.processUs = process;
    return t;
}

// Samples at the given milliseconds with the given work totals and clocks; the processor
// times only at the first and the last, as they are all that the shares use.
std::vector<WindowSample> samples(const std::vector<int>& ms, const std::vector<std::uint64_t>& work,
                                  const ProcessorTimes& first, const ProcessorTimes& last,
                                  const std::vector<std::int64_t>& clocks = {}) {
    std::vector<WindowSample> out;
    for (std::size_t i = 0; i < ms.size(); ++i) {
        WindowSample s;
        s.at = kT0 + std::chrono::milliseconds(ms[i]);
        s.work = work[i];
        if (i == 0) s.processor = first;
        if (i + 1 == ms.size()) s.processor = last;
        if (i < clocks.size()) s.clockMhz = clocks[i];
        out.push_back(s);
    }
    return out;
}

const std::vector<int> kEighths = {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000};
const std::vector<std::uint64_t> kSteady = {0, 100, 200, 300, 400, 500, 600, 700, 800};

// Of 2 processors over the 2 s between first and last sample (4,000,000 us): ours
// 3,000,000, everyone's 3,600,000, stolen 200,000.
const ProcessorTimes kBefore = times(2, 50'000'000, 1'000'000, 7'000'000);
const ProcessorTimes kAfter = times(2, 53'600'000, 1'200'000, 10'000'000);

CpuTestConditions want(std::int64_t workers, std::int64_t others, std::int64_t stolen, std::int64_t clock,
                       std::int64_t rateMin, std::int64_t rateCv, std::int64_t windowUs = 2'000'000) {
    CpuTestConditions c;
    c.thread_count = 4;
    c.window_us = windowUs;
    c.workers_permille = workers;
    c.others_permille = others;
    c.stolen_permille = stolen;
    c.clock_mhz = clock;
    c.rate_min_permille = rateMin;
    c.rate_cv_permille = rateCv;
    return c;
}

struct ArithmeticCase {
    const char* name;
    std::vector<WindowSample> samples;
    CpuTestConditions want;
};

void PrintTo(const ArithmeticCase& c, std::ostream* out) { *out << c.name; }

class WindowArithmetic : public ::testing::TestWithParam<ArithmeticCase> {};

TEST_P(WindowArithmetic, GivesEveryFigureItsReadingsSupport) {
    EXPECT_EQ(windowConditions(4, GetParam().samples, 2s), GetParam().want);
}

constexpr std::int64_t U = kUnmeasured;

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowArithmetic,
    ::testing::Values(
        // The first sample's clock covers the time before the window and is left out.
        ArithmeticCase{"steady", samples(kEighths, kSteady, kBefore, kAfter, {9999, 2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}),
                       want(750, 150, 50, 2000, 1000, 0)},
        // Rates 400/s but one interval 0: mean 350/s, standard deviation 132.3/s.
        ArithmeticCase{"a stalled interval",
                       samples(kEighths, {0, 100, 200, 200, 300, 400, 500, 600, 700}, kBefore, kAfter),
                       want(750, 150, 50, U, 0, 378)},
        // Rates follow the samples' own times: 200/s in both, however long each is.
        ArithmeticCase{"uneven intervals", samples({0, 500, 2000}, {0, 100, 400}, kBefore, kAfter),
                       want(750, 150, 50, U, 1000, 0)},
        // A sample that came late, 1 ms before the last: no work between them is no stall.
        // The 1500-2000 ms interval instead: 196 in 0.5 s against the window's 398/s.
        ArithmeticCase{"a late sample",
                       samples({0, 250, 500, 750, 1000, 1250, 1500, 1999, 2000}, {0, 100, 200, 300, 400, 500, 600, 796, 796},
                               kBefore, kAfter),
                       want(750, 150, 50, U, 985, 7)},
        ArithmeticCase{"clocks partly measured",
                       samples(kEighths, kSteady, kBefore, kAfter, {U, 2000, U, 3000, U, U, U, U, 0}),
                       want(750, 150, 50, 2500, 1000, 0)},
        ArithmeticCase{"no work published", samples(kEighths, std::vector<std::uint64_t>(9, 0), kBefore, kAfter),
                       want(750, 150, 50, U, U, U)},
        ArithmeticCase{"nothing read of the machine", samples(kEighths, kSteady, ProcessorTimes{}, ProcessorTimes{}),
                       want(U, U, U, U, 1000, 0)},
        ArithmeticCase{"no stolen time on this platform",
                       samples(kEighths, kSteady, times(2, 50'000'000, U, 7'000'000), times(2, 53'600'000, U, 10'000'000)),
                       want(750, 150, U, U, 1000, 0)},
        // The machine counts in ticks, the process finely: a little less busy time than ours.
        ArithmeticCase{"machine busy short of ours",
                       samples(kEighths, kSteady, kBefore, times(2, 52'990'000, 1'200'000, 10'000'000)),
                       want(750, 0, 50, U, 1000, 0)},
        ArithmeticCase{"counters running backwards",
                       samples(kEighths, kSteady, kBefore, times(2, 40'000'000, 900'000, 6'000'000)),
                       want(U, U, U, U, 1000, 0)},
        ArithmeticCase{"work running backwards", samples(kEighths, {0, 100, 200, 300, 250, 500, 600, 700, 800}, kBefore, kAfter),
                       want(750, 150, 50, U, U, U)},
        ArithmeticCase{"processors came during the window", samples(kEighths, kSteady, kBefore, times(4, 53'600'000, 1'200'000, 10'000'000)),
                       want(U, U, U, U, 1000, 0)},
        ArithmeticCase{"huge readings",
                       samples(kEighths, kSteady, times(2, 0, 0, 0),
                               times(2, 9'000'000'000'000'000'000, 9'000'000'000'000'000'000, 9'000'000'000'000'000'000)),
                       want(U, U, U, U, 1000, 0)},
        ArithmeticCase{"a single sample", samples({0}, {0}, kBefore, kBefore), want(U, U, U, U, U, U)}),
    [](const auto& info) {
        std::string name;
        for (const char c : std::string(info.param.name)) name += (c == ' ' || c == '-') ? '_' : c;
        return name;
    });

// ---- the engine with the platform's readers ---------------------------------------------

// Spins until the window closes, publishing every turn of its loop.
class SpinKernel : public CpuBenchmark {
public:
    std::uint64_t run(std::atomic<bool>& running, std::atomic<bool>& abortFlag) override {
        std::atomic<std::uint64_t>& progress = workCounter();
        std::uint64_t turns = 0;
        while (running.load() && !abortFlag.load()) progress.store(++turns, std::memory_order_relaxed);
        return turns / 1000;
    }
};

// Publishes one unit per microsecond of wall time, checking in every millisecond, except
// from `stallFrom` to `stallTo` after it begins, which it lets pass without any work.
class PacedKernel : public CpuBenchmark {
public:
    PacedKernel(std::chrono::milliseconds stallFrom, std::chrono::milliseconds stallTo)
        : stallFrom_(stallFrom), stallTo_(stallTo) {}
    std::uint64_t run(std::atomic<bool>& running, std::atomic<bool>& abortFlag) override {
        std::atomic<std::uint64_t>& progress = workCounter();
        const auto start = Clock::now();
        while (running.load() && !abortFlag.load()) {
            std::this_thread::sleep_for(1ms);
            const auto t = Clock::now() - start;
            const auto active = t < stallFrom_ ? t : t < stallTo_ ? Clock::duration(stallFrom_) : t - (stallTo_ - stallFrom_);
            progress.store(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(active).count()),
                           std::memory_order_relaxed);
        }
        return 0;
    }

private:
    std::chrono::milliseconds stallFrom_, stallTo_;
};

CpuTestConditions runOne(CpuBenchmark& kernel, std::size_t threads, std::chrono::milliseconds window) {
    CpuEngineOptions options = withDefaults({});
    options.window = window;
    std::atomic<bool> abortFlag{false};
    return runTest(kernel, threads, abortFlag, options).conditions;
}

// Every processor busy with our workers leaves no idle time: what the workers, the other
// processes and the hypervisor took is the whole machine.
TEST(WindowOnThisMachine, SharesOfAFullMachineAddUpToTheWhole) {
    const std::int64_t processors = readProcessorTimes().logicalProcessors;
#ifdef __linux__
    ASSERT_GT(processors, 0);
#endif
    SpinKernel kernel;
    const CpuTestConditions c = runOne(kernel, processors > 0 ? static_cast<std::size_t>(processors) : 2, 500ms);
#ifdef __linux__
    ASSERT_NE(c.workers_permille, kUnmeasured);
    ASSERT_NE(c.others_permille, kUnmeasured);
    ASSERT_NE(c.stolen_permille, kUnmeasured);
#endif
    if (c.workers_permille == kUnmeasured || c.others_permille == kUnmeasured) {
        // Unmeasured is said as such, never as a 0.
        EXPECT_EQ(c.workers_permille, kUnmeasured);
        EXPECT_EQ(c.others_permille, kUnmeasured);
        return;
    }
    const std::int64_t stolen = c.stolen_permille == kUnmeasured ? 0 : c.stolen_permille;
    EXPECT_GT(c.workers_permille, 0);
    EXPECT_GE(c.workers_permille + c.others_permille + stolen, 900)
        << "workers " << c.workers_permille << ", others " << c.others_permille << ", stolen " << stolen;
    EXPECT_LE(c.workers_permille + c.others_permille + stolen, 1060)
        << "workers " << c.workers_permille << ", others " << c.others_permille << ", stolen " << stolen;
}

// A worker that stops working for two of the eight intervals shows as the slowest interval's
// rate near 0 and a large variation; a steady one as neither.
TEST(WindowOnThisMachine, AStallShowsInTheRateFigures) {
    PacedKernel steady(0ms, 0ms);
    PacedKernel stalling(100ms, 200ms);
    const CpuTestConditions s = runOne(steady, 1, 400ms);
    const CpuTestConditions x = runOne(stalling, 1, 400ms);
    EXPECT_GT(s.rate_min_permille, 700);
    EXPECT_LT(s.rate_cv_permille, 200);
    // Expected: 0 and 577 (six intervals at 4/3 of the mean, two at 0).
    EXPECT_LT(x.rate_min_permille, 150);
    EXPECT_GT(x.rate_cv_permille, 400);
    EXPECT_GE(x.rate_min_permille, 0);
}

#ifdef __linux__
// Processor time of another process of ours, from its stat line (utime and stime, counted
// after the name's closing parenthesis), in microseconds.
std::int64_t processorUsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() < 13) return -1;
    return (std::stoll(f[11]) + std::stoll(f[12])) * 1'000'000 / ::sysconf(_SC_CLK_TCK);
}

// The real thing: a process of our own spinning beside a one-thread test on this machine
// shows as other processes' time, all of what it got and no less.
TEST(WindowOnThisMachine, AProcessSpinningBesideTheTestShowsAsOthers) {
    IntegerBenchmark kernel;
    const CpuTestConditions quiet = runOne(kernel, 1, 1000ms);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
        for (;;) {
            // Spins without calling anything: the forked copy of a threaded process may not.
        }
    }
    const std::int64_t childBefore = processorUsOf(child);
    const CpuTestConditions busy = runOne(kernel, 1, 1000ms);
    const std::int64_t childAfter = processorUsOf(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    ASSERT_NE(quiet.others_permille, kUnmeasured);
    ASSERT_NE(busy.others_permille, kUnmeasured);
    ASSERT_GE(childBefore, 0);
    const std::int64_t childPermille =
        (childAfter - childBefore) * 1000 / (readProcessorTimes().logicalProcessors * busy.window_us);
    const std::string figures = "quiet: others " + std::to_string(quiet.others_permille) + ", workers " +
                                std::to_string(quiet.workers_permille) + "; beside the spinning process (" +
                                std::to_string(childPermille) + "): others " + std::to_string(busy.others_permille) +
                                ", workers " + std::to_string(busy.workers_permille);
    // The child's own time, counted apart, is part of the others' (a few scheduler ticks
    // aside), whatever else the machine was doing.
    EXPECT_GT(childPermille, 25) << figures;
    EXPECT_GE(busy.others_permille, childPermille - 30) << figures;
    // Where the quiet test left a processor mostly idle, as on an otherwise idle machine of
    // two processors (about 0 against about 500), the child shows as a rise well beyond it.
    if (quiet.others_permille < 250) {
        EXPECT_GT(busy.others_permille, quiet.others_permille + 150) << figures;
    }
    std::printf("%s\n", figures.c_str());
}
#endif

}  // namespace
