// What a catalogue connection reaches its database through: the table list, and per table its
// columns, its rows and the two changes a run makes (delete a row, store a new one).
//
// JetStorage (jet_storage.h) works on .mdb files through the jet engine; the tests'
// MemoryStorage (testing/catalogue_db/) keeps tables in memory. Both hand out values as
// jet::Value and columns as jet::ColumnDef, so the layers above see one kind of table.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue_db/db_error.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace catalogue_db {

// One stored row: where it lies (what Delete takes) and its values in column order.
struct StoredRow {
  uint64_t key = 0;
  std::vector<jet::Value> values;
};

class StoredTable {
 public:
  virtual ~StoredTable() = default;
  virtual const std::string& name() const = 0;
  // In definition order.
  virtual const std::vector<jet::ColumnDef>& columns() const = 0;
  // Every live row in physical order.
  virtual std::vector<StoredRow> ReadAll() = 0;
  // The names of the primary key's columns, in key order; empty when the table has none.
  virtual std::vector<std::string> PrimaryKey() const { return {}; }
  // Deletes the row at key. Each change is whole: after a crash it is wholly there or absent;
  // changes become durable in groups (Storage::Flush).
  virtual void Delete(uint64_t key) = 0;
  // Stores a new row (one value per column, already of the column's type); an autonumber column
  // given null gets the table's next number. A refused row leaves nothing stored. Returns the row
  // as stored.
  virtual StoredRow Insert(std::vector<jet::Value> values) = 0;
};

class Storage {
 public:
  virtual ~Storage() = default;
  // User tables in catalogue order.
  virtual std::vector<std::string> TableNames() = 0;
  // Opens a user table by name (letter case ignored); throws with the engine's message when
  // there is none.
  virtual std::unique_ptr<StoredTable> OpenTable(const std::string& name) = 0;
  // Makes every change so far durable. Changes are committed in groups as they come, and at the
  // latest when the storage is closed; a run calls this before it waits for the user.
  virtual void Flush() {}
  // When the changes not yet durable must be committed (changes are committed in groups of a
  // bounded age), or nullopt when there are none; CommitIfDue commits them once that time has
  // come. A run that waits (for a slow object) without changing anything calls these, on the
  // thread that makes its changes, so that a group never grows old.
  virtual std::optional<std::chrono::steady_clock::time_point> CommitDue() const { return std::nullopt; }
  virtual void CommitIfDue() {}
  // From now on nothing is made durable: every change made through this storage is rolled back
  // when it is closed, as if it never happened (a dry run). A storage opened for reading then
  // takes changes in memory only, its file never written. Throws DbError when the storage cannot
  // keep its changes apart like that.
  virtual void DiscardChanges() { throw DbError("tato databáze neumí změny zahodit"); }
  // hook runs before each commit of changes made through this storage (a backup makes its
  // record durable there); when it throws, the commit fails as a failed write would.
  virtual void BeforeEachCommit(std::function<void()> hook) { (void)hook; }
};

// Opens the database at a host path; throws with the engine's message when the file is missing
// or is not a database.
using StorageOpener = std::function<std::shared_ptr<Storage>(const std::string& path, bool read_only)>;

}  // namespace catalogue_db
