// The route table: every address the service answers, with the handler that answers it.
#include "server/http/service.h"

#include <httplib.h>

#include "core/protocol.h"

namespace {

// A result identifier in a path: kIdentifierLength characters of kIdentifierAlphabet.
const std::string kResultId = "([0-9A-Za-z]{" + std::to_string(kIdentifierLength) + "})";
// A model key (server/rules/models.h): lower-case letters, digits, '-', and for graphics
// the resolution after '@'.
const std::string kModelKey = "([0-9a-z@-]{1,200})";

}  // namespace

const std::vector<ResultService::Route>& ResultService::routes() {
    using S = ResultService;
    static const std::vector<Route> table = {
        // method path                                        handler                   purpose
        {"POST", "/api/benchmarks",                           &S::submitResult,         "a signed result from the client; answers its identifier"},
        {"GET", "/api/benchmarks/" + kResultId,              &S::resultDocument,       "the result's document as stored, less the machine identifier"},
        {"GET", "/api/benchmarks/" + kResultId + "/checks",  &S::resultChecks,         "the names of the checks the result raises"},
        {"GET", "/benchmarks/" + kResultId,                  &S::resultPage,           "the result page"},
        {"GET", "/benchmarks/" + kResultId + "/own",         &S::ownResult,            "the one-time address that gives the submitting browser its owner's cookie"},
        {"POST", "/benchmarks/" + kResultId + "/hide",       &S::hideOwnResult,        "the owner hides the result from every list and standing"},
        {"POST", "/benchmarks/" + kResultId + "/show",       &S::showOwnResult,        "the owner shows a hidden result again"},
        {"POST", "/benchmarks/" + kResultId + "/delete",     &S::deleteOwnResult,      "the owner deletes the result for good"},
        {"GET", "/benchmarks",                               &S::resultsPage,          "all results, newest first, page by page (also JSON, CSV)"},
        {"GET", "/processors",                               &S::processorsPage,       "processor models with their medians (also JSON, CSV)"},
        {"GET", "/processors/" + kModelKey,                  &S::processorModelPage,   "one processor model: distribution and latest results"},
        {"GET", "/graphics",                                 &S::graphicsPage,         "graphics models at each resolution (also JSON, CSV)"},
        {"GET", "/graphics/" + kModelKey,                    &S::graphicsModelPage,    "one graphics model at one resolution"},
        {"GET", "/search",                                   &S::searchPage,           "models by name words, a result by identifier or address"},
        {"GET", "/compare",                                  &S::comparePage,          "two results side by side, or one beside its model's median"},
        {"GET", "/privacy",                                  &S::privacyPage,          "what is published, what is kept, how to hide or delete"},
        {"GET", "/methodology",                              &S::methodologyPage,      "how every figure is measured, ranked and checked"},
        {"GET", "/healthz",                                  &S::liveness,             "liveness: the process answers"},
        {"GET", "/readyz",                                   &S::readiness,            "readiness: the database answers too"},
        {"GET", "/",                                         &S::home,                 "sends a visitor to all results"},
    };
    return table;
}

void ResultService::installRoutes() {
    installFraming();
    for (const Route& route : routes()) {
        const std::string method = route.method;
        if (route.bodyHandler) {
            server_->Post(route.path, [this, handler = route.bodyHandler](const httplib::Request& req, httplib::Response& res,
                                                                           const httplib::ContentReader& read) {
                (this->*handler)(req, res, read);
            });
            continue;
        }
        const auto handler = route.handler;
        auto call = [this, handler](const httplib::Request& req, httplib::Response& res) { (this->*handler)(req, res); };
        if (method == "GET") {
            server_->Get(route.path, call);
        } else {
            server_->Post(route.path, call);
        }
    }
}
