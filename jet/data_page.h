// Data pages: a small header, a table of 16-bit row offsets, rows stored from the page's end
// towards its start. Row r runs from its offset to the offset of row r-1 (row 0 to the page's
// end). The top bits of an offset mark a deleted row and a row that only holds a pointer to
// where it moved (kRowDeleted, kRowLookup). Long-value pages have the same layout with the tag
// "LVAL" where table pages name their table definition.
#pragma once

#include <cstdint>

#include "jet/bytes.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

// The address of a row: page and row number, stored in the file as page << 8 | row.
struct RowId {
  uint32_t page = 0;
  uint8_t row = 0;

  uint32_t Pack() const { return page << 8 | row; }
  static RowId Unpack(uint32_t v) { return RowId{v >> 8, static_cast<uint8_t>(v & 0xFF)}; }
  friend bool operator==(const RowId&, const RowId&) = default;
};

inline constexpr uint32_t kLongValueTag = 0x4C41564C;  // "LVAL"

struct RowSlot {
  uint16_t start = 0;  // first byte of the row
  uint16_t end = 0;    // one past its last byte
  bool deleted = false;
  bool lookup = false;
  bool in_range = false;  // the extent lies between the row table and the page's end
  uint8_t row = 0;
};

class DataPage {
 public:
  // Throws unless the page is a data page whose row table fits in it.
  DataPage(PageRef ref, uint32_t page, const Format& format);

  uint32_t number() const { return page_; }
  // The table definition page owning this page, or kLongValueTag.
  uint32_t owner() const { return owner_; }
  uint16_t row_count() const { return row_count_; }

  // The row's flags and extent (a deleted row's offset may be stale, so it is not judged here).
  RowSlot Slot(uint32_t row) const;
  // The row's bytes; throws "page N: row R offset out of range" for an extent out of range.
  Bytes RowBytes(const RowSlot& slot) const;

 private:
  uint16_t RawOffset(uint32_t row) const;

  PageRef ref_;
  Bytes bytes_;
  uint32_t page_;
  const Format* format_;
  uint32_t owner_ = 0;
  uint16_t row_count_ = 0;
};

}  // namespace jet
