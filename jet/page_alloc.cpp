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

void Put16(PageBuffer& p, size_t off, uint16_t v) { StoreU16(p.data() + off, v); }

// Bytes the rows that hold data take; throws for such a row whose extent is out of range.
uint32_t DataBytes(const RowTable& rows) {
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < rows.count(); ++i) {
    const RowSlot slot = rows.Slot(i);
    if (!slot.holds_data()) continue;
    rows.RequireInRange(slot);
    bytes += slot.end - slot.start;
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
  Put16(page, f.data_free_space_offset, static_cast<uint16_t>(f.page_size - f.data_row_table_offset));
  StoreU32(page.data() + f.data_owner_offset, owner);
}

uint32_t UsableSpace(const PageBuffer& page, const Format& f, uint32_t page_number) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const uint32_t data = DataBytes(rows);
  const int64_t total = static_cast<int64_t>(f.page_size) - rows.table_end() - data;
  int64_t usable;
  if (ReusableSlot(rows) >= 0) usable = total;
  else if (rows.count() < kMaxRowsPerPage) usable = total - 2;
  else usable = 0;
  return usable > 0 ? static_cast<uint32_t>(usable) : 0;
}

int PlaceRow(PageBuffer& page, const Format& f, std::span<const uint8_t> row) {
  const RowTable rows(ByteSpan(page), 0, f);
  const uint32_t count = rows.count(), table_end = rows.table_end();
  const uint32_t size = static_cast<uint32_t>(row.size());
  // Below the lowest row, when the last row is the lowest (the usual case).
  if (count < kMaxRowsPerPage) {
    const uint32_t last_start = count == 0 ? f.page_size : rows.start(count - 1);
    bool lowest = last_start >= table_end;
    for (uint32_t i = 0; lowest && i < count; ++i) lowest = rows.start(i) >= last_start;
    if (lowest && last_start >= table_end + 2 + size) {
      const uint32_t start = last_start - size;
      if (size > 0) std::memcpy(page.data() + start, row.data(), size);
      Put16(page, f.data_row_table_offset + 2 * count, static_cast<uint16_t>(start));
      Put16(page, f.data_row_count_offset, static_cast<uint16_t>(count + 1));
      Put16(page, f.data_free_space_offset, static_cast<uint16_t>(start - (table_end + 2)));
      return static_cast<int>(count);
    }
  }
  // Compact: rows laid out again from the page's end, deleted ones empty.
  const uint32_t data = DataBytes(rows);
  int slot = ReusableSlot(rows);
  uint32_t new_count = count;
  if (slot < 0) {
    if (count >= kMaxRowsPerPage) return -1;
    slot = static_cast<int>(count);
    new_count = count + 1;
  }
  const uint32_t new_table_end = f.data_row_table_offset + 2 * new_count;
  if (static_cast<uint64_t>(new_table_end) + data + size > f.page_size) return -1;
  PageBuffer out(page.size(), 0);
  std::memcpy(out.data(), page.data(), f.data_row_table_offset);
  uint32_t pos = f.page_size;
  for (uint32_t i = 0; i < new_count; ++i) {
    uint16_t flags = 0;
    if (static_cast<int>(i) == slot) {
      pos -= size;
      if (size > 0) std::memcpy(out.data() + pos, row.data(), size);
    } else {
      flags = static_cast<uint16_t>(rows.raw(i) & ~kRowOffsetMask);
      if (rows.state(i) != RowState::kDeleted) {
        const uint32_t s = rows.start(i), e = rows.end(i);
        pos -= e - s;
        std::memcpy(out.data() + pos, page.data() + s, e - s);
      }
    }
    Put16(out, f.data_row_table_offset + 2 * i, static_cast<uint16_t>(pos | flags));
  }
  Put16(out, f.data_row_count_offset, static_cast<uint16_t>(new_count));
  Put16(out, f.data_free_space_offset, static_cast<uint16_t>(pos - new_table_end));
  page.swap(out);
  return slot;
}

void MarkRowDeleted(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const RowSlot slot = rows.Slot(row);
  if (slot.state == RowState::kDeleted) {
    ThrowPageError(page_number, "row " + std::to_string(row) + " is already deleted");
  }
  Put16(page, f.data_row_table_offset + 2u * row, static_cast<uint16_t>(rows.raw(row) | kDeletedFlags));
}

std::span<uint8_t> StagedRow(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const RowTable rows(ByteSpan(page), page_number, f);
  const RowSlot slot = rows.Slot(row);
  rows.RequireInRange(slot);
  return std::span<uint8_t>(page.data() + slot.start, slot.end - slot.start);
}

uint32_t PageAllocator::NewPage(PageSet& pages) {
  uint32_t page = FindFreePage(pages);
  if (page != 0) {
    PageBuffer& buf = pages.Modify(page);
    std::fill(buf.begin(), buf.end(), uint8_t{0});
  } else {
    page = pages.Append();
  }
  // A page at the end may lie beyond the map's reach; it then needs no change.
  SetInMap(pages, kFreePageMapRow, page, false);
  return page;
}

void PageAllocator::FreePage(PageSet& pages, uint32_t page) { SetInMap(pages, kFreePageMapRow, page, true); }

uint32_t PageAllocator::FindFreePage(PageSet& pages) {
  // Pages 0 and 1 are the header and this map; a page the set stages is this operation's.
  return FirstMarkedPage(pager_, format_, kFreePageMapRow, pages, [&](uint32_t page) {
    if (page < 2 || pages.Find(page) != nullptr) return false;
    const AllocationSession& session = Session();
    return session.reuse && session.in_use.count(page) == 0;
  });
}

const AllocationSession& PageAllocator::Session() {
  std::shared_ptr<AllocationSession>& session = pager_.allocation_session();
  if (!session) session = std::make_shared<AllocationSession>();
  if (!session->known) {
    // Names are not needed here, only which pages the structures list.
    const FreePagesInUse found = FindFreePagesInUse(pager_, format_, 1252);
    session->reuse = found.unreadable.empty();
    for (const FreePageInUse& p : found.pages) session->in_use.insert(p.page);
    session->known = true;
  }
  return *session;
}

void PageAllocator::SetInMap(PageSet& pages, RowId map, uint32_t page, bool present) {
  SetInUsageMap(pages, format_, map, page, present, [&] { return NewPage(pages); });
}

void FreeSpaceList::Put(uint32_t page, std::optional<uint32_t> usable) {
  if (auto it = space_.find(page); it != space_.end()) {
    by_space_.erase({it->second, page});
    space_.erase(it);
  }
  if (!usable) return;
  space_[page] = *usable;
  by_space_.insert({*usable, page});
}

void FreeSpaceList::Set(uint32_t page, uint32_t usable) {
  if (journaling_) {
    auto it = space_.find(page);
    journal_.emplace_back(page, it == space_.end() ? std::nullopt : std::optional<uint32_t>(it->second));
  }
  if (usable < kMinUseful) {
    Put(page, std::nullopt);
    if (last_ == page) last_ = 0;
    return;
  }
  Put(page, usable);
  last_ = page;
}

void FreeSpaceList::Begin() {
  journal_.clear();
  journaling_ = true;
  last_before_ = last_;
}

void FreeSpaceList::Undo() {
  for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) Put(it->first, it->second);
  last_ = last_before_;
  Keep();
}

uint32_t FreeSpaceList::Find(uint32_t need) const {
  if (last_ != 0) {
    auto it = space_.find(last_);
    if (it != space_.end() && it->second >= need) return last_;
  }
  auto it = by_space_.lower_bound({need, 0});
  return it == by_space_.end() ? 0 : it->second;
}

}  // namespace jet
