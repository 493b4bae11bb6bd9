// An open table of a catalogue connection, walked forward from its first row.
//
// Open reads the table's rows as they are at that moment (rows this table stores later are added
// at the end, rows it deletes leave the walk). Fields are found by name, letter case ignored;
// a missing one raises "<component name>: Field '<name>' not found".
//
// Changes are written at once. Append starts a new row of nulls, which Set* fill and Post stores
// (the stored row then becomes current); until Post, reads see the new row. A row never posted
// is never stored: Cancel drops it, and so do Append, First, Next, Delete and Close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/storage.h"

namespace catalogue_db {

class CatalogueTable {
 public:
  // name: the component's name, as failures name it.
  CatalogueTable(std::string name, CatalogueDb& db);
  CatalogueDb& db() { return db_; }

  const std::string& name() const { return name_; }

  // Opens the table (connecting when needed) with its first row current; throws the engine's
  // message when the database has no such table. An open table is closed first.
  void Open(const std::string& table_name);
  void Close();
  bool active() const { return table_ != nullptr; }
  const std::string& table_name() const { return table_name_; }

  void First();
  void Next();
  // True past the last row, and on an empty table.
  bool Eof() const;
  size_t RecordCount() const;

  // Position of a field; throws when there is none.
  size_t FieldIndex(std::string_view field) const;
  // The current row's field as text ("" for null).
  std::string FieldText(std::string_view field) const;
  // The current row's value, type and null kept.
  jet::Value FieldValue(std::string_view field) const;
  // Writes to the pending new row, converting to the field's type (field_value.h).
  void SetFieldValue(std::string_view field, const jet::Value& value);
  void SetFieldInteger(std::string_view field, int64_t value);

  // Column names and definitions in definition order.
  std::vector<std::string> ColumnNames() const;
  const std::vector<jet::ColumnDef>& Columns() const;
  // The primary key's column names in key order; empty when the table has none.
  std::vector<std::string> PrimaryKey() const;

  // Deletes the current row; the one after it becomes current (Eof when there is none).
  void Delete();
  void Append();
  bool appending() const { return pending_.has_value(); }
  void Post();
  void Cancel();

 private:
  void CheckActive() const;
  const std::vector<jet::Value>* CurrentValues() const;
  // Moves the rows after the gap down over it (see gap_).
  void CloseGap();

  std::string name_;
  CatalogueDb& db_;
  std::string table_name_;
  std::shared_ptr<Storage> storage_;  // keeps the database while the table is open
  std::unique_ptr<StoredTable> table_;
  // Rows in walk order. A walk that deletes leaves a gap [gap_, position_) of emptied slots just
  // behind the cursor and moves each row it passes down to the gap's start, so a deletion costs
  // one row, not the rows after it; the gap closes when the walk ends or leaves the cursor's place
  // (First, Post). The current row is rows_[position_]; past the end, with the gap closed, the
  // last row.
  std::vector<StoredRow> rows_;
  size_t gap_ = 0;
  size_t position_ = 0;
  bool eof_ = true;
  std::optional<std::vector<jet::Value>> pending_;
  // Field lookups. When no two column names are equal ignoring case (so any match is the
  // first), a name is looked for first where its length and end letters place it (index + 1;
  // 0 for none), then from where the last lookup ended (fields are mostly named in column
  // order).
  bool distinct_names_ = false;
  std::array<uint16_t, 256> field_slots_{};
  mutable size_t next_field_ = 0;
};

}  // namespace catalogue_db
