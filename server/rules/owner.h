#pragma once
// Owning a result without an account. A new result gets a random secret, the owner's key
// (core/protocol.h), which only the client that submitted it hears; the database keeps its
// SHA-256 alone. The key opens the result's one-time address once: that address swaps it
// for a new secret that lives in a cookie of the owner's browser, and whose hash replaces
// the first, so the address in the browser's history opens nothing. The cookie lets its
// browser hide, show or delete the result, through forms that carry a token made from the
// cookie under a key of the service's (kept in the database's settings, as the machine
// key is), which another site cannot know.

#include <string>
#include <string_view>

// The cookie that holds the owner's secret, limited to the result's own addresses.
inline constexpr const char* kOwnerCookie = "tallyforge_owner";

// A new secret: 32 bytes of OpenSSL's generator in base64url, kOwnerKeyLength characters.
// Throws std::runtime_error if the generator fails.
std::string newOwnerSecret();

// What the database keeps of a secret: its SHA-256 in 64 hex digits.
std::string ownerKeyHash(std::string_view secret);

// Whether `secret` hashes to `storedHash`, compared in constant time; false for anything
// that is not an owner's key, and for a result without an owner (empty hash).
bool ownerKeyMatches(std::string_view secret, std::string_view storedHash);

// The token of the owner's forms of one result: an HMAC-SHA256 of the identifier and the
// cookie's secret under the service's key, 64 hex digits.
std::string ownerFormToken(const std::string& serviceKey, std::string_view id, std::string_view secret);
// Whether `token` is that token, compared in constant time.
bool ownerFormTokenMatches(const std::string& serviceKey, std::string_view id, std::string_view secret,
                           std::string_view token);
