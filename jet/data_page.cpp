#include "jet/data_page.h"

#include <string>

namespace jet {

DataPage::DataPage(PageRef ref, uint32_t page, const Format& format)
    : ref_(std::move(ref)), bytes_(ByteSpan(*ref_), page), page_(page), format_(&format) {
  if (bytes_.U8(0, "page type") != static_cast<uint8_t>(PageType::kData)) {
    ThrowPageError(page, "not a data page (type " + std::to_string(bytes_.U8(0, "page type")) + ")");
  }
  owner_ = bytes_.U32(format.data_owner_offset, "page owner");
  row_count_ = bytes_.U16(format.data_row_count_offset, "row count");
  if (format.data_row_table_offset + 2u * row_count_ > format.page_size) {
    ThrowPageError(page, "row count " + std::to_string(row_count_) + " out of range");
  }
}

uint16_t DataPage::RawOffset(uint32_t row) const {
  return bytes_.U16(format_->data_row_table_offset + 2 * row, "row offset");
}

RowSlot DataPage::Slot(uint32_t row) const {
  if (row >= row_count_ || row > 0xFF) {
    ThrowPageError(page_, "row " + std::to_string(row) + " does not exist (" +
                              std::to_string(row_count_) + " rows)");
  }
  const uint16_t raw = RawOffset(row);
  RowSlot s;
  s.deleted = (raw & kRowDeleted) != 0;
  s.lookup = (raw & kRowLookup) != 0;
  s.start = raw & kRowOffsetMask;
  s.end = row == 0 ? static_cast<uint16_t>(format_->page_size)
                   : static_cast<uint16_t>(RawOffset(row - 1) & kRowOffsetMask);
  const uint32_t table_end = format_->data_row_table_offset + 2u * row_count_;
  s.in_range = s.start >= table_end && s.start <= s.end && s.end <= format_->page_size;
  s.row = static_cast<uint8_t>(row);
  return s;
}

Bytes DataPage::RowBytes(const RowSlot& slot) const {
  if (!slot.in_range) ThrowPageError(page_, "row " + std::to_string(slot.row) + " offset out of range");
  return bytes_.Sub(slot.start, slot.end - slot.start, "row");
}

}  // namespace jet
