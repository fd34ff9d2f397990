#include "server/http/service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "server/http/bounded_server.h"
#include "server/log/log.h"
#include "server/log/metrics.h"
#include "server/rules/machine.h"
#include "server/rules/submission.h"
#include "server/storage/walks.h"

namespace {

// Connections are served one thread each for as long as they are kept alive, so a client
// that sends nothing holds a thread until a time-out ends it. The pool absorbs about
// kWorkerThreads / kClientTimeoutSeconds new slow connections a second; past that,
// requests queue. Plenty for one machine; a public service puts nginx in front.
constexpr std::size_t kWorkerThreads = 512;
// Between two reads of one request, and while a kept-alive connection waits for the next.
// The client sends its submission at once; a page load's requests follow each other. The
// whole of a request's head, and of a submission's body, has a deadline besides
// (--request-timeout, see server/http/bounded_server.h).
constexpr time_t kClientTimeoutSeconds = 2;

// TLS 1.2 with forward-secret AEAD suites only (TLS 1.3's are all AEAD), in our order.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

bool hardenTls(SSL_CTX* ctx) {
    if (!ctx) return false;
    SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION |
                                 SSL_OP_NO_COMPRESSION | SSL_OP_NO_TICKET);
    return SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
           SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1;
}

// Results other instances stored reach this one's standings within this time, and
// results stored by an instance of an older version, which does not count them into the
// sketches, are counted in.
constexpr auto kStandingsRefreshInterval = std::chrono::seconds(2);
// Results other instances stored under older checks or derivations are checked again
// this often.
constexpr auto kRecheckInterval = std::chrono::minutes(5);
// After a refresh that failed (the database away), the next try comes this soon.
constexpr auto kRefreshRetryInterval = std::chrono::seconds(5);

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}
// How long one readiness answer serves, so that probes cannot load the database.
constexpr auto kReadyCacheTime = std::chrono::seconds(1);

}  // namespace

ResultService::ResultService(const ServiceOptions& options, ResultStore& store)
    : options_(options),
      store_(store),
      writer_(store,
              [this](const SketchRows& changed) {
                  standings_.apply(changed);
                  metrics::standingsUpdated();
              }),
      limiter_(options.rateLimit) {
    if (const std::size_t rechecked = recheckStoredResults(store_)) {
        logLine(timestamp() + " standings: checked " + std::to_string(rechecked) +
                (rechecked == 1 ? " result" : " results") + " stored under older checks");
    }
    machineKey_ = loadMachineKey(store_);
    ownerFormKey_ = store_.setting("owner_form_key", newMachineKey());
    if (const std::size_t derived = deriveStoredResults(store_, machineKey_)) {
        logLine(timestamp() + " models and machines: derived for " + std::to_string(derived) +
                (derived == 1 ? " result" : " results") + " stored before");
    }
    loadStandings();
    if (store_.sharedWithOtherInstances()) refresher_ = std::thread([this] { refreshStandings(); });
}

