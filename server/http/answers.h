#pragma once
// How the handlers answer: the content types, the two kinds of body (a sentence for the
// API and the client, a page for a browser) and the policies sent with them.

#include <httplib.h>

#include <string>

#include "server/pages/html.h"

namespace answers {

inline constexpr const char* kTextType = "text/plain; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kUnknownResult = "No benchmark result has this identifier.";
inline constexpr const char* kDeletedResult = "This benchmark result was deleted.";
inline constexpr const char* kOurFault = "Something went wrong on our side, please try again later.";
// What a JSON or CSV answer may load and where it may be framed: nothing, nowhere.
inline constexpr const char* kDataPolicy = "default-src 'none'; frame-ancestors 'none'";
// Seconds a client (or nginx's next try) should wait while the database is away: about
// what a restart of PostgreSQL takes.
inline constexpr const char* kRetryAfterSeconds = "5";

inline void sendText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text, kTextType);
}

inline void sendPage(httplib::Response& res, int status, const std::string& html) {
    res.status = status;
    res.set_header("Content-Security-Policy", pageContentSecurityPolicy());
    res.set_content(html, kHtmlType);
}

inline void sendData(httplib::Response& res, const std::string& body, const char* type) {
    res.set_header("Content-Security-Policy", kDataPolicy);
    res.set_content(body, type);
}

inline bool isApiPath(const std::string& path) { return path.rfind("/api/", 0) == 0; }

}  // namespace answers
