#pragma once
// Byte-level text helpers shared by the client, the inventory and the service.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// White space of the "C" locale: space, \t, \n, \v, \f, \r.
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";

// The text without the given characters at either end (default: "C" white space).
std::string_view trim(std::string_view text, std::string_view characters = kCSpace);

// Length of the well-formed UTF-8 sequence at text[i], or 0 if none starts there
// (overlong forms, surrogates and code points past U+10FFFF are not well formed).
std::size_t utf8SequenceLength(std::string_view text, std::size_t i);

bool isValidUtf8(std::string_view text);

// Replaces every byte that does not start a well-formed UTF-8 sequence with U+FFFD, so
// bytes from firmware, files or drivers become valid text.
std::string sanitizeUtf8(std::string_view text);

// The text with ASCII letters in lower or upper case and every other byte as it was, so
// that UTF-8 passes unchanged whatever the locale.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// The bytes as lower-case hexadecimal digits, two a byte.
std::string lowerHex(const unsigned char* bytes, std::size_t size);

// Thousands separated by commas, as the pages and the checks' sentences write numbers:
// 1234567 -> "1,234,567", -1234 -> "-1,234".
std::string grouped(std::uint64_t value);
std::string grouped(std::int64_t value);
