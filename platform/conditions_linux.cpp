#include "platform/conditions_linux.h"

#include <charconv>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/files_linux.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBlanks = " \t\n\v\f\r";

std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Governors, energy preferences, profiles and supply types are short ASCII names; anything
// else in such a file is not one, and must not reach the result document as text.
std::optional<std::string> readName(const fs::path& path) {
    const auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    const std::string_view name = trimmed(*text);
    if (name.empty() || name.size() > 64) return std::nullopt;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '+' || c == '.';
        if (!ok) return std::nullopt;
    }
    return std::string(name);
}

// No machine counts this far; a bigger figure is garbage, and the bound keeps every sum and
// conversion below clear of overflow.
constexpr std::uint64_t kMaxCount = 100'000'000'000'000ULL;

std::optional<std::uint64_t> parseCount(std::string_view s) {
    s = trimmed(s);
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value > kMaxCount) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> readCount(const fs::path& path) {
    const auto text = readSmallFile(path);
    if (!text) return std::nullopt;
    return parseCount(*text);
}

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t start = line.find_first_not_of(" \t", i);
        if (start == std::string_view::npos) break;
        std::size_t end = line.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = line.size();
        out.push_back(line.substr(start, end - start));
        i = end;
    }
    return out;
}

// procfs counts processor time in USER_HZ ticks.
std::int64_t ticksToUs(std::uint64_t ticks) {
    static const long hz = ::sysconf(_SC_CLK_TCK);
    if (hz <= 0) return kUnmeasured;
    const auto perTick = static_cast<std::uint64_t>(hz);
    const std::uint64_t seconds = ticks / perTick;
    if (seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 2'000'000)) return kUnmeasured;
    return static_cast<std::int64_t>(seconds * 1'000'000 + (ticks % perTick) * 1'000'000 / perTick);
}

bool isCpuName(std::string_view name) {
    if (name.size() < 4 || name.substr(0, 3) != "cpu") return false;
    for (const char c : name.substr(3))
        if (c < '0' || c > '9') return false;
    return true;
}

// The cpuN folders of sysfs, one per logical processor the kernel knows.
std::vector<fs::path> cpuFolders(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(root / "sys/devices/system/cpu", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (isCpuName(it->path().filename().string())) out.push_back(it->path());
    }
    return out;
}

// The aggregate line: user nice system idle [iowait irq softirq [steal ...]]. Guest time is
// already part of user time.
void readAggregate(const std::vector<std::string_view>& w, ProcessorTimes& t) {
    if (w.size() < 5) return;
    std::uint64_t v[8] = {};
    const std::size_t n = std::min<std::size_t>(w.size() - 1, 8);
    for (std::size_t i = 0; i < n; ++i) {
        const auto value = parseCount(w[i + 1]);
        if (!value) return;
        v[i] = *value;
    }
    t.machineBusyUs = ticksToUs(v[0] + v[1] + v[2] + v[5] + v[6]);
    t.machineIdleUs = ticksToUs(v[3] + v[4]);
    if (n >= 8) t.machineStolenUs = ticksToUs(v[7]);
}

// utime and stime, fields 14 and 15 of the process's stat line; the name in field 2 may
// hold spaces and parentheses, so the fields are counted from its last ')'.
std::int64_t processUs(const fs::path& root) {
    const auto text = readSmallFile(root / "proc/self/stat");
    if (!text) return kUnmeasured;
    const auto close = text->rfind(')');
    if (close == std::string::npos) return kUnmeasured;
    const auto w = words(std::string_view(*text).substr(close + 1));
    if (w.size() < 13) return kUnmeasured;
    const auto user = parseCount(w[11]);
    const auto system = parseCount(w[12]);
    if (!user || !system) return kUnmeasured;
    return ticksToUs(*user + *system);
}

enum class Says { Unknown, No, Yes };

// Whether the governor setting saves power. "powersave" pins the lowest clock under a
// driver that follows the generic governors (acpi-cpufreq and the like); intel_pstate and
// amd-pstate run a policy of their own, where "powersave" is the normal default.
Says governorSays(const std::optional<std::string>& governor, const std::optional<std::string>& driver) {
    if (!governor) return Says::Unknown;
    if (*governor != "powersave") return Says::No;
    if (!driver) return Says::Unknown;
    if (*driver == "intel_pstate" || *driver == "amd-pstate" || *driver == "amd-pstate-epp") return Says::No;
    return Says::Yes;
}

