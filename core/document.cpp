/*
 * Turns a SystemInventory into the signed JSON result document and reads such a document back
 * under strict checks. Building works on a sanitized copy: texts become valid UTF-8 and condition
 * figures outside their bounds are clamped. That one copy feeds both toJson and the signature
 * text, whose MD5 in lowercase hex becomes "uuid" beside "version". Parsing runs a Reader that
 * accepts only objects with exactly the expected members, and integers of the expected kind and
 * range, keeping the first fault as a sentence. parseResultDocument reads the members in turn, and
 * only once the scores are read does it check "conditions" against them entry by entry.
 */
#include "core/document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <initializer_list>
#include <limits>

#include "core/crypto.h"
#include "core/text.h"

using nlohmann::json;

namespace {

// Serialises each record in order through the toJson overload for its type.
template <typename Record>
json arrayOf(const std::vector<Record>& records) {
    json array = json::array();  // an empty list must still be an array, never null
    for (const Record& record : records) array.push_back(toJson(record));
    return array;
}

// Any negative figure becomes kUnmeasured, and anything above the bound becomes the bound. With a
// bound of 1000, -7 gives kUnmeasured, 400 stays 400 and 1500 gives 1000.
std::int64_t fitted(std::int64_t figure, std::int64_t bound) {
    return figure < 0 ? kUnmeasured : std::min(figure, bound);
}

// Valid UTF-8 of at most kMaxConditionTextBytes, cut before a character, never inside one.
std::string fittedText(const std::string& text) {
    // Sanitising first guarantees valid UTF-8, so the lead-byte test below always finds a real
    // character start.
    std::string clean = sanitizeUtf8(text);
    if (clean.size() <= kMaxConditionTextBytes) return clean;
    std::size_t cut = kMaxConditionTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
    clean.resize(cut);
    return clean;
}

// What the platform measured, made into what a document may hold: the service refuses a
// document outside these bounds, and a run must not be lost over one odd figure.
void fitConditions(RunConditions& conditions) {
    // The integer and float lists share one set of bounds, so one loop handles both.
    for (auto* list : {&conditions.cpu_integer, &conditions.cpu_float}) {
        for (CpuTestConditions& c : *list) {
            c.window_us = fitted(c.window_us, kMaxConditionMicroseconds);
            for (std::int64_t* share : {&c.workers_permille, &c.others_permille, &c.stolen_permille,
                                        &c.rate_min_permille}) {
                *share = fitted(*share, kMaxConditionPermille);
            }
            c.clock_mhz = fitted(c.clock_mhz, kMaxConditionClockMhz);
            c.rate_cv_permille = fitted(c.rate_cv_permille, kMaxConditionCvPermille);
        }
    }
    PowerConditions& power = conditions.power;
    // Each power flag ends up 0 or 1, or kUnmeasured for any negative value.
    for (std::int64_t* flag : {&power.on_battery, &power.battery_saver, &power.power_saving}) {
        *flag = fitted(*flag, 1);
    }
    for (std::string* text : {&power.plan, &power.governor, &power.energy_preference}) {
        *text = fittedText(*text);
    }
    power.throttle_events = fitted(power.throttle_events, kMaxConditionThrottleEvents);
    for (SceneConditions& scene : conditions.scenes) {
        // Capped at the same maximum that the parser's range check for frames uses.
        scene.frames = std::min(scene.frames, kMaxSceneFrames);
        for (std::int64_t* p : {&scene.p50_us, &scene.p90_us, &scene.p99_us, &scene.p999_us}) {
            *p = fitted(*p, kMaxConditionMicroseconds);
        }
        // The interval is pulled into the closed range the parser accepts, so a measured 0 becomes
        // kMinSceneIntervalMicroseconds.
        scene.interval_us =
            std::clamp(scene.interval_us, kMinSceneIntervalMicroseconds, kMaxSceneIntervalMicroseconds);
        for (auto* series : {&scene.mean_us, &scene.worst_us}) {
            // Long series are cut to the parser's maximum length, keeping their first entries.
            if (series->size() > kMaxSceneSeriesLength) series->resize(kMaxSceneSeriesLength);
            for (std::int64_t& figure : *series) figure = fitted(figure, kMaxConditionMicroseconds);
        }
    }
}

// Every text of the inventory made safe for the strict serialiser. The document and the
// signature text are both built from this copy, so they always carry the same strings.
SystemInventory sanitized(const SystemInventory& inventory) {
    // Works on a copy and leaves the caller's inventory as it was.
    SystemInventory clean = inventory;
    for (std::string* text :
         {&clean.windows_uuid, &clean.windows_version, &clean.computer_system.manufacturer,
          &clean.computer_system.model, &clean.processor.manufacturer, &clean.processor.name,
          &clean.processor.socket, &clean.gl_gpu.vendor, &clean.gl_gpu.renderer}) {
        *text = sanitizeUtf8(*text);
    }
    for (VideoControllerInfo& controller : clean.video_controllers) {
        for (std::string* text : {&controller.name, &controller.description,
                                  &controller.driver_version, &controller.pnp_device_id}) {
            *text = sanitizeUtf8(*text);
        }
    }
    // Conditions are fitted only when present; a document without them stays without them.
    if (clean.conditions) fitConditions(*clean.conditions);
    return clean;
}

// 24 bytes hold any 64-bit integer in decimal: 20 digits, or 19 digits and a minus sign.
template <typename Integer>
void appendDecimal(std::string& out, Integer value) {
    // to_chars is locale-independent: plain digits, no grouping.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// Concatenates the fields in a fixed order with no separators and ends with the salt in base64.
// The digest computed elsewhere only matches if the same fields are written in the same order and
// form, so adding, removing or reordering a field changes every digest. The version comes first,
// so documents with and without conditions already differ in their first characters.
std::string signatureTextOf(const SystemInventory& inv, const unsigned char* salt,
                            std::size_t saltSize) {
    std::string text;
    appendDecimal(text, documentVersionOf(inv));
    text += inv.windows_uuid;
    text += inv.windows_version;
    text += inv.processor.manufacturer;
    text += inv.processor.name;
    appendDecimal(text, inv.processor.clock_speed);
    appendDecimal(text, inv.processor.core_count);
    appendDecimal(text, inv.processor.thread_count);
    appendDecimal(text, inv.processor.l2_cache);
    appendDecimal(text, inv.processor.l3_cache);
    text += inv.processor.socket;
    text += inv.computer_system.manufacturer;
    text += inv.computer_system.model;
    // A negative form factor is sign-extended and printed as its unsigned 64-bit pattern.
    appendDecimal(text, static_cast<std::uint64_t>(
                            static_cast<std::int64_t>(inv.computer_system.form_factor)));
    appendDecimal(text, inv.computer_system.total_physical_memory);
    text += inv.gl_gpu.renderer;
    text += inv.gl_gpu.vendor;
    appendDecimal(text, inv.width);
    appendDecimal(text, inv.height);
    for (const VideoControllerInfo& c : inv.video_controllers) {
        text += c.name;
        text += c.description;
        text += c.driver_version;
        text += c.pnp_device_id;
    }
    // Unsigned 64-bit arithmetic wraps modulo 2^64, which is what the digest expects.
    for (const CpuTestResult& r : inv.score.cpu_integer) appendDecimal(text, r.thread_count * r.score);
    for (const CpuTestResult& r : inv.score.cpu_float) appendDecimal(text, r.thread_count + r.score);
    for (const GpuTestResult& r : inv.score.gpu) {
        // Each scene contributes the product of its four figures, which wraps in the same way as
        // the CPU products.
        appendDecimal(text, r.id * r.average * r.ten_percent * r.one_percent);
    }
    // Objects dump with their keys sorted, so both sides write the same text.
    if (inv.conditions) text += toJson(*inv.conditions).dump();
    text += base64Encode(salt, saltSize);
    return text;
}

// MD5 of the signature text as 32 lowercase hex digits, which is the form parseResultDocument
// demands of "uuid".
std::string digestOf(const SystemInventory& cleanInventory, const unsigned char* salt,
                     std::size_t saltSize) {
    const auto digest = md5(signatureTextOf(cleanInventory, salt, saltSize));
    return lowerHex(digest.data(), digest.size());
}

// ---- Parsing -----------------------------------------------------------------------

// Reads one document; the first fault found is kept as a sentence for the submitter.
class Reader {
public:
    // whyNot may be null; the Reader then only tracks whether a fault happened.
    explicit Reader(std::string* whyNot) : whyNot_(whyNot) {}

    // Once true it stays true, and every reading method then returns a default at once without
    // touching the JSON.
    bool failed() const { return failed_; }

    // The value must be an object with exactly these members.
    bool object(const json& value, const std::string& where,
                std::initializer_list<const char*> keys) {
        if (failed_) return false;
        if (!value.is_object()) return fail(describe(where) + " must be an object.");
        // Missing members are reported before unknown ones, in the order the caller lists them.
        for (const char* key : keys) {
            if (!value.contains(key)) {
                return fail(describe(where) + " lacks the member \"" + key + "\".");
            }
        }
        // Keys of a JSON object are unique, so when every listed key is present and the sizes
        // agree, no extra member can exist. Only otherwise is each member searched for. Example:
        // keys {a, b} against the object {a, b, c} fail on c.
        if (value.size() != keys.size()) {
            for (const auto& item : value.items()) {
                bool known = false;
                for (const char* key : keys) known = known || item.key() == key;
                if (!known) {
                    return fail(describe(where) + " has the unexpected member \"" +
                                printable(item.key()) + "\".");
                }
            }
        }
        return true;
    }

    // Returns the value even when it is not an array; callers only iterate while no fault is
    // recorded, so a value of the wrong kind is never walked.
    const json& array(const json& value, const std::string& where) {
        if (!failed_ && !value.is_array()) fail(describe(where) + " must be an array.");
        return value;
    }

    // Requires that object() has already confirmed the parent has this key, so at() finds it. The
    // fault check comes first, so no lookup happens after a fault.
    std::string string(const json& parent, const char* key, const std::string& where) {
        if (failed_) return {};
        const json& value = parent.at(key);
        const std::string path = join(where, key);
        if (!value.is_string()) {
            fail(describe(path) + " must be a string.");
            return {};
        }
        const auto& text = value.get_ref<const std::string&>();
        // Invalid UTF-8 is refused here, whereas building repairs it with sanitizeUtf8.
        if (!isValidUtf8(text)) {
            fail(describe(path) + " is not valid UTF-8.");
            return {};
        }
        return text;
    }

    template <typename Unsigned>
    Unsigned unsignedNumber(const json& parent, const char* key, const std::string& where) {
        if (failed_) return 0;
        const json& value = parent.at(key);
        // Negative numbers and floats are not of the unsigned kind, so they fail too. For Unsigned
        // = uint32_t, 4294967295 passes and 4294967296 fails.
        if (!value.is_number_unsigned() ||
            value.get<std::uint64_t>() > std::numeric_limits<Unsigned>::max()) {
            fail(describe(join(where, key)) + " must be an unsigned " +
                 std::to_string(8 * sizeof(Unsigned)) + "-bit integer.");
            return 0;
        }
        return static_cast<Unsigned>(value.get<std::uint64_t>());
    }

    // Signed members arrive from parsed text as the unsigned kind when non-negative, so
    // either integer kind is accepted as long as the value fits.
    std::int32_t signed32(const json& parent, const char* key, const std::string& where) {
        if (failed_) return 0;
        const json& value = parent.at(key);
        constexpr auto lo = std::numeric_limits<std::int32_t>::min();
        constexpr auto hi = std::numeric_limits<std::int32_t>::max();
        // nlohmann stores a parsed non-negative number as unsigned, so a 7 from text arrives here;
        // 2147483648 exceeds the limit and falls through to the failure.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::uint64_t{hi}) {
            return static_cast<std::int32_t>(value.get<std::uint64_t>());
        }
        // Only values of the signed kind are read as int64, because reading a large unsigned value
        // as int64 would wrap. -3 passes and -2147483649 fails.
        if (value.is_number_integer() && !value.is_number_unsigned()) {
            const std::int64_t v = value.get<std::int64_t>();
            if (v >= lo && v <= hi) return static_cast<std::int32_t>(v);
        }
        fail(describe(join(where, key)) + " must be a signed 32-bit integer.");
        return 0;
    }

    // A figure of the conditions: -1 (unmeasured) or 0 up to the bound, of either integer
    // kind (a parsed non-negative number is unsigned, a built one signed).
    std::int64_t figure(const json& value, const std::string& path, std::int64_t bound) {
        if (failed_) return kUnmeasured;
        // With a bound of 1000, unsigned 0 through 1000 are accepted; floats match neither branch
        // and fail.
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(bound)) {
                return static_cast<std::int64_t>(value.get<std::uint64_t>());
            }
        } else if (value.is_number_integer()) {
            const std::int64_t v = value.get<std::int64_t>();
            // Of the negative values only kUnmeasured passes: -1 is accepted, -2 is not.
            if (v == kUnmeasured || (v >= 0 && v <= bound)) return v;
        }
        fail(describe(path) + " must be -1 or an integer from 0 to " + std::to_string(bound) + ".");
        return kUnmeasured;
    }

    // Like the other readers, it looks the key up only when no fault is recorded.
    std::int64_t figure(const json& parent, const char* key, const std::string& where, std::int64_t bound) {
        return failed_ ? kUnmeasured : figure(parent.at(key), join(where, key), bound);
    }

    std::uint64_t unsignedIn(const json& parent, const char* key, const std::string& where, std::uint64_t lo,
                             std::uint64_t hi) {
        if (failed_) return 0;
        const json& value = parent.at(key);
        // Both bounds are inclusive, and the value must be of the unsigned kind.
        if (!value.is_number_unsigned() || value.get<std::uint64_t>() < lo || value.get<std::uint64_t>() > hi) {
            fail(describe(join(where, key)) + " must be an integer from " + std::to_string(lo) + " to " +
                 std::to_string(hi) + ".");
            return 0;
        }
        return value.get<std::uint64_t>();
    }

    std::string shortString(const json& parent, const char* key, const std::string& where, std::size_t maxBytes) {
        std::string text = string(parent, key, where);
        // The limit is counted in bytes, not characters, and is checked only after the text passed
        // the UTF-8 test.
        if (!failed_ && text.size() > maxBytes) {
            fail(describe(join(where, key)) + " must be at most " + std::to_string(maxBytes) + " bytes long.");
        }
        return text;
    }

    // An array of at most maxLength entries.
    const json& array(const json& value, const std::string& where, std::size_t maxLength) {
        // Checks the kind first and compares the length only if that passed.
        array(value, where);
        if (!failed_ && value.size() > maxLength) {
            fail(describe(where) + " must have at most " + std::to_string(maxLength) + " entries.");
        }
        return value;
    }

    // An array of exactly `length` entries, one for each of `of`.
    const json& arrayFor(const json& value, const std::string& where, std::size_t length, const std::string& of) {
        array(value, where);
        // Ties a conditions list to its score list: 3 CPU scores need exactly 3 condition entries.
        if (!failed_ && value.size() != length) {
            fail(describe(where) + " must have one entry for each of \"" + of + "\".");
        }
        return value;
    }

    // Only the first fault is kept and later ones are ignored. It always returns false, so a check
    // can end with return fail(...).
    bool fail(std::string sentence) {
        if (!failed_) {
            failed_ = true;
            if (whyNot_) *whyNot_ = std::move(sentence);
        }
        return false;
    }

    // An empty where stands for the document itself: join("", "uuid") is "uuid" and
    // join("processor", "name") is "processor.name".
    static std::string join(const std::string& where, const std::string& key) {
        return where.empty() ? key : where + "." + key;
    }

    static std::string describe(const std::string& where) {
        return where.empty() ? "The document" : "The member \"" + where + "\"";
    }

