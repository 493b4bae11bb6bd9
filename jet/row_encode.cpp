/*
 * Turns typed values into stored bytes and assembles those bytes into a Jet 4 row that CrackRow
 * can split again. EncodeFieldValue handles one value at a time; EncodeRow takes the finished
 * bytes, one entry per column in def.columns order. It first measures the definition, then places
 * fixed values and mask bits, and appends the variable values and the trailer last, since their
 * offsets depend on what precedes them.
 */
#include "jet/row_encode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "jet/bytes.h"
#include "jet/error.h"
#include "jet/text.h"

namespace jet {

// A row of exactly this size still passes the check in EncodeRow.
uint32_t MaxRowSize(const Format& f) { return f.page_size - f.data_row_table_offset - 2; }

std::vector<uint8_t> EncodeFieldValue(const ColumnDef& c, const Value& v) {
  std::vector<uint8_t> out;
  EncodeFieldValue(c, v, out);
  return out;
}

// The value must already hold the type its column calls for: nothing is converted, and std::get
// throws std::bad_variant_access on a mismatch. Earlier contents of out are dropped.
void EncodeFieldValue(const ColumnDef& c, const Value& v, std::vector<uint8_t>& out) {
  out.clear();
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  };
  // The engine runs on little-endian hosts only, as the file format is little endian.
  switch (c.type) {
    case ColumnType::kByte: out.push_back(std::get<uint8_t>(v)); break;
    case ColumnType::kInt: { const int16_t x = std::get<int16_t>(v); put(&x, 2); break; }
    case ColumnType::kLong: { const int32_t x = std::get<int32_t>(v); put(&x, 4); break; }
    case ColumnType::kMoney: { const int64_t x = std::get<Money>(v).units; put(&x, 8); break; }
    case ColumnType::kFloat: { const float x = std::get<float>(v); put(&x, 4); break; }
    case ColumnType::kDouble: { const double x = std::get<double>(v); put(&x, 8); break; }
    case ColumnType::kDateTime: { const double x = std::get<DateTime>(v).days; put(&x, 8); break; }
    case ColumnType::kGuid: put(std::get<Guid>(v).bytes.data(), 16); break;
    case ColumnType::kNumeric: {
      const Numeric& n = std::get<Numeric>(v);
      // A positive value with magnitude[0] = 5 and the other words zero becomes thirteen zero
      // bytes (sign and three words), then 05 00 00 00.
      out.push_back(n.negative ? 0x80 : 0x00);
      // Most significant word first (each word little endian), as rows store it.
      for (size_t i = 4; i-- > 0;) put(&n.magnitude[i], 4);
      break;
    }
    case ColumnType::kText:
      out = EncodeJet4Text(std::get<std::string>(v), c.compressed());
      break;
    case ColumnType::kBinary:
      out = std::get<Binary>(v).bytes;
      break;
    // Booleans end here too: their value lives in the null mask, which EncodeRow sets from
    // field.bit.
    default:
      throw JetError("column '" + c.name + "' (" + ColumnTypeName(c.type) +
                     ") has no inline encoding");
  }
}

