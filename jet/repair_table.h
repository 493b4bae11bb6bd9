// The mending of one user table (for repair.cpp): its row count and autonumber counter from
// its rows, and each index the check found at fault rebuilt from them, on a root page of its
// own when the one it names is not its own.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "jet/database.h"
#include "jet/repair.h"

namespace jet {

// Which index keeps each page that index definitions name as their root: by definition page
// and physical index. Two indexes naming one page cannot both have their tree there.
using RootKeepers = std::map<uint32_t, std::pair<uint32_t, size_t>>;

// Which index keeps each root page: the first index, in catalogue order, of the table the page
// names as its owner; a blank page, the first index naming it.
RootKeepers FindRootKeepers(Database& db);

// Mends table name; faulty: the names (IndexNames) of the indexes the check found at fault.
void MendTable(Database& db, const std::string& name, RepairReport& report, RootKeepers& keepers,
               std::set<std::string> faulty);

}  // namespace jet
