// Pages the database's map of free pages (row 0 of page 1) marks free although a structure of
// the file still uses them: a damaged map, which would let a writer hand live pages out again.
//
// A page is in use when the catalogue and the definitions say so: every table's definition
// pages (system tables too), the pages its usage map and its free-space map mark, the pages each
// index's usage map marks (and its root), the pages each long-value column's maps mark, the
// pages holding those maps' rows and their usage-map pages, and the header and page 1 with the
// free map's own pages. Maps and definitions are read, rows are not (except the catalogue's, to
// find the tables), so this stays cheap however many rows the tables hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

struct FreePageInUse {
  uint32_t page = 0;
  std::string table;  // the table whose structure uses it; empty for the database's own pages
  std::string use;    // "a definition page", "a page of index 'Name'", ...
};

struct FreePagesInUse {
  std::vector<FreePageInUse> pages;  // ascending, each page once
  // Structures that could not be read: what they mark is unknown, so with any here the list
  // above may miss pages.
  std::vector<std::string> unreadable;
};

// Reads the file as committed. Throws nothing for damage it can name; a map of free pages that
// cannot be read at all is one `unreadable` entry.
FreePagesInUse FindFreePagesInUse(Pager& pager, const Format& format, uint16_t code_page);

// Why the file must not be written: each structure the catalogue, the table definitions, their
// usage maps, their indexes' maps or the map of free pages refer to that cannot be read, or
// that marks pages beyond the end of the file (the map of free pages excepted: it marks the
// pages the file may grow into). Empty when a write may go ahead.
std::vector<std::string> FindWriteBlockers(Pager& pager, const Format& format, uint16_t code_page);

}  // namespace jet
