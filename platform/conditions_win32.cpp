#include "platform/conditions.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <pdh.h>
#include <pdhmsg.h>
#include <powrprof.h>

namespace {

// FILETIME spans count 100-nanosecond units.
std::int64_t hundredNsToUs(const FILETIME& t) {
    const ULONGLONG v = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return static_cast<std::int64_t>(v / 10);
}

// The "Power saver" scheme (GUID_MAX_POWER_SAVINGS of the Windows SDK; mingw-w64 lacks it).
constexpr GUID kMaxPowerSavings = {0xa1841308, 0x3541, 0x4fab, {0xbc, 0x81, 0xf7, 0x15, 0x56, 0xf2, 0x0b, 0x4a}};

std::string utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\r' || out.back() == '\n'))
        out.pop_back();
    return out;
}

// The active plan's name, as the user sees it in the control panel.
std::string planName(const GUID* scheme) {
    wchar_t name[256] = {};
    DWORD size = sizeof name - sizeof(wchar_t);  // in bytes; the last character stays a terminator
    if (PowerReadFriendlyName(nullptr, scheme, nullptr, nullptr, reinterpret_cast<UCHAR*>(name), &size) !=
        ERROR_SUCCESS)
        return {};
    int length = 0;
    while (length < 255 && name[length] != L'\0') ++length;
    return utf8(name, length);
}

}  // namespace

ProcessorTimes readProcessorTimes() {
    ProcessorTimes t;
    const DWORD processors = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (processors > 0) t.logicalProcessors = processors;
    // Kernel time includes the idle time; both are sums over every processor.
    FILETIME idle, kernel, user;
    if (GetSystemTimes(&idle, &kernel, &user)) {
        const std::int64_t idleUs = hundredNsToUs(idle);
        const std::int64_t busyUs = hundredNsToUs(kernel) + hundredNsToUs(user) - idleUs;
        if (busyUs >= 0) {
            t.machineIdleUs = idleUs;
            t.machineBusyUs = busyUs;
        }
    }
    FILETIME created, exited, processKernel, processUser;
    if (GetProcessTimes(GetCurrentProcess(), &created, &exited, &processKernel, &processUser))
        t.processUs = hundredNsToUs(processKernel) + hundredNsToUs(processUser);
    // Windows does not tell a guest how long its hypervisor ran others: stolen stays unmeasured.
    return t;
}

// "% Processor Performance" is the work done against the nominal clock over the interval
// between two collections (above 100 with turbo), "Processor Frequency" the nominal clock:
// their product is the effective clock. The management query's MaxClockSpeed is a fixed
// figure, not a measurement.
struct EffectiveClock::Impl {
    PDH_HQUERY query = nullptr;
    PDH_HCOUNTER performance = nullptr;
    PDH_HCOUNTER frequency = nullptr;
    bool opened = false;
    bool usable = false;
    bool primed = false;

    void open() {
        opened = true;
        if (PdhOpenQueryW(nullptr, 0, &query) != ERROR_SUCCESS) {
            query = nullptr;
            return;
        }
        usable = PdhAddEnglishCounterW(query, L"\\Processor Information(_Total)\\% Processor Performance", 0,
                                       &performance) == ERROR_SUCCESS &&
                 PdhAddEnglishCounterW(query, L"\\Processor Information(_Total)\\Processor Frequency", 0,
                                       &frequency) == ERROR_SUCCESS;
    }

    ~Impl() {
        if (query) PdhCloseQuery(query);
    }
};

EffectiveClock::EffectiveClock() : impl_(std::make_unique<Impl>()) {}
EffectiveClock::~EffectiveClock() = default;

std::int64_t EffectiveClock::sampleMhz() {
    Impl& c = *impl_;
    if (!c.opened) c.open();
    if (!c.usable) return kUnmeasured;
    if (PdhCollectQueryData(c.query) != ERROR_SUCCESS) {
        c.primed = false;
        return kUnmeasured;
    }
    // The first collection only starts the interval.
    if (!c.primed) {
        c.primed = true;
        return kUnmeasured;
    }
    PDH_FMT_COUNTERVALUE performance{}, frequency{};
    if (PdhGetFormattedCounterValue(c.performance, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, nullptr, &performance) !=
            ERROR_SUCCESS ||
        PdhGetFormattedCounterValue(c.frequency, PDH_FMT_DOUBLE | PDH_FMT_NOCAP100, nullptr, &frequency) !=
            ERROR_SUCCESS)
        return kUnmeasured;
    const auto valid = [](const PDH_FMT_COUNTERVALUE& v) {
        return v.CStatus == PDH_CSTATUS_VALID_DATA || v.CStatus == PDH_CSTATUS_NEW_DATA;
    };
    if (!valid(performance) || !valid(frequency)) return kUnmeasured;
    const double mhz = frequency.doubleValue * performance.doubleValue / 100.0;
    // From 1 MHz to 100 GHz; anything else is not a clock.
    if (!(mhz >= 1.0 && mhz <= 100000.0)) return kUnmeasured;
    return static_cast<std::int64_t>(mhz + 0.5);
}

PowerConditions readPowerState() {
    PowerConditions p;
    SYSTEM_POWER_STATUS status{};
    if (GetSystemPowerStatus(&status)) {
        if (status.BatteryFlag == 128) {
            p.on_battery = 0;  // no system battery
        } else if (status.ACLineStatus == 0 || status.ACLineStatus == 1) {
            p.on_battery = status.ACLineStatus == 0 ? 1 : 0;
        }
        // SystemStatusFlag in newer SDKs: 1 while battery saver is on.
        if (status.Reserved1 == 0 || status.Reserved1 == 1) p.battery_saver = status.Reserved1;
    }
    GUID* scheme = nullptr;
    if (PowerGetActiveScheme(nullptr, &scheme) == ERROR_SUCCESS && scheme != nullptr) {
        p.power_saving = IsEqualGUID(*scheme, kMaxPowerSavings) ? 1 : 0;
        p.plan = planName(scheme);
        LocalFree(scheme);
    }
    return p;
}

// No documented source gives an unprivileged process a count of thermal throttle events.
std::int64_t readThrottleCount() { return kUnmeasured; }
