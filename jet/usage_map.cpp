#include "jet/usage_map.h"

#include <string>

namespace jet {
namespace {

void AddBits(const Bytes& bitmap, size_t from, uint64_t first_page, uint32_t page_count,
             std::vector<uint32_t>& out, uint32_t map_page) {
  for (size_t i = from; i < bitmap.size(); ++i) {
    const uint8_t byte = bitmap.data()[i];
    if (byte == 0) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if ((byte & (1u << bit)) == 0) continue;
      const uint64_t page = first_page + 8 * (i - from) + static_cast<uint64_t>(bit);
      if (page >= page_count) {
        ThrowPageError(map_page, "usage map marks page " + std::to_string(page) +
                                     ", beyond the end of the file");
      }
      out.push_back(static_cast<uint32_t>(page));
    }
  }
}

}  // namespace

std::vector<uint32_t> DecodeUsageMap(Pager& pager, const Format& format, const Bytes& map) {
  std::vector<uint32_t> pages;
  const uint8_t type = map.U8(0, "usage map type");
  if (type == 0) {
    const uint32_t first = map.U32(1, "usage map first page");
    AddBits(map, format.usage_map_inline_header, first, pager.page_count(), pages, map.page());
  } else if (type == 1) {
    const uint64_t per_page = static_cast<uint64_t>(format.page_size - format.usage_map_page_header) * 8;
    for (size_t k = 0; 1 + 4 * (k + 1) <= map.size(); ++k) {
      const uint32_t map_page = map.U32(1 + 4 * k, "usage map page");
      if (map_page == 0) continue;
      PageRef ref = pager.Read(map_page);
      Bytes b = pager.View(ref, map_page);
      if (b.U8(0, "page type") != static_cast<uint8_t>(PageType::kUsageMap)) {
        ThrowPageError(map_page, "not a usage map page");
      }
      AddBits(b, format.usage_map_page_header, per_page * k, pager.page_count(), pages, map_page);
    }
  } else {
    ThrowPageError(map.page(), "unknown usage map type " + std::to_string(type));
  }
  return pages;
}

std::vector<uint32_t> ReadUsageMap(Pager& pager, const Format& format, RowId where) {
  DataPage page(pager.Read(where.page), where.page, format);
  const RowSlot slot = page.Slot(where.row);
  return DecodeUsageMap(pager, format, page.RowBytes(slot));
}

}  // namespace jet
