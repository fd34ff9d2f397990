/*
 * Places one result among the results of its processor model, and of its graphics model at the
 * same resolution, lists its machine's earlier runs, and offers a comparison form. modelStandingOf
 * builds the view once from the standings and the result's rank figures. It splits the figures
 * into processor and graphics rows and drops any whose model key is empty. modelStandingSection,
 * the headline sentence and compareSection then only read that view. Each model part leads with
 * the row chosen by leadRow, and percentages leave the result itself out of the total.
 */
#include "server/pages/page_model.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "core/protocol.h"
#include "server/pages/format.h"
#include "server/pages/html.h"
#include "server/pages/page_parts.h"

namespace {

// Gives the share of the other results that this one beats, truncated: total 38 and below 23 give
// others 37, and 100*23/37 gives 62. With no others it is 0.
int percentBelow(const ModelStanding& s) {
    // The others: this result is one of the total.
    const std::int64_t others = s.total - 1;
    return others > 0 ? int(100 * s.below / others) : 0;
}

// "an AMD ...", "an NVIDIA ...", "a GeForce ...": names in capitals are read letter by
// letter or start with a vowel sound where their letter's name does.
std::string withArticle(const std::string& name) {
    // An empty name is returned without an article.
    if (name.empty()) return name;
    // Only the first word decides. A name with no space is all one word.
    const std::string word = name.substr(0, name.find(' '));
    // A word of two or more characters with no lowercase letter counts as read letter by letter.
    // Digits and signs do not break this, so "RTX" and "HD7" both qualify.
    const bool capitals = word.size() > 1 && std::all_of(word.begin(), word.end(), [](char c) {
        return !std::islower(static_cast<unsigned char>(c));
    });
    const char c = char(std::tolower(static_cast<unsigned char>(name[0])));
    // For such words, letters whose spoken name starts with a vowel sound take "an": "AMD" gives
    // "an AMD" and "NVIDIA" gives "an NVIDIA". Otherwise only a written vowel does, so "GeForce"
    // gives "a GeForce".
    const bool vowel = std::string(capitals ? "aefhilmnorsx" : "aeiou").find(c) != std::string::npos;
    return (vowel ? "an " : "a ") + name;
}

std::string verdictClass(const std::string& verdict) {
    // Any verdict that starts with "below" gets the class below. Anything other than that or
    // exactly "above" gets expected.
    if (verdict.rfind("below", 0) == 0) return "below";
    if (verdict == "above") return "above";
    return "expected";
}

std::string table(const std::string& modelName, const std::vector<FigureStanding>& rows, const char* unit) {
    std::string h = "<table class=\"standing\"><thead><tr><th>Figure</th><th class=\"num\">Yours</th>"
                    "<th class=\"num\">Model median</th><th class=\"num\">Middle half</th>"
                    "<th class=\"num\">Faster than</th><th>Verdict</th></tr></thead><tbody>";
    for (const FigureStanding& f : rows) {
        // An empty verdict means modelVerdict gave none, and the cell then reads no verdict yet.
        const std::string verdict = modelVerdict(f.value, f.standing);
        // The middle-half column runs from the 25th to the 75th percentile without the unit. The
        // "Faster than" column comes from percentBelow.
        h += "<tr data-figure=\"" + std::string(kFigureColumns[f.figure]) + "\"><td>" + figureTitle(f.figure) +
             "</td><td class=\"num\">" + grouped(f.value) + unit + "</td><td class=\"num\">" +
             grouped(f.standing.median) + unit + "</td><td class=\"num\">" + grouped(f.standing.p25) +
             "&#8211;" + grouped(f.standing.p75) + "</td><td class=\"num\">" +
             std::to_string(percentBelow(f.standing)) + "&#160;%</td><td>";
        if (verdict.empty()) {
            h += "<span class=\"verdict none\">no verdict yet</span>";
        } else {
            h += "<span class=\"verdict " + verdictClass(verdict) + "\" data-verdict=\"" + verdict + "\">" +
                 verdict + "</span>";
        }
        h += "</td></tr>";
    }
    (void)modelName;
    return h + "</tbody></table>";
}

// The row a model's headline speaks of: its kind's lead figure, or the first there is.
const FigureStanding& leadRow(const std::vector<FigureStanding>& rows) {
    // Returns the first row holding either lead figure, so a processor list finds its lead
    // processor figure and a graphics list its lead scene; otherwise it returns the first row.
    // rows must not be empty, since front() is read.
    for (const FigureStanding& row : rows) {
        if (row.figure == kLeadProcessorFigure || row.figure == kLeadSceneFigure) return row;
    }
    return rows.front();
}

std::string modelPart(const char* heading, const std::string& name, const std::string& link,
                      const std::vector<FigureStanding>& rows, const char* unit, const std::string& note) {
    std::string h = "<div class=\"model\"><h3>" + std::string(heading) + " <a href=\"" + link + "\">" +
                    htmlEscape(name) + "</a></h3>";
    // An empty row list ends the part here, before leadRow, which needs at least one row.
    if (rows.empty()) return h + "<p class=\"muted\">No figures of this kind in this result.</p></div>";
    const FigureStanding& lead = leadRow(rows);
    h += "<p class=\"headline\">" + modelStandingSentence(htmlEscape(name), lead) + note + "</p>";
    // The too-few note depends only on the lead row's total, which includes this result.
    if (lead.standing.total < kMinimumForVerdict) {
        h += "<p class=\"few\">Only " + std::to_string(lead.standing.total) + (lead.standing.total == 1 ? " result" : " results") +
             " of this model so far, fewer than " + std::to_string(kMinimumForVerdict) +
             ": too few to say what it usually reaches, so there is no verdict yet.</p>";
    }
    return h + table(name, rows, unit) + "</div>";
}

}  // namespace

