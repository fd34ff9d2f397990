// The Linux readers of the machine's conditions, on small procfs and sysfs trees that each
// case writes for itself, and the precise wait towards an absolute deadline.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>

#include "platform/conditions_linux.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

// Failures show the figures, not bytes.
void PrintTo(const ProcessorTimes& t, std::ostream* out) {
    *out << "{processors " << t.logicalProcessors << ", busy " << t.machineBusyUs << " us, idle " << t.machineIdleUs
         << " us, stolen " << t.machineStolenUs << " us, process " << t.processUs << " us}";
}

// Strings are printed in quotes, so an empty plan, governor or preference shows as '' in a failure
// message.
void PrintTo(const PowerConditions& p, std::ostream* out) {
    *out << "{on battery " << p.on_battery << ", battery saver " << p.battery_saver << ", power saving "
         << p.power_saving << ", plan '" << p.plan << "', governor '" << p.governor << "', preference '"
         << p.energy_preference << "', throttle " << p.throttle_events << "}";
}

namespace {

using Files = std::map<std::string, std::string>;

// A fresh tree under the test's temporary folder, holding exactly the given files.
class Tree {
public:
    // Each test gets its own folder, named after the running test and this process's id, so
    // parallel runs and other tests never share a tree.
    explicit Tree(const Files& files) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized test names contain '/', which would open a subfolder; '_' keeps the name a
        // single path component.
        for (char& c : name)
            if (c == '/') c = '_';
        root_ = fs::path(::testing::TempDir()) / ("conditions-" + std::to_string(::getpid()) + "-" + name);
        // Leftovers from an earlier run under the same name are cleared first, so the tree holds
        // only the given files.
        fs::remove_all(root_);
        fs::create_directories(root_);
        for (const auto& [path, content] : files) {
            // Parent folders are made per file, so a path several levels deep needs no separate
            // directory entries.
            fs::create_directories((root_ / path).parent_path());
            // Binary mode writes the content byte for byte, including NUL and high bytes used by
            // the garbage cases.
            std::ofstream(root_ / path, std::ios::binary) << content;
        }
    }
    ~Tree() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }

private:
    fs::path root_;
};

// procfs counts in USER_HZ ticks; the readers give microseconds.
std::int64_t ticks(std::int64_t n) { return n * 1'000'000 / ::sysconf(_SC_CLK_TCK); }

// The command name holds spaces and parentheses, so the fields must be counted from the last ')';
// after it, the 12th and 13th fields are utime 40 and stime 10, giving the process time ticks(50).
const std::string kSelfStat =
    "4242 (tf (odd) name) R 1 4242 4242 0 -1 4194560 500 0 0 0 40 10 0 0 20 0 3 0 12345 1000 200\n";

// ---- processor time -------------------------------------------------------------------

struct TimesCase {
    const char* name;
    Files files;
    ProcessorTimes want;
};

void PrintTo(const TimesCase& c, std::ostream* out) { *out << c.name; }

class ProcessorTimesOnTree : public ::testing::TestWithParam<TimesCase> {};

TEST_P(ProcessorTimesOnTree, ReadsWhatIsThereAndNothingElse) {
    // The tree stays alive for the whole read and is removed when the test body ends.
    const Tree tree(GetParam().files);
    EXPECT_EQ(readProcessorTimes(tree.root()), GetParam().want);
}

// Arguments are in the struct's member order: processors, busy, idle, stolen, process.
ProcessorTimes times(std::int64_t processors, std::int64_t busy, std::int64_t idle, std::int64_t stolen,
                     std::int64_t process) {
    return {processors, busy, idle, stolen, process};
}

// Two cpuN lines make two processors; "cpufoo" is not a numbered processor and is not counted. The
// aggregate line gives busy 100 + 5 + 50 + 3 + 2 = 160, idle 1000 + 20 = 1020 and stolen 7.
const std::string kStat =
    "cpu  100 5 50 1000 20 3 2 7 11 0\n"
    "cpu0 50 2 25 500 10 1 1 3 5 0\n"
    "cpu1 50 3 25 500 10 2 1 4 6 0\n"
    "intr 12345 0 0 0\n"
    "ctxt 999\n"
    "cpufoo 1 2 3 4\n";

