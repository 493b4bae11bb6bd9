#include "jet/create.h"

#include "jet/file_replace.h"

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "jet/file_replace.h"
#include "jet/header.h"
#include "jet/page_alloc.h"
#include "jet/table_writer.h"
#include "jet/text.h"
#include "platform/memory_file.h"

namespace jet {
namespace {

// Catalogue ids and types of the objects every database holds.
constexpr int32_t kRootContainerId = 0x0F000000;
constexpr int32_t kTablesId = 0x0F000001;
constexpr int32_t kDatabasesId = 0x0F000002;
constexpr int32_t kRelationshipsId = 0x0F000003;
constexpr int32_t kMSysDbId = 0x10000000;
constexpr int16_t kTypeContainer = 3;
constexpr int16_t kTypeDatabase = 2;
constexpr int32_t kSystemObject = static_cast<int32_t>(0x80000000u);

constexpr uint8_t kTableTypeUser = 0x4E;
constexpr uint8_t kTableTypeSystem = 0x53;
// Fields Access writes the same in every definition record; they carry no meaning we use.
constexpr uint32_t kRecordTag = 0x0659;
constexpr uint32_t kRealIndexTag = 0x0783;
constexpr uint16_t kGeneralSortOrder = 0x0409;
constexpr uint8_t kIndexAlwaysSet = 0x80;
constexpr uint8_t kColumnSystem = 0x10;
constexpr uint8_t kOrderAscending = 0x01;
constexpr uint8_t kOrderDescending = 0x00;
constexpr uint32_t kInlineMapSize = 69;  // type, first page, a 64-byte bitmap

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

double Now() {
  using namespace std::chrono;
  const double seconds = duration<double>(system_clock::now().time_since_epoch()).count();
  return 25569.0 + seconds / 86400.0;  // days since 1899-12-30
}

struct LaidColumn {
  std::string name;
  ColumnType type;
  uint16_t number, var_index, fixed_offset, length;
  uint8_t flags, misc, precision, scale;
};

bool IsFixedType(ColumnType t) { return FixedSize(t) != 0 || t == ColumnType::kBoolean; }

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

struct LaidIndex {
  IndexSpec index_spec;
  std::vector<std::pair<uint16_t, bool>> columns;  // column number, ascending
  RowId map;
  uint32_t root = 0;
};

struct LaidTable {
  std::string name;
  uint8_t type = kTableTypeUser;
  std::vector<LaidColumn> columns;
  std::vector<LaidIndex> indexes;
  RowId usage_map, free_map;
  struct LongValueMap {
    uint16_t column;
    RowId usage_map, free_map;
  };
  std::vector<LongValueMap> long_value_maps;  // one per MEMO and OLE column
};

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
  o.U16(0xFFFF);
  StoreU32(o.b.data() + f.tdef_length_offset, static_cast<uint32_t>(o.b.size()));
  return std::move(o.b);
}

// Stores the definition on first_page and as many continuation pages as it needs.
void StoreTableDef(PageSet& pages, PageAllocator& alloc, const Format& f, uint32_t first_page,
                   std::vector<uint8_t> def) {
  const size_t chunk = f.page_size - f.tdef_continuation_header;
  PageBuffer* page = &pages.Modify(first_page);
  size_t take = std::min<size_t>(def.size(), f.page_size);
  std::fill(page->begin(), page->end(), 0);
  std::memcpy(page->data(), def.data(), take);
  if (def.size() <= f.page_size) {
    StoreU16(page->data() + 2, static_cast<uint16_t>(f.page_size - std::min<size_t>(f.page_size, def.size() + 8)));
    return;
  }
  size_t pos = take;
  uint32_t current = first_page;
  while (pos < def.size()) {
    const uint32_t next = alloc.NewPage(pages);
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

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void CheckName(const std::string& what, const std::string& name) {
  if (name.empty()) throw JetError(what + " has no name");
  const size_t units = Utf8ToUcs2(name).size() / 2;
  if (units > 64) throw JetError(what + " '" + name + "': a name has at most 64 characters");
  for (char c : name) {
    if (c == '.' || c == '!' || c == '`' || c == '[' || c == ']' || (static_cast<unsigned char>(c) < 0x20)) {
      throw JetError(what + " '" + name + "': a name holds no . ! ` [ ] or control characters");
    }
  }
}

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
        if (SameName(c.name, ic.column)) found = &c;
      }
      if (found == nullptr) throw JetError("index '" + ix.name + "' names missing column '" + ic.column + "'");
      if (IsLongValueType(found->type) && found->type == ColumnType::kOle) {
        throw JetError("index '" + ix.name + "': an OLE column cannot be indexed");
      }
      li.columns.emplace_back(found->number, ic.ascending);
    }
    t.indexes.push_back(std::move(li));
  }
  return t;
}

