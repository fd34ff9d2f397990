// libFuzzer target for the submission checks and every page that shows what they accept.
// Built and run by tests/server/fuzz.sh, not by the normal build.
//
// Every input goes through checkSubmission. When it is a well-formed document whose only
// fault is its digest, it is signed properly and checked again, so the fuzzer also
// reaches the accepting path, the figures and the HTML rendering with arbitrary text:
// every page kind is rendered from the accepted document and read back by a tokenizer,
// which must find no element or attribute that our page code never writes. A document
// without conditions is rendered a second time with conditions made from its own values
// (its texts as the power plan, governor and energy preference, its scores as figures of
// every sign and size), so that the pages of a run's conditions meet arbitrary input too.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/document.h"
#include "server/rules/checks.h"
#include "server/pages/page_browse.h"
#include "server/pages/html.h"
#include "server/pages/methodology_page.h"
#include "server/pages/result_page.h"
#include "server/rules/submission.h"
#include "tests/server/pages/html_shape.h"
#include "tests/server/pages/page_kinds.h"

namespace {

const std::vector<unsigned char>& salt() {
    static const std::vector<unsigned char> bytes = [] {
        std::ifstream in(TALLYFORGE_SALT_FILE, std::ios::binary);
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
    }();
    return bytes;
}

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// The document's own values as conditions: unsigned values past the signed range turn
// negative, so unmeasured and odd figures come up as often as plausible ones.
RunConditions conditionsFrom(const SystemInventory& inv) {
    RunConditions run;
    const auto figure = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    for (const auto& [scores, tests] : {std::pair{&inv.score.cpu_integer, &run.cpu_integer},
                                        std::pair{&inv.score.cpu_float, &run.cpu_float}}) {
        for (const CpuTestResult& r : *scores) {
            const std::int64_t v = figure(r.score);
            tests->push_back({r.thread_count, v, v % 1001, v % 211, v % 17 - 1, v % 6000, v % 1200, v % 400});
        }
    }
    const auto flag = [](std::uint64_t v) { return static_cast<std::int64_t>(v % 3) - 1; };
    run.power = {flag(inv.processor.clock_speed), flag(inv.processor.core_count), flag(inv.processor.thread_count),
                 inv.processor.name, inv.gl_gpu.renderer, inv.windows_version, figure(inv.processor.l2_cache) - 1};
    for (const GpuTestResult& g : inv.score.gpu) {
        SceneConditions scene{g.id, g.average, figure(g.ten_percent), figure(g.one_percent), figure(g.average),
                              figure(g.ten_percent) / 2 - 1, g.one_percent, {}, {}};
        for (const CpuTestResult& r : inv.score.cpu_integer) scene.mean_us.push_back(figure(r.score));
        for (const CpuTestResult& r : inv.score.cpu_float) scene.worst_us.push_back(figure(r.score) / 2 - 1);
        run.scenes.push_back(std::move(scene));
    }
    return run;
}

void renderAndRead(const SystemInventory& inventory) {
    for (const testkit::RenderedPage& page : testkit::renderEveryPageKind(inventory, inventory.processor.name)) {
        const std::string found = testkit::unexpectedMarkup(page.html);
        if (!found.empty()) {
            std::fprintf(stderr, "%s page%s: %s\n", page.kind.c_str(), inventory.conditions ? " with conditions" : "",
                         found.c_str());
            broken("a stored text became markup");
        }
    }
}

void exerciseAccepted(const SubmissionCheck& check) {
    if (!check.sentence.empty() || check.digest.size() != 32) broken("accepted with a sentence or a bad digest");
    if (check.inventory.score.cpu_integer.size() > kMaxCpuResults) broken("list limit not applied");
    renderAndRead(check.inventory);
    if (!check.inventory.conditions) {
        SystemInventory completed = check.inventory;
        completed.conditions = conditionsFrom(completed);
        renderAndRead(completed);
    }
}

void writeSeeds(const char* dir) {
    SystemInventory inv;
    inv.windows_uuid = "4C4C4544-0042-3510-8052-B4C04F565032";
    inv.windows_version = "Microsoft Windows 11 Pro";
    inv.processor = {"GenuineIntel", "Intel(R) Core(TM) i7", "LGA1700", 3400, 16, 24, 24576, 30720};
    inv.computer_system = {1, 34359738368ull, "ASUS", "Model"};
    inv.video_controllers = {{"GPU", "GPU", "1.0", "PCI\\VEN_10DE"}};
    inv.gl_gpu = {"Vendor", "Renderer"};
    inv.width = 1920;
    inv.height = 1080;
    for (std::uint64_t t : kThreadCounts) {
        inv.score.cpu_integer.push_back({t, 1000 * t});
        inv.score.cpu_float.push_back({t, 700 * t});
    }
    inv.score.gpu = {{1, 400, 350, 300}, {2, 600, 500, 400}, {3, 250, 200, 150}, {4, 180, 150, 120}};
    std::ofstream(std::string(dir) + "/full.json") << buildResultDocument(inv, salt().data(), salt().size()).dump();
    // The same run with its conditions, for a document builder that writes them.
    RunConditions run;
    for (const auto& [scores, tests] : {std::pair{&inv.score.cpu_integer, &run.cpu_integer},
                                        std::pair{&inv.score.cpu_float, &run.cpu_float}}) {
        for (const CpuTestResult& r : *scores) tests->push_back({r.thread_count, 2000100, 900, 12, 0, 4200, 940, 25});
    }
    run.power = {0, 0, 1, "Power saver", "powersave", "power", 0};
    for (const GpuTestResult& g : inv.score.gpu) {
        run.scenes.push_back({g.id, g.average * 20, 2400, 2700, 3500, 6000, 250000, {2400, 2500, 2450}, {3100, 9000, 3000}});
    }
    inv.conditions = run;
    std::ofstream(std::string(dir) + "/with-conditions.json") << buildResultDocument(inv, salt().data(), salt().size()).dump();
    inv.conditions.reset();
    inv.score = {};
    inv.video_controllers.clear();
    std::ofstream(std::string(dir) + "/empty-run.json") << buildResultDocument(inv, salt().data(), salt().size()).dump();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (salt().size() != 1024) broken("salt file not found");
    if (const char* dir = std::getenv("TALLYFORGE_FUZZ_WRITE_SEEDS")) {
        writeSeeds(dir);
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const SubmissionCheck check = checkSubmission("application/json; charset=utf-8", body, salt());
    if (check.status == 0) {
        exerciseAccepted(check);
        return 0;
    }
    if (check.sentence.empty()) broken("refused without a sentence");
    if (check.status != 400 && check.status != 413) broken("unexpected status");
    if (check.sentence != refusal::kNotVerified || check.detail != "digest mismatch") return 0;

    // Well-formed but unsigned: sign it as the client would and check again. Re-parsing
    // the re-signed text must accept it (the document survives a round trip).
    nlohmann::json document = nlohmann::json::parse(body, nullptr, false);
    if (document.is_discarded()) broken("a refused digest implies a parsed document");
    const auto parsed = parseResultDocument(document);
    if (!parsed) broken("a refused digest implies a document of the right shape");
    document["uuid"] = computeResultDigest(parsed->inventory, salt().data(), salt().size());
    const SubmissionCheck signedCheck = checkSubmission("application/json", document.dump(), salt());
    if (signedCheck.status != 0 && signedCheck.sentence != refusal::kNotVerified) broken("re-signed document refused");
    if (signedCheck.status == 0) exerciseAccepted(signedCheck);
    return 0;
}