ResultService::~ResultService() {
    {
        std::lock_guard lock(refreshMutex_);
        stopping_ = true;
    }
    refreshWake_.notify_all();
    if (refresher_.joinable()) refresher_.join();
    if (metricsThread_.joinable()) {
        // stop() does nothing to a server not listening yet, which would then listen for ever.
        while (!metricsDone_) {
            if (metricsServer_->is_running()) {
                metricsServer_->stop();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        metricsThread_.join();
    }
}

// The sketches, not the results: what is read here grows with the models, not the rows.
// Results the sketches do not count yet (all of them, the first time a database of
// results meets the sketches) are counted in first.
void ResultService::loadStandings() {
    auto start = std::chrono::steady_clock::now();
    if (const std::size_t counted = countStoredIntoStandings(store_)) {
        logLine(timestamp() + " standings: counted " + std::to_string(counted) +
                (counted == 1 ? " stored result" : " stored results") + " into the sketches in " +
                oneDecimal(secondsSince(start)) + " s");
    }
    start = std::chrono::steady_clock::now();
    store_.readStandings(0, &standingsHorizon_, [this](const SketchRows& rows) { standings_.apply(rows); });
    metrics::standingsUpdated();
    logLine(timestamp() + " standings: " + std::to_string(standings_.entries()) + " buckets and values of " +
            std::to_string(standings_.results()) + " results read in " + oneDecimal(secondsSince(start)) + " s");
}

void ResultService::refreshStandings() {
    std::unique_lock lock(refreshMutex_);
    std::chrono::seconds wait = kStandingsRefreshInterval;
    auto nextRecheck = std::chrono::steady_clock::now() + kRecheckInterval;
    while (!refreshWake_.wait_for(lock, wait, [this] { return stopping_; })) {
        lock.unlock();
        try {
            if (std::chrono::steady_clock::now() >= nextRecheck) {
                recheckStoredResults(store_);  // results stored by instances with older checks
                deriveStoredResults(store_, machineKey_);
                nextRecheck = std::chrono::steady_clock::now() + kRecheckInterval;
            }
            countStoredIntoStandings(store_);  // results stored by instances of an older version
            std::int64_t horizon = standingsHorizon_;
            store_.readStandings(standingsHorizon_, &horizon, [this](const SketchRows& rows) { standings_.apply(rows); });
            standingsHorizon_ = horizon;
            metrics::standingsUpdated();
            if (wait != kStandingsRefreshInterval) logLine(timestamp() + " standings refresh succeeded again");
            wait = kStandingsRefreshInterval;
        } catch (const std::exception& e) {
            logLine(timestamp() + " standings refresh failed, next try in " +
                    std::to_string(std::chrono::seconds(kRefreshRetryInterval).count()) + " s: " + oneLine(e.what()));
            wait = kRefreshRetryInterval;
        }
        lock.lock();
    }
}

std::string ResultService::databaseUnreachable() {
    {
        std::lock_guard lock(readyMutex_);
        if (std::chrono::steady_clock::now() - readyCheckedAt_ < kReadyCacheTime) return readyWhyNot_;
    }
    // One check at a time; while it runs, other probes take the last answer at once.
    std::unique_lock checking(readyCheckMutex_, std::try_to_lock);
    if (!checking.owns_lock()) {
        std::lock_guard lock(readyMutex_);
        return readyWhyNot_;
    }
    std::string whyNot;
    try {
        store_.checkReachable();
    } catch (const std::exception& e) {
        whyNot = oneLine(e.what());
    }
    std::lock_guard lock(readyMutex_);
    readyWhyNot_ = whyNot;
    readyCheckedAt_ = std::chrono::steady_clock::now();
    return whyNot;
}

namespace {

std::string hostInUrl(const std::string& host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Scrapes come from one Prometheus server or two, every few seconds.
constexpr std::size_t kMetricsThreads = 2;

}  // namespace

std::string ResultService::baseUrl() const {
    return std::string(options_.plainHttp ? "http://" : "https://") + hostInUrl(options_.host) + ":" +
           std::to_string(port_);
}

std::string ResultService::metricsUrl() const {
    if (!metricsServer_) return {};
    return "http://" + hostInUrl(options_.metricsHost) + ":" + std::to_string(metricsPort_) + "/metrics";
}

// Plain HTTP with the same bounds on a request as the site, and one address: /metrics.
// A listener of ours rather than prometheus-cpp's exposer, which would bring a second
// HTTP server (civetweb) with threads, limits and failures of its own into the process.
int ResultService::bindMetrics(std::string* whyNot) {
    RequestBounds bounds;
    bounds.headDeadline = std::chrono::seconds(options_.requestTimeoutSeconds);
    bounds.bodyDeadline = std::chrono::seconds(options_.requestTimeoutSeconds);
    metricsServer_ = std::make_unique<BoundedServer>(bounds);
    metricsServer_->new_task_queue = [] { return new httplib::ThreadPool(kMetricsThreads); };
    metricsServer_->set_payload_max_length(0);
    metricsServer_->set_keep_alive_timeout(kClientTimeoutSeconds);
    metricsServer_->set_read_timeout(kClientTimeoutSeconds);
    metricsServer_->set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    metricsServer_->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        bounded::headEnded(0);  // no route here reads a body
        return httplib::Server::HandlerResponse::Unhandled;
    });
    metricsServer_->Get("/metrics", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(metrics::scrape(), metrics::kContentType);
    });
    const std::string& host = options_.metricsHost;
    if (options_.metricsPort == 0) {
        metricsPort_ = metricsServer_->bind_to_any_port(host);
    } else {
        metricsPort_ = metricsServer_->bind_to_port(host, options_.metricsPort) ? options_.metricsPort : -1;
    }
    if (metricsPort_ <= 0) {
        *whyNot = "cannot serve metrics on " + host + ":" + std::to_string(options_.metricsPort) +
                  " (address in use, or not an address of this machine)";
        metricsServer_.reset();
        return 1;
    }
    return 0;
}