// Stages the table's pages (definition, map rows of the table, of each index and of each
// long-value column, empty index roots); returns its first page.
uint32_t StageTable(PageSet& pages, PageAllocator& alloc, const Format& f, LaidTable& t,
                    uint32_t def_page = 0) {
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
    StoreU16(leaf.data() + 2, static_cast<uint16_t>(f.page_size - f.index_entries_offset));
    StoreU32(leaf.data() + 4, def_page);
    alloc.SetInMap(pages, ix.map, ix.root, true);
  }
  StoreTableDef(pages, alloc, f, def_page, EncodeTableDef(t, f));
  return def_page;
}

std::vector<Value> ByName(const Table& t, std::initializer_list<std::pair<const char*, Value>> values) {
  std::vector<Value> row(t.columns().size());
  for (const auto& [name, v] : values) {
    const int i = t.FindColumn(name);
    if (i < 0) throw JetError(std::string("system catalogue lacks its column ") + name);
    row[static_cast<size_t>(i)] = v;
  }
  return row;
}

Binary Owner(bool engine) {
  return engine ? Binary{{0xD2, 0xD4}} : Binary{{0xD3, 0xD6}};
}

std::vector<Value> CatalogueRow(const Table& cat, int32_t id, int32_t parent, const std::string& name,
                                int16_t type, int32_t flags, bool engine, double now) {
  return ByName(cat, {{"Id", id}, {"ParentId", parent}, {"Name", name}, {"Type", type},
                      {"DateCreate", DateTime{now}}, {"DateUpdate", DateTime{now}},
                      {"Owner", Owner(engine)}, {"Flags", flags}});
}

TableSpec SystemTable(const char* name, std::vector<std::pair<const char*, ColumnType>> cols,
                      std::vector<IndexSpec> indexes) {
  TableSpec t;
  t.name = name;
  t.indexes = std::move(indexes);
  for (const auto& [n, type] : cols) {
    ColumnSpec c;
    c.name = n;
    c.type = type;
    c.length = 255;
    if (std::string(n) == "FInheritable") c.required = true;
    t.columns.push_back(c);
  }
  return t;
}

std::vector<uint8_t> HeaderPage(const Format& f, double created) {
  std::vector<uint8_t> p(f.page_size, 0);
  p[1] = 0x01;
  std::memcpy(p.data() + 4, "Standard Jet DB", 16);
  p[f.header_version_offset] = 0x01;
  // The masked region, as Access 2000 writes it for a database without a password.
  static constexpr uint8_t kStart[] = {0x00, 0x01, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                                       0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};
  std::memcpy(p.data() + f.header_mask_offset, kStart, sizeof kStart);
  StoreU16(p.data() + f.header_code_page_offset, 1252);
  // The (empty) password is stored XOR-ed with the creation day.
  const auto day = static_cast<uint16_t>(static_cast<int64_t>(std::floor(created)));
  for (size_t i = 0; i < 40; i += 4) StoreU16(p.data() + 0x42 + i + 2, day);
  StoreU16(p.data() + 0x6A, 0x2341);
  StoreU16(p.data() + f.header_sort_order_offset, kGeneralSortOrder);
  std::memcpy(p.data() + 0x72, &created, 8);
  static constexpr uint8_t kTail[] = {0x54, 0x06, 0x00, 0x00, '4', '.', '0', 0x00};
  std::memcpy(p.data() + 0x98, kTail, sizeof kTail);
  p[0xE00] = 0x01;
  p[0xE01] = 0x01;
  for (size_t i = 0xE02; i + 1 < f.page_size; i += 2) p[i + 1] = 0x01;
  ApplyHeaderMask(JetVersion::kJet4, p);
  return p;
}

}  // namespace

