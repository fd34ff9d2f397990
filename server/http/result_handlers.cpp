// The handlers of one result: its submission, its document, checks and page; and the
// service's own addresses (methodology, health, home).
#include "server/http/service.h"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "server/http/answers.h"
#include "server/log/log.h"
#include "server/pages/html.h"
#include "server/pages/methodology_page.h"
#include "server/pages/result_page.h"
#include "server/rules/checks.h"
#include "server/rules/machine.h"
#include "server/rules/owner.h"
#include "server/rules/submission.h"
#include "server/storage/walks.h"

using answers::sendPage;
using answers::sendText;

void ResultService::submitResult(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& readContent) {
    requestLog_.note(req, acceptSubmission(req, res, readContent));
}

// What a result's own addresses answer when it is not stored: gone for good when its owner
// or the operator deleted it, else never stored.
void ResultService::sendMissingResult(const std::string& id, bool page, httplib::Response& res) {
    const bool deleted = store_.wasDeleted(id);
    if (page) return sendPage(res, deleted ? 410 : 404, deleted ? renderDeletedPage() : renderNotFoundPage());
    sendText(res, deleted ? 410 : 404, deleted ? answers::kDeletedResult : answers::kUnknownResult);
}

void ResultService::resultDocument(const httplib::Request& req, httplib::Response& res) {
    const auto found = store_.find(req.matches[1]);
    if (!found) return sendMissingResult(req.matches[1], false, res);
    // Not immutable: its owner may delete it.
    res.set_header("Cache-Control", "public, max-age=60");
    answers::sendData(res, publicDocument(found->document), answers::kJsonType);
}

void ResultService::resultChecks(const httplib::Request& req, httplib::Response& res) {
    const auto found = store_.find(req.matches[1]);
    if (!found) return sendMissingResult(req.matches[1], false, res);
    const ParsedDocument parsed = requireStoredDocument(*found);
    nlohmann::json names = nlohmann::json::array();
    for (const ResultCheck& c : checksOf(parsed.inventory)) names.push_back(c.name);
    res.set_header("Cache-Control", "public, max-age=60");
    answers::sendData(res, names.dump(), answers::kJsonType);
}

void ResultService::resultPage(const httplib::Request& req, httplib::Response& res) {
    const auto found = store_.find(req.matches[1]);
    if (!found) return sendMissingResult(req.matches[1], true, res);
    ParsedDocument parsed = requireStoredDocument(*found);
    ResultView view;
    view.id = found->id;
    view.receivedAtMs = found->receivedAtMs;
    view.figures = rankFiguresOf(parsed.inventory.score);
    view.checks = checksOf(parsed.inventory);
    const auto owner = store_.ownership(view.id);
    view.hidden = owner && owner->hidden;
    if (owner) {
        if (const auto secret = ownerSecret(req, *owner)) view.ownerToken = ownerFormToken(ownerFormKey_, view.id, *secret);
    }
    const bool ranked = view.checks.empty() && !view.hidden;
    view.standing = standings_.standing(view.figures, ranked);
    if (!ranked) {
        // Not among the ranked results itself: count it in, as a ranked one is.
        for (std::size_t i = 0; i < RankFigures::kCount; ++i) {
            if (view.figures.values[i]) ++view.standing.total[i];
        }
    }
    view.models = modelStandingOf(standings_, parsed.inventory, view.figures, !ranked);
    view.history = machineHistory(store_, machineKey_, parsed.inventory, view.id);
    view.inventory = std::move(parsed.inventory);
    // The owner's page is the owner's alone, and its forms need the browser to name their
    // origin (server/http/owner_handlers.cpp).
    res.set_header("Vary", "Cookie");
    if (view.ownerToken) {
        res.set_header("Cache-Control", "private, no-store");
        res.headers.erase("Referrer-Policy");
        res.set_header("Referrer-Policy", "same-origin");
    } else {
        res.set_header("Cache-Control", "public, max-age=60");
    }
    sendPage(res, 200, renderResultPage(view));
}

