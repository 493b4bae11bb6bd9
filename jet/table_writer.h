// Appending and deleting rows of one table of a Jet 4 database opened for writing.
//
//   jet::TableWriter w(*db, *table);
//   jet::RowId id = w.Append(values);   // one value per column, definition order
//   w.Delete(id);
//
// Each Append or Delete is one operation: every page it changes (the row's page, long-value
// pages, usage maps, the table definition's row count and autonumber counter, index pages) is
// staged first and written together at the end, so a failure while preparing (a value that
// does not fit, a duplicate key, a full disk met while extending the file) leaves the file as
// it was. Indexes are kept in step through index_maintenance.h.
//
// A writer remembers which pages have room; one writer a table at a time. The Table is kept
// in step (row count, page list), so cursors over it see what was written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "jet/database.h"
#include "jet/long_value_write.h"
#include "jet/page_alloc.h"
#include "jet/row_encode.h"

namespace jet {

class TableWriter {
 public:
  // Throws when the database is read-only or not a Jet 4 database.
  TableWriter(Database& db, Table& table);

  // Stores a new row. values: one per column in definition order, each converted to its
  // column's type (value_convert.h); null for a column left empty. An autonumber column given
  // null gets the next number from the table's counter; one given a value moves the counter on
  // past it. Returns where the row is stored (what a cursor reports as its row_id()).
  RowId Append(const std::vector<Value>& values);
  // Append, also handing back the values as stored (what Prepare gives, with the counter the
  // table holds now), so a caller that keeps the row need not convert it a second time.
  RowId Append(const std::vector<Value>& values, std::vector<Value>& stored);

  // Append's preparation alone: the row staged in `pages`, to be committed by the caller with
  // other changes of the same operation (a new table's definition and its catalogue row). The
  // writer must then be told the outcome: Committed() after the commit, Abandoned() otherwise.
  // stored, when given, receives the values as stored.
  RowId Stage(PageSet& pages, const std::vector<Value>& values, std::vector<Value>* stored = nullptr);
  void Committed();
  void Abandoned() { DropOperation(); }

  // Deletes the row a cursor of this table reported at row_id(): the row is marked deleted,
  // its long values freed, the row count lowered and its index entries removed.
  void Delete(RowId row);

  // The values Append would store for `values` (conversions and autonumbers applied, the
  // counter not moved); throws as Append would for a value the column refuses.
  std::vector<Value> Prepare(const std::vector<Value>& values) const;

  // Reads what the writer needs of the table (its pages, their space, its maps), so a damaged
  // table is refused before anything is written. Append and Delete call it themselves.
  void Load();

 private:
  void Forget();
  // What the writer notes of pages while an operation is prepared is staged in its pools:
  // kept once the operation is committed, dropped when it failed.
  void KeepOperation();
  void DropOperation();
  std::vector<Value> Convert(const std::vector<Value>& values, uint32_t& autonumber) const;
  RowId PlaceDataRow(PageSet& pages, const std::vector<uint8_t>& row, bool& new_page);
  void NoteSpace(PageSet& pages, uint32_t page, const PageBuffer& buf);
  // Where the values of the column go, for one operation.
  LongValueSpace SpaceFor(PageSet& pages, const ColumnDef& column);

  Database& db_;
  Table& table_;
  const Format& format_;
  bool loaded_ = false;
  uint64_t generation_ = 0;  // the pager's, when Load read the table
  // What the staged operation changes once it is committed.
  uint32_t staged_row_count_ = 0;
  uint32_t staged_autonumber_ = 0;
  bool staged_new_page_ = false;
  // The pages rows and long values go to (page_alloc.h).
  PagePool rows_;
  PagePool long_values_;               // of long-value columns without maps of their own
  std::map<uint16_t, PagePool> columns_;  // long-value columns with maps, by column number
  // A row's fields while it is staged, kept so their buffers serve the next row.
  std::vector<FieldBytes> fields_;
};

}  // namespace jet
