// Mending what the check (check.h) finds, from the rows: the rows are the truth, everything
// derived from them is rebuilt.
//
// For every user table whose definition and rows read cleanly: each index the check found at
// fault whose tree, entries or usage map differ from what the rows give is rebuilt (a new tree
// on the root page the definition names, the old tree's other pages given back to the map of
// free pages); when that page is not the index's to overwrite (another index's root, another
// table's page, no index page at all) the tree goes on a new page and the definition names it.
// The stored row count is set from the scan, the autonumber counter raised to the highest
// number. For the whole file: long-value rows no live row refers to are deleted, long-value
// pages that no map lists and that hold nothing are marked free (both only when every table
// was read whole, the catalogue and the other system tables included: see the check's
// long-value audit), pages the map of free pages marks although a structure uses them are
// unmarked, and unused slots of a map of free pages that name pages past the end of the file
// (as Access writes them) are made zero.
//
// Left alone, and named: a table whose definition or rows cannot be read (no row is ever
// dropped, and no page of it is given away), an index with a key the key builder refuses, a
// unique index the rows themselves violate (the rows are named), a null in a required index,
// faults of the system catalogue, and Jet 3 files, which are not written. Whatever stops one
// mending is named and the others still run.
//
// Memory: the pages are read through the pager; what a rebuild holds is the rebuilt index's
// keys (end to end, a few words a row) and a batch of pages, which go to the pager as they are
// written (a transaction spills them to the file, pager.h (7)).
#pragma once

#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"

namespace jet {

struct RepairReport {
  std::vector<std::string> mended;  // one line for each change, "table 'T' index 'I': ..."
  std::vector<std::string> left;    // why a fault found was not mended
};

// Mends db (open for writing) in place, each change committed through its pager; the caller
// makes the whole one transaction. `before` and `loose` are the check of db as it stands.
// Throws JetError for a file it does not write (Jet 3) before changing anything.
RepairReport MendDatabase(Database& db, const std::vector<TableCheck>& before, const LooseLongValues& loose);

struct RepairOutcome {
  // The check before the repair: every fault when it found none to mend, else (to keep a file
  // with millions of faults small in memory) one of each kind for each table and index, with
  // faults_before counting them all.
  std::vector<TableCheck> before;
  size_t faults_before = 0;
  std::vector<TableCheck> after;   // and after it (what a dry run would leave)
  RepairReport report;
  bool changed = false;  // some page differs (for a dry run: would differ)
  bool written = false;
};

size_t ErrorCount(const std::vector<TableCheck>& check);

// Checks the file and, when it has faults, mends them in one transaction (transaction.h): a
// crash or a failure leaves the file as it was. Nothing is written when nothing could be
// mended, or when the mended file would have a fault the file did not have before (then
// JetError says so). A dry run mends a copy held in memory and never writes the file.
RepairOutcome RepairFile(const std::string& path, bool dry_run,
                         platform::Storage& fs = platform::DefaultStorage());

}  // namespace jet
