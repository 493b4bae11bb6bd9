// An open table: its definition and a forward cursor over its rows in physical order (the
// pages its usage map marks, ascending; on each page its rows in order), skipping deleted
// rows and following the pointers of rows that moved to another page.
//
// A Table refers to the Database it came from and must not outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jet/data_page.h"
#include "jet/format.h"
#include "jet/pager.h"
#include "jet/row.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

class IndexViewCache;  // index_view_cache.h
class PageAllocator;   // page_alloc.h

// What decoding, and the writers of a table, need from the database.
struct ReadContext {
  Pager* pager = nullptr;
  const Format* format = nullptr;
  uint16_t code_page = 1252;  // of 8-bit text (Jet 3)
  IndexViewCache* index_views = nullptr;  // the database's; null for a table read on its own
  PageAllocator* allocator = nullptr;     // the database's; null for a table read on its own
};

class Table {
 public:
  Table(const ReadContext& ctx, std::string name, TableDef def);

  const std::string& name() const { return name_; }
  const TableDef& def() const { return def_; }
  const std::vector<ColumnDef>& columns() const { return def_.columns; }
  const std::vector<IndexDef>& indexes() const { return def_.indexes; }
  uint32_t stored_row_count() const { return def_.row_count; }
  // Position of the column (letter case ignored as NamesEqual does), or -1.
  int FindColumn(std::string_view name) const;

  // The data pages the table owns, ascending (read from its usage map once).
  const std::vector<uint32_t>& DataPages();
  // Decodes one column's field of a cracked row.
  Value Decode(const ColumnDef& column, const RawField& field) const;
  const ReadContext& context() const { return ctx_; }

  // For writers (table_writer.h): the definition kept in step with what they stored, and the
  // page list read again after the table gained pages.
  TableDef& mutable_def() { return def_; }
  void ForgetPages() { pages_read_ = false; pages_.clear(); }

 private:
  ReadContext ctx_;
  std::string name_;
  TableDef def_;
  bool pages_read_ = false;
  std::vector<uint32_t> pages_;
};

class Cursor {
 public:
  explicit Cursor(Table& table) : table_(table) {}

  // Moves to the first row; false when the table has none.
  bool First();
  // Moves to the next row; false at the end.
  bool Next();
  bool AtEnd() const { return at_end_; }

  // The current row's slot in the scan (what index entries point at) and where its data is
  // stored (differs when the row moved to another page).
  RowId row_id() const { return row_id_; }
  RowId stored_at() const { return stored_at_; }
  // The current row's values, one per column in definition order (decoded on first use).
  const std::vector<Value>& values();
  const Value& value(size_t column) { return values().at(column); }
  // The current row's stored fields.
  const std::vector<RawField>& fields() const { return fields_; }

 private:
  bool Seek(size_t page_index, uint32_t row);
  bool LoadRow(const DataPage& page, const RowSlot& slot);

  Table& table_;
  bool at_end_ = true;
  size_t page_index_ = 0;
  uint32_t row_ = 0;
  RowId row_id_;
  RowId stored_at_;
  PageRef page_ref_;       // keeps the current row's page alive
  PageRef moved_ref_;      // and the page it moved to
  std::vector<RawField> fields_;
  std::vector<Value> values_;
  bool decoded_ = false;
};

}  // namespace jet