private:
    // Unknown keys are echoed back; keep them short and free of control characters.
    static std::string printable(const std::string& key) {
        // Shows at most 40 bytes, replaces every control byte with a question mark and adds "..."
        // when the key was longer.
        std::string out;
        for (unsigned char c : key.substr(0, 40)) out += (c < 0x20 || c == 0x7F) ? '?' : char(c);
        if (key.size() > 40) out += "...";
        return out;
    }

    // Not owned; the caller's string must outlive the Reader.
    std::string* whyNot_;
    bool failed_ = false;
};

// indexed("score.gpu", 2) gives "score.gpu[2]", the path used in fault sentences.
std::string indexed(const std::string& list, std::size_t i) { return list + "[" + std::to_string(i) + "]"; }

// Reads a list of at most kMaxSceneSeriesLength figures, each -1 or within the microsecond bound,
// and stops at the first fault.
std::vector<std::int64_t> readSeries(Reader& r, const json& value, const std::string& where) {
    std::vector<std::int64_t> series;
    const json& items = r.array(value, where, kMaxSceneSeriesLength);
    for (std::size_t i = 0; !r.failed() && i < items.size(); ++i) {
        series.push_back(r.figure(items[i], indexed(where, i), kMaxConditionMicroseconds));
    }
    return series;
}

