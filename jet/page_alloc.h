// Space for writing: rows placed on data pages, pages taken for new uses (a free page of the
// file first, else one at its end), and the usage maps that record which pages belong to whom.
//
// Everything here edits pages staged in a PageSet; nothing reaches the file before the
// operation commits. A data page keeps its rows from its end downwards, row r ending where row
// r-1 starts (data_page.h), so a row is added below the lowest one; when only the space of
// deleted rows would make room, the page is compacted (live rows keep their numbers, deleted
// rows shrink to nothing) and a deleted row's number is reused.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"
#include "jet/usage_map.h"

namespace jet {

// Rows the writer puts on a data page at most (row numbers are 8 bits in a row's address).
inline constexpr uint32_t kMaxRowsPerPage = 255;

// A fresh data page owned by `owner` (a table definition page, or kLongValueTag).
void InitDataPage(PageBuffer& page, const Format& format, uint32_t owner);

// Bytes a new row could take on the page, counting the space deleted rows would give back
// (and its row-table entry already subtracted).
uint32_t UsableSpace(const PageBuffer& page, const Format& format, uint32_t page_number = 0);

// Stores row on the page and returns its row number, or -1 when it does not fit.
int PlaceRow(PageBuffer& page, const Format& format, std::span<const uint8_t> row);

// Marks the row deleted (both row flags set, as Access marks it). Throws when it does not exist
// or is already deleted.
void MarkRowDeleted(PageBuffer& page, uint32_t page_number, const Format& format, uint8_t row);

// The row's bytes on a staged page; throws when its extent is out of range.
std::span<uint8_t> StagedRow(PageBuffer& page, uint32_t page_number, const Format& format,
                             uint8_t row);

// What allocation learns of a file once in a session (the life of its Pager), when the map of
// free pages first offers a page: the pages that map marks free although a structure of the
// file uses them (pages_in_use.h). A damaged map would otherwise hand out live pages.
//
// Learnt once, it stays true for the session without being kept up to date: from then on only
// this session's writers change the map, and they unmark every page they take and mark free
// only pages they have just taken out of use. So the map can be wrong only about the pages it
// was wrong about when the session began. (A page among those that the writer frees later stays
// unused until the next session: harmless.) It is learnt from the file as committed; pages the
// current operation changes are staged and never taken again before it commits anyway.
struct AllocationSession {
  bool known = false;
  // False when some structure could not be read: which pages are in use is not known, so every
  // new page comes from the end of the file.
  bool reuse = true;
  std::set<uint32_t> in_use;  // marked free, yet in use
};

// Pages taken for new uses, and usage maps edited, for one database.
class PageAllocator {
 public:
  PageAllocator(Pager& pager, const Format& format) : pager_(pager), format_(format) {}

  // A zero-filled page for a new use, unmarked in the database's map of free pages (row 0 of
  // page 1): the lowest page of the file that map marks, else a new one at the end of the file.
  // A free page keeps whatever its last use left on it, so it is cleared as it is taken. A page
  // the set already stages is not taken even when marked free: this operation freed it and may
  // still hold it. Nor is a page the map marks wrongly (AllocationSession): it is left marked,
  // as it is, for a check to name.
  uint32_t NewPage(PageSet& pages);

  // Marks (present) or unmarks page in the usage map stored as the row at `map` (usage_map.h),
  // taking new usage-map pages with NewPage. Throws when the map is damaged or cannot grow to
  // reach the page.
  void SetInMap(PageSet& pages, RowId map, uint32_t page, bool present);

  // Gives page back to the database's map of free pages.
  void FreePage(PageSet& pages, uint32_t page);

 private:
  // The lowest page of the file the map of free pages marks and the set does not stage, or 0.
  uint32_t FindFreePage(PageSet& pages);
  // The session's knowledge of the map's wrong marks, learnt on first use.
  const AllocationSession& Session();

  Pager& pager_;
  const Format& format_;
};

// The pages of one kind (a table's rows, or its long values) known to have room, so a writer
// need not look at every page: a page leaves the list when its space drops below kMinUseful.
// The page used last is tried first (rows appended together stay together), else the page with
// the least room that is enough.
class FreeSpaceList {
 public:
  static constexpr uint32_t kMinUseful = 48;

  void Set(uint32_t page, uint32_t usable);
  // A page with at least `need` usable bytes (the most recently used one first), or 0.
  uint32_t Find(uint32_t need) const;
  void Clear() {
    space_.clear();
    by_space_.clear();
    last_ = 0;
    journal_.clear();
    journaling_ = false;
  }

  // The changes after Begin are undone by Undo (the operation failed) or kept by Keep.
  void Begin();
  void Undo();
  void Keep() {
    journal_.clear();
    journaling_ = false;
  }

 private:
  void Put(uint32_t page, std::optional<uint32_t> usable);

  std::vector<std::pair<uint32_t, std::optional<uint32_t>>> journal_;  // page, its old space
  bool journaling_ = false;
  uint32_t last_before_ = 0;
  std::map<uint32_t, uint32_t> space_;               // page -> usable bytes
  std::set<std::pair<uint32_t, uint32_t>> by_space_;  // (usable bytes, page)
  uint32_t last_ = 0;
};

}  // namespace jet
