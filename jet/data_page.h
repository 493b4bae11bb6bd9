// Data pages: a small header, a table of 16-bit row offsets, rows stored from the page's end
// towards its start. Row r runs from its offset to the offset of row r-1 (row 0 to the page's
// end). Long-value pages have the same layout with the tag "LVAL" where table pages name their
// table definition. Row numbers are 8 bits in a row's address, so a page holds 256 rows at most.
//
// The top two bits of an offset give the row's state (RowState):
//   neither             a row stored here;
//   kRowLookup alone    a row that moved: its bytes are the 4-byte address of where it is now;
//   kRowDeleted alone   the far end of a moved row: its data, reached only through the
//                       address the moved row holds, so not a row of its own to a scan;
//   both                a deleted row: its space is free (Access marks a deletion so).
// RowTable is the one reader of this table, for readers of rows and for writers alike.
#pragma once

#include <cstdint>
#include <string>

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

enum class RowState : uint8_t { kStored, kMoved, kMovedHere, kDeleted };

constexpr RowState RowStateOf(uint16_t raw_offset) {
  const bool deleted = (raw_offset & kRowDeleted) != 0, lookup = (raw_offset & kRowLookup) != 0;
  if (deleted && lookup) return RowState::kDeleted;
  if (deleted) return RowState::kMovedHere;
  return lookup ? RowState::kMoved : RowState::kStored;
}

struct RowSlot {
  uint16_t start = 0;  // first byte of the row
  uint16_t end = 0;    // one past its last byte
  RowState state = RowState::kStored;
  bool in_range = false;  // the extent lies between the row table and the page's end
  uint8_t row = 0;

  // A row a scan of the table lists (stored here, or moved and found through its address).
  bool listed() const { return state == RowState::kStored || state == RowState::kMoved; }
  bool moved() const { return state == RowState::kMoved; }
  // Its bytes are data (anything but a deleted row).
  bool holds_data() const { return state != RowState::kDeleted; }
};

// The header and row table of a data page, read from the page's bytes (which must outlive it).
class RowTable {
 public:
  // Throws unless the page is a data page whose row table fits in it (256 rows at most).
  RowTable(ByteSpan page, uint32_t page_number, const Format& format);

  uint32_t number() const { return page_; }
  // The table definition page owning this page, or kLongValueTag.
  uint32_t owner() const { return LoadU32(data_ + format_->data_owner_offset); }
  uint32_t count() const { return count_; }
  // One past the row table: where the lowest row may start.
  uint32_t table_end() const { return format_->data_row_table_offset + 2 * count_; }
  uint16_t raw(uint32_t row) const { return LoadU16(data_ + format_->data_row_table_offset + 2 * row); }
  uint32_t start(uint32_t row) const { return raw(row) & kRowOffsetMask; }
  uint32_t end(uint32_t row) const { return row == 0 ? format_->page_size : start(row - 1); }
  RowState state(uint32_t row) const { return RowStateOf(raw(row)); }

  // The row's state and extent (a deleted row's offset may be stale, so it is not judged
  // here); throws "page N: row R does not exist" past the table.
  RowSlot Slot(uint32_t row) const;
  // Throws "page N: row R offset out of range" unless the slot's extent is in range.
  void RequireInRange(const RowSlot& slot) const;

 private:
  const uint8_t* data_;
  uint32_t page_;
  const Format* format_;
  uint32_t count_ = 0;
};

// Whether the page is a data page whose owner (data_page owner field) is `owner`: a table
// definition page, or kLongValueTag.
bool IsDataPageOf(ByteSpan page, const Format& format, uint32_t owner);

// What a page is, for messages: "a data page of the table defined on page 12", "a long-value
// page", "an index page", "a table definition page", "a usage-map page", "the database header"
// or "a page of unknown type 9".
std::string DescribePage(ByteSpan page, const Format& format);

// A data page read from the file or a transaction, kept alive while it is used.
class DataPage {
 public:
  // Throws as RowTable does.
  DataPage(PageRef ref, uint32_t page, const Format& format);

  uint32_t number() const { return rows_.number(); }
  uint32_t owner() const { return rows_.owner(); }
  uint16_t row_count() const { return static_cast<uint16_t>(rows_.count()); }
  const RowTable& rows() const { return rows_; }

  RowSlot Slot(uint32_t row) const { return rows_.Slot(row); }
  // The row's bytes; throws "page N: row R offset out of range" for an extent out of range.
  Bytes RowBytes(const RowSlot& slot) const;

 private:
  PageRef ref_;
  RowTable rows_;
};

}  // namespace jet
