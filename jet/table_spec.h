// What a new table is made of: its columns and its indexes, as a caller describes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/table_def.h"

namespace jet {

struct ColumnSpec {
  std::string name;
  ColumnType type = ColumnType::kText;
  uint16_t length = 0;      // TEXT: characters (0: 50, at most 255); BINARY: bytes (0: 255)
  uint8_t precision = 18;   // NUMERIC
  uint8_t scale = 0;        // NUMERIC
  bool auto_number = false; // LONG: numbered from the table's counter; GUID: a random GUID
  bool required = false;    // not null
};

struct IndexColumnSpec {
  std::string column;
  bool ascending = true;
};

struct IndexSpec {
  std::string name;
  std::vector<IndexColumnSpec> columns;  // 1 to 10
  bool primary_key = false;  // implies unique and required
  bool unique = false;
  bool ignore_nulls = false;
  bool required = false;
};

struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;
  std::vector<IndexSpec> indexes;
};

}  // namespace jet
