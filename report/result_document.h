#pragma once
// The client's side of the result document: signed with the salt compiled into the program.

#include <string>

#include <nlohmann/json.hpp>

#include "core/document.h"

nlohmann::json buildResultDocument(const SystemInventory& inventory);
std::string computeResultDigest(const SystemInventory& inventory);

// The inventory as the client sends it: the conditions the stages measured beside their
// scores become the document's "conditions" (version 4), one entry for each CPU test and
// scene in the order of the scores, unmeasured where the stages left one out. The service
// refuses conditions that do not line up with the scores, and a run is not to be lost
// over a measurement that failed.
SystemInventory withRunConditions(SystemInventory inventory);