std::unique_ptr<Database> CreateDatabase(const std::string& name) {
  const Format& f = FormatFor(JetVersion::kJet4);
  const double now = Now();
  const std::vector<TableSpec> system = {
      SystemTable("MSysObjects", {{"Id", ColumnType::kLong}, {"ParentId", ColumnType::kLong},
                                  {"Name", ColumnType::kText}, {"Type", ColumnType::kInt},
                                  {"DateCreate", ColumnType::kDateTime}, {"DateUpdate", ColumnType::kDateTime},
                                  {"Owner", ColumnType::kBinary}, {"Flags", ColumnType::kLong},
                                  {"Database", ColumnType::kMemo}, {"Connect", ColumnType::kMemo},
                                  {"ForeignName", ColumnType::kText}, {"RmtInfoShort", ColumnType::kBinary},
                                  {"RmtInfoLong", ColumnType::kOle}, {"Lv", ColumnType::kOle},
                                  {"LvProp", ColumnType::kOle}, {"LvModule", ColumnType::kOle},
                                  {"LvExtra", ColumnType::kOle}},
                  {{"Id", {{"Id", true}}, true, true, false, false},
                   {"ParentIdName", {{"ParentId", true}, {"Name", true}}, false, true, false, false}}),
      SystemTable("MSysACEs", {{"ObjectId", ColumnType::kLong}, {"SID", ColumnType::kBinary},
                               {"ACM", ColumnType::kLong}, {"FInheritable", ColumnType::kBoolean}},
                  {{"ObjectId", {{"ObjectId", true}}, false, false, false, true}}),
      SystemTable("MSysQueries", {{"ObjectId", ColumnType::kLong}, {"Attribute", ColumnType::kByte},
                                  {"Order", ColumnType::kBinary}, {"Name1", ColumnType::kText},
                                  {"Name2", ColumnType::kText}, {"Expression", ColumnType::kMemo},
                                  {"Flag", ColumnType::kInt}, {"LvExtra", ColumnType::kLong}},
                  {{"ObjectIdAttribute", {{"ObjectId", true}, {"Attribute", true}, {"Order", true}}, false, true,
                    false, false}}),
      SystemTable("MSysRelationships", {{"szRelationship", ColumnType::kText}, {"grbit", ColumnType::kLong},
                                        {"ccolumn", ColumnType::kLong}, {"icolumn", ColumnType::kLong},
                                        {"szObject", ColumnType::kText}, {"szColumn", ColumnType::kText},
                                        {"szReferencedObject", ColumnType::kText},
                                        {"szReferencedColumn", ColumnType::kText}},
                  {{"szObject", {{"szObject", true}}, false, false, true, false},
                   {"szReferencedObject", {{"szReferencedObject", true}}, false, false, true, false},
                   {"szRelationship", {{"szRelationship", true}}, false, false, true, false}}),
  };
  // Pages 0 and 1, then the system tables' definitions from page 2 on (the catalogue's is on
  // page 2 in every database).
  auto file = std::make_unique<platform::MemoryFile>(std::string(), name);
  const std::vector<uint8_t> header = HeaderPage(f, now);
  file->WriteAt(0, header.data(), header.size());
  {
    PageBuffer map_page(f.page_size, 0);
    InitDataPage(map_page, f, 1);
    std::vector<uint8_t> free_pages(kInlineMapSize, 0);  // every page from 2 + tables on is free
    const uint32_t first_free = 2 + static_cast<uint32_t>(system.size());
    for (uint32_t p = first_free; p < (kInlineMapSize - f.usage_map_inline_header) * 8; ++p) {
      free_pages[f.usage_map_inline_header + p / 8] = static_cast<uint8_t>(free_pages[f.usage_map_inline_header + p / 8] | (1u << (p % 8)));
    }
    PlaceRow(map_page, f, free_pages);
    PlaceRow(map_page, f, std::vector<uint8_t>(kInlineMapSize, 0));
    file->WriteAt(f.page_size, map_page.data(), map_page.size());
    const std::vector<uint8_t> empty(f.page_size, 0);
    for (size_t i = 0; i < system.size(); ++i) file->WriteAt(f.page_size * (2 + i), empty.data(), empty.size());
  }
  std::unique_ptr<Database> db = Database::Open(std::move(file), /*read_only=*/false);
  {
    PageSet pages(db->pager());
    PageAllocator& alloc = db->allocator();
    for (size_t i = 0; i < system.size(); ++i) {
      LaidTable t = LayTable(system[i], /*system=*/true);
      StageTable(pages, alloc, f, t, static_cast<uint32_t>(2 + i));
    }
    db->pager().Commit(pages);
  }
  auto cat = db->OpenCatalogue();
  TableWriter w(*db, *cat);
  struct Entry { int32_t id; int32_t parent; const char* name; int16_t type; int32_t flags; bool engine; };
  const int32_t base = static_cast<int32_t>(0x80000000u);
  const Entry entries[] = {
      {kTablesId, kRootContainerId, "Tables", kTypeContainer, kSystemObject, true},
      {kDatabasesId, kRootContainerId, "Databases", kTypeContainer, kSystemObject, true},
      {kRelationshipsId, kRootContainerId, "Relationships", kTypeContainer, kSystemObject, true},
      {kMSysDbId, kDatabasesId, "MSysDb", kTypeDatabase, kSystemObject, true},
      {2, kTablesId, "MSysObjects", kObjectTypeTable, kSystemObject, true},
      {3, kTablesId, "MSysACEs", kObjectTypeTable, kSystemObject, true},
      {4, kTablesId, "MSysQueries", kObjectTypeTable, kSystemObject, true},
      {5, kTablesId, "MSysRelationships", kObjectTypeTable, kSystemObject, true},
      {base + 2, kRootContainerId, "Forms", kTypeContainer, 0, false},
      {base + 3, kRootContainerId, "Reports", kTypeContainer, 0, false},
      {base + 4, kRootContainerId, "Scripts", kTypeContainer, 0, false},
      {base + 5, kRootContainerId, "Modules", kTypeContainer, 0, false},
      {base + 6, kRootContainerId, "SysRel", kTypeContainer, 0, false},
      {base + 7, kRootContainerId, "DataAccessPages", kTypeContainer, 0, false},
  };
  for (const Entry& e : entries) {
    w.Append(CatalogueRow(*cat, e.id, e.parent, e.name, e.type, e.flags, e.engine, now));
  }
  db->Reload();
  return db;
}

