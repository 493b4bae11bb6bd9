// Databases held in memory, for the tests of the layers above: the same tables,
// columns and values as .mdb files give, without a file. A MemoryCatalogue maps paths to
// databases; its opener fails for a path it does not hold ("No such file") and for a database
// marked not_a_database, as the jet engine fails for such files.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_db/storage.h"

namespace catalogue_db {

// A column definition as the jet engine would read it; length in characters for TEXT.
jet::ColumnDef MemoryColumn(const std::string& name, jet::ColumnType type, bool auto_number = false);

struct MemoryTable {
  std::string name;
  std::vector<jet::ColumnDef> columns;
  std::vector<std::optional<std::vector<jet::Value>>> rows;  // nullopt: deleted
  int32_t next_autonumber = 1;
  // Runs before a row is stored; throwing refuses the row (a unique index, say).
  std::function<void(const std::vector<jet::Value>&)> check_insert;

  // Adds a row by column name; missing columns are null. Autonumber columns are not filled.
  void AddRow(const std::map<std::string, jet::Value>& values);
  // The live rows in order.
  std::vector<std::vector<jet::Value>> LiveRows() const;
  // Position of a column (letter case ignored), or -1.
  int ColumnIndex(const std::string& column) const;
};

struct MemoryDatabase {
  bool not_a_database = false;
  std::deque<MemoryTable> tables;  // in catalogue order; deque keeps references stable

  MemoryTable& AddTable(const std::string& name, std::vector<jet::ColumnDef> columns);
  MemoryTable* FindTable(const std::string& name);
};

class MemoryCatalogue {
 public:
  // The database at path, made empty on first use.
  MemoryDatabase& At(const std::string& path);
  // Opens the databases of this catalogue, which must outlive the opener.
  StorageOpener Opener();
  // Times a database was opened, all paths together.
  int opens() const { return *opens_; }

 private:
  std::map<std::string, std::shared_ptr<MemoryDatabase>> databases_;
  std::shared_ptr<int> opens_ = std::make_shared<int>(0);
};

}  // namespace catalogue_db
