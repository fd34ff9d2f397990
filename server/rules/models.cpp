/*
 * Reduces reported processor and graphics names to readable model names and to keys that group
 * results of one model, and turns a model's quartiles into a verdict. Names pass through mark
 * removal, whitespace collapsing and suffix stripping before modelKey folds them, so any change to
 * these steps changes the keys.
 */
#include "server/rules/models.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "core/protocol.h"
#include "core/text.h"

namespace {

// Turns each run of whitespace into one space and drops leading and trailing ones: "  a\t b "
// becomes "a b".
std::string collapseSpaces(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool space = std::isspace(static_cast<unsigned char>(c));
        if (space) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void eraseAll(std::string& text, const std::string& what) {
    for (std::size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}


// Trademark marks in their spellings: "(R)", "(r)", "(TM)", "(tm)", "®", "™".
std::string withoutMarks(std::string text) {
    for (const char* mark : {"(R)", "(r)", "(TM)", "(tm)", "(Tm)", "\xC2\xAE", "\xE2\x84\xA2"}) eraseAll(text, mark);
    return text;
}

}  // namespace

std::string processorModelName(const std::string& reported) {
    std::string name = collapseSpaces(withoutMarks(reported));
    // "... CPU @ 3.60GHz", "... @ 2.4GHz": the nominal clock is part of the reported name,
    // not of the model.
    if (const auto at = name.find(" @ "); at != std::string::npos) name.erase(at);
    // "AMD Ryzen 7 7800X3D 8-Core Processor", "... with Radeon Graphics", "... CPU".
    for (bool changed = true; changed;) {
        // Repeats until a pass removes nothing: "AMD Ryzen 7 7800X3D 8-Core Processor" loses "
        // Processor" on the first pass and "8-Core" on the second, leaving "AMD Ryzen 7 7800X3D".
        changed = false;
        // Lower-casing keeps the length, so a tail found on the folded copy is cut at the same
        // place in the original name.
        const std::string folded = asciiLower(name);
        for (const char* tail : {" with radeon graphics", " with radeon vega graphics", " processor", " cpu"}) {
            if (endsWith(folded, tail)) {
                name.erase(name.size() - std::string(tail).size());
                changed = true;
                break;
            }
        }
        const auto space = name.rfind(' ');
        // The core count is only cut when no tail came off in this pass and the last word starts
        // with a digit, so "Dual-Core" as a last word stays.
        if (!changed && space != std::string::npos && endsWith(folded, "-core") &&
            std::isdigit(static_cast<unsigned char>(name[space + 1]))) {
            name.erase(space);
            changed = true;
        }
    }
    return collapseSpaces(name);
}

std::string graphicsModelName(const std::string& renderer) {
    std::string name = withoutMarks(renderer);
    // "NVIDIA GeForce RTX 4070/PCIe/SSE2": the bus and instruction set of the driver.
    if (const auto slash = name.find('/'); slash != std::string::npos) name.erase(slash);
    name = collapseSpaces(name);
    // "AMD Radeon RX 6800 XT (radeonsi, navi21, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)",
    // "llvmpipe (LLVM 15.0.6, 256 bits)": the driver's details in a trailing bracket.
    while (!name.empty() && name.back() == ')') {
        // Drops trailing bracket groups one at a time; a name ending in ")" with no " (" is left
        // as it is.
        const auto open = name.rfind(" (");
        if (open == std::string::npos) break;
        name.erase(open);
    }
    return collapseSpaces(name);
}

std::string modelKey(const std::string& name) {
    std::string key;
    for (unsigned char c : name) {
        // Example: "Core i7-8700" becomes "core-i7-8700"; each run of other characters gives one
        // hyphen and none leads.
        if (std::isalnum(c)) {
            key += char(std::tolower(c));
        } else if (!key.empty() && key.back() != '-') {
            key += '-';
        }
    }
    while (!key.empty() && key.back() == '-') key.pop_back();
    return key;
}

std::string processorKeyOf(const SystemInventory& inventory) {
    return modelKey(processorModelName(inventory.processor.name));
}

std::string graphicsKeyOf(const SystemInventory& inventory) {
    const std::string model = modelKey(graphicsModelName(inventory.gl_gpu.renderer));
    if (model.empty()) return {};
    return model + "@" + std::to_string(inventory.width) + "x" + std::to_string(inventory.height);
}

std::string modelVerdict(std::int64_t value, const ModelStanding& s) {
    // Values exactly at p25 or p75 count as expected; only values strictly outside the quartiles
    // get another verdict.
    if (s.total < kMinimumForVerdict) return {};
    if (value < s.p25) return "below what this model usually reaches";
    if (value > s.p75) return "above";
    return "as expected";
}
