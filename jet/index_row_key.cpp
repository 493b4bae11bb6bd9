/*
 * Builds key bytes by walking an index's columns in index order, looking each one up by column
 * number and passing the row's value for it to one shared IndexKeyBuilder. The position found in
 * def.columns is also the subscript into values, so both lists must keep the same order. The null
 * tests use the same lookup, and their result together with the index flags decides whether a row
 * gets an entry. An error in one column abandons the whole key.
 */
#include "jet/index_row_key.h"

#include <array>
#include <cstdio>
#include <string>

#include "jet/error.h"
#include "jet/index_key.h"

namespace jet {
namespace {

// The locale id of the General sort order, the only one whose keys this engine builds.
constexpr uint16_t kGeneralSortOrder = 0x0409;

// Used for error text only. An id outside the list is printed in hex, so 0x041D gives "locale
// 0x041D".
std::string SortOrderName(uint16_t lcid) {
  switch (lcid) {
    case 0x0405: return "Czech";
    case 0x0407: return "German";
    case 0x040C: return "French";
    case 0x0415: return "Polish";
    case 0x041B: return "Slovak";
    case 0x040E: return "Hungarian";
    case 0x0419: return "Cyrillic";
    default: break;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "locale 0x%04X", lcid);
  return buf;
}

// Sets position only when a column matches. The returned reference points into def.columns, so it
// lasts only as long as that vector is left alone.
const ColumnDef& IndexColumnDef(const TableDef& def, const IndexColumn& ic, size_t& position) {
  for (size_t i = 0; i < def.columns.size(); ++i) {
    if (def.columns[i].number == ic.column_number) {
      position = i;
      return def.columns[i];
    }
  }
  throw JetError("an index names missing column " + std::to_string(ic.column_number));
}

// The boolean test must come before the null test: a null boolean is keyed as false, not as a
// null.
void AddValue(IndexKeyBuilder& b, const ColumnDef& c, const Value& v, KeyOrder order) {
  if (c.type == ColumnType::kBoolean) {
    // A boolean lives in the null mask and is never null.
    const bool* flag = std::get_if<bool>(&v);
    b.AddBoolean(flag != nullptr && *flag, order);
    return;
  }
  if (IsNull(v)) {
    b.AddNull(order);
    return;
  }
  auto wrong = [&]() -> JetError {
    return JetError("column '" + c.name + "' holds a value of the wrong kind for its index key");
  };
  switch (c.type) {
    case ColumnType::kByte:
      if (auto* x = std::get_if<uint8_t>(&v)) { b.AddByte(*x, order); return; }
      throw wrong();
    case ColumnType::kInt:
      if (auto* x = std::get_if<int16_t>(&v)) { b.AddInteger(*x, order); return; }
      throw wrong();
    case ColumnType::kLong:
      if (auto* x = std::get_if<int32_t>(&v)) { b.AddLong(*x, order); return; }
      throw wrong();
    case ColumnType::kMoney:
      if (auto* x = std::get_if<Money>(&v)) { b.AddMoney(x->units, order); return; }
      throw wrong();
    case ColumnType::kFloat:
      if (auto* x = std::get_if<float>(&v)) { b.AddFloat(*x, order); return; }
      throw wrong();
    case ColumnType::kDouble:
      if (auto* x = std::get_if<double>(&v)) { b.AddDouble(*x, order); return; }
      throw wrong();
    case ColumnType::kDateTime:
      if (auto* x = std::get_if<DateTime>(&v)) { b.AddDateTime(x->days, order); return; }
      throw wrong();
    case ColumnType::kGuid:
      if (auto* x = std::get_if<Guid>(&v)) {
        b.AddGuid(std::span<const uint8_t, 16>(x->bytes), order);
        return;
      }
      throw wrong();
    case ColumnType::kNumeric:
      if (auto* x = std::get_if<Numeric>(&v)) {
        std::array<uint8_t, 16> magnitude{};
        // Takes the words from 3 down to 0 and writes each high byte first, so the result does not
        // depend on the machine's byte order. A word 0 of 0x00000102 fills bytes 12 to 15 with 00
        // 00 01 02.
        for (int w = 0; w < 4; ++w) {
          const uint32_t word = x->magnitude[static_cast<size_t>(3 - w)];
          for (int k = 0; k < 4; ++k) {
            magnitude[static_cast<size_t>(4 * w + k)] = static_cast<uint8_t>(word >> (24 - 8 * k));
          }
        }
        b.AddNumeric(x->negative, magnitude, order);
        return;
      }
      throw wrong();
    case ColumnType::kText:
    case ColumnType::kMemo:
      if (auto* x = std::get_if<std::string>(&v)) { b.AddText(*x, order); return; }
      throw wrong();
    // Only non-null values get here; a null in such a column has already been added as a null key.
    default:
      throw JetError("column '" + c.name + "' is of type " + ColumnTypeName(c.type) +
                     ", whose index keys this engine cannot build");
  }
}

}  // namespace

void RequireKeyableColumn(const ColumnDef& c) {
  if ((c.type == ColumnType::kText || c.type == ColumnType::kMemo) && c.sort_order != kGeneralSortOrder) {
    throw JetError("column '" + c.name + "' uses the " + SortOrderName(c.sort_order) +
                   " sort order; index keys can only be built for the General sort order");
  }
}

std::vector<uint8_t> RowIndexKey(const TableDef& def, const RealIndex& index,
                                 const std::vector<Value>& values) {
  IndexKeyBuilder b;
  for (const IndexColumn& ic : index.columns) {
    size_t pos = 0;
    const ColumnDef& c = IndexColumnDef(def, ic, pos);
    // Checked before the value is looked at, so a null in a text column with another sort order
    // throws too.
    RequireKeyableColumn(c);
    if (pos >= values.size()) throw JetError("row has no value for column '" + c.name + "'");
    try {
      AddValue(b, c, values[pos], ic.ascending ? KeyOrder::kAscending : KeyOrder::kDescending);
    } catch (const IndexKeyError& e) {
      throw JetError("column '" + c.name + "': " + e.what());
    }
  }
  return b.Take();
}

// A column beyond the end of values counts as not null here, whereas RowIndexKey throws for it.
bool AnyIndexColumnNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  for (const IndexColumn& ic : index.columns) {
    size_t pos = 0;
    const ColumnDef& c = IndexColumnDef(def, ic, pos);
    if (c.type != ColumnType::kBoolean && pos < values.size() && IsNull(values[pos])) return true;
  }
  return false;
}

// One boolean column or one missing value is enough for false. An index without columns gives
// true.
bool AllIndexColumnsNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  for (const IndexColumn& ic : index.columns) {
    size_t pos = 0;
    const ColumnDef& c = IndexColumnDef(def, ic, pos);
    if (c.type == ColumnType::kBoolean || pos >= values.size() || !IsNull(values[pos])) return false;
  }
  return true;
}

// With the flag set, a two-column row (null, 5) keeps its entry and (null, null) has none. With it
// clear, the columns are not looked at.
bool RowBelongsInIndex(const TableDef& def, const RealIndex& index, const std::vector<Value>& values) {
  return (index.flags & kIndexIgnoreNulls) == 0 || !AllIndexColumnsNull(def, index, values);
}

}  // namespace jet
