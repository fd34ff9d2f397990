#pragma once
#include <string>

#include "core/protocol.h"

// A new result identifier: kIdentifierLength characters of kIdentifierAlphabet from
// OpenSSL's cryptographic generator. Throws std::runtime_error if the generator fails.
std::string newResultIdentifier();

// The result identifier in what a person pasted: the identifier alone or at the end of a
// page address. Empty where there is none.
std::string resultIdFrom(const std::string& text);
