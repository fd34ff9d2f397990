/*
 * Builds the full page of one stored result from a ResultView: a page head whose description lists
 * the headline figures, then the sections in a fixed order, from the hidden notice down to the
 * footer. The processor and scene tiles each take a rank bar and a standing sentence from the same
 * figures and standings, so the bar and the sentence agree. The owner's hide, show and delete
 * forms appear only when the view carries an owner token. The compare section appears only when
 * the result is not hidden.
 */
#include "server/pages/result_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "server/pages/charts.h"
#include "server/pages/format.h"
#include "server/pages/html.h"
#include "server/pages/page_parts.h"

namespace {

// Maps the form-factor code to words. Unlisted codes give an empty string, which SpecLine then
// leaves out.
std::string formFactorText(std::int32_t type) {
    switch (type) {
        case 1: return "Desktop";
        case 2: return "Mobile";
        case 3: return "Workstation";
        case 4: return "Enterprise server";
        case 5: return "Small office server";
        case 6: return "Appliance PC";
        case 7: return "Performance server";
        default: return "";
    }
}

// Non-empty text is escaped. The fallback is returned as it is.
std::string orUnknown(const std::string& text, const char* fallback = "Unknown") {
    return text.empty() ? fallback : htmlEscape(text);
}

// Returns nothing when standingSentence does, which happens when the figure has no value. The
// fill's width is the share of other results below, in percent, and never less than 2: 23 below
// out of 37 others gives 62.2. With no others the share is 1, a full bar.
std::string rankBar(const RankFigures& figures, const Standing& standing, std::size_t i) {
    const std::string sentence = standingSentence(figures, standing, i);
    if (sentence.empty()) return {};
    const std::int64_t others = standing.total[i] - 1;
    const double share = others > 0 ? double(standing.below[i]) / double(others) : 1.0;
    std::string s = "<div class=\"rank\" data-figure=\"" + std::string(kFigureColumns[i]) + "\">";
    s += "<svg viewBox=\"0 0 100 6\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"
         "<rect class=\"track\" width=\"100\" height=\"6\" rx=\"3\"/>";
    s += "<rect class=\"fill\" width=\"" + fixed(std::max(2.0, 100.0 * share), 1) +
         "\" height=\"6\" rx=\"3\"/></svg>";
    s += "<p>" + sentence + "</p></div>";
    return s;
}

std::string cpuTile(const std::string& label, const char* dotClass, const std::optional<std::int64_t>& value,
                    const std::string& note, const RankFigures& figures, const Standing& standing,
                    std::size_t figure) {
    std::string s = "<div class=\"tile\"><div class=\"label\"><i class=\"dot " + std::string(dotClass) +
                    "\"></i>" + label + "</div>";
    // An absent value shows an em dash.
    s += "<p class=\"value\" data-figure=\"" + std::string(kFigureColumns[figure]) + "\">" +
         (value ? grouped(std::uint64_t(*value)) : "&#8212;") + "</p>";
    s += "<p class=\"note\">" + note + "</p>";
    s += rankBar(figures, standing, figure) + "</div>";
    return s;
}

// Picks the entry with the highest score, the first one on ties, and reports its thread count. An
// empty list reads No result.
std::string bestNote(const std::vector<CpuTestResult>& list) {
    if (list.empty()) return "No result";
    std::size_t best = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        if (list[i].score > list[best].score) best = i;
    }
    const auto t = list[best].thread_count;
    return "Best score, at " + std::to_string(t) + (t == 1 ? " thread" : " threads");
}

std::string gpuSummary(const SystemInventory& inv) {
    // Prefers the OpenGL renderer, then the first video controller's name, and returns empty when
    // there is neither.
    if (!inv.gl_gpu.renderer.empty()) return inv.gl_gpu.renderer;
    if (!inv.video_controllers.empty()) return inv.video_controllers.front().name;
    return {};
}

}  // namespace

// The total counts this result, so others is the total minus one. The two ends are caught first:
// below 0 reads not yet faster, and below at least others reads faster than all. Between them, 23
// of 37 gives 2300/37 = 62, and a result that truncates to 0 is raised to 1.
std::string standingSentence(const RankFigures& figures, const Standing& standing, std::size_t i) {
    if (!figures.values[i]) return {};
    const std::int64_t others = standing.total[i] - 1;
    if (others <= 0) return "The first result with this score";
    const std::int64_t below = standing.below[i];
    if (below >= others) return "Faster than all other results";
    if (below == 0) return "Not yet faster than other results";
    const std::int64_t percent = std::max<std::int64_t>(1, below * 100 / others);
    return "Faster than " + std::to_string(percent) + "&#160;% of results";
}

