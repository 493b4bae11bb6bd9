/*
 * Places, compacts and deletes rows on data pages, hands out and takes back whole pages, and
 * remembers which pages of a pool have room. The row functions work on one page buffer and read it
 * through RowTable. PageAllocator takes a page from the free map or from the end of the file. Its
 * SetInMap and NewPage can call each other, since a usage map may need a page of its own to grow.
 * PagePool keeps a committed and a staged layer: Note and Adopt write the staged one, Find reads
 * both, and Keep or Drop closes each operation.
 */
#include "jet/page_alloc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/error.h"
#include "jet/pages_in_use.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

constexpr uint16_t kDeletedFlags = kRowDeleted | kRowLookup;

// Bytes the rows that hold data take; throws for such a row whose extent is out of range.
uint32_t DataBytes(const RowTable& rows) {
  // RowTable::Slot's extent and range test, read straight from the row table: this runs for
  // every row placed.
  uint32_t bytes = 0;
  const uint32_t table_end = rows.table_end();
  // Carries the start of the row before, which is where the next row ends. On a 4096-byte page,
  // starts 4000 and 3900 give lengths 96 and 100.
  uint32_t end = rows.end(0);
  for (uint32_t i = 0; i < rows.count(); ++i) {
    const uint16_t raw = rows.raw(i);
    const uint32_t start = raw & kRowOffsetMask;
    if (RowStateOf(raw) != RowState::kDeleted) {
      // The slow calls run just when the quick test fails, to throw with the row's details.
      if (!(start >= table_end && start <= end && end <= rows.end(0))) rows.RequireInRange(rows.Slot(i));
      bytes += end - start;
    }
    // A deleted row moves the end too, as the row after it still ends at its start.
    end = start;
  }
  return bytes;
}

