// What surrounds every route: bodies refused before they are read, refusals the HTTP
// layer makes itself put in the caller's terms, faults and an unreachable database turned
// into answers, and a log line for each request.
#include "server/http/service.h"

#include <httplib.h>

#include <charconv>
#include <regex>
#include <utility>

#include "server/http/answers.h"
#include "core/protocol.h"
#include "server/http/bounded_server.h"
#include "server/log/log.h"
#include "server/log/metrics.h"
#include "server/rules/submission.h"

namespace {

// What a submission's body may bring in all, chunk framing included, before its connection
// ends; the handler stops at kMaxBodyBytes of content first unless the chunks are tiny.
constexpr std::size_t kMaxBodyFramedBytes = 8 * kMaxBodyBytes;

bool isSubmission(const httplib::Request& req) { return req.method == "POST" && req.path == "/api/benchmarks"; }

// An owner's form (server/http/owner_handlers.cpp) sends its token and nothing else.
constexpr std::size_t kMaxOwnerFormBytes = 1024;
bool isOwnerForm(const httplib::Request& req) {
    static const std::regex form("/benchmarks/[0-9A-Za-z]{" + std::to_string(kIdentifierLength) + "}/(hide|show|delete)");
    return req.method == "POST" && std::regex_match(req.path, form);
}

// Only the submission and the owners' forms read a body, and only up to their limits: any
// other body, or one that announces more, is refused before a byte of it is read. A form
// comes with its length, never in chunks.
bool refusesBody(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return !isSubmission(req);
    if (!req.has_header("Content-Length")) return false;
    const std::string text = req.get_header_value("Content-Length");
    std::size_t length = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (ec != std::errc() || end != text.data() + text.size()) return true;
    const std::size_t allowed = isSubmission(req) ? kMaxBodyBytes : isOwnerForm(req) ? kMaxOwnerFormBytes : 0;
    return length > allowed;
}

// What came of a submission, for the metrics: the refusal's kind from its sentence, which
// names it whichever layer refused.
metrics::Submission submissionOutcome(const httplib::Response& res) {
    using metrics::Submission;
    if (res.status == 201) return Submission::Accepted;
    static const std::pair<const char*, Submission> kinds[] = {
        {refusal::kTooLarge, Submission::TooLarge},       {refusal::kWrongContentType, Submission::WrongContentType},
        {refusal::kNotJson, Submission::NotJson},         {refusal::kWrongShape, Submission::WrongShape},
        {refusal::kNotVerified, Submission::NotVerified}, {refusal::kRateLimited, Submission::RateLimited},
        {refusal::kNotStored, Submission::NotStored},     {refusal::kUnavailable, Submission::NotStored},
    };
    for (const auto& [sentence, kind] : kinds) {
        if (res.body == sentence) return kind;
    }
    return Submission::Other;
}

void refuseBody(httplib::Response& res) {
    res.status = 413;
    res.set_header("Connection", "close");
    bounded::closeAfterReply();
}

}  // namespace

void ResultService::installFraming() {
    httplib::Server& s = *server_;

    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        requestLog_.begin(req);
        if (refusesBody(req)) {
            refuseBody(res);
            requestLog_.note(req, "body over the size limit");
            answers::sendText(res, 413, refusal::kTooLarge);
            return httplib::Server::HandlerResponse::Handled;
        }
        bounded::headEnded(isSubmission(req) ? kMaxBodyFramedBytes : isOwnerForm(req) ? kMaxOwnerFormBytes : 0);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // A client that waits for leave to send its body is told no at once.
    s.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!refusesBody(req)) return 100;
        refuseBody(res);
        return 413;
    });

    // A reply that ends its connection says so and only so; a refusal that ends it may leave
    // part of the request unread, so the connection lingers before it closes.
    s.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.get_header_value("Connection") != "close") return;
        res.headers.erase("Keep-Alive");
        if (res.status >= 400) bounded::closeAfterReply();
    });

    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        RequestLog::Finished finished;
        logLine(requestLog_.finish(req, res, &finished));
        metrics::countRequest(finished.route, res.status, finished.seconds);
        if (isSubmission(req)) metrics::countSubmission(submissionOutcome(res));
    });

    // Fills in a body for refusals that the HTTP layer produced itself (oversized body,
    // unknown path, malformed request), in the form the caller expects.
    s.set_error_handler(httplib::Server::HandlerWithResponse(
        [this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // The library says 400 for a head it could not read; the connection says why.
        if (res.status == 400) {
            const bounded::HeadFault fault = bounded::headFault();
            if (fault == bounded::HeadFault::TooLarge) {
                requestLog_.note(req, "header over the size limit");
                res.set_header("Connection", "close");
                answers::sendText(res, 431, "The request's header is too large.");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (fault == bounded::HeadFault::TooSlow) {
                requestLog_.note(req, "header not received in time");
                res.set_header("Connection", "close");
                answers::sendText(res, 408, "The request took too long to arrive.");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        if (res.status == 413) {
            requestLog_.note(req, "body over the size limit");
            answers::sendText(res, 413, refusal::kTooLarge);
        } else if (res.status == 404) {
            if (answers::isApiPath(req.path)) {
                answers::sendText(res, 404, answers::kUnknownResult);
            } else {
                answers::sendPage(res, 404, renderNotFoundPage());
            }
        } else if (res.status >= 500) {
            answers::sendText(res, res.status, answers::kOurFault);
        } else {
            answers::sendText(res, res.status, "This request could not be understood.");
        }
        return httplib::Server::HandlerResponse::Handled;
    }));

    // The database out of reach is a refusal to come back later (503); anything else is
    // a fault of ours (500).
    s.set_exception_handler([this](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        bool unavailable = false;
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const StoreUnavailable& e) {
            unavailable = true;
            requestLog_.note(req, std::string("database unavailable: ") + e.what());
        } catch (const std::exception& e) {
            requestLog_.note(req, e.what());
        } catch (...) {
            requestLog_.note(req, "unknown exception");
        }
        // What the handler set for its own answer must not ride on the refusal.
        for (const char* name : {"Cache-Control", "Content-Security-Policy", "Location"}) res.headers.erase(name);
        if (unavailable) {
            res.set_header("Retry-After", answers::kRetryAfterSeconds);
            res.set_header("Cache-Control", "no-store");
            if (answers::isApiPath(req.path)) {
                answers::sendText(res, 503, refusal::kUnavailable);
            } else {
                answers::sendPage(res, 503, renderUnavailablePage());
            }
        } else if (answers::isApiPath(req.path)) {
            answers::sendText(res, 500, answers::kOurFault);
        } else {
            answers::sendPage(res, 500, renderErrorPage());
        }
    });
}
