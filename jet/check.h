// The consistency check of a whole database (mdbtool check).
//
// For each user table and the system catalogue: every row read through a table scan with its
// long values read whole, the stored row count against the scan, the autonumber counter against
// the highest number; for each index its tree (index_tree_reader.h), exactly one entry per row
// that belongs in it and no entry for any other row, each entry's key against the key computed
// from its row (index_row_key.h), no duplicate key in a unique index and no null in a required
// or primary-key index.
// For the whole file: no page that a table, index or usage map uses is marked in the map of
// free pages (pages_in_use.h), and every live row on a long-value page is part of a value some
// live row refers to ("long value ... belongs to no row" names what a delete left behind; an
// emptied long-value page that no map lists and the free map does not mark is lost space).
// The table whose long-value map lists the page owns such a finding, else the catalogue.
// Every table's definition and maps are read, system tables included: a map that cannot be
// read, two map rows sharing bytes, a page two maps own, and a page of a map that is not of
// its kind are errors, since writers rely on them. Pages that belong to nothing are warnings.
// Left-behind long values are warnings, not errors: Access itself leaves the values of deleted
// rows for a compaction to free, so a file it wrote holds them without being damaged; what
// they cost is space, and repair frees it.
//
// Memory and time grow linearly with the rows: what each index is expected to hold is kept in
// sorted vectors, one index at a time.
//
// Keys are compared where this engine can build them: Jet 4 files, and columns under the
// General sort order. Elsewhere (Jet 3 text, other sort orders, characters without a known
// key) only the structure and the rows an index points at are checked.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/database.h"

namespace jet {

struct CheckError {
  std::string table;
  std::string index;     // empty when the fault is not an index's
  uint32_t page = 0;     // 0 when no page is to blame
  std::string row;       // "page:row", or empty
  std::string message;
  bool warning = false;  // lost space, not damage: the file is still sound

  // "ERROR table 'T' index 'I' page 12 row 12:3: message" ("WARNING ..." for a warning)
  std::string Line() const;
};

struct TableCheck {
  std::string name;
  uint64_t rows = 0;     // found by the scan
  size_t indexes = 0;    // logical indexes
  std::vector<CheckError> errors;
  std::vector<CheckError> warnings;  // long values no row refers to; they do not fail the check
  // Warnings about the file's pages rather than its data: pages that belong to nothing (no
  // structure uses them and the map of free pages does not mark them) and maps that mark
  // pages past the end of the file. Access leaves both behind; they cost space, not data, and
  // are kept apart from `warnings`, which repair mends.
  std::vector<CheckError> pages;
};

// What the check learnt of long values no live row refers to, for a repair to free.
struct LooseLongValues {
  bool known = false;               // false: some table could not be read whole, so none is judged
  std::vector<RowId> rows;          // live rows on long-value pages that no value reaches
  std::vector<uint32_t> unlisted;   // long-value pages that no table's long-value map lists
  std::vector<uint32_t> lost;       // of those, the ones with no live row and not marked free
};

// Checks every table; never throws for damage it can name (a table it cannot read at all is
// one error of that table). loose, when given, receives what the long-value audit found.
std::vector<TableCheck> CheckDatabase(Database& db, LooseLongValues* loose = nullptr);

// The check's errors in what a write into `table` relies on: the catalogue, every table's
// definition and maps (system tables included), the map of free pages, and the table itself
// (its definition, rows, indexes and long values).
// With an empty table, what every write relies on. The same faults, in the same words, as
// CheckDatabase names; errors in other tables' rows and indexes are left out, since no write
// into `table` reads them. Empty when the write may go ahead. Cheaper than a whole check: text
// and long values are decoded only where an index uses them (the other long values are read
// whole but not decoded), and left-behind long values are not looked for. table_alone: the rest was found sound already; only the table is checked.
std::vector<CheckError> CheckForWriting(Database& db, const std::string& table, bool table_alone = false);

}  // namespace jet
