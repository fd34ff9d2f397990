#pragma once
// A machine's own results without publishing which machine it is. The document's machine
// identifier ("windows_uuid") names a person's computer: the service keeps the document
// exactly as sent, so that its digest still verifies, but answers and pages leave the
// identifier out, and results of one machine are found by a keyed hash of it. The key is
// made once, at random, and kept in the database's settings, so that every instance on a
// shared database groups alike and nobody without the database can test a guessed
// identifier against the hashes.

#include <cstdint>
#include <string>

#include "core/records.h"
#include "server/rules/stored.h"

// Raised when the derivation changes; older rows are derived again when the service starts.
inline constexpr std::int64_t kDerivedVersion = 1;

// A new key for machine hashes: 64 hex digits from OpenSSL's generator.
std::string newMachineKey();

// The keyed hash of a machine identifier: 32 hex digits; empty for an empty identifier.
std::string machineHash(const std::string& key, const std::string& identifier);

DerivedColumns derivedColumnsOf(const SystemInventory& inventory, const std::string& key);

// The stored document as the public sees it: the machine identifier left out, the rest
// in the order it was sent. Empty when the stored text does not parse.
std::string publicDocument(const std::string& stored);
