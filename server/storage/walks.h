#pragma once
// What the service reads from its store beyond single rows: the walks over stored results
// that bring derived columns, ranked figures and the standings' sketches up to date when
// the service starts, the machine key and a machine's earlier runs.

#include <cstddef>
#include <string>
#include <vector>

#include "core/records.h"
#include "server/rules/models.h"
#include "server/rules/stored.h"
#include "server/storage/store.h"

// Sets the ranked figures of every result stored under older checks (or before there
// were any), so that the standings read from the store leave flagged results out.
// Returns how many results it went through. Throws what the store throws.
std::size_t recheckStoredResults(ResultStore& store);

// Sets the ranked figures of every stored result again, whatever checks set them, a batch
// per transaction along the list of all results (newest first), and counts the results it
// took out of the sketches in again after each batch. Returns how many it went through.
// A stop halfway leaves the sketches right: what was taken out, the next count takes in.
std::size_t recheckEveryStoredResult(ResultStore& store);

// Sets the derived columns of every result stored before them or under an older
// derivation, as recheckStoredResults does for the ranked figures.
std::size_t deriveStoredResults(ResultStore& store, const std::string& machineKey);

// Counts every stored result that the sketches do not count yet into them (all of them
// the first time a database of results meets the sketches), a batch per transaction,
// then names the models counted in that have no name yet from one of their documents.
// Returns how many results it counted.
std::size_t countStoredIntoStandings(ResultStore& store);

// The service's key for machine hashes (hex), made and stored on first use.
std::string loadMachineKey(ResultStore& store);

// The earlier runs of the machine that produced a result, newest first, without it.
std::vector<HistoryEntry> machineHistory(ResultStore& store, const std::string& machineKey,
                                         const SystemInventory& inventory, const std::string& selfId);