// The first deleted row, whose number a new row may take, or -1.
int ReusableSlot(const RowTable& rows) {
  for (uint32_t i = 0; i < rows.count(); ++i) {
    if (rows.state(i) == RowState::kDeleted) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void InitDataPage(PageBuffer& page, const Format& f, uint32_t owner) {
  std::fill(page.begin(), page.end(), 0);
  page[0] = static_cast<uint8_t>(PageType::kData);
  page[1] = 0x01;
  // With no rows there are no table entries either, so everything from the row table's offset on
  // is free.
  StoreU16(page.data() + f.data_free_space_offset, static_cast<uint16_t>(f.page_size - f.data_row_table_offset));
  StoreU32(page.data() + f.data_owner_offset, owner);
}

uint32_t UsableSpace(const PageBuffer& page, const Format& f, uint32_t page_number) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const uint32_t data = DataBytes(rows);
  // Signed, so that a page whose table and rows add up to more than its size gives a negative
  // total and 0 below. With 4096 bytes, a table ending at 18 and 1000 bytes of rows, 3078 are
  // left: all usable if a deleted row's number can be reused, else 3076, as a new row needs a
  // two-byte entry.
  const int64_t total = static_cast<int64_t>(f.page_size) - rows.table_end() - data;
  int64_t usable;
  if (ReusableSlot(rows) >= 0) usable = total;
  else if (rows.count() < kMaxRowsPerPage) usable = total - 2;
  else usable = 0;
  return usable > 0 ? static_cast<uint32_t>(usable) : 0;
}

// Adds the row in place when it fits below the last one, else builds a compacted copy and swaps it
// in. Each return of -1 comes before the first write, so the page is then unchanged.
int PlaceRow(PageBuffer& page, const Format& f, std::span<const uint8_t> row) {
  const RowTable rows(ByteSpan(page), 0, f);
  const uint32_t count = rows.count(), table_end = rows.table_end();
  const uint32_t size = static_cast<uint32_t>(row.size());
  // Below the lowest row, when the last row is the lowest (the usual case).
  if (count < kMaxRowsPerPage) {
    // On an empty page the first row ends at the page's end.
    const uint32_t last_start = count == 0 ? f.page_size : rows.start(count - 1);
    bool lowest = last_start >= table_end;
    // If an earlier row started lower, the space below the last row could hold that row's bytes,
    // so the short way is not open.
    for (uint32_t i = 0; lowest && i < count; ++i) lowest = rows.start(i) >= last_start;
    // The 2 is the new row's table entry. With the table ending at 18 and the last row at 100, a
    // row of 80 bytes just fits and starts at 20; one of 81 goes on to compaction.
    if (lowest && last_start >= table_end + 2 + size) {
      const uint32_t start = last_start - size;
      if (size > 0) std::memcpy(page.data() + start, row.data(), size);
      StoreU16(page.data() + f.data_row_table_offset + 2 * count, static_cast<uint16_t>(start));
      StoreU16(page.data() + f.data_row_count_offset, static_cast<uint16_t>(count + 1));
      StoreU16(page.data() + f.data_free_space_offset, static_cast<uint16_t>(start - (table_end + 2)));
      return static_cast<int>(count);
    }
  }
  // Compact: rows laid out again from the page's end, deleted ones empty.
  const uint32_t data = DataBytes(rows);
  // A reused number already has its table entry, so the table grows only when there is none to
  // reuse.
  int slot = ReusableSlot(rows);
  uint32_t new_count = count;
  if (slot < 0) {
    if (count >= kMaxRowsPerPage) return -1;
    slot = static_cast<int>(count);
    new_count = count + 1;
  }
  const uint32_t new_table_end = f.data_row_table_offset + 2 * new_count;
  // Summed in 64 bits so that a large row cannot wrap round and seem to fit.
  if (static_cast<uint64_t>(new_table_end) + data + size > f.page_size) return -1;
  PageBuffer out(page.size(), 0);
  std::memcpy(out.data(), page.data(), f.data_row_table_offset);
  uint32_t pos = f.page_size;
  for (uint32_t i = 0; i < new_count; ++i) {
    uint16_t flags = 0;
    // The new row is laid out at its number's turn, because each row must end where the one before
    // starts. Rows of 96 bytes, deleted and 100 bytes, with 50 bytes placed in slot 1, start at
    // 4000, 3950 and 3850. Its flags stay 0, which makes a reused number live again.
    if (static_cast<int>(i) == slot) {
      pos -= size;
      if (size > 0) std::memcpy(out.data() + pos, row.data(), size);
    } else {
      // Other rows keep their flag bits and get a new offset. A row that stays deleted gets the
      // current position, hence no length.
      flags = static_cast<uint16_t>(rows.raw(i) & ~kRowOffsetMask);
      if (rows.state(i) != RowState::kDeleted) {
        // DataBytes has checked these extents above, so the copy stays inside both buffers.
        const uint32_t s = rows.start(i), e = rows.end(i);
        pos -= e - s;
        std::memcpy(out.data() + pos, page.data() + s, e - s);
      }
    }
    StoreU16(out.data() + f.data_row_table_offset + 2 * i, static_cast<uint16_t>(pos | flags));
  }
  StoreU16(out.data() + f.data_row_count_offset, static_cast<uint16_t>(new_count));
  StoreU16(out.data() + f.data_free_space_offset, static_cast<uint16_t>(pos - new_table_end));
  // After the swap, rows still views the old buffer, now held by out, and must not be read as the
  // page.
  page.swap(out);
  return slot;
}

void MarkRowDeleted(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const RowSlot slot = rows.Slot(row);
  if (slot.state == RowState::kDeleted) {
    ThrowPageError(page_number, "row " + std::to_string(row) + " is already deleted");
  }
  // The offset bits stay as they are, since the next row's end is read from them. The row's bytes
  // remain until PlaceRow compacts the page.
  StoreU16(page.data() + f.data_row_table_offset + 2u * row, static_cast<uint16_t>(rows.raw(row) | kDeletedFlags));
}

// The span points into the page's own buffer, so writes through it change the staged page. A
// PlaceRow that compacts replaces that buffer and leaves the span stale.
std::span<uint8_t> StagedRow(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const RowSlot slot = rows.Slot(row);
  rows.RequireInRange(slot);
  return std::span<uint8_t>(page.data() + slot.start, slot.end - slot.start);
}

uint32_t PageAllocator::NewPage(PageSet& pages) {
  uint32_t page = FindFreePage(pages);
  if (page != 0) {
    // Staging the page at once keeps a nested NewPage, called while the map is edited below, from
    // picking it again: FindFreePage passes over staged pages.
    PageBuffer& buf = pages.Modify(page);
    std::fill(buf.begin(), buf.end(), uint8_t{0});
  } else {
    page = pages.Append();
    // A map that marked the page while it lay past the end must not come to own it now.
    LearnPastEnd();
    for (auto [it, end] = past_end_.equal_range(page); it != end; ++it) ForgetPastEnd(pages, format_, it->second, page);
  }
  // A page at the end may lie beyond the map's reach; it then needs no change.
  SetInMap(pages, kFreePageMapRow, page, false);
  return page;
}

void PageAllocator::FreePage(PageSet& pages, uint32_t page) { SetInMap(pages, kFreePageMapRow, page, true); }

uint32_t PageAllocator::FindFreePage(PageSet& pages) {
  // Pages 0 and 1 are the header and this map; a page the set stages is this operation's.
  return FirstMarkedPage(pager_, format_, kFreePageMapRow, pages, [&](uint32_t page) {
    // Reusable comes last because its first call in a session has to examine the file's
    // structures.
    return page >= 2 && pages.Find(page) == nullptr && Reusable(page);
  });
}

void PageAllocator::LearnPastEnd() {
  // A rollback changes the pager's generation, which makes this and Reusable learn again. Each
  // keeps its own generation, as either may be needed first.
  if (past_end_known_ && past_end_generation_ == pager_.generation()) return;
  past_end_.clear();
  for (const PastEndMark& m : FindFreePagesInUse(pager_, format_, 1252).past_end) past_end_.emplace(m.page, m.map);
  past_end_known_ = true;
  past_end_generation_ = pager_.generation();
}

bool PageAllocator::Reusable(uint32_t page) {
  if (!known_ || generation_ != pager_.generation()) {
    // Names are not needed here, only which pages the structures list.
    const FreePagesInUse found = FindFreePagesInUse(pager_, format_, 1252);
    // One unreadable structure is enough to rule out reuse for the whole session.
    reuse_ = found.unreadable.empty();
    in_use_.clear();
    for (const FreePageInUse& p : found.pages) in_use_.insert(p.page);
    known_ = true;
    generation_ = pager_.generation();
  }
  return reuse_ && in_use_.count(page) == 0;
}

void PageAllocator::SetInMap(PageSet& pages, RowId map, uint32_t page, bool present) {
  SetInUsageMap(pages, format_, map, page, present, [&] { return NewPage(pages); });
}

void PagePool::Learn(uint32_t page, uint32_t usable) {
  if (usage_map_.page != 0) SetBit(owned_, page, true);
  if (usable < kMinUseful) {
    Put(page, std::nullopt);
    // Otherwise Find would go on trying this page first.
    if (last_ == page) last_ = 0;
    return;
  }
  Put(page, usable);
  last_ = page;
}

void PagePool::SetBit(std::vector<bool>& bits, uint32_t page, bool on) {
  if (page >= bits.size()) {
    // A bit past the end already reads as false, so clearing it needs no growth.
    if (!on) return;
    // At least doubles, to keep growth rare: page 100 with 64 bits gives 128, page 300 gives 301.
    bits.resize(std::max<size_t>(page + 1, bits.size() * 2), false);
  }
  bits[page] = on;
}

// Keeps space_ and by_space_ in step: a listed page has its room in the one and the pair of room
// and page in the other.
void PagePool::Put(uint32_t page, std::optional<uint32_t> usable) {
  // Listed pages have at least kMinUseful bytes, so 0 marks a page not listed.
  const uint32_t before = page < space_.size() ? space_[page] : 0;
  if (before != 0 && usable) {
    // A page listed before keeps its entries, moved to its new room.
    if (before == *usable) return;
    // A set's keys cannot change in place, so the node is taken out, altered and put back, which
    // saves an allocation.
    if (auto node = by_space_.extract({before, page}); node.empty()) {
      by_space_.insert({*usable, page});
    } else {
      node.value().first = *usable;
      by_space_.insert(std::move(node));
    }
    space_[page] = *usable;
    return;
  }
  if (before != 0) {
    by_space_.erase({before, page});
    space_[page] = 0;
  }
  if (!usable) return;
  if (page >= space_.size()) space_.resize(std::max<size_t>(page + 1, space_.size() * 2), 0);
  space_[page] = *usable;
  by_space_.insert({*usable, page});
}

std::optional<uint32_t> PagePool::Space(uint32_t page) const {
  if (!staged_space_.empty()) {
    // A staged nullopt is an answer too: the page is off the list, whatever the committed room
    // says.
    if (auto it = staged_space_.find(page); it != staged_space_.end()) return it->second;
  }
  if (page < space_.size() && space_[page] != 0) return space_[page];
  return std::nullopt;
}

bool PagePool::Marked(uint32_t page) const {
  if (!staged_marked_.empty()) {
    if (auto it = staged_marked_.find(page); it != staged_marked_.end()) return it->second;
  }
  return Bit(marked_, page);
}

bool PagePool::Owns(uint32_t page) const {
  return usage_map_.page == 0 || Bit(owned_, page) || staged_owned_.count(page) != 0;
}

uint32_t PagePool::Find(uint32_t need) const {
  // A staged 0 means that no page is to be tried first, and hides the committed last_.
  const uint32_t last = staged_last_.value_or(last_);
  if (last != 0) {
    const std::optional<uint32_t> space = Space(last);
    if (space && *space >= need) return last;
  }
  // The least room that is enough: among the committed pages the operation left as they were,
  // and among those it changed.
  std::pair<uint32_t, uint32_t> best{UINT32_MAX, 0};
  // For a need of 100, with committed rooms 120 on page 5 and 150 on page 8, and staged rooms 90
  // on page 5 and 130 on page 9, page 5 is skipped, page 8 becomes the best and page 9 then beats
  // it. With no match the result is 0.
  for (auto it = by_space_.lower_bound({need, 0}); it != by_space_.end(); ++it) {
    if (staged_space_.count(it->second) != 0) continue;
    best = *it;
    break;
  }
  for (const auto& [page, space] : staged_space_) {
    if (space && *space >= need && std::pair<uint32_t, uint32_t>{*space, page} < best) best = {*space, page};
  }
  return best.second;
}

// Comes before Note for a new page: Note ignores a page the pool does not own, and until Note
// gives its room Find cannot return it.
void PagePool::Adopt(PageSet& pages, PageAllocator& alloc, uint32_t page) {
  if (usage_map_.page == 0) return;
  alloc.SetInMap(pages, usage_map_, page, true);
  staged_owned_.insert(page);
}

void PagePool::Note(PageSet& pages, PageAllocator& alloc, uint32_t page, uint32_t usable) {
  if (!Owns(page)) return;
  const bool room = usable >= kMinUseful;
  if (room) {
    staged_space_[page] = usable;
    staged_last_ = page;
  } else {
    staged_space_[page] = std::nullopt;
    if (staged_last_.value_or(last_) == page) staged_last_ = 0;
  }
  // The map is edited just when the mark changes, so most inserts need not stage its page.
  if (room_map_.page == 0 || room == Marked(page)) return;
  alloc.SetInMap(pages, room_map_, page, room);
  staged_marked_[page] = room;
}

void PagePool::Keep() {
  // A nullopt takes the page off the committed list.
  for (const auto& [page, space] : staged_space_) Put(page, space);
  if (staged_last_) last_ = *staged_last_;
  for (const uint32_t page : staged_owned_) SetBit(owned_, page, true);
  for (const auto& [page, room] : staged_marked_) SetBit(marked_, page, room);
  Drop();
}

void PagePool::Drop() {
  staged_space_.clear();
  staged_last_.reset();
  staged_owned_.clear();
  staged_marked_.clear();
}

}  // namespace jet
