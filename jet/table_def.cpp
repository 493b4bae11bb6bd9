/*
 * Turns the stored bytes of a table definition into a TableDef. ReadTableDef joins the page chain
 * into one buffer, then walks it with a running offset: header, index row counts, column records,
 * column names, physical indexes, logical indexes, index names. That walk finds each section only
 * by consuming the one before it, so order and sizes must match the stored layout exactly. Counts
 * and cross-references are checked on the way. ReadLongValueMaps later walks the kept buffer again
 * to reach the list behind the index names.
 */
#include "jet/table_def.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "jet/text.h"

namespace jet {
namespace {

// Far more than Access allows; a count beyond these is damage, not a table.
constexpr uint32_t kMaxColumns = 4096;
constexpr uint32_t kMaxIndexes = 1024;

// Follows the links from first until a link of 0. Pages are copied up to their last byte, so the
// result can run past the end of the definition proper, and a reader of its tail has to bound
// itself by the stored length.
std::vector<uint8_t> ReadChain(Pager& pager, const Format& f, uint32_t first,
                               std::vector<uint32_t>& pages) {
  std::vector<uint8_t> data;
  std::unordered_set<uint32_t> seen;
  uint32_t page = first;
  while (page != 0) {
    if (!seen.insert(page).second) {
      ThrowPageError(first, "loop in the table definition's page chain at page " +
                                std::to_string(page));
    }
    PageRef ref = pager.Read(page);
    Bytes b = pager.View(ref, page);
    if (b.U8(0, "page type") != static_cast<uint8_t>(PageType::kTableDef)) {
      ThrowPageError(page, "not a table definition page");
    }
    pages.push_back(page);
    // The first page keeps its header, because the header offsets in Format are applied to the
    // joined buffer. Later pages lose theirs, so a record split across two pages lies in one piece
    // in data.
    const size_t from = data.empty() ? 0 : f.tdef_continuation_header;
    data.insert(data.end(), ref->begin() + static_cast<std::ptrdiff_t>(from), ref->end());
    page = b.U32(f.tdef_next_page_offset, "next definition page");
  }
  return data;
}

class Reader {
 public:
  Reader(const Bytes& b, const Format& f, uint16_t code_page) : b_(b), f_(f), code_page_(code_page) {}

  // Moves off past the name, so successive calls walk a list of names. The length counts bytes,
  // not characters: "Id" stored as two-byte characters has length 4 and moves off by 6.
  std::string Name(size_t& off) const {
    size_t len;
    if (f_.name_length_size == 1) {
      len = b_.U8(off, "name length");
      off += 1;
    } else {
      len = b_.U16(off, "name length");
      off += 2;
    }
    Bytes s = b_.Sub(off, len, "name");
    off += len;
    if (f_.version == JetVersion::kJet4) return DecodeJet4Text(s.span());
    return DecodeCodePageText(s.span(), code_page_);
  }

 private:
  const Bytes& b_;
  const Format& f_;
  uint16_t code_page_;
};

}  // namespace

// A code that matches no case drops to the nullptr below, which is how IsKnownColumnType
// recognizes an unknown type. A new ColumnType needs a case here, or ReadTableDef refuses it by
// default.
const char* ColumnTypeName(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean: return "BOOLEAN";
    case ColumnType::kByte: return "BYTE";
    case ColumnType::kInt: return "INT";
    case ColumnType::kLong: return "LONG";
    case ColumnType::kMoney: return "MONEY";
    case ColumnType::kFloat: return "FLOAT";
    case ColumnType::kDouble: return "DOUBLE";
    case ColumnType::kDateTime: return "SHORT_DATE_TIME";
    case ColumnType::kBinary: return "BINARY";
    case ColumnType::kText: return "TEXT";
    case ColumnType::kOle: return "OLE";
    case ColumnType::kMemo: return "MEMO";
    case ColumnType::kGuid: return "GUID";
    case ColumnType::kNumeric: return "NUMERIC";
  }
  return nullptr;
}

bool IsKnownColumnType(uint8_t code) {
  return ColumnTypeName(static_cast<ColumnType>(code)) != nullptr;
}

// A result of 0 does not by itself mean variable size: booleans give it as well as TEXT, BINARY,
// MEMO and OLE. Callers that need the difference must test for kBoolean.
uint32_t FixedSize(ColumnType type) {
  switch (type) {
    case ColumnType::kBoolean: return 0;
    case ColumnType::kByte: return 1;
    case ColumnType::kInt: return 2;
    case ColumnType::kLong: return 4;
    case ColumnType::kMoney: return 8;
    case ColumnType::kFloat: return 4;
    case ColumnType::kDouble: return 8;
    case ColumnType::kDateTime: return 8;
    case ColumnType::kGuid: return 16;
    case ColumnType::kNumeric: return 17;
    default: return 0;
  }
}

