/*
 * Derives the columns stored beside a result and the public form of its document: a random service
 * key, a keyed hash of the machine identifier under it, and the model names and keys from
 * models.h. derivedColumnsOf combines them per result, so hashes only group alike when every call
 * is given the same key.
 */
#include "server/rules/machine.h"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "server/rules/models.h"

std::string newMachineKey() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the machine key");
    return lowerHex(bytes, sizeof bytes);
}

std::string machineHash(const std::string& key, const std::string& identifier) {
    if (identifier.empty()) return {};
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Upper case as the clients send it; a lower-case copy is the same machine.
    const std::string folded = asciiUpper(identifier);
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(folded.data()),
              folded.size(), mac, &size)) {
        throw std::runtime_error("HMAC-SHA256 failed");
    }
    // Only the first 16 bytes of the 32-byte SHA-256 MAC are kept, which gives the 32 hex digits.
    return lowerHex(mac, 16);
}

DerivedColumns derivedColumnsOf(const SystemInventory& inventory, const std::string& key) {
    return {machineHash(key, inventory.windows_uuid), processorKeyOf(inventory), graphicsKeyOf(inventory),
            processorModelName(inventory.processor.name), graphicsModelName(inventory.gl_gpu.renderer)};
}

std::string publicDocument(const std::string& stored) {
    // Parses without throwing; ordered_json keeps the members in the order they were sent, so dump
    // reproduces that order.
    auto json = nlohmann::ordered_json::parse(stored, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return {};
    json.erase("windows_uuid");
    return json.dump();
}