// On battery when a battery that powers the machine discharges and no other supply is on
// line; a machine without such a battery is not on battery.
std::int64_t onBattery(const fs::path& root) {
    const fs::path dir = root / "sys/class/power_supply";
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return kUnmeasured;
    bool battery = false, statusKnown = false, discharging = false, externalOnline = false;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path supply = it->path();
        const auto type = readName(supply / "type");
        if (!type) continue;
        if (*type == "Battery") {
            // Batteries of mice, keyboards and game pads do not power the machine.
            if (readName(supply / "scope").value_or("") == "Device") continue;
            battery = true;
            if (const auto status = readName(supply / "status")) {
                statusKnown = true;
                if (*status == "Discharging") discharging = true;
            }
        } else if (readName(supply / "online").value_or("") == "1") {
            externalOnline = true;  // mains, USB or another supply feeding the machine
        }
    }
    if (!battery || externalOnline) return 0;
    if (discharging) return 1;
    return statusKnown ? 0 : kUnmeasured;
}

}  // namespace

ProcessorTimes readProcessorTimes(const fs::path& root) {
    ProcessorTimes t;
    if (const auto stat = readSmallFile(root / "proc/stat")) {
        std::int64_t processors = 0;
        bool aggregate = false;
        std::string_view rest = *stat;
        while (!rest.empty()) {
            const auto eol = rest.find('\n');
            const std::string_view line = rest.substr(0, eol);
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
            const auto w = words(line);
            if (w.empty()) continue;
            if (w[0] == "cpu" && !aggregate) {
                aggregate = true;
                readAggregate(w, t);
            } else if (isCpuName(w[0])) {
                ++processors;
            }
        }
        if (processors > 0) t.logicalProcessors = processors;
    }
    t.processUs = processUs(root);
    return t;
}

std::int64_t readClockMhz(const fs::path& root) {
    std::uint64_t sumKhz = 0, count = 0;
    for (const fs::path& cpu : cpuFolders(root)) {
        const auto khz = readCount(cpu / "cpufreq/scaling_cur_freq");
        // From 1 MHz to 100 GHz; anything else is not a clock.
        if (!khz || *khz < 1'000 || *khz > 100'000'000) continue;
        sumKhz += *khz;
        ++count;
    }
    if (count == 0) return kUnmeasured;
    return static_cast<std::int64_t>((sumKhz / count + 500) / 1000);
}

PowerConditions readPowerState(const fs::path& root) {
    PowerConditions p;
    p.on_battery = onBattery(root);
    const auto profile = readName(root / "sys/firmware/acpi/platform_profile");
    const fs::path cpufreq = root / "sys/devices/system/cpu/cpu0/cpufreq";
    const auto governor = readName(cpufreq / "scaling_governor");
    const auto preference = readName(cpufreq / "energy_performance_preference");
    const auto driver = readName(cpufreq / "scaling_driver");
    if (profile) p.plan = *profile;
    if (governor) p.governor = *governor;
    if (preference) p.energy_preference = *preference;

    // Linux has no battery saver of its own; the desktop's power saver mode selects the
    // "low-power" profile where the firmware offers profiles.
    if (profile) p.battery_saver = *profile == "low-power" ? 1 : 0;

    const Says says[] = {
        !profile ? Says::Unknown : (*profile == "low-power" || *profile == "quiet") ? Says::Yes : Says::No,
        !preference ? Says::Unknown : *preference == "power" ? Says::Yes : Says::No,
        governorSays(governor, driver),
    };
    for (const Says s : says) {
        if (s == Says::Yes) p.power_saving = 1;
        if (s == Says::No && p.power_saving == kUnmeasured) p.power_saving = 0;
    }
    return p;
}

std::int64_t readThrottleCount(const fs::path& root) {
    std::uint64_t sum = 0;
    bool any = false;
    std::set<std::string> packages;
    for (const fs::path& cpu : cpuFolders(root)) {
        const fs::path counts = cpu / "thermal_throttle";
        if (const auto core = readCount(counts / "core_throttle_count")) {
            sum += *core;
            any = true;
        }
        if (const auto package = readCount(counts / "package_throttle_count")) {
            // Every processor of a package shows the package's one counter: count it once.
            const auto id = readName(cpu / "topology/physical_package_id");
            if (packages.insert(id ? "package " + *id : cpu.filename().string()).second) {
                sum += *package;
                any = true;
            }
        }
        if (sum > kMaxCount * 1000) return kUnmeasured;
    }
    return any ? static_cast<std::int64_t>(sum) : kUnmeasured;
}

ProcessorTimes readProcessorTimes() { return readProcessorTimes("/"); }

PowerConditions readPowerState() { return readPowerState("/"); }

std::int64_t readThrottleCount() { return readThrottleCount("/"); }

struct EffectiveClock::Impl {};

EffectiveClock::EffectiveClock() = default;
EffectiveClock::~EffectiveClock() = default;

// The kernel's current clock of each processor; a virtual machine without cpufreq has none
// (its "cpu MHz" in /proc/cpuinfo is the nominal figure, not a measurement).
std::int64_t EffectiveClock::sampleMhz() { return readClockMhz("/"); }