ModelStandingView modelStandingOf(const Standings& standings, const SystemInventory& inventory,
                                  const RankFigures& figures, bool flagged) {
    ModelStandingView v;
    v.flagged = flagged;
    v.processorName = processorModelName(inventory.processor.name);
    v.processorKey = processorKeyOf(inventory);
    v.graphicsName = graphicsModelName(inventory.gl_gpu.renderer);
    v.graphicsKey = graphicsKeyOf(inventory);
    v.resolution = std::to_string(inventory.width) + "&#215;" + std::to_string(inventory.height);
    // Each rank figure with a value goes to the processor or the graphics rows according to
    // isProcessorFigure. Figures whose model key is empty are dropped, so a model without a key
    // gets no rows.
    for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
        if (!figures.values[i]) continue;
        const std::string& key = isProcessorFigure(i) ? v.processorKey : v.graphicsKey;
        if (key.empty()) continue;
        // The standing is looked up by model key, figure and value, and the call is told whether
        // this result is unflagged.
        FigureStanding f{i, *figures.values[i], standings.modelStanding(key, i, *figures.values[i], !flagged)};
        (isProcessorFigure(i) ? v.cpu : v.gpu).push_back(f);
    }
    return v;
}

std::string modelStandingSentence(const std::string& modelName, const FigureStanding& f) {
    // others leaves this result out. A total of 1 gives the first-result sentence, and a total of
    // 38 gives "Among 37 results with …".
    const std::int64_t others = f.standing.total - 1;
    if (others <= 0) return "Yours is the first result with " + withArticle(modelName);
    return "Among " + std::to_string(others) + (others == 1 ? " result" : " results") + " with " +
           withArticle(modelName) + ", yours is faster than " + std::to_string(percentBelow(f.standing)) + "&#160;%";
}

