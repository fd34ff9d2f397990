/*
 * Byte-level helpers for trimming, UTF-8 checking and repair, ASCII case mapping, hex and digit
 * grouping. isValidUtf8 and sanitizeUtf8 both walk the text by the lengths utf8SequenceLength
 * returns. A 0 ends validation with false, while sanitizing replaces that single byte and resumes
 * at the next one. No state is shared between calls.
 */
#include "core/text.h"

std::string_view trim(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) return {};
    // The last kept character exists because first does: "  ab " gives first 2, last 3, length 2.
    return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        // The narrowed second-byte bounds reject overlong three- and four-byte forms (E0, F0),
        // surrogates (ED) and code points past U+10FFFF (F4).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        // C0, C1, F5 to FF and bare continuation bytes start no sequence.
        return 0;
    }
    // A truncated sequence at the end returns 0 before any byte past the end is read.
    if (text.size() - i < length) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string sanitizeUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) {
            // Each bad byte gets its own replacement: a trailing "\xE2\x82" becomes two U+FFFD.
            out += "\xEF\xBF\xBD";  // U+FFFD for this one byte
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

std::string lowerHex(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * size);
    for (std::size_t i = 0; i < size; ++i) {
        // High nibble first: 0xAB gives "ab".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

std::string grouped(std::uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // For 1234567 (7 digits) commas go before i=1 and i=4, giving "1,234,567".
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string grouped(std::int64_t value) {
    // The magnitude in unsigned arithmetic, so the smallest int64 has one too.
    return value < 0 ? "-" + grouped(std::uint64_t(0) - std::uint64_t(value)) : grouped(std::uint64_t(value));
}