int ResultService::bind(std::string* whyNot) {
    RequestBounds bounds;
    bounds.headDeadline = std::chrono::seconds(options_.requestTimeoutSeconds);
    bounds.bodyDeadline = std::chrono::seconds(options_.requestTimeoutSeconds);
    if (options_.plainHttp) {
        server_ = std::make_unique<BoundedServer>(bounds);
    } else {
        auto tls = std::make_unique<BoundedSslServer>(options_.tlsCertFile.c_str(),
                                                      options_.tlsKeyFile.c_str(), bounds);
        if (!tls->is_valid() || !hardenTls(tls->ssl_context())) {
            *whyNot = "cannot use the TLS certificate " + options_.tlsCertFile + " with the key " +
                      options_.tlsKeyFile + " (not PEM, or they do not match)";
            return 2;
        }
        server_ = std::move(tls);
    }
    server_->new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server_->set_payload_max_length(kMaxBodyBytes);
    server_->set_keep_alive_max_count(100000);
    server_->set_keep_alive_timeout(kClientTimeoutSeconds);
    server_->set_read_timeout(kClientTimeoutSeconds);
    server_->set_write_timeout(10);
    // Replies are small and answer a waiting client: send them at once.
    server_->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which lets a second service bind the
    // same port and silently take half the connections; a taken port must be an error.
    server_->set_socket_options([this](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket_ = sock;
    });
    httplib::Headers headers = {{"X-Content-Type-Options", "nosniff"}, {"Referrer-Policy", "no-referrer"}};
    // Behind a proxy, the proxy says this for the name it serves.
    if (!options_.plainHttp) headers.emplace("Strict-Transport-Security", "max-age=63072000");
    server_->set_default_headers(std::move(headers));
    installRoutes();

    if (options_.port == 0) {
        port_ = server_->bind_to_any_port(options_.host);
        if (port_ <= 0) {
            *whyNot = "cannot listen on " + options_.host + " (any port)";
            return 1;
        }
    } else {
        if (!server_->bind_to_port(options_.host, options_.port)) {
            *whyNot = "cannot listen on " + options_.host + ":" + std::to_string(options_.port) +
                      " (address in use, or not an address of this machine)";
            return 1;
        }
        port_ = options_.port;
    }
    // The library listens with a backlog of 5, so a burst of new connections loses SYNs
    // and those clients wait a second for the retry. Listening again raises the backlog.
    if (listenSocket_ >= 0) ::listen(listenSocket_, SOMAXCONN);
    return options_.metricsPort >= 0 ? bindMetrics(whyNot) : 0;
}

bool ResultService::run() {
    if (metricsServer_ && !metricsThread_.joinable()) {
        metricsThread_ = std::thread([this] {
            if (!metricsServer_->listen_after_bind()) logLine(timestamp() + " the metrics listener stopped unexpectedly");
            metricsDone_ = true;
        });
    }
    return server_->listen_after_bind();
}

void ResultService::stop() {
    if (server_) server_->stop();
}
