#pragma once
// One instance of tallyforge-results on the network: its set-up and shutdown, the state
// its handlers share, and the route table that names them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "server/storage/database_url.h"
#include "server/storage/group_commit.h"
#include "server/http/service_options.h"
#include "server/rules/standings.h"
#include "server/http/rate_limiter.h"
#include "server/http/request_log.h"
#include "server/storage/store.h"

namespace httplib {
class Server;
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

class ResultService {
public:
    ResultService(const ServiceOptions& options, ResultStore& store);
    ~ResultService();
    ResultService(const ResultService&) = delete;
    ResultService& operator=(const ResultService&) = delete;

    // Loads the TLS files and binds the address. Returns 0, or with a reason 2 when the
    // certificate or key cannot be used and 1 when the address cannot be bound.
    int bind(std::string* whyNot);
    int port() const { return port_; }
    std::string baseUrl() const;
    // The scrape's address, or empty when metrics are not served.
    std::string metricsUrl() const;

    // Serves until stop(); requests in flight are finished before it returns.
    bool run();
    // Safe to call from another thread.
    void stop();

    // One line of the route table (server/http/routes.cpp): what the service answers.
    using Handler = void (ResultService::*)(const httplib::Request&, httplib::Response&);
    using BodyHandler = void (ResultService::*)(const httplib::Request&, httplib::Response&,
                                                const httplib::ContentReader&);
    struct Route {
        Route(const char* method, std::string path, Handler handler, const char* name, const char* purpose)
            : method(method), path(std::move(path)), handler(handler), name(name), purpose(purpose) {}
        Route(const char* method, std::string path, BodyHandler bodyHandler, const char* name, const char* purpose)
            : method(method), path(std::move(path)), bodyHandler(bodyHandler), name(name), purpose(purpose) {}
        const char* method;
        std::string path;  // a regular expression of the library's router
        Handler handler = nullptr;
        BodyHandler bodyHandler = nullptr;  // instead of handler: reads its own body
        const char* name;  // the handler's name: what the metrics count the route by
        const char* purpose;
    };
    static const std::vector<Route>& routes();

private:
    // Refusals and logging around every route (server/http/framing.cpp).
    void installFraming();
    void installRoutes();

    // The handlers of the route table: results (server/http/result_handlers.cpp)...
    void submitResult(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& readContent);
    void resultDocument(const httplib::Request& req, httplib::Response& res);
    void resultChecks(const httplib::Request& req, httplib::Response& res);
    void resultPage(const httplib::Request& req, httplib::Response& res);
    void methodologyPage(const httplib::Request& req, httplib::Response& res);
    void home(const httplib::Request& req, httplib::Response& res);
    void liveness(const httplib::Request& req, httplib::Response& res);
    void readiness(const httplib::Request& req, httplib::Response& res);
    // ...and browsing (server/http/browse_handlers.cpp).
    void processorsPage(const httplib::Request& req, httplib::Response& res);
    void graphicsPage(const httplib::Request& req, httplib::Response& res);
    void processorModelPage(const httplib::Request& req, httplib::Response& res);
    void graphicsModelPage(const httplib::Request& req, httplib::Response& res);
    void modelsPage(bool graphics, const httplib::Request& req, httplib::Response& res);
    void modelPage(bool graphics, const httplib::Request& req, httplib::Response& res);
    void resultsPage(const httplib::Request& req, httplib::Response& res);
    void searchPage(const httplib::Request& req, httplib::Response& res);
    void comparePage(const httplib::Request& req, httplib::Response& res);
    // ...and a result's owner (server/http/owner_handlers.cpp).
    void ownResult(const httplib::Request& req, httplib::Response& res);
    void hideOwnResult(const httplib::Request& req, httplib::Response& res);
    void showOwnResult(const httplib::Request& req, httplib::Response& res);
    void deleteOwnResult(const httplib::Request& req, httplib::Response& res);
    void privacyPage(const httplib::Request& req, httplib::Response& res);
    enum class OwnerAction { Hide, Show, Delete };
    void ownerAction(OwnerAction action, const httplib::Request& req, httplib::Response& res);
    // The secret of the request's owner's cookie that matches the result's owner key, if any.
    std::optional<std::string> ownerSecret(const httplib::Request& req, const ResultOwnership& owner) const;

    // A result's own address (its page, or its document or checks) for a result not stored.
    void sendMissingResult(const std::string& id, bool page, httplib::Response& res);
    // Returns what the log line adds: why the submission was refused, or nothing.
    std::string acceptSubmission(const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& readContent);
    void loadStandings();
    void refreshStandings();
    // Empty when the database answered a trivial query within the last second, else why
    // not. One caller at a time asks the database; the others take the last answer.
    std::string databaseUnreachable();

    ServiceOptions options_;
    ResultStore& store_;
    Standings standings_;
    std::int64_t standingsHorizon_ = 0;  // what the next read of changed sketch rows starts from
    std::string machineKey_;  // keys the hashes that group a machine's results
    std::string ownerFormKey_;  // keys the tokens of the owners' forms
    GroupCommitWriter writer_;
    RateLimiter limiter_;
    RequestLog requestLog_;
    std::unique_ptr<httplib::Server> server_;
    int listenSocket_ = -1;
    int port_ = 0;
    // /metrics on an address of its own, never through the site (and its proxy).
    int bindMetrics(std::string* whyNot);
    std::unique_ptr<httplib::Server> metricsServer_;
    int metricsPort_ = 0;
    std::thread metricsThread_;
    std::atomic<bool> metricsDone_{false};

    std::mutex readyCheckMutex_;
    std::mutex readyMutex_;
    std::chrono::steady_clock::time_point readyCheckedAt_{};
    std::string readyWhyNot_ = "not checked yet";

    // Reads the sketch rows other instances changed, where there are any.
    std::mutex refreshMutex_;
    std::condition_variable refreshWake_;
    bool stopping_ = false;
    std::thread refresher_;
};