bool IsLongValueType(ColumnType type) {
  return type == ColumnType::kMemo || type == ColumnType::kOle;
}

// Searches by number because deleted columns leave gaps: with columns numbered 0, 2 and 3, number
// 2 sits at position 1 and number 1 yields nullptr.
const ColumnDef* TableDef::ColumnByNumber(uint16_t number) const {
  for (const ColumnDef& c : columns) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

TableDef ReadTableDef(Pager& pager, const Format& f, uint32_t page, uint16_t code_page,
                      bool allow_unknown_types) {
  TableDef t;
  t.page = page;
  t.data = ReadChain(pager, f, page, t.pages);
  const Bytes b(t.data, page);
  const std::string where = "table definition";

  t.row_count = b.U32(f.tdef_row_count_offset, "row count");
  t.next_autonumber = b.U32(f.tdef_autonumber_offset, "autonumber");
  t.table_type = b.U8(f.tdef_table_type_offset, "table type");
  t.max_columns = b.U16(f.tdef_max_columns_offset, "column count");
  t.var_column_count = b.U16(f.tdef_var_columns_offset, "variable column count");
  const uint16_t column_count = b.U16(f.tdef_columns_offset, "column count");
  const uint32_t logical_count = b.U32(f.tdef_logical_indexes_offset, "index count");
  const uint32_t real_count = b.U32(f.tdef_real_indexes_offset, "index count");
  t.usage_map = RowId::Unpack(b.U32(f.tdef_usage_map_offset, "usage map"));
  t.free_map = RowId::Unpack(b.U32(f.tdef_free_map_offset, "free space map"));
  // max_columns counts deleted columns too, so 3 columns under a maximum of 5 pass while 5 under 3
  // are refused. This check and the next come before the counts size a vector, so a damaged count
  // cannot ask for a huge allocation.
  if (column_count > kMaxColumns || column_count > t.max_columns) {
    ThrowPageError(page, where + ": column count " + std::to_string(column_count) + " out of range");
  }
  if (logical_count > kMaxIndexes || real_count > kMaxIndexes) {
    ThrowPageError(page, where + ": index count out of range");
  }

  // From here off is the next unread byte. The row counts stand ahead of the columns, so they wait
  // in entry_counts until the physical index records are reached.
  size_t off = f.tdef_header_end;
  std::vector<uint32_t> entry_counts(real_count);
  for (uint32_t i = 0; i < real_count; ++i) {
    entry_counts[i] = b.U32(off + 4, "index row count");
    off += f.tdef_real_index_count_size;
  }

  t.columns.resize(column_count);
  for (uint16_t i = 0; i < column_count; ++i) {
    const Bytes c = b.Sub(off, f.column_record_size, "column definition");
    off += f.column_record_size;
    ColumnDef& col = t.columns[i];
    const uint8_t type = c.U8(f.column_type, "column type");
    if (!IsKnownColumnType(type) && !allow_unknown_types) {
      ThrowPageError(page, where + ": column " + std::to_string(i) + " has unknown type " +
                               std::to_string(type));
    }
    col.type = static_cast<ColumnType>(type);
    col.number = c.U16(f.column_number, "column number");
    col.var_index = c.U16(f.column_var_index, "column offset");
    col.index = c.U16(f.column_index, "column number");
    col.sort_order = c.U16(f.column_sort_order, "column sort order");
    if (f.has_column_code_page) col.code_page = c.U16(f.column_code_page, "column code page");
    col.precision = c.U8(f.column_precision, "column precision");
    col.scale = c.U8(f.column_scale, "column scale");
    col.flags = c.U8(f.column_flags, "column flags");
    if (f.has_column_misc_flags) col.misc_flags = c.U8(f.column_misc_flags, "column flags");
    col.fixed_offset = c.U16(f.column_fixed_offset, "column offset");
    col.length = c.U16(f.column_length, "column length");
    if (col.number >= t.max_columns) {
      ThrowPageError(page, where + ": column number " + std::to_string(col.number) + " out of range");
    }
    // A boolean's value is a bit of the null mask and has no variable-column entry, so fixed()
    // must hold for it even if the stored flags lack the bit.
    if (col.type == ColumnType::kBoolean) col.flags |= kColumnFixed;
  }
  const Reader names(b, f, code_page);
  for (ColumnDef& col : t.columns) col.name = names.Name(off);

  t.real_indexes.resize(real_count);
  for (uint32_t i = 0; i < real_count; ++i) {
    const Bytes r = b.Sub(off, f.real_index_record_size, "index definition");
    off += f.real_index_record_size;
    RealIndex& ri = t.real_indexes[i];
    ri.entry_count = entry_counts[i];
    ri.record_offset = off - f.real_index_record_size;
    for (uint32_t k = 0; k < kMaxIndexColumns; ++k) {
      const uint16_t number = r.U16(f.real_index_columns + 3 * k, "index column");
      const uint8_t order = r.U8(f.real_index_columns + 3 * k + 2, "index column order");
      // 0xFFFF marks an empty slot. The loop goes on past it rather than stopping, so a column in
      // a later slot still counts, and slot order is kept.
      if (number == 0xFFFF) continue;
      ri.columns.push_back(IndexColumn{number, order == 0x01});
    }
    ri.usage_map = RowId::Unpack(r.U32(f.real_index_usage_map, "index usage map"));
    ri.first_page = r.U32(f.real_index_first_page, "index first page");
    ri.flags = r.U8(f.real_index_flags, "index flags");
  }

  t.indexes.resize(logical_count);
  for (uint32_t i = 0; i < logical_count; ++i) {
    const Bytes r = b.Sub(off, f.logical_index_record_size, "index definition");
    off += f.logical_index_record_size;
    IndexDef& ix = t.indexes[i];
    ix.number = r.U32(f.logical_index_number, "index number");
    ix.real_index = r.U32(f.logical_index_real_index, "index number");
    ix.rel_table_type = r.U8(f.logical_index_rel_table_type, "index relation");
    ix.rel_index = r.U32(f.logical_index_rel_index, "index relation");
    ix.rel_table_page = r.U32(f.logical_index_rel_table_page, "index relation");
    ix.cascade_updates = r.U8(f.logical_index_cascade_updates, "index relation") != 0;
    ix.cascade_deletes = r.U8(f.logical_index_cascade_deletes, "index relation") != 0;
    ix.type = r.U8(f.logical_index_type, "index type");
    // IndexFlags and IndexColumns use real_index as a subscript without a check of their own, so
    // they depend on this one. With 2 physical indexes, only 0 and 1 pass.
    if (ix.real_index >= real_count) {
      ThrowPageError(page, where + ": index " + std::to_string(i) + " refers to missing index data");
    }
  }
  // Names lie in the order of the records, so they must be handed out before the sort below;
  // sorting first would give indexes each other's names.
  for (IndexDef& ix : t.indexes) ix.name = names.Name(off);
  // Stored in no particular order; users see them by number.
  std::stable_sort(t.indexes.begin(), t.indexes.end(),
                   [](const IndexDef& x, const IndexDef& y) { return x.number < y.number; });

  for (const RealIndex& ri : t.real_indexes) {
    for (const IndexColumn& ic : ri.columns) {
      if (t.ColumnByNumber(ic.column_number) == nullptr) {
        ThrowPageError(page, where + ": an index names missing column " +
                                 std::to_string(ic.column_number));
      }
    }
  }
  return t;
}

std::string IndexNames(const TableDef& def, size_t real) {
  std::string name;
  for (const IndexDef& ix : def.indexes) {
    if (ix.real_index != real) continue;
    if (!name.empty()) name += "/";
    name += ix.name;
  }
  return name.empty() ? "#" + std::to_string(real) : name;
}

// Recomputes where the index names end, since TableDef does not keep that offset. Only the sizes
// of the vectors enter the sum, so the sorting of indexes does not disturb it. Other versions
// return early, which lets name lengths be taken as two bytes.
std::vector<LongValueMaps> ReadLongValueMaps(const TableDef& def, const Format& f) {
  std::vector<LongValueMaps> out;
  if (f.version != JetVersion::kJet4) return out;
  const Bytes b(def.data, def.page);
  // Bytes past the stored length are page filling, not definition. Taking the smaller value also
  // keeps the loop below inside the buffer when the stored length is too large.
  const size_t length = std::min<size_t>(def.data.size(), b.U32(f.tdef_length_offset, "definition length"));
  size_t off = f.tdef_header_end + def.real_indexes.size() * f.tdef_real_index_count_size +
               def.columns.size() * f.column_record_size;
  auto skip_names = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) off += 2 + b.U16(off, "name length");
  };
  skip_names(def.columns.size());
  off += def.real_indexes.size() * f.real_index_record_size + def.indexes.size() * f.logical_index_record_size;
  skip_names(def.indexes.size());
  // An entry takes 10 bytes: column number 2, usage map 4, free map 4. With 24 bytes left before
  // length, at most two entries are read and the last 4 bytes are ignored.
  while (off + 10 <= length) {
    LongValueMaps m;
    m.column_number = b.U16(off, "long value column");
    if (m.column_number == 0xFFFF) break;
    const ColumnDef* c = def.ColumnByNumber(m.column_number);
    m.usage_map = RowId::Unpack(b.U32(off + 2, "long value usage map"));
    m.free_map = RowId::Unpack(b.U32(off + 6, "long value free map"));
    // Anything else is not such a list (a definition that ends after its index names).
    if (c == nullptr || !IsLongValueType(c->type) || m.usage_map.page == 0 || m.free_map.page == 0) break;
    out.push_back(m);
    off += 10;
  }
  return out;
}

}  // namespace jet