// Each unreadable figure is unmeasured on its own. In "garbage" the three cpuN lines still count
// as 3 processors although the aggregate line fails. In "huge numbers" utime and stime are both
// the int64 maximum, so the process time cannot be summed. The binary case is built with an
// explicit length of 14 so that the NUL stays in the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessorTimesOnTree,
    ::testing::Values(
        // busy: user + nice + system + irq + softirq (guest is inside user); idle: idle + iowait.
        TimesCase{"normal", {{"proc/stat", kStat}, {"proc/self/stat", kSelfStat}},
                  times(2, ticks(160), ticks(1020), ticks(7), ticks(50))},
        TimesCase{"missing", {}, times(kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured)},
        TimesCase{"empty files", {{"proc/stat", ""}, {"proc/self/stat", ""}},
                  times(kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured)},
        // A kernel before the steal column: the rest is still there.
        TimesCase{"no steal column", {{"proc/stat", "cpu 100 5 50 1000\ncpu0 1 1 1 1\n"}},
                  times(1, ticks(155), ticks(1000), kUnmeasured, kUnmeasured)},
        TimesCase{"garbage",
                  {{"proc/stat", "cpu 100 five 50 1000 20 3 2 7\ncpu0 x\ncpu1 y\ncpu2 z\n"},
                   {"proc/self/stat", "4242 (tf) R 1 2 3"}},
                  times(3, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured)},
        TimesCase{"huge numbers",
                  {{"proc/stat", "cpu 99999999999999999999999 0 0 1 0 0 0 18446744073709551615\ncpu0 1\n"},
                   {"proc/self/stat", "1 (x) R " + std::string(10, '0') + " 1 1 1 1 1 1 1 1 1 " +
                                          "9223372036854775807 9223372036854775807\n"}},
                  times(1, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured)},
        TimesCase{"binary bytes", {{"proc/stat", std::string("cpu \0\xff\x01 2 3 4\n", 14)}},
                  times(kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured, kUnmeasured)}),
    [](const auto& info) {
        // Generated test names may hold only letters, digits and underscores, so spaces become
        // '_'.
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// The readers run here on the real /proc, with no tree root given.
TEST(ProcessorTimes, ThisMachineGivesEveryFigure) {
    // Some processor time of our own first, so that it cannot round to nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    // A 30 ms busy spin gives this process at least a few clock ticks of its own time.
    while (std::chrono::steady_clock::now() < until) {
    }
    const ProcessorTimes t = readProcessorTimes();
    EXPECT_EQ(t.logicalProcessors, ::sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GT(t.machineBusyUs, 0);
    EXPECT_GT(t.machineIdleUs, 0);
    EXPECT_GT(t.processUs, 0);
    // This process's time is part of the machine's busy time, so it can never exceed it.
    EXPECT_GE(t.machineBusyUs, t.processUs);
}

// ---- clock ------------------------------------------------------------------------------

struct ClockCase {
    const char* name;
    Files files;
    std::int64_t wantMhz;
};

void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }

class ClockOnTree : public ::testing::TestWithParam<ClockCase> {};

// Each value is read in kHz and the result is in MHz: 2000000 and 3000500 kHz average to 2500250
// kHz, reported as 2500.
TEST_P(ClockOnTree, AveragesTheProcessorsThatTell) {
    const Tree tree(GetParam().files);
    EXPECT_EQ(readClockMhz(tree.root()), GetParam().wantMhz);
}

const std::string kCpu = "sys/devices/system/cpu/";

// In the garbage case a word, an overflowing number, an empty file and a zero are each left out.
// Only cpu4's 1800000 kHz counts, giving 1800. The cpufreq folder directly under cpu/ is not a
// numbered processor and is ignored. Without cpufreq, /proc/cpuinfo's figure is not used and the
// clock is unmeasured.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClockOnTree,
    ::testing::Values(
        ClockCase{"normal",
                  {{kCpu + "cpu0/cpufreq/scaling_cur_freq", "2000000\n"},
                   {kCpu + "cpu1/cpufreq/scaling_cur_freq", "3000500\n"}},
                  2500},
        // A virtual machine: processors, but no cpufreq (and /proc/cpuinfo's figure is nominal).
        ClockCase{"no cpufreq",
                  {{kCpu + "cpu0/online", "1\n"}, {kCpu + "cpu1/online", "1\n"},
                   {"proc/cpuinfo", "processor\t: 0\ncpu MHz\t\t: 2100.000\n"}},
                  kUnmeasured},
        ClockCase{"missing", {}, kUnmeasured},
        ClockCase{"garbage and huge values are left out",
                  {{kCpu + "cpu0/cpufreq/scaling_cur_freq", "fast\n"},
                   {kCpu + "cpu1/cpufreq/scaling_cur_freq", "99999999999999999999\n"},
                   {kCpu + "cpu2/cpufreq/scaling_cur_freq", ""},
                   {kCpu + "cpu3/cpufreq/scaling_cur_freq", "0\n"},
                   {kCpu + "cpu4/cpufreq/scaling_cur_freq", "1800000\n"},
                   {kCpu + "cpufreq/scaling_cur_freq", "9000000\n"}},
                  1800}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// ---- power state ------------------------------------------------------------------------

struct PowerCase {
    const char* name;
    Files files;
    PowerConditions want;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.name; }

class PowerOnTree : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerOnTree, ReadsTheState) {
    const Tree tree(GetParam().files);
    EXPECT_EQ(readPowerState(tree.root()), GetParam().want);
}

// Empty strings are the default, matching a plan, governor or preference that could not be read.
PowerConditions power(std::int64_t onBattery, std::int64_t saver, std::int64_t saving, std::string plan = "",
                      std::string governor = "", std::string preference = "") {
    PowerConditions p;
    p.on_battery = onBattery;
    p.battery_saver = saver;
    p.power_saving = saving;
    p.plan = std::move(plan);
    p.governor = std::move(governor);
    p.energy_preference = std::move(preference);
    return p;
}

const std::string kSupply = "sys/class/power_supply/";
const std::string kFreq = "sys/devices/system/cpu/cpu0/cpufreq/";
const std::string kProfile = "sys/firmware/acpi/platform_profile";

// A mains supply that is online and no battery: on_battery reads 0.
Files mainsOnline() { return {{kSupply + "AC/type", "Mains\n"}, {kSupply + "AC/online", "1\n"}}; }

// The scope file is written only when one is given, so the usual battery has no scope at all. A
// "Device" scope marks a peripheral's battery, which does not put the machine on battery.
Files battery(const std::string& status, bool mainsOnline, const std::string& scope = "") {
    Files f = {{kSupply + "BAT0/type", "Battery\n"},
               {kSupply + "BAT0/status", status + "\n"},
               {kSupply + "AC/type", "Mains\n"},
               {kSupply + "AC/online", mainsOnline ? "1\n" : "0\n"}};
    if (!scope.empty()) f[kSupply + "BAT0/scope"] = scope + "\n";
    return f;
}

// The empty .keep file creates the power_supply folder with no supplies in it. These cases then
// read on_battery 0, while a tree with no such folder ("nothing readable") leaves it unmeasured.
Files cpufreq(const std::string& driver, const std::string& governor, const std::string& preference = "") {
    Files f = {{kSupply + ".keep", ""}, {kFreq + "scaling_driver", driver + "\n"},
               {kFreq + "scaling_governor", governor + "\n"}};
    if (!preference.empty()) f[kFreq + "energy_performance_preference"] = preference + "\n";
    return f;
}

// Files is a map keyed by path, so this overwrites an existing file or adds a new one.
Files with(Files f, const std::string& path, const std::string& content) {
    f[path] = content;
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowerOnTree,
    ::testing::Values(
        // A desktop: mains, no battery, nothing else known.
        PowerCase{"desktop", mainsOnline(), power(0, kUnmeasured, kUnmeasured)},
        PowerCase{"nothing readable", {}, power(kUnmeasured, kUnmeasured, kUnmeasured)},
        PowerCase{"battery discharging", battery("Discharging", false), power(1, kUnmeasured, kUnmeasured)},
        PowerCase{"battery discharging on mains", battery("Discharging", true), power(0, kUnmeasured, kUnmeasured)},
        PowerCase{"battery charging", battery("Charging", true), power(0, kUnmeasured, kUnmeasured)},
        PowerCase{"a mouse's battery", battery("Discharging", false, "Device"), power(0, kUnmeasured, kUnmeasured)},
        PowerCase{"battery without status", with(battery("", false), kSupply + "BAT0/status", "\x01\x02"),
                  power(kUnmeasured, kUnmeasured, kUnmeasured)},
        // The platform profile: the plan, power saving, and battery saver.
        PowerCase{"profile low-power", with(mainsOnline(), kProfile, "low-power\n"), power(0, 1, 1, "low-power")},
        PowerCase{"profile quiet", with(mainsOnline(), kProfile, "quiet\n"), power(0, 0, 1, "quiet")},
        PowerCase{"profile balanced", with(mainsOnline(), kProfile, "balanced\n"), power(0, 0, 0, "balanced")},
        // The energy preference of intel_pstate and amd-pstate.
        PowerCase{"preference power", cpufreq("intel_pstate", "powersave", "power"),
                  power(0, kUnmeasured, 1, "", "powersave", "power")},
        PowerCase{"preference balance_performance", cpufreq("amd-pstate-epp", "powersave", "balance_performance"),
                  power(0, kUnmeasured, 0, "", "powersave", "balance_performance")},
        // The governor: "powersave" pins the lowest clock only under generic-governor drivers.
        PowerCase{"powersave under acpi-cpufreq", cpufreq("acpi-cpufreq", "powersave"),
                  power(0, kUnmeasured, 1, "", "powersave")},
        PowerCase{"powersave under intel_pstate", cpufreq("intel_pstate", "powersave"),
                  power(0, kUnmeasured, 0, "", "powersave")},
        PowerCase{"powersave under amd-pstate", cpufreq("amd-pstate", "powersave"),
                  power(0, kUnmeasured, 0, "", "powersave")},
        PowerCase{"powersave, driver unknown", with(cpufreq("x", "powersave"), kFreq + "scaling_driver", "??"),
                  power(0, kUnmeasured, kUnmeasured, "", "powersave")},
        PowerCase{"schedutil under acpi-cpufreq", cpufreq("acpi-cpufreq", "schedutil"),
                  power(0, kUnmeasured, 0, "", "schedutil")},
        // One source saying so is enough, whatever the others say.
        PowerCase{"balanced profile, powersave under acpi-cpufreq",
                  with(cpufreq("acpi-cpufreq", "powersave"), kProfile, "balanced\n"),
                  power(0, 0, 1, "balanced", "powersave")},
        // Names that are not names never become text.
        PowerCase{"garbage names",
                  {{kSupply + ".keep", ""}, {kProfile, "<script>\n"}, {kFreq + "scaling_governor", "\xff\xfe"},
                   {kFreq + "energy_performance_preference", std::string(100, 'p')}},
                  power(0, kUnmeasured, kUnmeasured)}),
    [](const auto& info) {
        std::string name;
        // Case names here contain hyphens, commas and apostrophes, so every non-alphanumeric
        // character becomes '_'. The unsigned char cast keeps isalnum defined for high bytes.
        for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

// ---- throttle events --------------------------------------------------------------------

struct ThrottleCase {
    const char* name;
    Files files;
    std::int64_t want;
};

void PrintTo(const ThrottleCase& c, std::ostream* out) { *out << c.name; }

class ThrottleOnTree : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottleOnTree, CountsEveryCoreAndEachPackageOnce) {
    const Tree tree(GetParam().files);
    EXPECT_EQ(readThrottleCount(tree.root()), GetParam().want);
}

// The package id file is written without a trailing newline, so the reader must accept both forms.
Files throttle(const std::string& cpu, const std::string& core, const std::string& package, const std::string& id) {
    return {{kCpu + cpu + "/thermal_throttle/core_throttle_count", core},
            {kCpu + cpu + "/thermal_throttle/package_throttle_count", package},
            {kCpu + cpu + "/topology/physical_package_id", id}};
}

// map::insert keeps the first entry for a repeated path; the parts given here never share a path.
Files merged(std::initializer_list<Files> parts) {
    Files all;
    for (const Files& p : parts) all.insert(p.begin(), p.end());
    return all;
}

// Core counts add up per processor, while a package count is taken once per physical package id.
// One package: 3 + 4 + 10 = 17. Two packages: 1 + 0 + 10 + 20 = 31. In the garbage case "many", an
// empty file and an overflowing number are dropped, leaving package 0's 5 from cpu1. With no
// throttle files the count is unmeasured, not 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottleOnTree,
    ::testing::Values(
        ThrottleCase{"one package", merged({throttle("cpu0", "3\n", "10\n", "0"), throttle("cpu1", "4\n", "10\n", "0")}),
                     17},
        ThrottleCase{"two packages",
                     merged({throttle("cpu0", "1\n", "10\n", "0"), throttle("cpu1", "0\n", "20\n", "1")}), 31},
        ThrottleCase{"none counted", {{kCpu + "cpu0/online", "1\n"}}, kUnmeasured},
        ThrottleCase{"garbage left out",
                     merged({throttle("cpu0", "many\n", "", "0"),
                             throttle("cpu1", "99999999999999999999999\n", "5\n", "0")}),
                     5}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ') c = '_';
        return name;
    });

// ---- the precise wait -------------------------------------------------------------------

TEST(WaitUntilPrecise, WakesAtTheDeadlineNeverBefore) {
    using Clock = std::chrono::steady_clock;
    // A short and a longer deadline, so the check covers a wait close to the deadline as well as
    // one long enough to sleep.
    for (const auto ahead : {std::chrono::milliseconds(1), std::chrono::milliseconds(30)}) {
        const auto deadline = Clock::now() + ahead;
        ASSERT_TRUE(waitUntilPrecise(deadline));
        EXPECT_GE(Clock::now(), deadline);
    }
    // A deadline that has passed is no reason to wait.
    const auto before = Clock::now();
    // Both a deadline five seconds past and the clock's epoch must return true at once; the whole
    // block must finish within a second.
    EXPECT_TRUE(waitUntilPrecise(before - std::chrono::seconds(5)));
    EXPECT_TRUE(waitUntilPrecise(Clock::time_point{}));
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
