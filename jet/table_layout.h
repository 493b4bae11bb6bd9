// A new table's definition laid out in pages: its columns numbered and placed in the row, its
// indexes tied to their columns, its definition record encoded and stored (on continuation
// pages when it is long), the rows of its usage maps and its empty index roots. Names are
// checked as Access checks them. Used by create.cpp for system and user tables alike.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jet/format.h"
#include "jet/page_alloc.h"
#include "jet/table_spec.h"

namespace jet {

constexpr uint8_t kTableTypeUser = 0x4E;
constexpr uint8_t kTableTypeSystem = 0x53;
constexpr uint16_t kGeneralSortOrder = 0x0409;
constexpr uint32_t kInlineMapSize = 69;  // a usage map row: type, first page, a 64-byte bitmap

struct LaidColumn {
  std::string name;
  ColumnType type;
  uint16_t number, var_index, fixed_offset, length;
  uint8_t flags, misc, precision, scale;
};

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

// Letter case ignored for ASCII letters only, as Jet compares object names.
bool SameName(const std::string& a, const std::string& b);

// The table laid out; throws JetError for a definition Access would refuse.
LaidTable LayTable(const TableSpec& table_spec, bool system);

// Stages the table's pages (definition, map rows of the table, of each index and of each
// long-value column, empty index roots) on def_page (0: a new page); returns its first page.
uint32_t StageTable(PageSet& pages, PageAllocator& alloc, const Format& f, LaidTable& t, uint32_t def_page = 0);

}  // namespace jet
