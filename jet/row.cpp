/*
 * Cuts a row into fields by working from its end inwards: the null mask, then the variable-column
 * table, each lowering the limit that column data must stay under. Lengths are checked before
 * positions are computed from them, and a last loop picks out the columns. EncodeRow in
 * row_encode.cpp builds the same layout for Jet 4.
 */
#include "jet/row.h"

#include <string>

namespace jet {
namespace {

[[noreturn]] void Fail(const Bytes& row, uint8_t n, const std::string& what) {
  ThrowPageError(row.page(), "row " + std::to_string(n) + ": " + what);
}

}  // namespace

void CrackRow(const Bytes& row, uint8_t n, const TableDef& def, const Format& f,
              std::vector<RawField>& out) {
  // Starting from fresh null fields lets the loop below simply skip a column that has no value,
  // even when the caller reuses out.
  out.assign(def.columns.size(), RawField{});
  const size_t size = row.size();
  const size_t count_size = f.row_column_count_size;
  if (size < count_size) Fail(row, n, "shorter than its header");
  const uint32_t row_columns = count_size == 1 ? row.U8(0, "column count") : row.U16(0, "column count");
  const size_t mask_size = (row_columns + 7) / 8;
  if (count_size + mask_size > size) Fail(row, n, "null mask out of range");
  const uint8_t* mask = row.data() + size - mask_size;
  // A number past the row's own column count reads as not set, which also keeps the byte index
  // inside the mask. Column 10 is bit 2 of byte 1.
  auto not_null = [&](uint16_t number) {
    return number < row_columns && (mask[number / 8] & (1u << (number % 8))) != 0;
  };

  // The variable-column table, when the table has variable columns.
  size_t var_count = 0;
  size_t table_end = size - mask_size;  // everything at or past this is trailer
  std::vector<uint32_t> var_offsets;    // var_count + 1 entries, the last the end of data
  if (def.var_column_count > 0) {
    const size_t vsize = f.row_var_offset_size;
    if (table_end < count_size + vsize) Fail(row, n, "variable column count out of range");
    const size_t count_at = table_end - vsize;
    var_count = vsize == 1 ? row.U8(count_at, "variable column count")
                           : row.U16(count_at, "variable column count");
    size_t jumps = 0;
    // A row of 600 bytes has (600 - 1) / 256 = 2 jump entries, one of 256 bytes has none.
    if (f.row_has_jump_table) jumps = (size - 1) / 256;
    const size_t needed = vsize + jumps + vsize * (var_count + 1);
    // Keeps the subtractions below from wrapping: the lowest entry starts exactly `needed` bytes
    // under table_end.
    if (needed + count_size > table_end) Fail(row, n, "variable column table out of range");
    const size_t jump_at = count_at - jumps;  // jump entries occupy [jump_at, count_at)
    const size_t first_entry = jump_at;       // entry i sits just below entry i-1
    var_offsets.resize(var_count + 1);
    for (size_t i = 0; i <= var_count; ++i) {
      const size_t at = first_entry - vsize * (i + 1);
      uint32_t value = vsize == 1 ? row.U8(at, "variable column offset")
                                  : row.U16(at, "variable column offset");
      if (jumps > 0) {
        for (size_t j = 0; j < jumps; ++j) {
          // With jump entries 2 and 5, a stored 10 stays 10 for i = 1, becomes 266 for i = 3 and
          // 522 for i = 6.
          if (row.data()[jump_at + j] <= i) value += 256;
        }
      }
      var_offsets[i] = value;
    }
    table_end = first_entry - vsize * (var_count + 1);
    // Ascending offsets keep end - start from wrapping later. Equal neighbours give an empty
    // value, which is not a null.
    for (size_t i = 0; i < var_count; ++i) {
      if (var_offsets[i] < count_size || var_offsets[i] > var_offsets[i + 1] ||
          var_offsets[i + 1] > table_end) {
        Fail(row, n, "variable column offset out of range");
      }
    }
  }

  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    RawField& field = out[i];
    if (c.type == ColumnType::kBoolean) {
      field.null = false;
      field.bit = not_null(c.number);
      continue;
    }
    if (!not_null(c.number)) continue;
    if (c.fixed()) {
      const uint32_t len = FixedSize(c.type) != 0 ? FixedSize(c.type) : c.length;
      const size_t at = count_size + c.fixed_offset;
      if (at + len > table_end) Fail(row, n, "fixed column \"" + c.name + "\" out of range");
      field.null = false;
      field.bytes = row.Sub(at, len, "fixed column");
    } else {
      if (c.var_index >= var_count) continue;  // added after the row was written
      const uint32_t start = var_offsets[c.var_index];
      const uint32_t end = var_offsets[c.var_index + 1];
      field.null = false;
      field.bytes = row.Sub(start, end - start, "variable column");
    }
  }
}

}  // namespace jet
