/*
 * Makes and checks owners' secrets and form tokens: newOwnerSecret gives the secret, ownerKeyHash
 * what is stored of it, and the two match functions recompute a hash or token from what is
 * presented and compare it with what they are given.
 */
#include "server/rules/owner.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

#include "core/protocol.h"
#include "core/text.h"

namespace {

bool sameText(std::string_view a, std::string_view b) {
    // Constant-time comparison over equal lengths; an empty pair is refused, so an empty stored
    // hash or token never matches.
    return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string newOwnerSecret() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for an owner's key");
    unsigned char base64[48] = {};
    // 32 bytes encode to 44 base64 characters ending in one "=", which fits the 48-byte buffer
    // with its terminator; stripping the padding leaves 43.
    const int length = EVP_EncodeBlock(base64, bytes, sizeof bytes);
    std::string out(reinterpret_cast<const char*>(base64), std::size_t(length));
    // Swapping "+" and "/" for "-" and "_" gives the base64url form, usable in addresses and
    // cookies without escaping.
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=') out.pop_back();
    return out;
}

std::string ownerKeyHash(std::string_view secret) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), digest);
    return lowerHex(digest, sizeof digest);
}

bool ownerKeyMatches(std::string_view secret, std::string_view storedHash) {
    if (!isOwnerKey(secret) || storedHash.empty()) return false;
    return sameText(ownerKeyHash(secret), storedHash);
}

std::string ownerFormToken(const std::string& serviceKey, std::string_view id, std::string_view secret) {
    // The identifier is of fixed length, so the two parts cannot be shifted into each other.
    const std::string message = std::string(id) + ":" + std::string(secret);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), serviceKey.data(), int(serviceKey.size()), reinterpret_cast<const unsigned char*>(message.data()),
              message.size(), mac, &size)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    return lowerHex(mac, size);
}

bool ownerFormTokenMatches(const std::string& serviceKey, std::string_view id, std::string_view secret,
                           std::string_view token) {
    return sameText(ownerFormToken(serviceKey, id, secret), token);
}