void CreateTable(Database& db, const TableSpec& table_spec) {
  if (db.read_only()) throw JetError(db.pager().path() + ": the database is open read-only");
  if (db.version() != JetVersion::kJet4) {
    throw JetError(db.pager().path() + ": writing Access 97 (Jet 3) databases is not supported");
  }
  LaidTable t = LayTable(table_spec, /*system=*/false);
  for (const CatalogueEntry& e : db.Catalogue()) {
    if (e.type == kObjectTypeTable && SameName(e.name, table_spec.name)) {
      throw JetError("table '" + table_spec.name + "' already exists");
    }
  }
  const Format& f = db.format();
  auto cat = db.OpenCatalogue();
  TableWriter w(db, *cat);
  PageSet pages(db.pager());
  PageAllocator& alloc = db.allocator();
  try {
    const uint32_t page = StageTable(pages, alloc, f, t);
    w.Stage(pages, CatalogueRow(*cat, static_cast<int32_t>(page), kTablesId, table_spec.name,
                                kObjectTypeTable, 0, false, Now()));
    db.pager().Commit(pages);
  } catch (...) {
    w.Abandoned();
    throw;
  }
  w.Committed();
  db.Reload();
}

void SaveDatabase(Database& db, const std::string& path, platform::FileSystem& fs) {
  // A crash leaves the old file or the whole new one, never a part (file_replace.h).
  Pager& pager = db.pager();
  ReplaceDatabaseFile(fs, path, [&pager](platform::RandomAccessFile& out) {
    std::vector<uint8_t> block;
    constexpr uint32_t kPagesPerWrite = 64;
    for (uint32_t p = 0; p < pager.page_count(); p += kPagesPerWrite) {
      block.clear();
      const uint32_t end = std::min(pager.page_count(), p + kPagesPerWrite);
      for (uint32_t q = p; q < end; ++q) {
        const PageRef ref = pager.Read(q);
        block.insert(block.end(), ref->begin(), ref->end());
      }
      out.WriteAt(static_cast<uint64_t>(p) * pager.page_size(), block.data(), block.size());
    }
  });
}

}  // namespace jet
