#pragma once
// What every page is made of: escaping, the head and end of a page, the policy it is
// sent with, and the short pages that only say something went wrong.

#include <string>
#include <string_view>

// Every text that came from a submission or a request goes through here.
std::string htmlEscape(std::string_view text);

// The head of every page down to its <body> and the site's header. Title and description
// are plain text (escaped inside);
// `referrer` is the page's referrer policy: none, but on a page with forms whose origin
// the service checks ("same-origin" lets the browser name it).
std::string pageHead(const std::string& title, const std::string& description, const char* referrer = "no-referrer");
extern const char* const kPageEnd;

// The policy sent with every page: no scripts at all, only this service's own stylesheet
// (allowed by its hash), nothing loaded from elsewhere.
const std::string& pageContentSecurityPolicy();

std::string renderNotFoundPage();
std::string renderErrorPage();
// While the database cannot be reached (503).
std::string renderUnavailablePage();
// A short page that says one thing: a heading and a sentence, plain text.
std::string renderMessagePage(const std::string& heading, const std::string& sentence);
// A deleted result's address (410).
std::string renderDeletedPage();
