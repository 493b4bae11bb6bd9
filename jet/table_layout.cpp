/*
 * Builds a new table in two steps: LayTable checks a specification and works out column places and
 * index columns without touching a page, then StageTable allocates the pages and writes the
 * definition. StageTable first fills the LaidTable with the locations of its maps and index roots,
 * because EncodeTableDef copies them into the definition's bytes. StoreTableDef then spreads those
 * bytes over a chain of pages. The byte order of the sections must stay in step with what
 * ReadTableDef and ReadLongValueMaps expect.
 */
#include "jet/table_layout.h"

#include <algorithm>
#include <cstring>

#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/text.h"

namespace jet {
namespace {

// Fields Access writes the same in every definition record; they carry no meaning we use.
constexpr uint32_t kRecordTag = 0x0659;
constexpr uint32_t kRealIndexTag = 0x0783;
constexpr uint8_t kIndexAlwaysSet = 0x80;
constexpr uint8_t kColumnSystem = 0x10;
constexpr uint8_t kOrderAscending = 0x01;
constexpr uint8_t kOrderDescending = 0x00;

// Appends values low byte first, so U16(0x1234) adds 34 12. Appending may move b's storage, so a
// pointer into b holds only until the next append; EncodeTableDef therefore adds a zeroed record
// first and takes its pointer afterwards.
class Out {
 public:
  void U8(uint8_t v) { b.push_back(v); }
  void U16(uint16_t v) { U8(static_cast<uint8_t>(v)); U8(static_cast<uint8_t>(v >> 8)); }
  void U32(uint32_t v) { U16(static_cast<uint16_t>(v)); U16(static_cast<uint16_t>(v >> 16)); }
  void Zeros(size_t n) { b.insert(b.end(), n, 0); }
  void Name(const std::string& s) {
    const std::vector<uint8_t> u = Utf8ToUcs2(s);
    U16(static_cast<uint16_t>(u.size()));
    b.insert(b.end(), u.begin(), u.end());
  }
  std::vector<uint8_t> b;
};

// Booleans are named apart because FixedSize gives 0 for them, as it does for variable types.
bool IsFixedType(ColumnType t) { return FixedSize(t) != 0 || t == ColumnType::kBoolean; }

// Gives columns their numbers and their places in a row, fixed and variable ones counted
// separately. LONG, TEXT of 10, DATETIME, TEXT become numbers 0 to 3: the fixed ones get offsets 0
// and 4, the texts variable entries 0 and 1, the first with a length of 20 bytes. A boolean takes
// no room among the fixed columns, so it leaves the running offset alone. Expects specs that
// LayTable has already checked.
std::vector<LaidColumn> Lay(const std::vector<ColumnSpec>& specs, bool system) {
  std::vector<LaidColumn> out;
  uint16_t var = 0, fixed = 0;
  for (size_t i = 0; i < specs.size(); ++i) {
    const ColumnSpec& s = specs[i];
    LaidColumn c{s.name, s.type, static_cast<uint16_t>(i), var, 0, 0, 0, 0, 0, 0};
    if (IsFixedType(s.type)) {
      c.flags = kColumnFixed;
      c.length = static_cast<uint16_t>(s.type == ColumnType::kBoolean ? 1 : FixedSize(s.type));
      if (s.type != ColumnType::kBoolean) {
        c.fixed_offset = fixed;
        fixed = static_cast<uint16_t>(fixed + FixedSize(s.type));
      }
    } else {
      c.var_index = var++;
      // Text length is given in characters and stored in bytes, two per character; an unstated
      // length becomes 50 characters, or 100 bytes.
      if (s.type == ColumnType::kText) c.length = static_cast<uint16_t>(2 * (s.length == 0 ? 50 : s.length));
      if (s.type == ColumnType::kBinary) c.length = s.length == 0 ? 255 : s.length;
    }
    if (!s.required && s.type != ColumnType::kBoolean) c.flags |= kColumnNullable;
    if (s.type == ColumnType::kBoolean && !s.required) c.flags |= kColumnNullable;
    if (s.auto_number && s.type == ColumnType::kLong) c.flags |= kColumnAutoLong;
    if (s.auto_number && s.type == ColumnType::kGuid) c.flags |= kColumnAutoGuid;
    if (system) c.flags |= kColumnSystem;
    if (!system && (s.type == ColumnType::kText || s.type == ColumnType::kMemo)) c.misc = kColumnCompressed;
    c.precision = s.precision;
    c.scale = s.scale;
    out.push_back(c);
  }
  return out;
}

// Produces the definition as one run of bytes, as if pages had no limit. Row counts and the
// autonumber counter start at 0, and the two column counts are equal because a new table has no
// deleted columns. The maps and index roots in t must be final by now.
std::vector<uint8_t> EncodeTableDef(const LaidTable& t, const Format& f) {
  Out o;
  o.U8(static_cast<uint8_t>(PageType::kTableDef));
  o.U8(0x01);
  o.U16(0);  // free space, set when the definition is split into pages
  o.U32(0);  // next definition page, likewise
  o.U32(0);  // length, set below
  o.U32(kRecordTag);
  o.U32(0);  // rows
  o.U32(0);  // autonumber counter
  o.U8(0x01);
  o.Zeros(15);
  o.U8(t.type);
  uint16_t var_count = 0;
  for (const LaidColumn& c : t.columns) {
    if ((c.flags & kColumnFixed) == 0) ++var_count;
  }
  o.U16(static_cast<uint16_t>(t.columns.size()));  // column slots
  o.U16(var_count);
  o.U16(static_cast<uint16_t>(t.columns.size()));
  o.U32(static_cast<uint32_t>(t.indexes.size()));  // logical indexes
  o.U32(static_cast<uint32_t>(t.indexes.size()));  // real indexes, one each
  o.U32(t.usage_map.Pack());
  o.U32(t.free_map.Pack());
  // The header is appended field by field while readers use the offsets in Format; a size that
  // differs from theirs would shift each later section, so it stops here.
  if (o.b.size() != f.tdef_header_end) throw JetError("table definition header out of step");
  for (size_t i = 0; i < t.indexes.size(); ++i) o.Zeros(f.tdef_real_index_count_size);
  for (const LaidColumn& c : t.columns) {
    const size_t at = o.b.size();
    o.Zeros(f.column_record_size);
    uint8_t* r = o.b.data() + at;
    r[f.column_type] = static_cast<uint8_t>(c.type);
    StoreU32(r + 1, kRecordTag);
    StoreU16(r + f.column_number, c.number);
    StoreU16(r + f.column_var_index, c.var_index);
    StoreU16(r + f.column_index, c.number);
    if (c.type == ColumnType::kNumeric) {
      r[f.column_precision] = c.precision;
      r[f.column_scale] = c.scale;
    } else {
      StoreU16(r + f.column_sort_order, kGeneralSortOrder);
    }
    r[f.column_flags] = c.flags;
    r[f.column_misc_flags] = c.misc;
    StoreU16(r + f.column_fixed_offset, c.fixed_offset);
    StoreU16(r + f.column_length, c.length);
  }
  for (const LaidColumn& c : t.columns) o.Name(c.name);
  for (const LaidIndex& ix : t.indexes) {
    const size_t at = o.b.size();
    o.Zeros(f.real_index_record_size);
    uint8_t* r = o.b.data() + at;
    StoreU32(r, kRealIndexTag);
    // All slots are written, used or not. An index on column 3 ascending gives 03 00 01 and then
    // FF FF 00 for the rest; leaving zeros instead would read back as column 0.
    for (uint32_t k = 0; k < kMaxIndexColumns; ++k) {
      uint8_t* slot = r + f.real_index_columns + 3 * k;
      if (k < ix.columns.size()) {
        StoreU16(slot, ix.columns[k].first);
        slot[2] = ix.columns[k].second ? kOrderAscending : kOrderDescending;
      } else {
        StoreU16(slot, 0xFFFF);
      }
    }
    StoreU32(r + f.real_index_usage_map, ix.map.Pack());
    StoreU32(r + f.real_index_first_page, ix.root);
    // A primary key counts as unique and required whatever its specification says, giving 0x80 +
    // 0x01 + 0x08 = 0x89.
    uint8_t flags = kIndexAlwaysSet;
    if (ix.index_spec.unique || ix.index_spec.primary_key) flags |= kIndexUnique;
    if (ix.index_spec.ignore_nulls) flags |= kIndexIgnoreNulls;
    if (ix.index_spec.required || ix.index_spec.primary_key) flags |= kIndexRequired;
    r[f.real_index_flags] = flags;
  }
  for (size_t i = 0; i < t.indexes.size(); ++i) {
    const size_t at = o.b.size();
    o.Zeros(f.logical_index_record_size);
    uint8_t* r = o.b.data() + at;
    StoreU32(r, kRecordTag);
    // Logical index i uses physical index i, so both lists and the names after them must run in
    // the order of t.indexes.
    StoreU32(r + f.logical_index_number, static_cast<uint32_t>(i));
    StoreU32(r + f.logical_index_real_index, static_cast<uint32_t>(i));
    StoreU32(r + f.logical_index_rel_index, 0xFFFFFFFF);
    r[f.logical_index_cascade_updates] = 0;
    r[f.logical_index_cascade_deletes] = 0;
    r[f.logical_index_type] = t.indexes[i].index_spec.primary_key ? kIndexTypePrimaryKey : kIndexTypeNormal;
  }
  for (const LaidIndex& ix : t.indexes) o.Name(ix.index_spec.name);
  for (const LaidTable::LongValueMap& m : t.long_value_maps) {
    o.U16(m.column);
    o.U32(m.usage_map.Pack());
    o.U32(m.free_map.Pack());
  }
  // Ends the list of long-value maps, and is written even when the list is empty, so that
  // ReadLongValueMaps finds a clear stop. The stored length below includes it.
  o.U16(0xFFFF);
  StoreU32(o.b.data() + f.tdef_length_offset, static_cast<uint32_t>(o.b.size()));
  return std::move(o.b);
}

// Stores the definition on first_page and as many continuation pages as it needs.
void StoreTableDef(PageSet& pages, PageAllocator& alloc, const Format& f, uint32_t first_page,
                   std::vector<uint8_t> def) {
  // The first page takes page_size bytes of def, which already begins with its own page header;
  // each later page gets a fresh header and so holds only chunk bytes.
  const size_t chunk = f.page_size - f.tdef_continuation_header;
  PageBuffer* page = &pages.Modify(first_page);
  size_t take = std::min<size_t>(def.size(), f.page_size);
  std::fill(page->begin(), page->end(), 0);
  std::memcpy(page->data(), def.data(), take);
  if (def.size() <= f.page_size) {
    // Room left, with 8 bytes held back: on a 4096-byte page a definition of 1000 bytes leaves
    // 3088. The inner min stops the subtraction from wrapping, so 4092 bytes give 0.
    StoreU16(page->data() + 2, static_cast<uint16_t>(f.page_size - std::min<size_t>(f.page_size, def.size() + 8)));
    return;
  }
  size_t pos = take;
  uint32_t current = first_page;
  while (pos < def.size()) {
    const uint32_t next = alloc.NewPage(pages);
    // Links the page before to the new one. The first page's link field was encoded as 0 and keeps
    // that value when the definition fits on one page.
    StoreU32(pages.Modify(current).data() + f.tdef_next_page_offset, next);
    PageBuffer& buf = pages.Modify(next);
    buf[0] = static_cast<uint8_t>(PageType::kTableDef);
    buf[1] = 0x01;
    take = std::min(chunk, def.size() - pos);
    std::memcpy(buf.data() + f.tdef_continuation_header, def.data() + pos, take);
    pos += take;
    if (pos == def.size()) {  // the last page says how much room it has left, as the first would
      StoreU16(buf.data() + 2, static_cast<uint16_t>(chunk - std::min(chunk, take + 8)));
    }
    current = next;
  }
}

// Rows of usage maps go on data pages of their own (owner 0), a new one when the last is full.
class MapRows {
 public:
  MapRows(PageSet& pages, PageAllocator& alloc, const Format& f) : pages_(pages), alloc_(alloc), f_(f) {}
  // Adds an empty map row and returns where it is. A negative result from PlaceRow means the
  // current page has no room, and a fresh page becomes the current one; page_ 0 means none has
  // been taken yet.
  RowId Add() {
    std::vector<uint8_t> row(kInlineMapSize, 0);
    if (page_ != 0) {
      const int r = PlaceRow(pages_.Modify(page_), f_, row);
      if (r >= 0) return RowId{page_, static_cast<uint8_t>(r)};
    }
    page_ = alloc_.NewPage(pages_);
    InitDataPage(pages_.Modify(page_), f_, 0);
    const int r = PlaceRow(pages_.Modify(page_), f_, row);
    return RowId{page_, static_cast<uint8_t>(r)};
  }

