// One table checked (for check.cpp): its maps' pages, its rows, its row count and autonumber
// counter, and each index against the keys its rows give.
#pragma once

#include "jet/check.h"
#include "jet/check_long_values.h"
#include "jet/database.h"

namespace jet {

// How much of a table is checked.
enum class CheckDepth {
  kWhole,       // everything (mdbtool check)
  kForWriting,  // what a writer relies on, the same faults as kWhole, but only the values an
                // index or the autonumber counter uses are decoded (see Values)
  kStructure,   // the maps and index trees alone, not the rows (system tables: no writer
                // changes their rows, and Access leaves their row counts behind)
};

// The faults of table go to out; the long values its rows point at to audit, when given.
void CheckTable(Database& db, Table& table, TableCheck& out, LongValueAudit* audit,
                CheckDepth depth = CheckDepth::kWhole);

}  // namespace jet
