#pragma once
// What a service instance is set up with; the command line (server/options.h) fills it in.

#include <string>
#include <vector>

struct ServiceOptions {
    std::string host = "127.0.0.1";
    int port = 8443;  // 0 asks the system for a free port (used by the tests)
    std::string tlsCertFile;
    std::string tlsKeyFile;
    bool plainHttp = false;
    std::string databaseUrl = "sqlite:tallyforge-results.db";
    std::string saltFile;
    std::vector<unsigned char> salt;  // the file's bytes, read while parsing
    unsigned rateLimit = 20;          // submissions a minute per client address; 0: no limit
    std::vector<std::string> trustedProxies;  // canonical addresses whose X-Forwarded-For counts
    unsigned requestTimeoutSeconds = 10;  // to send a request's head, and a submission's body
    // Where /metrics is served, apart from the site; no port: not served. Port 0 asks the
    // system for a free one.
    std::string metricsHost;
    int metricsPort = -1;
};