namespace {

// The plain-text description that link previews show: the headline figures.
std::string previewDescription(const RankFigures& figures) {
    // Parts are joined with a middle dot. Scenes are added in kScenes order, each only when its
    // average figure is present. With no figures at all, a generic description is used.
    const auto& f = figures.values;
    std::string description;
    const auto add = [&description](const std::string& part) {
        description += std::string(description.empty() ? "" : " \xC2\xB7 ") + part;
    };
    if (f[kIntegerBest]) add("Integer " + grouped(std::uint64_t(*f[kIntegerBest])));
    if (f[kFloatBest]) add("Floating point " + grouped(std::uint64_t(*f[kFloatBest])));
    for (const SceneInfo& scene : kScenes) {
        if (const auto& v = f[sceneAverageFigure(scene.id)]) add(scene.title + std::string(" ") + grouped(std::uint64_t(*v)) + " FPS");
    }
    return description.empty() ? "A Tallyforge Benchmark result" : description;
}

// Processor and graphics names, the date, and the four processor figures as tiles.
std::string heroSection(const ResultView& r) {
    const SystemInventory& inv = r.inventory;
    const auto& f = r.figures.values;
    std::string h = "<section class=\"hero\"><p class=\"eyebrow\">Benchmark result \xC2\xB7 " + longDate(r.receivedAtMs) + "</p>";
    h += "<h1 id=\"processor\">" + orUnknown(inv.processor.name, "Unknown processor") + "</h1>";
    // The sub line joins the graphics name and the Windows version, either of which may be
    // missing. It is left out when both are.
    std::string sub = htmlEscape(gpuSummary(inv));
    if (!inv.windows_version.empty()) sub += std::string(sub.empty() ? "" : " \xC2\xB7 ") + htmlEscape(inv.windows_version);
    if (!sub.empty()) h += "<p class=\"sub\">" + sub + "</p>";
    h += "<div class=\"tiles\">";
    // The four tiles come in a fixed order. For the two best-score tiles, the note names the
    // thread count of the highest score.
    h += cpuTile(figureTitle(kIntegerBest), "int", f[kIntegerBest], bestNote(inv.score.cpu_integer), r.figures, r.standing, kIntegerBest);
    h += cpuTile(figureTitle(kFloatBest), "float", f[kFloatBest], bestNote(inv.score.cpu_float), r.figures, r.standing, kFloatBest);
    h += cpuTile(figureTitle(kIntegerSingle), "int", f[kIntegerSingle], "Single-thread score", r.figures, r.standing, kIntegerSingle);
    h += cpuTile(figureTitle(kFloatSingle), "float", f[kFloatSingle], "Single-thread score", r.figures, r.standing, kFloatSingle);
    return h + "</div></section>";
}

// Score against thread count for both kernels; with the run's conditions, each score's
// steadiness beside it.
std::string processorSection(const ResultView& r) {
    // For a result sent without conditions the pointer is null: cpuChart receives null, and the
    // lead drops its sentence about steadiness.
    const RunConditions* conditions = r.inventory.conditions ? &*r.inventory.conditions : nullptr;
    return "<section class=\"card\" id=\"cpu\"><h2>Processor</h2><p class=\"lead\">Score against thread "
           "count for both kernels, two seconds per test. Higher is better." +
           std::string(conditions ? " The table gives each score&#8217;s steadiness beside it." : "") + "</p>" +
           cpuChart(r.inventory.score, conditions) + "</section>";
}

// Each scene's frame rates as a tile with its standing, then the chart of all four.
std::string graphicsSection(const ResultView& r) {
    const std::vector<GpuTestResult>& scenes = r.inventory.score.gpu;
    std::string h = "<section class=\"card\" id=\"gpu\"><h2>Graphics</h2><p class=\"lead\">Average, 10&#160;% low "
                    "and 1&#160;% low frame rates of the four scenes. Higher is better.</p>";
    if (!scenes.empty()) {
        h += "<div class=\"scenes\">";
        for (const GpuTestResult& g : scenes) {
            // Scenes whose id sceneById does not know are skipped, so sceneAverageFigure and
            // kFigureColumns are only reached for known ids.
            if (!sceneById(g.id)) continue;
            h += "<div class=\"tile\"><div class=\"label\"><i class=\"dot avg\"></i>" + sceneTitle(g.id, "") + "</div>";
            h += "<p class=\"value\" data-figure=\"" + std::string(kFigureColumns[sceneAverageFigure(g.id)]) + "\">" +
                 grouped(g.average) + "<small>FPS</small></p>";
            h += "<p class=\"note\">10&#160;% low " + grouped(g.ten_percent) + " \xC2\xB7 1&#160;% low " +
                 grouped(g.one_percent) + "</p>";
            h += rankBar(r.figures, r.standing, sceneAverageFigure(g.id)) + "</div>";
        }
        h += "</div>";
    }
    // The chart is appended even when there are no scenes and no tiles.
    return h + gpuChart(scenes) + "</section>";
}

// Joins the non-empty parts of one line of the machine's description with " · ".
class SpecLine {
public:
    // Skips empty parts, so separators are never doubled: adding "", "A", "", "B" gives "A · B".
    // Returns itself so calls can be chained.
    SpecLine& add(const std::string& part) {
        if (!part.empty()) text_ += (text_.empty() ? "" : " \xC2\xB7 ") + part;
        return *this;
    }
    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

private:
    std::string text_;
};

// Zero counts and a zero clock are left out. clock_speed is divided by 1000 and shown with two
// decimals, so 3600 gives "3.60 GHz".
std::string processorPart(const ProcessorInfo& p) {
    SpecLine counts, caches;
    counts.add(htmlEscape(p.manufacturer));
    if (p.core_count) counts.add(std::to_string(p.core_count) + (p.core_count == 1 ? " core" : " cores"));
    if (p.thread_count) counts.add(std::to_string(p.thread_count) + (p.thread_count == 1 ? " thread" : " threads"));
    if (p.clock_speed) counts.add(fixed(p.clock_speed / 1000.0, 2) + " GHz");
    if (p.l2_cache) caches.add("L2 " + cacheText(p.l2_cache));
    if (p.l3_cache) caches.add("L3 " + cacheText(p.l3_cache));
    if (!p.socket.empty()) caches.add("Socket " + htmlEscape(p.socket));
    return "<div class=\"part\"><h3>Processor</h3><p>" + orUnknown(p.name, "Unknown processor") + "</p><p>" +
           counts.text() + "</p><p>" + caches.text() + "</p></div>";
}

std::string graphicsPart(const SystemInventory& inv) {
    std::string h = "<div class=\"part\"><h3>Graphics</h3>";
    for (const VideoControllerInfo& c : inv.video_controllers) {
        h += "<div class=\"gpu\"><p>" + orUnknown(c.name) + "</p>";
        SpecLine line;
        // A description that equals the name is not repeated.
        if (!c.description.empty() && c.description != c.name) line.add(htmlEscape(c.description));
        if (!c.driver_version.empty()) line.add("Driver " + htmlEscape(c.driver_version));
        if (!line.empty()) h += "<p>" + line.text() + "</p>";
        h += "</div>";
    }
    // The OpenGL renderer gets its own block after all the listed controllers, reading Unknown
    // when it is empty.
    h += "<div class=\"gpu\"><p>OpenGL: " + orUnknown(inv.gl_gpu.renderer) + "</p>";
    if (!inv.gl_gpu.vendor.empty()) h += "<p>" + htmlEscape(inv.gl_gpu.vendor) + "</p>";
    return h + "</div></div>";
}

std::string systemPart(const SystemInventory& inv) {
    SpecLine maker, kind;
    maker.add(htmlEscape(inv.computer_system.manufacturer)).add(htmlEscape(inv.computer_system.model));
    kind.add(formFactorText(inv.computer_system.form_factor)).add(htmlEscape(inv.windows_version));
    // The line reads Unknown only when both the manufacturer and the model are empty.
    return "<div class=\"part\"><h3>System</h3><p>" + (maker.empty() ? std::string("Unknown") : maker.text()) +
           "</p><p>" + kind.text() + "</p></div>";
}

// What the machine is: processor, memory, graphics, system and screen.
std::string machineSection(const SystemInventory& inv) {
    std::string h = "<section class=\"card\" id=\"machine\"><h2>The machine</h2><div class=\"specs\">";
    h += processorPart(inv.processor);
    // The memory line is whatever memoryText makes of the total installed physical memory.
    h += "<div class=\"part\"><h3>Memory</h3><p>" + memoryText(inv.computer_system.total_physical_memory) +
         "</p><p>Installed physical memory</p></div>";
    h += graphicsPart(inv);
    h += systemPart(inv);
    h += "<div class=\"part\"><h3>Screen</h3><p>" + std::to_string(inv.width) + " \xC3\x97 " +
         std::to_string(inv.height) + " pixels</p><p>Primary monitor</p></div>";
    return h + "</div></section>";
}

std::string resultFooter(const std::string& id) {
    // Links the JSON of this result under /api/benchmarks/, the methodology page and the list of
    // recent results.
    return "<footer><span>Result <code>" + id + "</code></span><span>Checksum matched: the document arrived undamaged</span>"
           "<a href=\"/api/benchmarks/" + id + "\">Download as JSON</a>"
           "<a href=\"/methodology\">How we measure</a><a href=\"/benchmarks\">Recent results</a></footer>";
}

// Said to everyone who opens a hidden result's address.
std::string hiddenNotice(const ResultView& r) {
    // Empty for a result that is not hidden.
    if (!r.hidden) return {};
    return "<p class=\"notice\" id=\"hidden-notice\">This result is hidden by the person who ran it: it is left out "
           "of every list, search, comparison and standing.</p>";
}

std::string ownerForm(const std::string& id, const std::string& token, const char* action, const char* label,
                      const char* what) {
    // Each form posts the token as a hidden field to /benchmarks/<id>/<action>. The button's id is
    // "owner-" followed by the action, so each action has its own id.
    return std::string("<form method=\"post\" action=\"/benchmarks/") + id + "/" + action + "\">" +
           "<input type=\"hidden\" name=\"token\" value=\"" + htmlEscape(token) + "\">" +
           "<button type=\"submit\" id=\"owner-" + action + "\">" + label + "</button><span>" + what + "</span></form>";
}

// The owner's forms: plain posts, so they work without scripts.
std::string ownerSection(const ResultView& r) {
    // Without an owner token the whole section is left out.
    if (!r.ownerToken) return {};
    std::string h = "<section class=\"card\" id=\"manage\" aria-labelledby=\"manage-title\">"
                    "<h2 id=\"manage-title\">Manage this result</h2>"
                    "<p>This browser submitted this result, so it may hide or delete it. Nobody else sees this section.</p>"
                    "<div class=\"owner-forms\">";
    // Offers Show or Hide according to the current state. Delete is always offered.
    if (r.hidden) {
        h += ownerForm(r.id, *r.ownerToken, "show", "Show", "Brings it back into every list, search and standing.");
    } else {
        h += ownerForm(r.id, *r.ownerToken, "hide", "Hide",
                       "Takes it out of every list, search and standing; its address still opens it.");
    }
    h += ownerForm(r.id, *r.ownerToken, "delete", "Delete",
                   "Removes it for good: its address will only say that it was deleted.");
    return h + "</div></section>";
}

}  // namespace

std::string renderResultPage(const ResultView& r) {
    const std::string& processor = r.inventory.processor.name;
    // The head title falls back to Unknown processor. The third argument is "same-origin" when
    // there is an owner token and "no-referrer" otherwise.
    std::string h = pageHead((processor.empty() ? std::string("Unknown processor") : processor) +
                                 " \xC2\xB7 Tallyforge Benchmark result",
                             previewDescription(r.figures), r.ownerToken ? "same-origin" : "no-referrer");
    // data-result carries this result's id on the page's main element.
    h += "<main class=\"wrap\" data-result=\"" + r.id + "\">";
    h += hiddenNotice(r);
    h += heroSection(r);
    h += ownerSection(r);
    h += checksSection(r.checks);
    h += modelStandingSection(r.models);
    h += processorSection(r);
    h += graphicsSection(r);
    h += conditionsSection(r.inventory);
    h += machineSection(r.inventory);
    h += historySection(r.history);
    // A hidden result gets no compare section, which matches its being left out of comparisons.
    if (!r.hidden) h += compareSection(r.id, r.models);
    h += resultFooter(r.id);
    h += "</main>";
    return h + kPageEnd;
}