// The "conditions" object, against the scores it describes: one CPU entry per test with
// its thread count, one scene entry per scene result with its id.
RunConditions readConditions(Reader& r, const json& value, const StageResults& score) {
    RunConditions conditions;
    // On a wrong shape, the empty conditions are returned with the fault recorded, and the caller
    // discards them.
    if (!r.object(value, "conditions", {"cpu_float", "cpu_integer", "power", "scenes"})) return conditions;

    for (const char* list : {"cpu_integer", "cpu_float"}) {
        // Compares by content: list points at a literal, so comparing the pointers themselves
        // would not be reliable.
        const bool integer = list == std::string_view("cpu_integer");
        const std::vector<CpuTestResult>& scores = integer ? score.cpu_integer : score.cpu_float;
        auto& target = integer ? conditions.cpu_integer : conditions.cpu_float;
        const std::string listWhere = Reader::join("conditions", list);
        const std::string scoreList = Reader::join("score", list);
        // The entry count must equal the score count before any entry is read, so scores[i] below
        // is always in range.
        const json& items = r.arrayFor(value.at(list), listWhere, scores.size(), scoreList);
        for (std::size_t i = 0; !r.failed() && i < items.size(); ++i) {
            const std::string where = indexed(listWhere, i);
            const json& item = items[i];
            if (!r.object(item, where,
                          {"clock_mhz", "others_permille", "rate_cv_permille", "rate_min_permille",
                           "stolen_permille", "thread_count", "window_us", "workers_permille"})) {
                // A bad entry has already recorded its fault; the loop condition would stop the
                // loop anyway.
                break;
            }
            CpuTestConditions c;
            c.thread_count = r.unsignedNumber<std::uint64_t>(item, "thread_count", where);
            // Entry i describes score i, so its thread count must repeat that score's: scores with
            // 1, 4 and 8 threads need conditions with 1, 4 and 8.
            if (!r.failed() && c.thread_count != scores[i].thread_count) {
                r.fail("The member \"" + Reader::join(where, "thread_count") + "\" must be the thread count of \"" +
                       indexed(scoreList, i) + "\".");
            }
            c.window_us = r.figure(item, "window_us", where, kMaxConditionMicroseconds);
            c.workers_permille = r.figure(item, "workers_permille", where, kMaxConditionPermille);
            c.others_permille = r.figure(item, "others_permille", where, kMaxConditionPermille);
            c.stolen_permille = r.figure(item, "stolen_permille", where, kMaxConditionPermille);
            c.clock_mhz = r.figure(item, "clock_mhz", where, kMaxConditionClockMhz);
            c.rate_min_permille = r.figure(item, "rate_min_permille", where, kMaxConditionPermille);
            c.rate_cv_permille = r.figure(item, "rate_cv_permille", where, kMaxConditionCvPermille);
            target.push_back(c);
        }
    }

    // The lookup succeeds because the object check above required the member; after any earlier
    // fault, every read below returns at once.
    const json& power = value.at("power");
    const std::string powerWhere = "conditions.power";
    if (r.object(power, powerWhere,
                 {"battery_saver", "energy_preference", "governor", "on_battery", "plan", "power_saving",
                  "throttle_events"})) {
        PowerConditions& p = conditions.power;
        p.on_battery = r.figure(power, "on_battery", powerWhere, 1);
        p.battery_saver = r.figure(power, "battery_saver", powerWhere, 1);
        p.power_saving = r.figure(power, "power_saving", powerWhere, 1);
        p.plan = r.shortString(power, "plan", powerWhere, kMaxConditionTextBytes);
        p.governor = r.shortString(power, "governor", powerWhere, kMaxConditionTextBytes);
        p.energy_preference = r.shortString(power, "energy_preference", powerWhere, kMaxConditionTextBytes);
        p.throttle_events = r.figure(power, "throttle_events", powerWhere, kMaxConditionThrottleEvents);
    }

    // One scene entry per GPU result, so score.gpu[i] exists for each i read below.
    const json& scenes = r.arrayFor(value.at("scenes"), "conditions.scenes", score.gpu.size(), "score.gpu");
    for (std::size_t i = 0; !r.failed() && i < scenes.size(); ++i) {
        const std::string where = indexed("conditions.scenes", i);
        const json& item = scenes[i];
        if (!r.object(item, where,
                      {"frames", "id", "interval_us", "mean_us", "p50_us", "p90_us", "p999_us", "p99_us",
                       "worst_us"})) {
            break;
        }
        SceneConditions scene;
        scene.id = r.unsignedNumber<std::uint64_t>(item, "id", where);
        // Entry i must carry the id of GPU result i, in the same order.
        if (!r.failed() && scene.id != score.gpu[i].id) {
            r.fail("The member \"" + Reader::join(where, "id") + "\" must be the id of \"" +
                   indexed("score.gpu", i) + "\".");
        }
        scene.frames = r.unsignedIn(item, "frames", where, 0, kMaxSceneFrames);
        scene.p50_us = r.figure(item, "p50_us", where, kMaxConditionMicroseconds);
        scene.p90_us = r.figure(item, "p90_us", where, kMaxConditionMicroseconds);
        scene.p99_us = r.figure(item, "p99_us", where, kMaxConditionMicroseconds);
        scene.p999_us = r.figure(item, "p999_us", where, kMaxConditionMicroseconds);
        scene.interval_us =
            r.unsignedIn(item, "interval_us", where, kMinSceneIntervalMicroseconds, kMaxSceneIntervalMicroseconds);
        scene.mean_us = readSeries(r, item.at("mean_us"), Reader::join(where, "mean_us"));
        scene.worst_us = readSeries(r, item.at("worst_us"), Reader::join(where, "worst_us"));
        // Besides each keeping within the maximum length, the two series must have equal lengths.
        if (!r.failed() && scene.mean_us.size() != scene.worst_us.size()) {
            r.fail("The members \"" + Reader::join(where, "mean_us") + "\" and \"" + Reader::join(where, "worst_us") +
                   "\" must have as many entries.");
        }
        // Pushed even after a fault; the caller throws the whole result away once any fault is
        // recorded.
        conditions.scenes.push_back(std::move(scene));
    }
    return conditions;
}

}  // namespace

