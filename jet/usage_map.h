// Usage maps: which pages belong to a table (or an index, or hold free space). A map is a row
// of its own; its first byte says how the pages are listed:
//   0: a 32-bit first page, then a bitmap (bit n of byte i marks page first + 8i + n);
//   1: 32-bit numbers of usage-map pages, the k-th covering the k-th run of
//      (page_size - 4) * 8 pages, each a bitmap after a 4-byte header (0 = no page).
//
// This is the only code that decodes or changes a map. It reads the map from the pages an
// operation has staged when it is given them, else from the file as committed.
//
// Marks past the end of the file are not pages: a map lists only pages of the file. The
// database's map of free pages (kFreePageMapRow) marks the pages the file may grow into, and
// Access's maps of other structures may mark pages a file cut short no longer holds; either way
// nothing is there to own. Likewise a slot of a map of type 1 that names a page past the end
// (Access writes 0xFFFFFF80 in slots it does not use) names no usage-map page.
//   - ReadUsageMap and WalkUsageMap leave such marks and slots out; WalkUsageMap returns them
//     apart, so check can name them and a writer that grows the file over such a page can
//     clear them first (ForgetPastEnd): a mark must not come to name the new page.
//   - Both throw JetError only for a map they cannot read: a row out of range, an unknown
//     type, a slot naming a page of the file that is not a usage-map page.
//   - Changing a map never drops a mark it does not change, past the end or not.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

// The row holding the database's map of free pages: row 0 of page 1.
inline constexpr RowId kFreePageMapRow{1, 0};

// What a map marks, read without judging it.
struct UsageMapWalk {
  std::vector<uint32_t> pages;      // marked pages of the file, ascending
  std::vector<uint32_t> map_pages;  // the usage-map pages a map of type 1 lists, in slot order
  std::vector<uint32_t> past_end;   // marks at or past the end of the file, ascending
  std::vector<uint32_t> slots_past_end;  // slot values of a map of type 1 naming pages past the end
};

// The pages of the file the map at `where` marks, ascending.
// staged: the operation's pages, read in preference to the file's.
std::vector<uint32_t> ReadUsageMap(Pager& pager, const Format& format, RowId where,
                                   const PageSet* staged = nullptr);

UsageMapWalk WalkUsageMap(Pager& pager, const Format& format, RowId where, const PageSet* staged = nullptr);

// The lowest page of the file the map marks that `take` accepts, or 0. Marks past the end are
// never offered.
uint32_t FirstMarkedPage(Pager& pager, const Format& format, RowId where, const PageSet& staged,
                         const std::function<bool(uint32_t page)>& take);

// Unmarks `page` in the map at `where` and empties every slot naming it, editing staged pages:
// for a page the file is about to grow over, which the map marked while it lay past the end.
void ForgetPastEnd(PageSet& pages, const Format& format, RowId where, uint32_t page);

// Marks (present) or unmarks `page` in the map at `where`, editing staged pages. new_map_page
// gives a fresh zero-filled page when the map needs a usage-map page it does not have (a slot
// of type 1 still empty, or an inline map that cannot reach the page and becomes a map of
// type 1); it may itself change this map (when it is the map of free pages). Throws when the
// map is damaged or cannot grow to reach the page.
void SetInUsageMap(PageSet& pages, const Format& format, RowId where, uint32_t page, bool present,
                   const std::function<uint32_t()>& new_map_page);

}  // namespace jet
