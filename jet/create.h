// New databases and new tables.
//
// CreateDatabase builds an empty Jet 4 (Access 2000-2003) database in memory: the header, the
// map of free pages, the system tables MSysObjects, MSysACEs, MSysQueries and MSysRelationships
// and the catalogue's rows for the containers and system tables. CreateTable adds a user table
// with its columns and index definitions (each index an empty tree) and its catalogue row, as
// one operation. SaveDatabase writes a database's pages to a file, replacing it as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jet/database.h"
#include "platform/file_system.h"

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

// A new, empty database held in memory, open for writing (its path() is `name`).
std::unique_ptr<Database> CreateDatabase(const std::string& name = "new.mdb");

// Adds the table. Throws JetError, with nothing stored, for a definition Access would refuse
// (no columns, a name used twice, a text size out of range, an index on a missing column) or
// when the catalogue cannot take its row.
void CreateTable(Database& db, const TableSpec& table_spec);

// Writes every page of db to path, replacing the file as a whole (ReplaceDatabaseFile: under the
// old file's lock, refused while a hot journal lies beside it; a failure leaves the old one).
void SaveDatabase(Database& db, const std::string& path,
                  platform::FileSystem& fs = platform::DefaultFileSystem());

}  // namespace jet