// The key names in these serialisers must be the ones the Reader's object checks list, or a built
// document would be refused by its own parser.
json toJson(const CpuTestResult& result) {
    return json{{"thread_count", result.thread_count}, {"score", result.score}};
}

json toJson(const GpuTestResult& result) {
    return json{{"id", result.id},
                {"average", result.average},
                {"ten_percent", result.ten_percent},
                {"one_percent", result.one_percent}};
}

json toJson(const StageResults& results) {
    return json{{"cpu_integer", arrayOf(results.cpu_integer)},
                {"cpu_float", arrayOf(results.cpu_float)},
                {"gpu", arrayOf(results.gpu)}};
}

json toJson(const ProcessorInfo& processor) {
    return json{{"manufacturer", processor.manufacturer},
                {"name", processor.name},
                {"socket", processor.socket},
                {"clock_speed", processor.clock_speed},
                {"core_count", processor.core_count},
                {"thread_count", processor.thread_count},
                {"l2_cache", processor.l2_cache},
                {"l3_cache", processor.l3_cache}};
}

json toJson(const ComputerSystemInfo& computerSystem) {
    return json{{"form_factor", computerSystem.form_factor},
                {"total_physical_memory", computerSystem.total_physical_memory},
                {"manufacturer", computerSystem.manufacturer},
                {"model", computerSystem.model}};
}

