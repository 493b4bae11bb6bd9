// The structures of a whole file as its catalogue and table definitions list them, walked once
// for the check, the writers' gate and the allocator: which pages each structure uses, the
// damage a writer must not meet in them, and what the database's map of free pages says wrongly.
//
// A page is in use when the catalogue and the definitions say so: every table's definition
// pages (system tables too), the pages its usage map and its free-space map mark, the pages each
// index's usage map marks (and its root), the pages each long-value column's maps mark, the
// pages holding those maps' rows and their usage-map pages, and the header and page 1 with the
// free map's own pages. Maps and definitions are read, rows are not (except the catalogue's, to
// find the tables), so this stays cheap however many rows the tables hold.
//
// Damage a writer must not meet (`faults`): a definition or map that cannot be read, two map
// rows that share bytes (changing one changes the other), and a page that two maps own (a
// table's, an index's or a long-value column's usage map: the maps of pages with room mark
// pages their owner already owns). Marks and slots past the end of the file are no fault
// (usage_map.h); they are listed so a writer growing the file over them can clear them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

struct FreePageInUse {
  uint32_t page = 0;
  std::string table;  // the table whose structure uses it; empty for the database's own pages
  std::string use;    // "a definition page", "a page of index 'Name'", ...
};

struct StructureFault {
  std::string table;  // empty for the database's own structures
  uint32_t page = 0;
  std::string message;
};

// A mark (or a slot of a map of type 1) that names a page past the end of the file.
struct PastEndMark {
  RowId map;
  std::string table;  // empty for the map of free pages
  uint32_t page = 0;
  bool slot = false;  // a slot naming a usage-map page, not a mark
};

struct FreePagesInUse {
  std::vector<FreePageInUse> pages;  // marked free yet in use: ascending, each page once
  // Structures that could not be read: what they mark is unknown, so with any here the list
  // above may miss pages.
  std::vector<std::string> unreadable;
  std::vector<StructureFault> faults;  // every fault, the unreadable structures included
  std::vector<PastEndMark> past_end;   // of every map (of the map of free pages: its slots)
  // Pages no structure uses, not marked free and not long-value pages (those are judged by the
  // rows that point at them): ascending; empty when a structure could not be read.
  std::vector<uint32_t> unowned;
};

// Reads the file as committed (or as the open transaction has it). Throws nothing for damage
// it can name; a map of free pages that cannot be read at all is one `unreadable` entry.
FreePagesInUse FindFreePagesInUse(Pager& pager, const Format& format, uint16_t code_page);

}  // namespace jet