std::vector<uint8_t> EncodeRow(const TableDef& def, const Format& f,
                               const std::vector<FieldBytes>& fields, bool check_size) {
  if (f.version != JetVersion::kJet4) throw JetError("rows are written in the Jet 4 format only");
  // The count must cover the highest column number, not just the number of columns, because
  // numbers may have gaps. Columns 0, 2 and 9 need a count of at least 10, so a mask of 2 bytes.
  uint32_t column_count = def.max_columns;
  uint32_t fixed_end = 0;
  uint32_t var_entries = 0;
  bool has_var = false;
  for (const ColumnDef& c : def.columns) {
    column_count = std::max<uint32_t>(column_count, c.number + 1u);
    if (c.type == ColumnType::kBoolean) continue;
    if (c.fixed()) {
      const uint32_t size = FixedSize(c.type) != 0 ? FixedSize(c.type) : c.length;
      fixed_end = std::max<uint32_t>(fixed_end, c.fixed_offset + size);
    } else {
      has_var = true;
      var_entries = std::max<uint32_t>(var_entries, c.var_index + 1u);
    }
  }
  // CrackRow looks for the variable table whenever the definition counts variable columns, so it
  // is written even if no listed column is variable.
  has_var = has_var || def.var_column_count > 0;
  const uint32_t mask_size = (column_count + 7) / 8;

  std::vector<uint8_t> row;
  row.reserve(256);
  row.push_back(static_cast<uint8_t>(column_count));
  row.push_back(static_cast<uint8_t>(column_count >> 8));
  // The whole fixed area is reserved and zeroed, so a null fixed column keeps its space and the
  // later ones stay at their offsets.
  row.resize(2 + fixed_end, 0);
  // Scratch kept between rows: a writer encodes one row after another.
  thread_local std::vector<uint8_t> mask;
  thread_local std::vector<const FieldBytes*> var_fields;
  thread_local std::vector<uint16_t> offsets;
  // Each scratch vector is reset before use, or bits and pointers of the previous row would leak
  // into this one. The pointers refer to the caller's fields and are good for this call only.
  mask.assign(mask_size, 0);
  var_fields.assign(var_entries, nullptr);
  for (size_t i = 0; i < def.columns.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    const FieldBytes& field = fields.at(i);
    const bool set = c.type == ColumnType::kBoolean ? field.bit : !field.null;
    if (set) mask[c.number / 8] = static_cast<uint8_t>(mask[c.number / 8] | (1u << (c.number % 8)));
    if (c.type == ColumnType::kBoolean || field.null) continue;
    if (c.fixed()) {
      const uint32_t size = FixedSize(c.type) != 0 ? FixedSize(c.type) : c.length;
      // The copy below takes exactly size bytes, so a shorter value would be read past its end and
      // a longer one cut.
      if (field.bytes.size() != size) {
        throw JetError("column '" + c.name + "': " + std::to_string(field.bytes.size()) +
                       " bytes for a field of " + std::to_string(size));
      }
      std::memcpy(row.data() + 2 + c.fixed_offset, field.bytes.data(), size);
    } else {
      var_fields[c.var_index] = &field;
    }
  }
  if (has_var) {
    offsets.assign(var_entries + 1, 0);
    for (uint32_t i = 0; i < var_entries; ++i) {
      // Offsets count from the row's start. With 4 fixed bytes and values of 3 bytes, null and 5
      // bytes they are 6, 9, 9 and the end 14; the null takes no space and only its mask bit tells
      // it from an empty value.
      offsets[i] = static_cast<uint16_t>(std::min<size_t>(row.size(), 0xFFFF));
      if (var_fields[i] != nullptr) row.insert(row.end(), var_fields[i]->bytes.begin(), var_fields[i]->bytes.end());
    }
    offsets[var_entries] = static_cast<uint16_t>(std::min<size_t>(row.size(), 0xFFFF));
    const size_t data_end = row.size();
    // End-of-data first (lowest address), entry 0 last, just before the count.
    for (uint32_t i = var_entries + 1; i-- > 0;) {
      row.push_back(static_cast<uint8_t>(offsets[i]));
      row.push_back(static_cast<uint8_t>(offsets[i] >> 8));
    }
    row.push_back(static_cast<uint8_t>(var_entries));
    row.push_back(static_cast<uint8_t>(var_entries >> 8));
    // Past this size the offsets above were clamped and no longer true, so the row is refused even
    // when check_size is false.
    if (data_end > 0xFFFF) throw JetError("row too large");
  }
  // The mask goes last because CrackRow finds it by counting back from the row's end.
  row.insert(row.end(), mask.begin(), mask.end());
  if (check_size && row.size() > MaxRowSize(f)) {
    throw JetError("row of " + std::to_string(row.size()) + " bytes is larger than a page holds (" +
                   std::to_string(MaxRowSize(f)) + " bytes)");
  }
  return row;
}

}  // namespace jet
