// The route table: every address the service answers, with the handler that answers it.
#include "server/http/service.h"

#include <httplib.h>

#include "core/protocol.h"
#include "server/log/metrics.h"

namespace {

// A result identifier in a path: kIdentifierLength characters of kIdentifierAlphabet.
const std::string kResultId = "([0-9A-Za-z]{" + std::to_string(kIdentifierLength) + "})";
// A model key (server/rules/models.h): lower-case letters, digits, '-', and for graphics
// the resolution after '@'.
const std::string kModelKey = "([0-9a-z@-]{1,200})";

}  // namespace

// A handler and its name, which the metrics count requests by.
#define HANDLER(handler) &S::handler, #handler

// The table is a function-local static built on the first call, and each later call returns the
// same vector. A route's index is its position in the table. HANDLER expands to two initializers,
// the member pointer and the handler's name as a string.
const std::vector<ResultService::Route>& ResultService::routes() {
    using S = ResultService;
    // installRoutes hands names to the metrics and indexes to the request log in this order, so
    // any index names the same route in both. Paths are regular expressions, and the identifier or
    // model key each one captures reaches the handler as req.matches[1].
    static const std::vector<Route> table = {
        // method path                                        handler                   purpose
        {"POST", "/api/benchmarks",                           HANDLER(submitResult),         "a signed result from the client; answers its identifier"},
        {"GET", "/api/benchmarks/" + kResultId,              HANDLER(resultDocument),       "the result's document as stored, less the machine identifier"},
        {"GET", "/api/benchmarks/" + kResultId + "/checks",  HANDLER(resultChecks),         "the names of the checks the result raises"},
        {"GET", "/benchmarks/" + kResultId,                  HANDLER(resultPage),           "the result page"},
        {"GET", "/benchmarks/" + kResultId + "/own",         HANDLER(ownResult),            "the one-time address that gives the submitting browser its owner's cookie"},
        {"POST", "/benchmarks/" + kResultId + "/hide",       HANDLER(hideOwnResult),        "the owner hides the result from every list and standing"},
        {"POST", "/benchmarks/" + kResultId + "/show",       HANDLER(showOwnResult),        "the owner shows a hidden result again"},
        {"POST", "/benchmarks/" + kResultId + "/delete",     HANDLER(deleteOwnResult),      "the owner deletes the result for good"},
        {"GET", "/benchmarks",                               HANDLER(resultsPage),          "all results, newest first, page by page (also JSON, CSV)"},
        {"GET", "/processors",                               HANDLER(processorsPage),       "processor models with their medians (also JSON, CSV)"},
        {"GET", "/processors/" + kModelKey,                  HANDLER(processorModelPage),   "one processor model: distribution and latest results"},
        {"GET", "/graphics",                                 HANDLER(graphicsPage),         "graphics models at each resolution (also JSON, CSV)"},
        {"GET", "/graphics/" + kModelKey,                    HANDLER(graphicsModelPage),    "one graphics model at one resolution"},
        {"GET", "/search",                                   HANDLER(searchPage),           "models by name words, a result by identifier or address"},
        {"GET", "/compare",                                  HANDLER(comparePage),          "two results side by side, or one beside its model's median"},
        {"GET", "/privacy",                                  HANDLER(privacyPage),          "what is published, what is kept, how to hide or delete"},
        {"GET", "/methodology",                              HANDLER(methodologyPage),      "how every figure is measured, ranked and checked"},
        {"GET", "/healthz",                                  HANDLER(liveness),             "liveness: the process answers"},
        {"GET", "/readyz",                                   HANDLER(readiness),            "readiness: the database answers too"},
        {"GET", "/",                                         HANDLER(home),                 "sends a visitor to all results"},
    };
    // The reference stays valid for the life of the program because it points at the static table.
    return table;
}

#undef HANDLER

void ResultService::installRoutes() {
    installFraming();
    std::vector<std::string> names;
    // The names go in table order, so metrics slot i counts route i.
    for (const Route& route : routes()) names.emplace_back(route.name);
    metrics::setRoutes(names);
    // Looping by index rather than by element lets each lambda capture its own route number.
    for (std::size_t index = 0; index < routes().size(); ++index) {
        const Route& route = routes()[index];
        const std::string method = route.method;
        if (route.bodyHandler) {
            // This Post overload hands the handler a ContentReader instead of a body already read,
            // so the handler decides how much of the body to read. The lambda copies the member
            // pointer and index, not the Route itself.
            server_->Post(route.path, [this, index, handler = route.bodyHandler](const httplib::Request& req, httplib::Response& res,
                                                                                  const httplib::ContentReader& read) {
                // The route is recorded before the handler runs, so finish can attribute the
                // request to this route whatever the handler answers.
                requestLog_.route(req, index);
                (this->*handler)(req, res, read);
            });
            // A body route is registered only once, through the reader overload, and skips the
            // plain registration below.
            continue;
        }
        const auto handler = route.handler;
        // Each lambda binds this, so it calls into the service object that installed it, and that
        // object must outlive the server's handlers.
        auto call = [this, index, handler](const httplib::Request& req, httplib::Response& res) {
            requestLog_.route(req, index);
            (this->*handler)(req, res);
        };
        // Any method other than "GET" is registered as POST, so "POST" /benchmarks/<id>/hide lands
        // in the else branch.
        if (method == "GET") {
            server_->Get(route.path, call);
        } else {
            server_->Post(route.path, call);
        }
    }
}
