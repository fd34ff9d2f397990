/*
 * Renders a Listing of columns and rows as an HTML table with sort links, as a JSON array of
 * objects or as CSV, and sorts its rows in place by a named column. All three writers index a
 * row's cells by column position, so each row must line up with the columns. The HTML writer skips
 * columns marked not shown, while JSON and CSV write every column. Spreadsheet text goes through
 * csvField, which also backs csvCell for exports built row by row.
 */
#include "server/pages/listing.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "server/pages/format.h"
#include "server/pages/html.h"

namespace {


// Whether a spreadsheet would read the cell as a formula: it starts (perhaps after
// spaces) with = + - @, a tab or a line break, or their full-width forms, which some
// spreadsheets also take.
bool looksLikeFormula(std::string_view text) {
    // Only plain spaces are skipped; an empty or all-space text is not a formula.
    const std::size_t start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return false;
    const std::string_view rest = text.substr(start);
    if (std::string_view("=+-@\t\r\n").find(rest.front()) != std::string_view::npos) return true;
    for (const char* wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"}) {
        // rfind at position 0 tests whether each multi-byte form is a prefix.
        if (rest.rfind(wide, 0) == 0) return true;
    }
    return false;
}

// A text cell: one that could be a formula gets a leading apostrophe, so a spreadsheet
// shows it as text (and the field is quoted); the rest as RFC 4180 asks.
std::string csvField(const std::string& text) {
    const bool formula = looksLikeFormula(text);
    // Plain text with no formula start, comma, quote or line break goes out bare.
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    // Example: =SUM(A1) becomes "'=SUM(A1)", and a"b becomes "a""b".
    std::string out = formula ? "\"'" : "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

}  // namespace

std::string csvCell(const std::string& text) { return csvField(text); }

void sortListing(Listing& listing, const std::string& by, bool descending) {
    std::size_t col = listing.columns.size();
    for (std::size_t i = 0; i < listing.columns.size(); ++i) {
        // There is no break, so if ids repeat, the last matching column is used.
        if (listing.columns[i].id == by) col = i;
    }
    if (col == listing.columns.size()) return;
    // stable_sort keeps the incoming order among equal keys, so rows with the same value stay as
    // the caller ordered them.
    std::stable_sort(listing.rows.begin(), listing.rows.end(), [&](const auto& a, const auto& b) {
        const ListingCell& x = a[col];
        const ListingCell& y = b[col];
        if (listing.columns[col].numeric) {
            // Empty cells sort after filled ones in both directions: a filled x precedes an empty
            // y, and two empty cells compare equal.
            if (!x.number || !y.number) return x.number.has_value() && !y.number;
            return descending ? *x.number > *y.number : *x.number < *y.number;
        }
        return descending ? asciiLower(x.text) > asciiLower(y.text) : asciiLower(x.text) < asciiLower(y.text);
    });
}

std::string listingJson(const Listing& listing) {
    // Keys in column order.
    std::string out = "[";
    for (std::size_t r = 0; r < listing.rows.size(); ++r) {
        nlohmann::ordered_json o;
        for (std::size_t i = 0; i < listing.columns.size(); ++i) {
            const ListingCell& c = listing.rows[r][i];
            // A numeric column writes its number or JSON null, never its text. A text column
            // writes text even when a number is set.
            o[listing.columns[i].id] = listing.columns[i].numeric
                                           ? (c.number ? nlohmann::ordered_json(*c.number) : nlohmann::ordered_json())
                                           : nlohmann::ordered_json(c.text);
        }
        out += (r ? "," : "") + o.dump();
    }
    return out + "]";
}

std::string listingCsv(const Listing& listing) {
    std::string out;
    for (std::size_t i = 0; i < listing.columns.size(); ++i) out += (i ? "," : "") + csvField(listing.columns[i].id);
    out += "\r\n";
    for (const auto& row : listing.rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const ListingCell& c = row[i];
            // Numbers are written with std::to_string and never quoted; an empty numeric cell
            // becomes an empty field.
            out += (i ? "," : "") + (listing.columns[i].numeric ? (c.number ? std::to_string(*c.number) : std::string())
                                                                  : csvField(c.text));
        }
        out += "\r\n";
    }
    return out;
}

std::string listingHtml(const Listing& listing, const std::string& id, const std::string& base,
                        const std::string& sortedBy, bool descending) {
    // The sort query is appended with ? when base has no query yet. Otherwise it uses an escaped
    // ampersand, since the link sits in HTML.
    const std::string joiner = base.find('?') == std::string::npos ? "?" : "&amp;";
    std::string h = "<div class=\"scroll\"><table id=\"" + id + "\"><thead><tr>";
    for (const ListingColumn& c : listing.columns) {
        if (!c.shown) continue;
        const bool current = c.id == sortedBy;
        // A first click sorts numbers from the highest, names from A.
        const bool nextDescending = current ? !descending : c.numeric;
        h += std::string("<th") + (c.numeric ? " class=\"num\"" : "") +
             (current ? std::string(" aria-sort=\"") + (descending ? "descending" : "ascending") + "\"" : "") +
             "><a href=\"" + base + joiner + "sort=" + c.id + "&amp;order=" + (nextDescending ? "desc" : "asc") +
             "\">" + htmlEscape(c.title) + (current ? (descending ? " &#8595;" : " &#8593;") : "") + "</a></th>";
    }
    h += "</tr></thead><tbody>";
    for (const auto& row : listing.rows) {
        h += "<tr>";
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (!listing.columns[i].shown) continue;
            const ListingCell& c = row[i];
            // A set number is shown through grouped and takes precedence over text; an empty text
            // cell shows an em dash entity.
            const std::string text = c.number ? grouped(*c.number) : (c.text.empty() ? "&#8212;" : htmlEscape(c.text));
            h += std::string("<td") + (listing.columns[i].numeric ? " class=\"num\"" : "") + ">";
            h += c.link.empty() ? text : "<a href=\"" + c.link + "\">" + text + "</a>";
            h += "</td>";
        }
        h += "</tr>";
    }
    return h + "</tbody></table></div>";
}

std::string urlEncode(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Keeps RFC 3986's unreserved characters and percent-encodes every other byte, so a UTF-8
        // character becomes one %XX per byte and a space becomes %20.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}
