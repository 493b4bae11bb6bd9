#include "jet/page_alloc.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/error.h"
#include "jet/pages_in_use.h"

namespace jet {
namespace {

constexpr uint8_t kMapInline = 0;
constexpr uint16_t kDeletedFlags = kRowDeleted | kRowLookup;
constexpr uint8_t kMapPages = 1;

uint16_t Get16(const PageBuffer& p, size_t off) {
  return static_cast<uint16_t>(p[off] | (p[off + 1] << 8));
}
void Put16(PageBuffer& p, size_t off, uint16_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t Load32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The row table of a staged data page, checked against the page.
struct Layout {
  uint32_t count = 0;
  uint32_t table_end = 0;
  std::vector<uint16_t> raw;

  uint32_t Start(uint32_t i) const { return raw[i] & kRowOffsetMask; }
  uint32_t End(uint32_t i, uint32_t page_size) const { return i == 0 ? page_size : Start(i - 1); }
  // A deleted row carries both flags; the deleted flag alone marks the far end of a moved
  // row, which is still data.
  bool Deleted(uint32_t i) const { return (raw[i] & kDeletedFlags) == kDeletedFlags; }
};

Layout ReadLayout(const PageBuffer& p, uint32_t page_number, const Format& f) {
  if (p[0] != static_cast<uint8_t>(PageType::kData)) ThrowPageError(page_number, "not a data page");
  Layout l;
  l.count = Get16(p, f.data_row_count_offset);
  l.table_end = f.data_row_table_offset + 2 * l.count;
  if (l.count > 256 || l.table_end > f.page_size) {
    ThrowPageError(page_number, "row count " + std::to_string(l.count) + " out of range");
  }
  l.raw.resize(l.count);
  for (uint32_t i = 0; i < l.count; ++i) l.raw[i] = Get16(p, f.data_row_table_offset + 2 * i);
  return l;
}

// Bytes the live rows take; throws for a live row whose extent is out of range.
uint32_t LiveBytes(const Layout& l, uint32_t page_number, const Format& f) {
  uint32_t live = 0;
  for (uint32_t i = 0; i < l.count; ++i) {
    if (l.Deleted(i)) continue;
    const uint32_t s = l.Start(i), e = l.End(i, f.page_size);
    if (s < l.table_end || s > e || e > f.page_size) {
      ThrowPageError(page_number, "row " + std::to_string(i) + " offset out of range");
    }
    live += e - s;
  }
  return live;
}

// The database's map of the pages not in use.
constexpr RowId kFreePages{1, 0};

void InitUsageMapPage(PageBuffer& page) {
  page[0] = static_cast<uint8_t>(PageType::kUsageMap);
  page[1] = 0x01;
}

// The first page below `end` the bitmap (bit 0 being page `base`) marks and `take` accepts, or 0.
template <class Take>
uint32_t FirstMarked(std::span<const uint8_t> bitmap, uint64_t base, uint64_t end, Take take) {
  for (size_t i = 0; i < bitmap.size() && base + 8 * i < end; ++i) {
    if (bitmap[i] == 0) continue;
    for (uint32_t b = 0; b < 8; ++b) {
      const uint64_t page = base + 8 * i + b;
      if (page >= end) return 0;
      if ((bitmap[i] & (1u << b)) != 0 && take(page)) return static_cast<uint32_t>(page);
    }
  }
  return 0;
}

int ReusableSlot(const Layout& l) {
  for (uint32_t i = 0; i < l.count; ++i) {
    if (l.Deleted(i)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

void InitDataPage(PageBuffer& page, const Format& f, uint32_t owner) {
  std::fill(page.begin(), page.end(), 0);
  page[0] = static_cast<uint8_t>(PageType::kData);
  page[1] = 0x01;
  Put16(page, f.data_free_space_offset, static_cast<uint16_t>(f.page_size - f.data_row_table_offset));
  Put32(page.data() + f.data_owner_offset, owner);
}

uint32_t UsableSpace(const PageBuffer& page, const Format& f, uint32_t page_number) {
  const Layout l = ReadLayout(page, page_number, f);
  const uint32_t live = LiveBytes(l, page_number, f);
  const int64_t total = static_cast<int64_t>(f.page_size) - l.table_end - live;
  int64_t usable;
  if (ReusableSlot(l) >= 0) usable = total;
  else if (l.count < kMaxRowsPerPage) usable = total - 2;
  else usable = 0;
  return usable > 0 ? static_cast<uint32_t>(usable) : 0;
}

int PlaceRow(PageBuffer& page, const Format& f, std::span<const uint8_t> row) {
  const Layout l = ReadLayout(page, 0, f);
  const uint32_t size = static_cast<uint32_t>(row.size());
  // Below the lowest row, when the last row is the lowest (the usual case).
  if (l.count < kMaxRowsPerPage) {
    const uint32_t last_start = l.count == 0 ? f.page_size : l.Start(l.count - 1);
    bool lowest = last_start >= l.table_end;
    for (uint32_t i = 0; lowest && i < l.count; ++i) lowest = l.Start(i) >= last_start;
    if (lowest && last_start >= l.table_end + 2 + size) {
      const uint32_t start = last_start - size;
      if (size > 0) std::memcpy(page.data() + start, row.data(), size);
      Put16(page, f.data_row_table_offset + 2 * l.count, static_cast<uint16_t>(start));
      Put16(page, f.data_row_count_offset, static_cast<uint16_t>(l.count + 1));
      Put16(page, f.data_free_space_offset, static_cast<uint16_t>(start - (l.table_end + 2)));
      return static_cast<int>(l.count);
    }
  }
  // Compact: rows laid out again from the page's end, deleted ones empty.
  const uint32_t live = LiveBytes(l, 0, f);
  int slot = ReusableSlot(l);
  uint32_t count = l.count;
  if (slot < 0) {
    if (l.count >= kMaxRowsPerPage) return -1;
    slot = static_cast<int>(l.count);
    count = l.count + 1;
  }
  const uint32_t table_end = f.data_row_table_offset + 2 * count;
  if (static_cast<uint64_t>(table_end) + live + size > f.page_size) return -1;
  PageBuffer out(page.size(), 0);
  std::memcpy(out.data(), page.data(), f.data_row_table_offset);
  uint32_t pos = f.page_size;
  for (uint32_t i = 0; i < count; ++i) {
    uint16_t flags = 0;
    if (static_cast<int>(i) == slot) {
      pos -= size;
      if (size > 0) std::memcpy(out.data() + pos, row.data(), size);
    } else {
      flags = static_cast<uint16_t>(l.raw[i] & ~kRowOffsetMask);
      if (!l.Deleted(i)) {
        const uint32_t s = l.Start(i), e = l.End(i, f.page_size);
        pos -= e - s;
        std::memcpy(out.data() + pos, page.data() + s, e - s);
      }
    }
    Put16(out, f.data_row_table_offset + 2 * i, static_cast<uint16_t>(pos | flags));
  }
  Put16(out, f.data_row_count_offset, static_cast<uint16_t>(count));
  Put16(out, f.data_free_space_offset, static_cast<uint16_t>(pos - table_end));
  page.swap(out);
  return slot;
}

void MarkRowDeleted(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const Layout l = ReadLayout(page, page_number, f);
  if (row >= l.count) ThrowPageError(page_number, "row " + std::to_string(row) + " does not exist");
  if (l.Deleted(row)) ThrowPageError(page_number, "row " + std::to_string(row) + " is already deleted");
  Put16(page, f.data_row_table_offset + 2u * row, static_cast<uint16_t>(l.raw[row] | kDeletedFlags));
}

std::span<uint8_t> StagedRow(PageBuffer& page, uint32_t page_number, const Format& f, uint8_t row) {
  const Layout l = ReadLayout(page, page_number, f);
  if (row >= l.count) ThrowPageError(page_number, "row " + std::to_string(row) + " does not exist");
  const uint32_t s = l.Start(row), e = l.End(row, f.page_size);
  if (s < l.table_end || s > e || e > f.page_size) {
    ThrowPageError(page_number, "row " + std::to_string(row) + " offset out of range");
  }
  return std::span<uint8_t>(page.data() + s, e - s);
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
  SetInMap(pages, kFreePages, page, false);
  return page;
}

uint32_t PageAllocator::FindFreePage(PageSet& pages) {
  const Format& f = format_;
  const uint64_t end = pager_.page_count();
  std::vector<uint32_t> map_pages;
  // Pages 0 and 1 are the header and this map, and the map's own pages are in use, whatever
  // a damaged map says of them.
  auto takeable = [&](uint64_t page) {
    if (page < 2 || pages.Find(static_cast<uint32_t>(page)) != nullptr ||
        std::find(map_pages.begin(), map_pages.end(), page) != map_pages.end()) {
      return false;
    }
    const AllocationSession& session = Session();
    return session.reuse && session.in_use.count(static_cast<uint32_t>(page)) == 0;
  };
  std::span<uint8_t> row = StagedRow(pages.Modify(kFreePages.page), kFreePages.page, f, kFreePages.row);
  if (row.size() < f.usage_map_inline_header) ThrowPageError(kFreePages.page, "usage map too short");
  if (row[0] == kMapInline) {
    return FirstMarked(row.subspan(f.usage_map_inline_header), Load32(row.data() + 1), end, takeable);
  }
  if (row[0] != kMapPages) {
    ThrowPageError(kFreePages.page, "unknown usage map type " + std::to_string(row[0]));
  }
  const uint64_t per_map_page = static_cast<uint64_t>(f.page_size - f.usage_map_page_header) * 8;
  const size_t slots = (row.size() - 1) / 4;
  for (size_t k = 0; k < slots; ++k) map_pages.push_back(Load32(row.data() + 1 + 4 * k));
  for (size_t k = 0; k < slots && k * per_map_page < end; ++k) {
    const uint32_t mp = map_pages[k];
    if (mp == 0) continue;
    PageRef ref;
    const PageBuffer* buf = pages.Find(mp);
    if (buf == nullptr) {
      ref = pager_.Read(mp);
      buf = ref.get();
    }
    if ((*buf)[0] != static_cast<uint8_t>(PageType::kUsageMap)) ThrowPageError(mp, "not a usage map page");
    const std::span<const uint8_t> bitmap(buf->data() + f.usage_map_page_header, f.page_size - f.usage_map_page_header);
    if (const uint32_t page = FirstMarked(bitmap, k * per_map_page, end, takeable)) return page;
  }
  return 0;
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
  const Format& f = format_;
  const uint32_t per_map_page = (f.page_size - f.usage_map_page_header) * 8;
  std::span<uint8_t> row = StagedRow(pages.Modify(map.page), map.page, f, map.row);
  if (row.size() < f.usage_map_inline_header) ThrowPageError(map.page, "usage map too short");
  if (row[0] == kMapInline) {
    const uint32_t first = Load32(row.data() + 1);
    const uint64_t bits = static_cast<uint64_t>(row.size() - f.usage_map_inline_header) * 8;
    uint8_t* bitmap = row.data() + f.usage_map_inline_header;
    if (page >= first && page - first < bits) {
      const uint32_t bit = page - first;
      if (present) bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] | (1u << (bit % 8)));
      else bitmap[bit / 8] = static_cast<uint8_t>(bitmap[bit / 8] & ~(1u << (bit % 8)));
      return;
    }
    if (!present) return;
    const bool empty = std::all_of(bitmap, bitmap + bits / 8, [](uint8_t b) { return b == 0; });
    if (empty) {  // an empty map simply starts at the page
      Put32(row.data() + 1, page);
      bitmap[0] = 1;
      return;
    }
    ConvertInlineMap(pages, map, page);
    return;
  }
  if (row[0] != kMapPages) {
    ThrowPageError(map.page, "unknown usage map type " + std::to_string(row[0]));
  }
  const size_t slots = (row.size() - 1) / 4;
  const uint32_t slot = page / per_map_page;
  if (slot >= slots) {
    if (!present) return;
    ThrowPageError(map.page, "usage map cannot reach page " + std::to_string(page));
  }
  uint32_t mp = Load32(row.data() + 1 + 4 * slot);
  if (mp == 0) {
    if (!present) return;
    // Taking the page edits the map of free pages, which may be this map (another slot of it).
    mp = NewPage(pages);
    InitUsageMapPage(pages.Modify(mp));
    std::span<uint8_t> again = StagedRow(pages.Modify(map.page), map.page, f, map.row);
    Put32(again.data() + 1 + 4 * slot, mp);
  }
  PageBuffer& buf = pages.Modify(mp);
  if (buf[0] != static_cast<uint8_t>(PageType::kUsageMap)) ThrowPageError(mp, "not a usage map page");
  const uint32_t bit = page % per_map_page;
  uint8_t& byte = buf[f.usage_map_page_header + bit / 8];
  if (present) byte = static_cast<uint8_t>(byte | (1u << (bit % 8)));
  else byte = static_cast<uint8_t>(byte & ~(1u << (bit % 8)));
}

void PageAllocator::ConvertInlineMap(PageSet& pages, RowId map, uint32_t page) {
  const Format& f = format_;
  const uint32_t per_map_page = (f.page_size - f.usage_map_page_header) * 8;
  // The pages the row marks, and the one to add.
  auto marked = [&] {
    std::span<uint8_t> row = StagedRow(pages.Modify(map.page), map.page, f, map.row);
    const uint32_t first = Load32(row.data() + 1);
    std::vector<uint32_t> out;
    for (size_t i = f.usage_map_inline_header; i < row.size(); ++i) {
      for (uint32_t b = 0; b < 8; ++b) {
        if (row[i] & (1u << b)) out.push_back(first + static_cast<uint32_t>(8 * (i - f.usage_map_inline_header)) + b);
      }
    }
    out.push_back(page);
    return out;
  };
  const size_t row_size = StagedRow(pages.Modify(map.page), map.page, f, map.row).size();
  const size_t slots = (row_size - 1) / 4;
  std::set<uint32_t> needed;
  for (uint32_t p : marked()) {
    if (p / per_map_page >= slots) ThrowPageError(map.page, "usage map cannot reach page " + std::to_string(p));
    needed.insert(p / per_map_page);
  }
  std::map<uint32_t, uint32_t> map_pages;  // slot -> page
  for (uint32_t slot : needed) {
    const uint32_t mp = NewPage(pages);
    InitUsageMapPage(pages.Modify(mp));
    map_pages[slot] = mp;
  }
  std::vector<uint8_t> replacement;
  replacement.push_back(kMapPages);
  replacement.resize(row_size, 0);
  for (const auto& [slot, mp] : map_pages) Put32(replacement.data() + 1 + 4 * slot, mp);
  // When this is the map of free pages, taking its pages unmarked them in it: read it again.
  for (uint32_t p : marked()) {
    PageBuffer& buf = pages.Modify(map_pages.at(p / per_map_page));
    const uint32_t bit = p % per_map_page;
    buf[f.usage_map_page_header + bit / 8] =
        static_cast<uint8_t>(buf[f.usage_map_page_header + bit / 8] | (1u << (bit % 8)));
  }
  std::span<uint8_t> again = StagedRow(pages.Modify(map.page), map.page, f, map.row);
  std::memcpy(again.data(), replacement.data(), row_size);
}

std::vector<uint32_t> PageAllocator::ReadMap(PageSet& pages, RowId map) {
  const Format& f = format_;
  std::vector<uint32_t> out;
  std::span<uint8_t> row = StagedRow(pages.Modify(map.page), map.page, f, map.row);
  if (row.size() < f.usage_map_inline_header) ThrowPageError(map.page, "usage map too short");
  if (row[0] == kMapInline) {
    const uint32_t first = Load32(row.data() + 1);
    for (size_t i = f.usage_map_inline_header; i < row.size(); ++i) {
      for (int b = 0; b < 8; ++b) {
        if (row[i] & (1u << b)) out.push_back(first + static_cast<uint32_t>(8 * (i - f.usage_map_inline_header)) + static_cast<uint32_t>(b));
      }
    }
    return out;
  }
  if (row[0] != kMapPages) ThrowPageError(map.page, "unknown usage map type " + std::to_string(row[0]));
  const uint32_t per_map_page = (f.page_size - f.usage_map_page_header) * 8;
  const size_t slots = (row.size() - 1) / 4;
  std::vector<uint32_t> map_pages;
  for (size_t k = 0; k < slots; ++k) map_pages.push_back(Load32(row.data() + 1 + 4 * k));
  for (size_t k = 0; k < slots; ++k) {
    if (map_pages[k] == 0) continue;
    const PageBuffer* staged = pages.Find(map_pages[k]);
    PageRef ref;
    const PageBuffer* buf = staged;
    if (buf == nullptr) {
      ref = pager_.Read(map_pages[k]);
      buf = ref.get();
    }
    if ((*buf)[0] != static_cast<uint8_t>(PageType::kUsageMap)) ThrowPageError(map_pages[k], "not a usage map page");
    for (uint32_t i = f.usage_map_page_header; i < f.page_size; ++i) {
      const uint8_t byte = (*buf)[i];
      if (byte == 0) continue;
      for (int b = 0; b < 8; ++b) {
        if (byte & (1u << b)) out.push_back(static_cast<uint32_t>(k) * per_map_page + 8 * (i - f.usage_map_page_header) + static_cast<uint32_t>(b));
      }
    }
  }
  return out;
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