 private:
  PageSet& pages_;
  PageAllocator& alloc_;
  const Format& f_;
  uint32_t page_ = 0;
};

void CheckName(const std::string& what, const std::string& name) {
  if (name.empty()) throw JetError(what + " has no name");
  // Counts two-byte units rather than UTF-8 bytes, so an accented letter that takes two bytes in
  // name counts once.
  const size_t units = Utf8ToUcs2(name).size() / 2;
  if (units > 64) throw JetError(what + " '" + name + "': a name has at most 64 characters");
  for (char c : name) {
    // The cast matters where char is signed: bytes of non-ASCII letters would be negative and pass
    // for control characters.
    if (c == '.' || c == '!' || c == '`' || c == '[' || c == ']' || (static_cast<unsigned char>(c) < 0x20)) {
      throw JetError(what + " '" + name + "': a name holds no . ! ` [ ] or control characters");
    }
  }
}

}  // namespace

// Folds only A to Z; other bytes must match exactly, so accented letters differing in case make
// different names. Folding keeps the length, which lets unequal sizes be refused at once.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Throws at the first rule broken, before a page is allocated. The limits checked here also keep
// the 16-bit sums in Lay from overflowing: 255 columns of at most 17 fixed bytes come to 4335. Map
// locations and index roots stay unset until StageTable.
LaidTable LayTable(const TableSpec& table_spec, bool system) {
  LaidTable t;
  t.name = table_spec.name;
  t.type = system ? kTableTypeSystem : kTableTypeUser;
  CheckName("a table", table_spec.name);
  if (table_spec.columns.empty()) throw JetError("table '" + table_spec.name + "' has no columns");
  if (table_spec.columns.size() > 255) throw JetError("table '" + table_spec.name + "' has more than 255 columns");
  for (size_t i = 0; i < table_spec.columns.size(); ++i) {
    const ColumnSpec& c = table_spec.columns[i];
    CheckName("a column", c.name);
    for (size_t k = 0; k < i; ++k) {
      if (SameName(table_spec.columns[k].name, c.name)) throw JetError("table '" + table_spec.name + "' has two columns '" + c.name + "'");
    }
    if (ColumnTypeName(c.type) == nullptr) throw JetError("column '" + c.name + "' has an unknown type");
    if (c.type == ColumnType::kText && c.length > 255) {
      throw JetError("column '" + c.name + "': TEXT holds at most 255 characters");
    }
    if (c.type == ColumnType::kBinary && c.length > 255) {
      throw JetError("column '" + c.name + "': BINARY holds at most 255 bytes");
    }
    if (c.type == ColumnType::kNumeric && (c.precision < 1 || c.precision > 28 || c.scale > c.precision)) {
      throw JetError("column '" + c.name + "': NUMERIC needs a precision of 1 to 28 and a scale not above it");
    }
    if (c.auto_number && c.type != ColumnType::kLong && c.type != ColumnType::kGuid) {
      throw JetError("column '" + c.name + "': only LONG and GUID columns can be autonumbers");
    }
  }
  t.columns = Lay(table_spec.columns, system);
  bool primary = false;
  for (const IndexSpec& ix : table_spec.indexes) {
    CheckName("an index", ix.name);
    for (const LaidIndex& other : t.indexes) {
      if (SameName(other.index_spec.name, ix.name)) throw JetError("table '" + table_spec.name + "' has two indexes '" + ix.name + "'");
    }
    if (ix.columns.empty() || ix.columns.size() > kMaxIndexColumns) {
      throw JetError("index '" + ix.name + "' needs 1 to 10 columns");
    }
    if (ix.primary_key) {
      if (primary) throw JetError("table '" + table_spec.name + "' has two primary keys");
      primary = true;
    }
    LaidIndex li;
    li.index_spec = ix;
    for (const IndexColumnSpec& ic : ix.columns) {
      const LaidColumn* found = nullptr;
      for (const LaidColumn& c : t.columns) {
        // Column names were found to be distinct above, so at most one column matches.
        if (SameName(c.name, ic.column)) found = &c;
      }
      if (found == nullptr) throw JetError("index '" + ix.name + "' names missing column '" + ic.column + "'");
      // Of the two long-value types only OLE is refused; a MEMO column may be indexed.
      if (IsLongValueType(found->type) && found->type == ColumnType::kOle) {
        throw JetError("index '" + ix.name + "': an OLE column cannot be indexed");
      }
      li.columns.emplace_back(found->number, ic.ascending);
    }
    t.indexes.push_back(std::move(li));
  }
  return t;
}

// Stages the table in pages and returns its definition page, def_page itself unless that is 0.
// Maps and roots are allocated first, since the definition records them. Long-value maps are
// appended to t, so t should come fresh from LayTable; a second call with the same t would list
// them twice.
uint32_t StageTable(PageSet& pages, PageAllocator& alloc, const Format& f, LaidTable& t, uint32_t def_page) {
  if (def_page == 0) def_page = alloc.NewPage(pages);
  MapRows maps(pages, alloc, f);
  t.usage_map = maps.Add();
  t.free_map = maps.Add();
  for (const LaidColumn& c : t.columns) {
    if (!IsLongValueType(c.type)) continue;
    const RowId usage = maps.Add();
    t.long_value_maps.push_back({c.number, usage, maps.Add()});
  }
  for (LaidIndex& ix : t.indexes) {
    ix.map = maps.Add();
    ix.root = alloc.NewPage(pages);
    PageBuffer& leaf = pages.Modify(ix.root);
    leaf[0] = static_cast<uint8_t>(PageType::kIndexLeaf);
    leaf[1] = 0x01;
    // An empty leaf: the whole area after index_entries_offset is free. The next field names
    // def_page as the owner, which is why that page has to be chosen before the indexes are laid.
    StoreU16(leaf.data() + 2, static_cast<uint16_t>(f.page_size - f.index_entries_offset));
    StoreU32(leaf.data() + 4, def_page);
    // The root is the index's first page, so its own map must mark it from the start.
    alloc.SetInMap(pages, ix.map, ix.root, true);
  }
  StoreTableDef(pages, alloc, f, def_page, EncodeTableDef(t, f));
  return def_page;
}

}  // namespace jet