json toJson(const VideoControllerInfo& controller) {
    return json{{"name", controller.name},
                {"description", controller.description},
                {"driver_version", controller.driver_version},
                {"pnp_device_id", controller.pnp_device_id}};
}

json toJson(const GlGpuInfo& glGpu) {
    return json{{"vendor", glGpu.vendor}, {"renderer", glGpu.renderer}};
}

json toJson(std::int32_t width, std::int32_t height) {
    return json{{"width", width}, {"height", height}};
}

json toJson(const CpuTestConditions& c) {
    return json{{"thread_count", c.thread_count},
                {"window_us", c.window_us},
                {"workers_permille", c.workers_permille},
                {"others_permille", c.others_permille},
                {"stolen_permille", c.stolen_permille},
                {"clock_mhz", c.clock_mhz},
                {"rate_min_permille", c.rate_min_permille},
                {"rate_cv_permille", c.rate_cv_permille}};
}

json toJson(const PowerConditions& power) {
    return json{{"on_battery", power.on_battery},
                {"battery_saver", power.battery_saver},
                {"power_saving", power.power_saving},
                {"plan", power.plan},
                {"governor", power.governor},
                {"energy_preference", power.energy_preference},
                {"throttle_events", power.throttle_events}};
}

json toJson(const SceneConditions& scene) {
    return json{{"id", scene.id},
                {"frames", scene.frames},
                {"p50_us", scene.p50_us},
                {"p90_us", scene.p90_us},
                {"p99_us", scene.p99_us},
                {"p999_us", scene.p999_us},
                {"interval_us", scene.interval_us},
                {"mean_us", scene.mean_us},   // an empty series stays an array
                {"worst_us", scene.worst_us}};
}

