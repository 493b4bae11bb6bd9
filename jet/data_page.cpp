/*
 * Validates a data page's header once, at construction, then turns row numbers into byte extents
 * taken from the offset table. RowTable borrows the page's bytes, while DataPage holds the PageRef
 * that keeps them alive and builds its table over them. Slot flags a bad extent without throwing;
 * RowBytes throws on one before it hands out bytes.
 */
#include "jet/data_page.h"

#include <string>

namespace jet {

RowTable::RowTable(ByteSpan page, uint32_t page_number, const Format& format)
    : data_(page.data()), page_(page_number), format_(&format) {
  const Bytes bytes(page, page_number);
  const uint8_t type = bytes.U8(0, "page type");
  if (type != static_cast<uint8_t>(PageType::kData)) {
    ThrowPageError(page_number, "not a data page (type " + std::to_string(type) + ")");
  }
  // The value is dropped here; owner() later loads the same four bytes through the raw pointer
  // with no check of its own.
  bytes.U32(format.data_owner_offset, "page owner");
  count_ = bytes.U16(format.data_row_count_offset, "row count");
  // raw() reads unchecked, so this bound keeps the offset reads for rows below count_ inside the
  // page.
  if (count_ > 256 || format.data_row_table_offset + 2u * count_ > page.size()) {
    ThrowPageError(page_number, "row count " + std::to_string(count_) + " out of range");
  }
}

RowSlot RowTable::Slot(uint32_t row) const {
  if (row >= count_) {
    ThrowPageError(page_, "row " + std::to_string(row) + " does not exist (" + std::to_string(count_) + " rows)");
  }
  RowSlot s;
  s.state = state(row);
  s.start = static_cast<uint16_t>(start(row));
  s.end = static_cast<uint16_t>(end(row));
  // With 4096-byte pages and offsets 4000 and 3900, row 0 spans 4000 to 4096 and row 1 spans 3900
  // to 4000. Equal start and end pass, as an empty row.
  s.in_range = s.start >= table_end() && s.start <= s.end && s.end <= format_->page_size;
  s.row = static_cast<uint8_t>(row);
  return s;
}

void RowTable::RequireInRange(const RowSlot& slot) const {
  if (!slot.in_range) ThrowPageError(page_, "row " + std::to_string(slot.row) + " offset out of range");
}

bool IsDataPageOf(ByteSpan page, const Format& format, uint32_t owner) {
  // The size test comes first so that neither read runs past a short page, which gives false.
  return page.size() >= format.data_owner_offset + 4 && page[0] == static_cast<uint8_t>(PageType::kData) &&
         LoadU32(page.data() + format.data_owner_offset) == owner;
}

std::string DescribePage(ByteSpan page, const Format& format) {
  if (page.empty()) return "an empty page";
  switch (static_cast<PageType>(page[0])) {
    case PageType::kDatabase:
      return "a page of type 0 (the header's type)";
    case PageType::kData: {
      const uint32_t owner = page.size() >= format.data_owner_offset + 4 ? LoadU32(page.data() + format.data_owner_offset) : 0;
      if (owner == kLongValueTag) return "a long-value page";
      return "a data page of the table defined on page " + std::to_string(owner);
    }
    case PageType::kTableDef:
      return "a table definition page";
    case PageType::kIndexNode:
    case PageType::kIndexLeaf:  // index pages name their table where data pages do
      return "an index page of the table defined on page " + std::to_string(LoadU32(page.data() + format.data_owner_offset));
    case PageType::kUsageMap:
      return "a usage-map page";
  }
  return "a page of unknown type " + std::to_string(page[0]);
}

DataPage::DataPage(PageRef ref, uint32_t page, const Format& format)
    : ref_(std::move(ref)), rows_(ByteSpan(*ref_), page, format) {}

Bytes DataPage::RowBytes(const RowSlot& slot) const {
  rows_.RequireInRange(slot);
  return Bytes(ByteSpan(*ref_).subspan(slot.start, slot.end - slot.start), rows_.number());
}

}  // namespace jet
