/*
 * Builds the shared frame of every HTML page: a head with metadata, the embedded stylesheet and
 * the site header, a fixed footer, and a few complete pages that only carry a message. The
 * stylesheet is read once into a static string. pageHead inserts it inline, and
 * pageContentSecurityPolicy hashes that same string, so the policy allows exactly the style that
 * pages contain. Callers append their body after pageHead and close with kPageEnd, and outside
 * text passes through htmlEscape.
 */
#include "server/pages/html.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

extern const unsigned char pageStyleSheet[];
extern const std::size_t pageStyleSheetSize;

namespace {

constexpr const char* kLogo =
    R"svg(<svg viewBox="0 0 28 28" aria-hidden="true"><defs><linearGradient id="lg" x1="0" y1="0" x2="1" y2="1">)svg"
    R"svg(<stop offset="0" stop-color="#818cf8"/><stop offset="1" stop-color="#38bdf8"/></linearGradient></defs>)svg"
    R"svg(<rect width="28" height="28" rx="7" fill="url(#lg)"/>)svg"
    R"svg(<rect x="6" y="15" width="4" height="7" rx="1.5" fill="#0a0f1e"/>)svg"
    R"svg(<rect x="12" y="10" width="4" height="12" rx="1.5" fill="#0a0f1e"/>)svg"
    R"svg(<rect x="18" y="6" width="4" height="16" rx="1.5" fill="#0a0f1e"/></svg>)svg";

// The stylesheet of every page (pages.css, embedded). Kept in one piece: the
// Content-Security-Policy allows exactly this text by its hash.
const std::string& pageStyle() {
    // Built on first use from the embedded bytes. The length comes from pageStyleSheetSize, so the
    // data needs no terminator.
    static const std::string style(reinterpret_cast<const char*>(pageStyleSheet), pageStyleSheetSize);
    return style;
}

}  // namespace

std::string pageHead(const std::string& plainTitle, const std::string& plainDescription, const char* referrer) {
    const std::string title = htmlEscape(plainTitle);
    const std::string description = htmlEscape(plainDescription);
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
                    "<meta name=\"color-scheme\" content=\"dark light\">"
                    "<meta name=\"referrer\" content=\"" + std::string(referrer) + "\">";
    h += "<title>" + title + "</title>";
    // The error and message pages pass an empty description, so they get no description or Open
    // Graph tags.
    if (!description.empty()) {
        h += "<meta name=\"description\" content=\"" + description + "\">";
        h += "<meta property=\"og:type\" content=\"website\">";
        h += "<meta property=\"og:site_name\" content=\"Tallyforge Benchmark\">";
        h += "<meta property=\"og:title\" content=\"" + title + "\">";
        h += "<meta property=\"og:description\" content=\"" + description + "\">";
        h += "<meta name=\"twitter:card\" content=\"summary\">";
    }
    h += "<style>";
    // Inserted unaltered: the policy's hash covers exactly pageStyle(), so adding anything inside
    // these tags would make browsers refuse the whole style.
    h += pageStyle();
    h += "</style></head><body>";
    h += "<header class=\"top\"><div class=\"wrap\"><a class=\"brand\" href=\"/benchmarks\">";
    h += kLogo;
    h += "Tallyforge Benchmark</a><nav><a href=\"/benchmarks\">All results</a><a href=\"/methodology\">How we measure</a></nav></div></header>";
    return h;
}

// Closes the body and html elements that pageHead opens; every render function here appends it
// last.
const char* const kPageEnd =
    "<footer class=\"site\"><div class=\"wrap\"><a href=\"/privacy\">Privacy: what is published, what is kept, and "
    "how to hide or delete a result</a></div></footer></body></html>\n";

std::string htmlEscape(std::string_view text) {
    std::string out;
    // Reserves an eighth more room for the longer entities, so text with few special characters
    // does not reallocate.
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        // Both quote kinds are replaced, so escaped text can sit in attribute values quoted either
        // way, as in pageHead's content attributes.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

const std::string& pageContentSecurityPolicy() {
    // Computed once, on the first call, by the static initialiser.
    static const std::string policy = [] {
        unsigned char digest[SHA256_DIGEST_LENGTH];
        const std::string& style = pageStyle();
        SHA256(reinterpret_cast<const unsigned char*>(style.data()), style.size(), digest);
        // A 32-byte digest encodes to 44 base64 characters plus the terminating zero that
        // EVP_EncodeBlock writes, well inside 64 bytes.
        unsigned char base64[64] = {};
        EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
        return "default-src 'none'; script-src 'none'; style-src 'sha256-" +
               std::string(reinterpret_cast<char*>(base64)) +
               "'; img-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
    }();
    return policy;
}


std::string renderNotFoundPage() {
    std::string h = pageHead("Result not found \xC2\xB7 Tallyforge Benchmark", "");
    h += "<main class=\"wrap message\"><h1>We could not find that result</h1>"
         "<p>The address may be incomplete, or the result was never stored.</p>"
         "<p><a href=\"/benchmarks\">See the recent results</a></p></main>";
    h += kPageEnd;
    return h;
}

std::string renderErrorPage() {
    std::string h = pageHead("Something went wrong \xC2\xB7 Tallyforge Benchmark", "");
    h += "<main class=\"wrap message\"><h1>Something went wrong on our side</h1>"
         "<p>Please try again in a moment.</p><p><a href=\"/benchmarks\">See the recent results</a></p></main>";
    h += kPageEnd;
    return h;
}

std::string renderUnavailablePage() {
    std::string h = pageHead("Back in a moment \xC2\xB7 Tallyforge Benchmark", "");
    h += "<main class=\"wrap message\"><h1>The results are out of reach for a moment</h1>"
         "<p>Our database is not answering just now. Please try again in a few seconds.</p></main>";
    h += kPageEnd;
    return h;
}

std::string renderMessagePage(const std::string& heading, const std::string& sentence) {
    // The heading goes to pageHead raw because pageHead escapes the title itself. Escaping it here
    // too would show entities as text.
    std::string h = pageHead(heading + " \xC2\xB7 Tallyforge Benchmark", "");
    h += "<main class=\"wrap message\"><h1>" + htmlEscape(heading) + "</h1><p>" + htmlEscape(sentence) +
         "</p><p><a href=\"/benchmarks\">See the recent results</a></p></main>";
    h += kPageEnd;
    return h;
}

std::string renderDeletedPage() {
    return renderMessagePage("This result was deleted",
                             "The person who ran it, or the operator of this site, deleted it. It no longer counts "
                             "in any standing.");
}