json toJson(const RunConditions& conditions) {
    return json{{"cpu_integer", arrayOf(conditions.cpu_integer)},
                {"cpu_float", arrayOf(conditions.cpu_float)},
                {"power", toJson(conditions.power)},
                {"scenes", arrayOf(conditions.scenes)}};
}

// Builds the document members only; "version" and "uuid" are added by buildResultDocument.
json toJson(const SystemInventory& inv) {
    json document{{"windows_uuid", inv.windows_uuid},
                  {"windows_version", inv.windows_version},
                  {"computer_system", toJson(inv.computer_system)},
                  {"processor", toJson(inv.processor)},
                  {"video_controllers", arrayOf(inv.video_controllers)},
                  {"gl_gpu", toJson(inv.gl_gpu)},
                  {"resolution", toJson(inv.width, inv.height)},
                  {"score", toJson(inv.score)}};
    // Conditions are written only when present, and that is the difference between the two
    // document versions.
    if (inv.conditions) document["conditions"] = toJson(*inv.conditions);
    return document;
}

// The version implied by the presence of conditions; it is used in the document and at the head of
// the signature text.
std::uint64_t documentVersionOf(const SystemInventory& inventory) {
    return inventory.conditions ? kDocumentVersion : kDocumentVersionWithoutConditions;
}

