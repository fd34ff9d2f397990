// Prints the size of the result document as the client sends it: a whole run of a desktop
// machine with its conditions (version 4), the same run without them (version 3), a run on
// a software renderer whose frames are long, and the largest "conditions" a whole run can
// carry. The service takes bodies of up to 64 KiB.
// Usage: document_size

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "core/document.h"
#include "core/protocol.h"

namespace {

constexpr const char* kUsage =
    "usage: document_size\n"
    "Prints the size in bytes of realistic result documents of a whole run, with and\n"
    "without their conditions, and of the largest conditions a whole run can carry.\n";

// Four series entries per second of a scene.
constexpr std::int64_t kSeriesPerSecond = 4;  // 250 ms intervals

SystemInventory desktop() {
    SystemInventory inv;
    inv.windows_uuid = "4C4C4544-0042-3510-8052-B4C04F565032";
    inv.windows_version = "Microsoft Windows 11 Pro";
    inv.processor = {"GenuineIntel", "13th Gen Intel(R) Core(TM) i7-13700K", "LGA1700", 3400, 16, 24, 24576, 30720};
    inv.computer_system = {1, 34359738368ull, "ASUS", "System Product Name"};
    inv.video_controllers = {{"NVIDIA GeForce RTX 4070", "NVIDIA GeForce RTX 4070", "31.0.15.5222",
                              "PCI\\VEN_10DE&DEV_2786&SUBSYS_88E61043&REV_A1\\4&2B3C1B4&0&0008"}};
    inv.gl_gpu = {"NVIDIA Corporation", "NVIDIA GeForce RTX 4070/PCIe/SSE2"};
    inv.width = 2560;
    inv.height = 1440;
    for (std::uint64_t t : kThreadCounts) {
        // Up to 16 threads, each thread adds a little less: t = 8 gives 8 × 0.904 = 7.232, so
        // integer 1840 × 7.232 = 13306. Above 16, the factor is fixed at 14.86.
        const double effective = t <= 16 ? double(t) * (1.0 - 0.012 * double(t)) : 16 * 0.81 + 1.9;
        inv.score.cpu_integer.push_back({t, std::uint64_t(1840 * effective)});
        inv.score.cpu_float.push_back({t, std::uint64_t(1210 * effective)});
    }
    inv.score.gpu = {{1, 412, 356, 298}, {2, 655, 571, 502}, {3, 287, 241, 199}, {4, 198, 171, 149}};
    return inv;
}

// Conditions as a Windows client measures them: stolen time unmeasured, every frame's
// series over the scene's whole duration.
RunConditions measured(const SystemInventory& inv, bool slowFrames) {
    // A fixed seed gives the same sizes on every run.
    std::mt19937 random(23);
    // The value is scaled by a factor drawn uniformly within ±spread. Example: spread 0.01 gives a
    // factor between 0.99 and 1.01.
    const auto around = [&](std::int64_t value, double spread) {
        return std::int64_t(double(value) * std::uniform_real_distribution<double>(1 - spread, 1 + spread)(random));
    };
    RunConditions c;
    for (auto [scores, target] : {std::pair{&inv.score.cpu_integer, &c.cpu_integer},
                                  std::pair{&inv.score.cpu_float, &c.cpu_float}}) {
        for (const CpuTestResult& r : *scores) {
            // Busy permille is threads × 1000 / 24, capped at 1000. Example: 12 threads give 500.
            const std::int64_t busy = std::min<std::int64_t>(1000, std::int64_t(r.thread_count) * 1000 / 24);
            target->push_back({r.thread_count, around(2'000'300, 0.0002), around(busy, 0.01), around(9, 0.5),
                               kUnmeasured, around(4900, 0.05), around(960, 0.02), around(14, 0.4)});
        }
    }
    c.power = {0, 0, 0, "Balanced", "", "", kUnmeasured};
    for (const GpuTestResult& g : inv.score.gpu) {
        // With slow frames, every frame takes half a second. Otherwise the mean is 1e6 / average:
        // an average of 412 gives 2427 µs.
        const std::int64_t meanUs = slowFrames ? 1'000'000 / 2 : 1'000'000 / std::int64_t(g.average);
        // The frame count is the average times one second less than the scene's duration.
        SceneConditions scene{g.id, std::uint64_t(g.average) * std::uint64_t(sceneById(g.id)->durationSeconds - 1),
                              meanUs, meanUs * 11 / 10, meanUs * 3 / 2, meanUs * 2, 250'000, {}, {}};
        // Series length is the duration times 4. A 23 s scene gives 92 entries, as the printed
        // line says.
        for (std::int64_t i = 0; i < sceneById(g.id)->durationSeconds * kSeriesPerSecond; ++i) {
            // A frame of half a second leaves every other interval without an ending frame.
            const bool empty = slowFrames && i % 2 == 1;
            scene.mean_us.push_back(empty ? kUnmeasured : around(meanUs, 0.03));
            scene.worst_us.push_back(empty ? kUnmeasured : around(meanUs * 3 / 2, 0.2));
        }
        c.scenes.push_back(std::move(scene));
    }
    return c;
}

RunConditions largest(const SystemInventory& inv) {
    RunConditions c;
    for (auto [scores, target] : {std::pair{&inv.score.cpu_integer, &c.cpu_integer},
                                  std::pair{&inv.score.cpu_float, &c.cpu_float}}) {
        for (const CpuTestResult& r : *scores) {
            target->push_back({r.thread_count, kMaxConditionMicroseconds, kMaxConditionPermille, kMaxConditionPermille,
                               kMaxConditionPermille, kMaxConditionClockMhz, kMaxConditionPermille,
                               kMaxConditionCvPermille});
        }
    }
    const std::string escaped(kMaxConditionTextBytes, '\x01');  // each byte written as \u0001
    c.power = {1, 1, 1, escaped, escaped, escaped, kMaxConditionThrottleEvents};
    for (const GpuTestResult& g : inv.score.gpu) {
        // Each series is at its longest, and every entry holds the largest value.
        const std::vector<std::int64_t> full(kMaxSceneSeriesLength, kMaxConditionMicroseconds);
        c.scenes.push_back({g.id, kMaxSceneFrames, kMaxConditionMicroseconds, kMaxConditionMicroseconds,
                            kMaxConditionMicroseconds, kMaxConditionMicroseconds, kMaxSceneIntervalMicroseconds, full,
                            full});
    }
    return c;
}

std::size_t bytesOf(const SystemInventory& inv) {
    // The result is the length of the serialized document built with the digest salt, which is
    // what the client sends.
    return buildResultDocument(inv, digestSalt, digestSaltSize).dump().size();
}

}  // namespace

int main(int argc, char** argv) {
    // Any argument ends the run. Help goes to stdout with exit 0; anything else goes to stderr
    // with exit 2.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::fputs(kUsage, arg == "-h" || arg == "--help" ? stdout : stderr);
        return arg == "-h" || arg == "--help" ? 0 : 2;
    }
    SystemInventory run = desktop();
    // Version 3 is measured before any conditions are set, and version 4 right after they are
    // added.
    const std::size_t version3 = bytesOf(run);
    run.conditions = measured(run, false);
    const std::size_t version4 = bytesOf(run);
    const std::size_t conditions = toJson(*run.conditions).dump().size();
    run.conditions = measured(run, true);
    const std::size_t slow = bytesOf(run);
    run.conditions = largest(run);
    // The largest case is measured as the conditions alone, not as a whole document.
    const std::size_t most = toJson(*run.conditions).dump().size();

    std::printf("Result document of a whole run (11 + 11 CPU tests, 4 scenes), bytes; the service takes 65536\n");
    std::printf("  version 3, no conditions                                   %6zu\n", version3);
    std::printf("  version 4, series of 92, 60, 88, 60 entries (23, 15, 22, 15 s at 250 ms)\n");
    std::printf("    desktop GPU, frames of 1.5 to 5 ms                       %6zu  (conditions %zu)\n", version4,
                conditions);
    std::printf("    software renderer, frames of 0.5 s                       %6zu\n", slow);
    std::printf("  largest conditions of a whole run (every bound reached)    %6zu\n", most);
    return 0;
}
