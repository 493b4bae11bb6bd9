#include "jet/usage_map.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "jet/error.h"

namespace jet {
namespace {

constexpr uint8_t kMapInline = 0;
constexpr uint8_t kMapPages = 1;

// Pages a usage-map page of a map of type 1 covers.
uint64_t PerMapPage(const Format& f) { return static_cast<uint64_t>(f.page_size - f.usage_map_page_header) * 8; }

// The page as the operation sees it: staged, else as committed.
class Source {
 public:
  Source(Pager& pager, const PageSet* staged) : pager_(pager), staged_(staged) {}
  const PageBuffer& Page(uint32_t page) {
    if (staged_ != nullptr) {
      if (const PageBuffer* buf = staged_->Find(page)) return *buf;
    }
    refs_.push_back(pager_.Read(page));
    return *refs_.back();
  }
  uint32_t end() const { return pager_.page_count(); }

 private:
  Pager& pager_;
  const PageSet* staged_;
  std::vector<PageRef> refs_;
};

// The map's row, checked: a known type and a whole header.
ByteSpan MapRow(const PageBuffer& page, const Format& f, RowId where) {
  const RowTable rows(ByteSpan(page), where.page, f);
  const RowSlot slot = rows.Slot(where.row);
  rows.RequireInRange(slot);
  const ByteSpan row = ByteSpan(page).subspan(slot.start, slot.end - slot.start);
  if (row.empty()) ThrowPageError(where.page, "usage map type out of range");
  if (row[0] != kMapInline && row[0] != kMapPages) {
    ThrowPageError(where.page, "unknown usage map type " + std::to_string(row[0]));
  }
  if (row[0] == kMapInline && row.size() < f.usage_map_inline_header) ThrowPageError(where.page, "usage map too short");
  return row;
}

// Whether a slot of a map of type 1 names a usage-map page: 0 and pages past the end name none.
bool SlotUsed(uint32_t map_page, uint32_t end) { return map_page != 0 && map_page < end; }

// The usage-map page a used slot of a map of type 1 names, checked to be of its type.
const PageBuffer& MapPage(Source& src, uint32_t map_page) {
  const PageBuffer& buf = src.Page(map_page);
  if (buf[0] != static_cast<uint8_t>(PageType::kUsageMap)) ThrowPageError(map_page, "not a usage map page");
  return buf;
}

// Calls run(bitmap, first page, map page) for each bitmap of the map, in page order; the
// bitmap's bit n of byte i marks page first + 8i + n. run returns false to stop.
template <class Run>
void ForEachBitmap(Source& src, const Format& f, RowId where, Run run) {
  const ByteSpan row = MapRow(src.Page(where.page), f, where);
  if (row[0] == kMapInline) {
    run(row.subspan(f.usage_map_inline_header), uint64_t{LoadU32(row.data() + 1)}, where.page);
    return;
  }
  const uint64_t per_page = PerMapPage(f);
  for (size_t k = 0; 1 + 4 * (k + 1) <= row.size(); ++k) {
    const uint32_t mp = LoadU32(row.data() + 1 + 4 * k);
    if (!SlotUsed(mp, src.end())) continue;
    const PageBuffer& buf = MapPage(src, mp);
    if (!run(ByteSpan(buf).subspan(f.usage_map_page_header), per_page * k, mp)) return;
  }
}

// Calls mark(page) for each page the bitmap marks, ascending; mark returns false to stop.
template <class Mark>
bool ForEachMark(ByteSpan bitmap, uint64_t first, Mark mark) {
  for (size_t i = 0; i < bitmap.size(); ++i) {
    const uint8_t byte = bitmap[i];
    if (byte == 0) continue;
    for (uint32_t b = 0; b < 8; ++b) {
      if ((byte & (1u << b)) != 0 && !mark(first + 8 * i + b)) return false;
    }
  }
  return true;
}

uint32_t ClampPage(uint64_t page) { return static_cast<uint32_t>(std::min<uint64_t>(page, UINT32_MAX)); }

void SetBit(uint8_t* bitmap, uint64_t bit, bool present) {
  uint8_t& byte = bitmap[bit / 8];
  if (present) byte = static_cast<uint8_t>(byte | (1u << (bit % 8)));
  else byte = static_cast<uint8_t>(byte & ~(1u << (bit % 8)));
}

void InitUsageMapPage(PageBuffer& page) {
  page[0] = static_cast<uint8_t>(PageType::kUsageMap);
  page[1] = 0x01;
}

std::span<uint8_t> StagedMapRow(PageSet& pages, const Format& f, RowId where) {
  PageBuffer& page = pages.Modify(where.page);
  const ByteSpan row = MapRow(page, f, where);
  return std::span<uint8_t>(page.data() + (row.data() - page.data()), row.size());
}

// An inline map that cannot reach `page` becomes a map of usage-map pages holding what it
// marked (marks past the end of the file included) and the page.
void ConvertInlineMap(PageSet& pages, const Format& f, RowId where, uint32_t page,
                      const std::function<uint32_t()>& new_map_page) {
  const uint64_t per_page = PerMapPage(f);
  auto marked = [&] {
    const std::span<uint8_t> row = StagedMapRow(pages, f, where);
    std::vector<uint64_t> out;
    ForEachMark(row.subspan(f.usage_map_inline_header), LoadU32(row.data() + 1), [&](uint64_t p) {
      out.push_back(p);
      return true;
    });
    out.push_back(page);
    return out;
  };
  const size_t row_size = StagedMapRow(pages, f, where).size();
  const size_t slots = (row_size - 1) / 4;
  std::set<uint64_t> needed;
  for (uint64_t p : marked()) {
    if (p / per_page >= slots) ThrowPageError(where.page, "usage map cannot reach page " + std::to_string(p));
    needed.insert(p / per_page);
  }
  std::map<uint64_t, uint32_t> map_pages;  // slot -> page
  for (uint64_t slot : needed) {
    const uint32_t mp = new_map_page();
    InitUsageMapPage(pages.Modify(mp));
    map_pages[slot] = mp;
  }
  std::vector<uint8_t> replacement{kMapPages};
  replacement.resize(row_size, 0);
  for (const auto& [slot, mp] : map_pages) StoreU32(replacement.data() + 1 + 4 * slot, mp);
  // When this is the map of free pages, taking its pages unmarked them in it: read it again.
  for (uint64_t p : marked()) {
    PageBuffer& buf = pages.Modify(map_pages.at(p / per_page));
    SetBit(buf.data() + f.usage_map_page_header, p % per_page, true);
  }
  std::copy(replacement.begin(), replacement.end(), StagedMapRow(pages, f, where).begin());
}

}  // namespace

UsageMapWalk WalkUsageMap(Pager& pager, const Format& format, RowId where, const PageSet* staged) {
  Source src(pager, staged);
  UsageMapWalk out;
  const uint64_t end = src.end();
  {
    const ByteSpan row = MapRow(src.Page(where.page), format, where);
    if (row[0] == kMapPages) {
      for (size_t k = 0; 1 + 4 * (k + 1) <= row.size(); ++k) {
        const uint32_t mp = LoadU32(row.data() + 1 + 4 * k);
        if (mp != 0 && mp >= end) out.slots_past_end.push_back(mp);
      }
    }
  }
  ForEachBitmap(src, format, where, [&](ByteSpan bitmap, uint64_t first, uint32_t map_page) {
    if (map_page != where.page) out.map_pages.push_back(map_page);
    ForEachMark(bitmap, first, [&](uint64_t page) {
      if (page < end) out.pages.push_back(static_cast<uint32_t>(page));
      else out.past_end.push_back(ClampPage(page));
      return true;
    });
    return true;
  });
  return out;
}

std::vector<uint32_t> ReadUsageMap(Pager& pager, const Format& format, RowId where, const PageSet* staged) {
  Source src(pager, staged);
  std::vector<uint32_t> pages;
  const uint64_t end = src.end();
  ForEachBitmap(src, format, where, [&](ByteSpan bitmap, uint64_t first, uint32_t) {
    if (first >= end) return false;
    return ForEachMark(bitmap, first, [&](uint64_t page) {
      if (page >= end) return false;
      pages.push_back(static_cast<uint32_t>(page));
      return true;
    });
  });
  return pages;
}

uint32_t FirstMarkedPage(Pager& pager, const Format& format, RowId where, const PageSet& staged,
                         const std::function<bool(uint32_t page)>& take) {
  Source src(pager, &staged);
  const uint64_t end = src.end();
  // The map's own usage-map pages are in use, whatever a damaged map says of them.
  std::vector<uint32_t> own;
  const ByteSpan row = MapRow(src.Page(where.page), format, where);
  if (row[0] == kMapPages) {
    for (size_t k = 0; 1 + 4 * (k + 1) <= row.size(); ++k) own.push_back(LoadU32(row.data() + 1 + 4 * k));
  }
  uint32_t found = 0;
  ForEachBitmap(src, format, where, [&](ByteSpan bitmap, uint64_t first, uint32_t) {
    if (first >= end) return false;
    ForEachMark(bitmap, first, [&](uint64_t page) {
      if (page >= end) return false;
      const uint32_t p = static_cast<uint32_t>(page);
      if (std::find(own.begin(), own.end(), p) == own.end() && take(p)) found = p;
      return found == 0;
    });
    return found == 0;
  });
  return found;
}

void ForgetPastEnd(PageSet& pages, const Format& f, RowId where, uint32_t page) {
  std::span<uint8_t> row = StagedMapRow(pages, f, where);
  if (row[0] == kMapInline) {
    const uint32_t first = LoadU32(row.data() + 1);
    const uint64_t bits = static_cast<uint64_t>(row.size() - f.usage_map_inline_header) * 8;
    if (page >= first && page - first < bits) SetBit(row.data() + f.usage_map_inline_header, page - first, false);
    return;
  }
  const uint64_t per_page = PerMapPage(f);
  for (size_t k = 0; 1 + 4 * (k + 1) <= row.size(); ++k) {
    uint8_t* slot = row.data() + 1 + 4 * k;
    const uint32_t mp = LoadU32(slot);
    if (mp == page) {
      StoreU32(slot, 0);
    } else if (k == page / per_page && SlotUsed(mp, pages.page_count())) {
      PageBuffer& buf = pages.Modify(mp);
      if (buf[0] == static_cast<uint8_t>(PageType::kUsageMap)) {
        SetBit(buf.data() + f.usage_map_page_header, page % per_page, false);
      }
      row = StagedMapRow(pages, f, where);
    }
  }
}

void SetInUsageMap(PageSet& pages, const Format& f, RowId where, uint32_t page, bool present,
                   const std::function<uint32_t()>& new_map_page) {
  const uint64_t per_page = PerMapPage(f);
  std::span<uint8_t> row = StagedMapRow(pages, f, where);
  if (row[0] == kMapInline) {
    const uint32_t first = LoadU32(row.data() + 1);
    uint8_t* bitmap = row.data() + f.usage_map_inline_header;
    const uint64_t bits = static_cast<uint64_t>(row.size() - f.usage_map_inline_header) * 8;
    if (page >= first && page - first < bits) {
      SetBit(bitmap, page - first, present);
      return;
    }
    if (!present) return;
    if (std::all_of(bitmap, bitmap + bits / 8, [](uint8_t b) { return b == 0; })) {
      StoreU32(row.data() + 1, page);  // an empty map simply starts at the page
      bitmap[0] = 1;
      return;
    }
    ConvertInlineMap(pages, f, where, page, new_map_page);
    return;
  }
  const size_t slots = (row.size() - 1) / 4;
  const uint64_t slot = page / per_page;
  if (slot >= slots) {
    if (!present) return;
    ThrowPageError(where.page, "usage map cannot reach page " + std::to_string(page));
  }
  uint32_t mp = LoadU32(row.data() + 1 + 4 * slot);
  if (!SlotUsed(mp, pages.page_count())) {
    if (!present) return;
    // Taking the page edits the map of free pages, which may be this map (another slot of it).
    mp = new_map_page();
    InitUsageMapPage(pages.Modify(mp));
    StoreU32(StagedMapRow(pages, f, where).data() + 1 + 4 * slot, mp);
  }
  PageBuffer& buf = pages.Modify(mp);
  if (buf[0] != static_cast<uint8_t>(PageType::kUsageMap)) ThrowPageError(mp, "not a usage map page");
  SetBit(buf.data() + f.usage_map_page_header, page % per_page, present);
}

}  // namespace jet