std::string buildSignatureText(const SystemInventory& inventory, const unsigned char* salt,
                               std::size_t saltSize) {
    // Sanitises first, so the text matches the one behind a built document's uuid.
    return signatureTextOf(sanitized(inventory), salt, saltSize);
}

std::string computeResultDigest(const SystemInventory& inventory, const unsigned char* salt,
                                std::size_t saltSize) {
    return digestOf(sanitized(inventory), salt, saltSize);
}

// The salt enters the signature text only and is never written into the document.
json buildResultDocument(const SystemInventory& inventory, const unsigned char* salt,
                         std::size_t saltSize) {
    const SystemInventory inv = sanitized(inventory);
    json document = toJson(inv);
    document["version"] = documentVersionOf(inv);
    document["uuid"] = digestOf(inv, salt, saltSize);
    return document;
}

std::optional<ParsedDocument> parseResultDocument(const json& document, std::string* whyNot) {
    Reader r(whyNot);
    ParsedDocument parsed;
    SystemInventory& inv = parsed.inventory;

    // The members expected follow from "conditions": its absence makes a version 3
    // document, and "version" must then agree.
    const bool withConditions = document.is_object() && document.contains("conditions");
    // The two member lists differ only in "conditions"; a document that is not an object fails the
    // object check whichever list is used.
    if (withConditions ? !r.object(document, "",
                                   {"computer_system", "conditions", "gl_gpu", "processor", "resolution",
                                    "score", "uuid", "version", "video_controllers", "windows_uuid",
                                    "windows_version"})
                       : !r.object(document, "",
                                   {"computer_system", "gl_gpu", "processor", "resolution", "score", "uuid",
                                    "version", "video_controllers", "windows_uuid", "windows_version"})) {
        // This early return is required: every member read below uses at(), and the object check
        // has made sure each key is present.
        return std::nullopt;
    }

    const std::uint64_t version = r.unsignedNumber<std::uint64_t>(document, "version", "");
    // An unknown version is reported first, and only a known one is checked against the presence
    // of conditions. Example: version 4 without conditions fails with the second message.
    if (!r.failed() && version != kDocumentVersion && version != kDocumentVersionWithoutConditions) {
        r.fail("The document version must be " + std::to_string(kDocumentVersionWithoutConditions) + " or " +
               std::to_string(kDocumentVersion) + ".");
    } else if (!r.failed() && withConditions != (version == kDocumentVersion)) {
        r.fail(withConditions ? "A version 3 document has no member \"conditions\"."
                              : "A version 4 document lacks the member \"conditions\".");
    }

    parsed.uuid = r.string(document, "uuid", "");
    if (!r.failed()) {
        // Must be exactly 32 characters of 0-9 and a-f, the form digestOf writes; an uppercase
        // digit or a length of 31 fails. The digest itself is not recomputed here.
        bool hex = parsed.uuid.size() == 32;
        for (char c : parsed.uuid) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        if (!hex) r.fail("The member \"uuid\" must be 32 lowercase hexadecimal digits.");
    }

    inv.windows_uuid = r.string(document, "windows_uuid", "");
    inv.windows_version = r.string(document, "windows_version", "");

    const json& cs = document.at("computer_system");
    if (r.object(cs, "computer_system", {"form_factor", "manufacturer", "model", "total_physical_memory"})) {
        // A negative form factor is accepted and kept signed; the signature text writes it as its
        // 64-bit pattern.
        inv.computer_system.form_factor = r.signed32(cs, "form_factor", "computer_system");
        inv.computer_system.total_physical_memory =
            r.unsignedNumber<std::uint64_t>(cs, "total_physical_memory", "computer_system");
        inv.computer_system.manufacturer = r.string(cs, "manufacturer", "computer_system");
        inv.computer_system.model = r.string(cs, "model", "computer_system");
    }

    const json& p = document.at("processor");
    if (r.object(p, "processor", {"clock_speed", "core_count", "l2_cache", "l3_cache",
                                  "manufacturer", "name", "socket", "thread_count"})) {
        inv.processor.manufacturer = r.string(p, "manufacturer", "processor");
        inv.processor.name = r.string(p, "name", "processor");
        inv.processor.socket = r.string(p, "socket", "processor");
        inv.processor.clock_speed = r.unsignedNumber<std::uint32_t>(p, "clock_speed", "processor");
        inv.processor.core_count = r.unsignedNumber<std::uint32_t>(p, "core_count", "processor");
        inv.processor.thread_count = r.unsignedNumber<std::uint32_t>(p, "thread_count", "processor");
        inv.processor.l2_cache = r.unsignedNumber<std::uint32_t>(p, "l2_cache", "processor");
        inv.processor.l3_cache = r.unsignedNumber<std::uint32_t>(p, "l3_cache", "processor");
    }

    // Any number of controllers is accepted, and each must have exactly the four text members.
    const json& controllers = r.array(document.at("video_controllers"), "video_controllers");
    for (std::size_t i = 0; !r.failed() && i < controllers.size(); ++i) {
        const std::string where = "video_controllers[" + std::to_string(i) + "]";
        const json& c = controllers[i];
        if (!r.object(c, where, {"description", "driver_version", "name", "pnp_device_id"})) break;
        VideoControllerInfo info;
        info.name = r.string(c, "name", where);
        info.description = r.string(c, "description", where);
        info.driver_version = r.string(c, "driver_version", where);
        info.pnp_device_id = r.string(c, "pnp_device_id", where);
        inv.video_controllers.push_back(std::move(info));
    }

    const json& gl = document.at("gl_gpu");
    if (r.object(gl, "gl_gpu", {"renderer", "vendor"})) {
        inv.gl_gpu.vendor = r.string(gl, "vendor", "gl_gpu");
        inv.gl_gpu.renderer = r.string(gl, "renderer", "gl_gpu");
    }

    const json& res = document.at("resolution");
    if (r.object(res, "resolution", {"height", "width"})) {
        inv.width = r.signed32(res, "width", "resolution");
        inv.height = r.signed32(res, "height", "resolution");
    }

    const json& score = document.at("score");
    if (r.object(score, "score", {"cpu_float", "cpu_integer", "gpu"})) {
        // Both CPU lists have the same shape, so one loop reads them; score lists have no length
        // limit.
        for (const char* list : {"cpu_integer", "cpu_float"}) {
            const std::string listWhere = Reader::join("score", list);
            const json& items = r.array(score.at(list), listWhere);
            auto& target = list == std::string_view("cpu_integer") ? inv.score.cpu_integer
                                                                   : inv.score.cpu_float;
            for (std::size_t i = 0; !r.failed() && i < items.size(); ++i) {
                const std::string where = listWhere + "[" + std::to_string(i) + "]";
                if (!r.object(items[i], where, {"score", "thread_count"})) break;
                CpuTestResult result;
                result.thread_count = r.unsignedNumber<std::uint64_t>(items[i], "thread_count", where);
                result.score = r.unsignedNumber<std::uint64_t>(items[i], "score", where);
                target.push_back(result);
            }
        }
        const json& gpu = r.array(score.at("gpu"), "score.gpu");
        for (std::size_t i = 0; !r.failed() && i < gpu.size(); ++i) {
            const std::string where = "score.gpu[" + std::to_string(i) + "]";
            if (!r.object(gpu[i], where, {"average", "id", "one_percent", "ten_percent"})) break;
            GpuTestResult result;
            result.id = r.unsignedNumber<std::uint64_t>(gpu[i], "id", where);
            result.average = r.unsignedNumber<std::uint64_t>(gpu[i], "average", where);
            result.ten_percent = r.unsignedNumber<std::uint64_t>(gpu[i], "ten_percent", where);
            result.one_percent = r.unsignedNumber<std::uint64_t>(gpu[i], "one_percent", where);
            inv.score.gpu.push_back(result);
        }
    }

    // Read only when everything before it passed, because its lists are checked against inv.score
    // and need it complete.
    if (withConditions && !r.failed()) inv.conditions = readConditions(r, document.at("conditions"), inv.score);

    // Any recorded fault rejects the whole document, with the first fault's sentence left in
    // whyNot.
    if (r.failed()) return std::nullopt;
    return parsed;
}