void ResultService::methodologyPage(const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "public, max-age=3600");
    sendPage(res, 200, renderMethodologyPage());
}

void ResultService::home(const httplib::Request&, httplib::Response& res) { res.set_redirect("/benchmarks"); }

void ResultService::liveness(const httplib::Request&, httplib::Response& res) { sendText(res, 200, "ok"); }

// A load balancer or a deploy script sends traffic only to an instance that can reach its
// database.
void ResultService::readiness(const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    const std::string whyNot = databaseUnreachable();
    if (whyNot.empty()) return sendText(res, 200, "ok");
    requestLog_.note(req, "database unavailable: " + whyNot);
    res.set_header("Retry-After", answers::kRetryAfterSeconds);
    sendText(res, 503, "The database cannot be reached.");
}

// The body is read here rather than by the library, which caps a body sent with a length
// but would keep the whole of one sent in chunks.
std::string ResultService::acceptSubmission(const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& readContent) {
    // Reading stops at the limit; the rest is not read, the connection ends after the
    // refusal (with a short lingering close, so that the client hears it).
    std::string body;
    std::size_t received = 0;
    const bool complete = readContent([&](const char* data, std::size_t length) {
        received += length;
        if (received > kMaxBodyBytes) return false;
        body.append(data, length);
        return true;
    });
    if (received > kMaxBodyBytes || res.status == 413) {
        if (!complete) res.set_header("Connection", "close");
        answers::sendText(res, 413, refusal::kTooLarge);
        return "body over the size limit";
    }
    if (!complete) {
        res.set_header("Connection", "close");
        answers::sendText(res, 400, refusal::kNotJson);
        return "body not received";
    }

    const std::size_t forwarded = req.get_header_value_count("X-Forwarded-For");
    const std::string address = clientAddress(
        req.remote_addr, forwarded ? req.get_header_value("X-Forwarded-For", forwarded - 1) : std::string(),
        options_.trustedProxies);
    if (!limiter_.allow(rateLimitKey(address))) {
        res.set_header("Retry-After", "60");
        answers::sendText(res, 429, refusal::kRateLimited);
        return "rate limit for " + address;
    }
    SubmissionCheck check = checkSubmission(req.get_header_value("Content-Type"), body, options_.salt);
    if (check.status != 0) {
        answers::sendText(res, check.status, check.sentence);
        return check.detail;
    }
    // The owner's key: its hash is stored with the result, the key goes to the client alone.
    const std::string ownerKey = newOwnerSecret();
    NewResult result{check.digest, std::move(body), unixMillis(), rankedFiguresOf(check.inventory),
                     kChecksVersion, derivedColumnsOf(check.inventory, machineKey_), kDerivedVersion};
    result.ownerKey = ownerKeyHash(ownerKey);
    std::future<std::string> stored = writer_.submit(std::move(result));
    std::string id;
    try {
        id = stored.get();
    } catch (const StoreUnavailable& e) {
        res.set_header("Retry-After", answers::kRetryAfterSeconds);
        answers::sendText(res, 503, refusal::kNotStored);
        return std::string("database unavailable, not stored: ") + e.what();
    } catch (const std::exception& e) {
        answers::sendText(res, 503, refusal::kNotStored);
        return std::string("store failed: ") + e.what();
    }
    // The body is the bare identifier: the client appends it to the page address as is.
    res.status = 201;
    res.set_header("Location", "/benchmarks/" + id);
    res.set_content(id, answers::kTextType);
    // Only the submission that stored the result owns it: the same document sent again
    // (a retry, or anyone holding it) gets the identifier and no key.
    try {
        const auto owner = store_.ownership(id);
        if (owner && ownerKeyMatches(ownerKey, owner->keyHash)) res.set_header(std::string(kOwnerKeyHeader), ownerKey);
    } catch (const std::exception& e) {
        return std::string("stored, but its owner's key not read back: ") + e.what();
    }
    return {};
}
