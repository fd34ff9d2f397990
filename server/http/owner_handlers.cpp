// The handlers of a result's owner (server/rules/owner.h): the one-time address that
// gives the submitting browser its cookie, the forms that hide, show and delete, and the
// privacy page that explains them. Keys, secrets and tokens never reach a log line: the
// request log names the path alone, and the notes here name none of them.
#include "server/http/service.h"

#include <httplib.h>

#include "core/protocol.h"
#include "core/text.h"
#include "server/http/answers.h"
#include "server/log/log.h"
#include "server/pages/html.h"
#include "server/pages/privacy_page.h"
#include "server/rules/owner.h"

using answers::sendPage;

namespace {

// How long the owner's cookie lasts: the most a browser keeps one (400 days).
constexpr long kOwnerCookieSeconds = 400L * 24 * 3600;

std::string ownerCookie(const std::string& id, const std::string& secret, long maxAge) {
    return std::string(kOwnerCookie) + "=" + secret + "; Max-Age=" + std::to_string(maxAge) +
           "; Path=/benchmarks/" + id + "; Secure; HttpOnly; SameSite=Strict";
}

// "host[:port]" of an Origin or Referer value ("https://host:port/path"); empty if none.
std::string authorityOf(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return {};
    const std::string rest = url.substr(scheme + 3);
    return asciiLower(rest.substr(0, rest.find_first_of("/?#")));
}

// Whether the browser says the form was sent from a page of this site: its Origin, or
// where a browser sends none, its Referer, names the host the request was sent to.
// SameSite=Strict keeps the cookie off another site's posts in today's browsers; this
// holds for the rest, and for a sibling subdomain, which SameSite counts as the same site.
bool fromThisSite(const httplib::Request& req) {
    const std::string host = asciiLower(req.get_header_value("Host"));
    if (host.empty()) return false;
    std::string from = req.get_header_value("Origin");
    if (from.empty() || from == "null") from = req.get_header_value("Referer");
    return !from.empty() && authorityOf(from) == host;
}

}  // namespace

std::optional<std::string> ResultService::ownerSecret(const httplib::Request& req, const ResultOwnership& owner) const {
    if (owner.keyHash.empty()) return std::nullopt;
    const std::size_t headers = req.get_header_value_count("Cookie");
    for (std::size_t h = 0; h < headers; ++h) {
        const std::string line = req.get_header_value("Cookie", h);
        std::size_t at = 0;
        while (at <= line.size()) {
            std::size_t end = line.find(';', at);
            if (end == std::string::npos) end = line.size();
            std::string pair = line.substr(at, end - at);
            while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
            const std::string name = std::string(kOwnerCookie) + "=";
            if (pair.rfind(name, 0) == 0 && ownerKeyMatches(pair.substr(name.size()), owner.keyHash)) {
                return pair.substr(name.size());
            }
            at = end + 1;
        }
    }
    return std::nullopt;
}

// Opened once, by the browser the client starts: the key it carries is replaced by the
// cookie's secret, so the address opens nothing afterwards, and the browser is sent on to
// the plain address, which then leaves the key out of what the page shows.
void ResultService::ownResult(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string id = req.matches[1];
    const std::string key = req.get_param_value("key");
    // The same answer whether the result exists or not: nothing beyond its public page.
    const auto refuse = [&](const char* why) {
        requestLog_.note(req, why);
        sendPage(res, 403, renderMessagePage("This address is no longer valid",
                                             "An owner's address opens once, in the browser that submitted the "
                                             "result; this one was used already or is not one we made. Nothing was "
                                             "changed."));
    };
    if (!isOwnerKey(key)) return refuse("owner address without a well-formed key");
    const auto owner = store_.ownership(id);
    if (!owner || !ownerKeyMatches(key, owner->keyHash)) return refuse("owner address with a key that does not match");
    const std::string secret = newOwnerSecret();
    if (!store_.replaceOwnerKey(id, owner->keyHash, ownerKeyHash(secret))) return refuse("owner address used twice at once");
    res.set_header("Set-Cookie", ownerCookie(id, secret, kOwnerCookieSeconds));
    res.set_header("Location", "/benchmarks/" + id);
    res.status = 303;
    requestLog_.note(req, "owner's cookie set");
}

void ResultService::hideOwnResult(const httplib::Request& req, httplib::Response& res) { ownerAction(OwnerAction::Hide, req, res); }
void ResultService::showOwnResult(const httplib::Request& req, httplib::Response& res) { ownerAction(OwnerAction::Show, req, res); }
void ResultService::deleteOwnResult(const httplib::Request& req, httplib::Response& res) { ownerAction(OwnerAction::Delete, req, res); }

void ResultService::ownerAction(OwnerAction action, const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string id = req.matches[1];
    const auto refuse = [&](int status, const char* heading, const char* sentence, const char* why) {
        requestLog_.note(req, why);
        sendPage(res, status, renderMessagePage(heading, sentence));
    };
    if (!fromThisSite(req)) {
        return refuse(403, "This form was not sent from this site",
                      "Only the result's own page may change it, and your browser did not say that it came from there. "
                      "Nothing was changed.",
                      "owner's form from another origin");
    }
    const auto owner = store_.ownership(id);
    if (!owner) {
        if (store_.wasDeleted(id)) return sendPage(res, 410, renderDeletedPage());
        return sendPage(res, 404, renderNotFoundPage());
    }
    const auto secret = ownerSecret(req, *owner);
    if (!secret) {
        return refuse(403, "Only the browser that submitted this result can change it",
                      "This browser holds no owner's cookie for this result, or an older one. Nothing was changed.",
                      "owner's form without the owner's cookie");
    }
    if (!ownerFormTokenMatches(ownerFormKey_, id, *secret, req.get_param_value("token"))) {
        return refuse(403, "This form is out of date",
                      "The form did not carry this result's token. Open the result's page again and use its buttons. "
                      "Nothing was changed.",
                      "owner's form without a valid token");
    }
    SketchRows changed;
    if (action == OwnerAction::Delete) {
        if (!store_.deleteResult(id, unixMillis(), &changed) && !store_.wasDeleted(id)) {
            return sendPage(res, 404, renderNotFoundPage());
        }
        res.set_header("Set-Cookie", ownerCookie(id, "", 0));
        requestLog_.note(req, "deleted by its owner");
    } else {
        store_.setHidden(id, action == OwnerAction::Hide, &changed);
        requestLog_.note(req, action == OwnerAction::Hide ? "hidden by its owner" : "shown again by its owner");
    }
    standings_.apply(changed);
    res.set_header("Location", "/benchmarks/" + id);
    res.status = 303;
}

void ResultService::privacyPage(const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "public, max-age=3600");
    sendPage(res, 200, renderPrivacyPage());
}
