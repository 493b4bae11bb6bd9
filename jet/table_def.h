// A table's definition: its columns, indexes and usage maps, read from its definition page and
// the continuation pages chained from it (a loop in that chain is an error).
//
// Column numbers count deleted columns too: a row's null mask is indexed by them, and index
// definitions name columns by them. Columns are kept in definition order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"

namespace jet {

enum class ColumnType : uint8_t {
  kBoolean = 0x01,
  kByte = 0x02,
  kInt = 0x03,
  kLong = 0x04,
  kMoney = 0x05,
  kFloat = 0x06,
  kDouble = 0x07,
  kDateTime = 0x08,
  kBinary = 0x09,
  kText = 0x0A,
  kOle = 0x0B,
  kMemo = 0x0C,
  kGuid = 0x0F,
  kNumeric = 0x10,
};

// "TEXT", "LONG", ... as tools and definition files name the types; nullptr for an unknown code.
const char* ColumnTypeName(ColumnType type);
bool IsKnownColumnType(uint8_t code);
// Bytes a fixed column of the type takes in a row (0 for booleans, which live in the null mask).
uint32_t FixedSize(ColumnType type);
bool IsLongValueType(ColumnType type);  // MEMO, OLE

// Column flag bits.
inline constexpr uint8_t kColumnFixed = 0x01;
inline constexpr uint8_t kColumnNullable = 0x02;
inline constexpr uint8_t kColumnAutoLong = 0x04;
inline constexpr uint8_t kColumnAutoGuid = 0x40;
inline constexpr uint8_t kColumnHyperlink = 0x80;
inline constexpr uint8_t kColumnCompressed = 0x01;  // in the Jet 4 misc flags

struct ColumnDef {
  std::string name;
  ColumnType type = ColumnType::kText;
  uint16_t number = 0;        // null-mask position (deleted columns counted)
  uint16_t index = 0;         // position among the columns
  uint16_t var_index = 0;     // entry in a row's variable-column table (variable columns)
  uint16_t fixed_offset = 0;  // offset after the row's column count (fixed columns)
  uint16_t length = 0;        // stored size in bytes; 0 for long values
  uint8_t flags = 0;
  uint8_t misc_flags = 0;
  uint8_t precision = 0;      // NUMERIC
  uint8_t scale = 0;          // NUMERIC
  uint16_t sort_order = 0;    // TEXT, MEMO: locale id
  uint16_t code_page = 0;     // TEXT, MEMO in Jet 3 (0: the database's)

  bool fixed() const { return (flags & kColumnFixed) != 0; }
  bool auto_number() const {
    return (type == ColumnType::kLong && (flags & kColumnAutoLong) != 0) ||
           (type == ColumnType::kGuid && (flags & kColumnAutoGuid) != 0);
  }
  bool compressed() const { return (misc_flags & kColumnCompressed) != 0; }
};

struct IndexColumn {
  uint16_t column_number = 0;  // ColumnDef::number
  bool ascending = true;
};

// Real index flag bits.
inline constexpr uint8_t kIndexUnique = 0x01;
inline constexpr uint8_t kIndexIgnoreNulls = 0x02;
inline constexpr uint8_t kIndexRequired = 0x08;

// A physical index: the tree that stores the entries.
struct RealIndex {
  std::vector<IndexColumn> columns;
  RowId usage_map;          // the index's page map
  uint32_t first_page = 0;  // root of the tree
  uint8_t flags = 0;
  uint32_t entry_count = 0;  // as the definition stores it
  size_t record_offset = 0;  // where its record starts in TableDef::data
};

// Logical index kinds.
inline constexpr uint8_t kIndexTypeNormal = 0;
inline constexpr uint8_t kIndexTypePrimaryKey = 1;
inline constexpr uint8_t kIndexTypeForeignKey = 2;

// A named index as users see it; several may share one real index (relationships).
struct IndexDef {
  std::string name;
  uint32_t number = 0;
  uint32_t real_index = 0;  // position in TableDef::real_indexes
  uint8_t type = kIndexTypeNormal;
  uint8_t rel_table_type = 0;
  uint32_t rel_index = 0xFFFFFFFF;
  uint32_t rel_table_page = 0;
  bool cascade_updates = false;
  bool cascade_deletes = false;

  bool primary_key() const { return type == kIndexTypePrimaryKey; }
  bool foreign_key() const { return type == kIndexTypeForeignKey; }
};

struct TableDef {
  uint32_t page = 0;               // the first definition page
  std::vector<uint32_t> pages;     // every page of the definition, in chain order
  std::vector<uint8_t> data;       // the definition, continuation pages appended without headers
  uint32_t row_count = 0;          // as stored
  uint32_t next_autonumber = 0;
  uint8_t table_type = 0;          // 0x4E user, 0x53 system
  uint16_t max_columns = 0;        // columns a row may hold, deleted ones counted
  uint16_t var_column_count = 0;
  std::vector<ColumnDef> columns;  // in definition order
  std::vector<RealIndex> real_indexes;
  std::vector<IndexDef> indexes;   // by index number
  RowId usage_map;                 // pages owned by the table
  RowId free_map;                  // its pages with free space

  // Column by null-mask number, or nullptr.
  const ColumnDef* ColumnByNumber(uint16_t number) const;
  // Flags of a logical index (those of its real index).
  uint8_t IndexFlags(const IndexDef& index) const { return real_indexes[index.real_index].flags; }
  const std::vector<IndexColumn>& IndexColumns(const IndexDef& index) const {
    return real_indexes[index.real_index].columns;
  }
};

// Names in a definition are code-page text in Jet 3; code_page says which. A column of a type
// this engine does not know is refused unless allow_unknown_types (for readers of the layout
// alone: which pages and maps the definition lists); its type is then kept as stored.
TableDef ReadTableDef(Pager& pager, const Format& format, uint32_t page, uint16_t code_page,
                      bool allow_unknown_types = false);

// The names users know a physical index by ("A/B" when several share it, "#N" for none).
std::string IndexNames(const TableDef& def, size_t real);

// The maps of one long-value column, as its table's definition lists them after the index
// names (column number, usage map, free-space map; 0xFFFF ends the list).
struct LongValueMaps {
  uint16_t column_number = 0;
  RowId usage_map;
  RowId free_map;
};

// The long-value columns' maps of a Jet 4 definition; none for a definition without them.
std::vector<LongValueMaps> ReadLongValueMaps(const TableDef& def, const Format& format);

}  // namespace jet
