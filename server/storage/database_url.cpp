/*
 * Recognises PostgreSQL addresses and rewrites them through libpq's own parser as one-line keyword
 * strings, either for logs with secrets masked or with extra defaults appended, and points libpq
 * at a password file passed as a systemd credential. Every reader of an address goes through
 * parse, whose Options holder frees the option array when it goes out of scope. That array ends at
 * the entry whose keyword is null. An entry whose val is null is a keyword the address did not
 * set.
 */
#include "server/storage/database_url.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

// libpq's error text is freed unread: a null Options is the only sign that the address did not
// parse.
Options parse(const std::string& address) {
    char* error = nullptr;
    Options options(PQconninfoParse(address.c_str(), &error), &PQconninfoFree);
    if (error) PQfreemem(error);
    return options;
}

// rfind with position 0 matches only at the start of the string. Any '=' makes the string a
// keyword candidate, so "sqlite:/a=b" passes here too.
bool looksLikePostgres(const std::string& address) {
    return address.rfind("postgresql://", 0) == 0 || address.rfind("postgres://", 0) == 0 ||
           address.find('=') != std::string::npos;
}

// libpq's own quoting for keyword values, so the line could be pasted back.
std::string quoted(const std::string& value) {
    // Examples: "db1" comes back bare, "my db" becomes 'my db', and an empty value becomes ''.
    if (!value.empty() && value.find_first_of(" \t\n'\\") == std::string::npos) return value;
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\') out += '\\';
        // Example: a'b\c becomes 'a\'b\\c'. Newlines, carriage returns and tabs become spaces, so
        // the line stays one line.
        out += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
    }
    return out + "'";
}

}  // namespace

bool isPostgresAddress(const std::string& address) {
    // The sqlite: test comes first, so an SQLite path that contains '=' is never handed to libpq.
    return address.rfind("sqlite:", 0) != 0 && looksLikePostgres(address) && parse(address) != nullptr;
}

std::string redactedUrl(const std::string& address) {
    if (!looksLikePostgres(address)) return address;
    const Options options = parse(address);
    if (!options) return "(a PostgreSQL address that libpq cannot parse)";
    std::string out;
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (!o->val) continue;
        // libpq marks password-type options with '*' in dispchar, so no keyword list has to be
        // kept here.
        const bool secret = o->dispchar && std::strchr(o->dispchar, '*');
        if (!out.empty()) out += ' ';
        out += std::string(o->keyword) + "=" + (secret ? std::string("***") : quoted(o->val));
    }
    return out.empty() ? "(an empty PostgreSQL address)" : out;
}

// The address's own values come first, in libpq's option order, and then the missing defaults, in
// the order given.
std::string withDefaults(const std::string& address, const std::vector<std::pair<std::string, std::string>>& defaults) {
    const Options options = parse(address);
    if (!options) return {};
    std::string out;
    auto add = [&out](const std::string& keyword, const std::string& value) {
        out += (out.empty() ? "" : " ") + keyword + "=" + quoted(value);
    };
    for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
        if (o->val) add(o->keyword, o->val);
    }
    for (const auto& [keyword, value] : defaults) {
        bool given = false;
        for (const PQconninfoOption* o = options.get(); o->keyword; ++o) {
            // A keyword counts as given only when the address set a value for it. A default whose
            // keyword libpq does not know matches no entry, so it is always appended.
            given = given || (o->val && keyword == o->keyword);
        }
        if (!given) add(keyword, value);
    }
    return out;
}

std::string usePasswordFileFromCredentials() {
    // When PGPASSFILE is already set and non-empty, it wins and the environment is left as it is.
    if (const char* given = std::getenv("PGPASSFILE"); given && *given) return given;
    const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
    if (!directory || !*directory) return {};
    const std::string file = std::string(directory) + "/pgpass";
    // When the credential file is absent or unreadable, the result is empty and PGPASSFILE stays
    // unset.
    if (::access(file.c_str(), R_OK) != 0) return {};
    ::setenv("PGPASSFILE", file.c_str(), 1);
    return file;
}
