// A row's stored bytes, the inverse of CrackRow (row.h), for Jet 4 tables.
//
// Layout: the column count; the fixed columns at their offsets (a null fixed column keeps its
// zero-filled place); the variable columns in the order of their entries; the end-of-data
// offset and the variable offsets, last entry first; the count of variable columns; the null
// mask (bit set: not null; a boolean's bit is its value). Tables without variable columns have
// no variable-column trailer.
#pragma once

#include <cstdint>
#include <vector>

#include "jet/format.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// One column's field as it goes into the row.
struct FieldBytes {
  bool null = true;
  bool bit = false;             // a boolean's value
  std::vector<uint8_t> bytes;   // fixed value, text, binary or long-value field
};

// The stored bytes of a converted (value_convert.h) value of a fixed-size, TEXT or BINARY
// column; TEXT in the Jet 4 form, compressed when the column is marked for it.
std::vector<uint8_t> EncodeFieldValue(const ColumnDef& column, const Value& value);
// The same bytes into out (replacing what it held), reusing its room.
void EncodeFieldValue(const ColumnDef& column, const Value& value, std::vector<uint8_t>& out);

// The row of fields (one per def.columns entry, in that order). Throws JetError when it would
// not fit on a page, unless check_size is false (for a writer still choosing which long values
// leave the row).
std::vector<uint8_t> EncodeRow(const TableDef& def, const Format& format,
                               const std::vector<FieldBytes>& fields, bool check_size = true);

// The largest row a data page holds: the page less its header and one row-table entry.
uint32_t MaxRowSize(const Format& format);

}  // namespace jet