std::string modelStandingSection(const ModelStandingView& v) {
    std::string h = "<section class=\"card\" id=\"model-standing\"><h2>Among machines like it</h2>"
                    "<p class=\"lead\">Where this result stands among the results of the same processor, and "
                    "of the same graphics model at the same resolution. The verdict compares it with the middle "
                    "half of that model's results: below its 25th percentile is below what the model usually "
                    "reaches, above its 75th is above. Flagged results count in neither.</p>";
    if (v.flagged) {
        h += "<p class=\"few\">This result is flagged, so it is not among the results it is compared with here.</p>";
    }
    if (!v.processorKey.empty()) {
        // The integer-score note is added only when the lead row really is the lead processor
        // figure. When leadRow fell back to the first row, a plain full stop is used.
        const bool best = !v.cpu.empty() && leadRow(v.cpu).figure == kLeadProcessorFigure;
        h += modelPart("Processor", v.processorName, "/processors/" + v.processorKey, v.cpu, "",
                       best ? ", on the best all-threads integer score." : ".");
    }
    if (!v.graphicsKey.empty()) {
        // Says which scene the headline, as modelPart picks it, is of.
        std::string note;
        // Names the scene of the lead row, so the headline says which scene it speaks of. The
        // resolution follows in every case.
        if (!v.gpu.empty()) note = ", in " + figureTitle(leadRow(v.gpu).figure);
        h += modelPart("Graphics", v.graphicsName, "/graphics/" + v.graphicsKey, v.gpu, " FPS",
                       note + ", all at " + v.resolution + ".");
    }
    return h + "</section>";
}

// The figures of a machine's earlier runs, in the order of the table's columns.
constexpr RankFigure kHistoryFigures[] = {kIntegerBest, kFloatBest, kIntegerSingle, kFloatSingle, kScene2Average};

// Both the header loop and each row loop walk the same kHistoryFigures array, so the columns line
// up with the headings.
std::string historySection(const std::vector<HistoryEntry>& history) {
    std::string h = "<section class=\"card\" id=\"history\"><h2>Earlier runs of this machine</h2>";
    // With no earlier runs, the section says this is the first result and has no table.
    if (history.empty()) {
        return h + "<p class=\"lead\">This is the first result of this machine that we have.</p></section>";
    }
    h += "<p class=\"lead\">Found by a keyed hash of the machine's identifier; the identifier itself is never "
         "published.</p><table><thead><tr><th>When</th>";
    for (std::size_t i : kHistoryFigures) h += "<th class=\"num\">" + figureTitle(i) + "</th>";
    h += "</tr></thead><tbody>";
    for (const HistoryEntry& e : history) {
        h += "<tr><td><a href=\"/benchmarks/" + e.id + "\">" + shortDate(e.receivedAtMs) + " UTC</a></td>";
        for (std::size_t i : kHistoryFigures) {
            const auto& v = e.figures.values[i];
            // A run without a given figure shows an en dash in that cell.
            h += "<td class=\"num\">" + (v ? grouped(*v) : std::string("&#8211;")) + "</td>";
        }
        h += "</tr>";
    }
    return h + "</tbody></table></section>";
}

// The form sends a as this result's id and b as what the visitor types. The median link is offered
// only when the processor has a model key.
std::string compareSection(const std::string& id, const ModelStandingView& view) {
    std::string h = "<section class=\"card\" id=\"compare\"><h2>Compare with\xE2\x80\xA6</h2>"
                    "<form class=\"compare-form\" action=\"/compare\" method=\"get\"><input type=\"hidden\" name=\"a\" value=\"" +
                    id + "\"><label for=\"b\">Another result's identifier or page address</label><input id=\"b\" name=\"b\" "
                    "required placeholder=\"Ab3dE5fG7hJk, or the address of its page\"><button>Compare</button></form>";
    if (!view.processorKey.empty()) {
        h += "<p><a href=\"/compare?a=" + id + "&amp;b=median\">Compare with the median result of the " +
             htmlEscape(view.processorName) + "</a></p>";
    }
    return h + "</section>";
}

