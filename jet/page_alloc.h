// Space for writing: rows placed on data pages, pages taken for new uses (a free page of the
// file first, else one at its end), the usage maps that record which pages belong to whom kept
// in step (usage_map.h), and the pools of pages each kind of row goes to.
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

// Pages taken for new uses, and usage maps edited, for one database: the Database owns the one
// every writer of it uses (Database::allocator()).
//
// What it learns of the file once in a session (a transaction generation of its Pager), when
// the map of free pages first offers a page: the pages that map marks free although a structure
// of the file uses them (pages_in_use.h). A damaged map would otherwise hand out live pages.
// Learnt once, it stays true for the session without being kept up to date: from then on only
// this session's writers change the map, and they unmark every page they take and mark free
// only pages they have just taken out of use. So the map can be wrong only about the pages it
// was wrong about when the session began. (A page among those that the writer frees later stays
// unused until the next session: harmless.) It is learnt from the pages as the transaction sees
// them; pages the current operation changes are staged and never taken again before it commits
// anyway. A rollback ends the session: what was learnt is learnt again. The session also learns
// which maps mark pages past the end of the file: a page taken at the end is cleared in them.
class PageAllocator {
 public:
  // An allocator of its own learns the session for itself; writers use the database's.
  PageAllocator(Pager& pager, const Format& format) : pager_(pager), format_(format) {}
  PageAllocator(const PageAllocator&) = delete;
  PageAllocator& operator=(const PageAllocator&) = delete;

  // A zero-filled page for a new use, unmarked in the database's map of free pages (row 0 of
  // page 1): the lowest page of the file that map marks, else a new one at the end of the file.
  // A free page keeps whatever its last use left on it, so it is cleared as it is taken. A page
  // the set already stages is not taken even when marked free: this operation freed it and may
  // still hold it. Nor is a page the map marks wrongly (see above): it is left marked, as it is,
  // for a check to name.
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
  // Whether the session allows taking `page` (a page the map marks free), learning it first.
  bool Reusable(uint32_t page);
  void LearnPastEnd();

  Pager& pager_;
  const Format& format_;
  // The session.
  bool known_ = false;
  uint64_t generation_ = 0;  // the pager's, when it was learnt
  // False when some structure could not be read: which pages are in use is not known, so every
  // new page comes from the end of the file.
  bool reuse_ = true;
  std::set<uint32_t> in_use_;  // marked free, yet in use
  // Maps that mark pages past the end of the file (usage_map.h), by page: cleared as the file
  // grows over the page. No writer marks a page past the end, so the list only ever shrinks.
  std::multimap<uint32_t, RowId> past_end_;
  bool past_end_known_ = false;
  uint64_t past_end_generation_ = 0;
};

// The pages one kind of row goes to: a table's rows, the long values of one column with maps of
// its own, or the long values of a table's columns without them. It knows which of its pages
// have room (so a writer need not look at every page: a page leaves that list when its space
// drops below kMinUseful), which pages are its own (those its usage map marks), and which its
// map of pages with room marks, and keeps those maps in step as pages are taken and gain or
// lose room. The page used last is tried first (rows appended together stay together), else the
// page with the least room that is enough.
//
// What an operation changes is staged beside what is known of the file as committed, like the
// operation's pages: Keep() once the operation is committed, Drop() when it failed, and the
// pool is again what it was (nothing to undo).
class PagePool {
 public:
  static constexpr uint32_t kMinUseful = 48;

  PagePool() = default;
  // usage_map: the map of the pool's pages, marked as pages are taken, or none (page 0): every
  // page it is told of is then its own. room_map: its map of pages with room, or none.
  PagePool(RowId usage_map, RowId room_map) : usage_map_(usage_map), room_map_(room_map) {}

  // What the file as committed holds, learnt before the first operation: a page of the pool
  // and its room; a page the map of pages with room marks.
  void Learn(uint32_t page, uint32_t usable);
  void LearnMarked(uint32_t page) { SetBit(marked_, page, true); }

  // A page of the pool with at least `need` usable bytes, or 0.
  uint32_t Find(uint32_t need) const;
  bool Owns(uint32_t page) const;
  // A new page of the pool, marked in its usage map.
  void Adopt(PageSet& pages, PageAllocator& alloc, uint32_t page);
  // The page's room changed (nothing for a page not the pool's).
  void Note(PageSet& pages, PageAllocator& alloc, uint32_t page, uint32_t usable);

  void Keep();
  void Drop();

 private:
  std::optional<uint32_t> Space(uint32_t page) const;
  bool Marked(uint32_t page) const;
  void Put(uint32_t page, std::optional<uint32_t> usable);
  static void SetBit(std::vector<bool>& bits, uint32_t page, bool on);
  static bool Bit(const std::vector<bool>& bits, uint32_t page) { return page < bits.size() && bits[page]; }

  RowId usage_map_;
  RowId room_map_;
  // As committed; by page number, as a table grows to hundreds of thousands of pages and each
  // row looks its pages up.
  std::vector<uint32_t> space_;                       // page -> usable bytes; 0: not listed
  std::set<std::pair<uint32_t, uint32_t>> by_space_;  // (usable bytes, page)
  uint32_t last_ = 0;
  std::vector<bool> owned_;
  std::vector<bool> marked_;
  // Staged by the operation under way.
  std::map<uint32_t, std::optional<uint32_t>> staged_space_;  // nullopt: no longer listed
  std::optional<uint32_t> staged_last_;
  std::set<uint32_t> staged_owned_;
  std::map<uint32_t, bool> staged_marked_;
};

}  // namespace jet
