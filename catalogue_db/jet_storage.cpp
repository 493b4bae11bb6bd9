#include "catalogue_db/jet_storage.h"

#include <chrono>
#include <utility>

#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"

namespace catalogue_db {
namespace {

// The run's changes, committed together in groups: a commit costs four syncs of the disk, tens
// of rows' worth of work, while each change stays whole through the transaction it joins. A
// group ends at 1,000 changes or 200 ms, whichever comes first.
class CommitGroup {
 public:
  static constexpr int kRows = 1000;
  static constexpr std::chrono::milliseconds kAge{200};

  explicit CommitGroup(std::shared_ptr<jet::Database> db) : db_(std::move(db)) {}
  ~CommitGroup() {
    if (discard_) {
      tx_.reset();  // rolled back
      return;
    }
    try {
      Flush();
    } catch (...) {
      // Not committed: the journal rolls the group back on the next open.
    }
  }
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  // One change: joins the open group (opening one), and commits the group once it is full or old.
  template <typename Change>
  auto Run(Change change) {
    if (!tx_) {
      tx_ = std::make_unique<jet::Transaction>(*db_);
      started_ = std::chrono::steady_clock::now();
      changes_ = 0;
    }
    try {
      auto result = change();
      if (!discard_ && (++changes_ >= kRows || std::chrono::steady_clock::now() - started_ >= kAge)) Flush();
      return result;
    } catch (...) {
      // A refused change leaves the group as it was; a failure that rolled it back ends it.
      if (!db_->pager().in_transaction()) tx_.reset();
      throw;
    }
  }

  void Flush() {
    if (!tx_ || discard_) return;
    std::unique_ptr<jet::Transaction> tx = std::move(tx_);
    tx->Commit();
  }

  // Every change from now on goes into one transaction that is rolled back at the end.
  void Discard() {
    Flush();
    discard_ = true;
  }

 private:
  std::shared_ptr<jet::Database> db_;
  std::unique_ptr<jet::Transaction> tx_;
  bool discard_ = false;
  std::chrono::steady_clock::time_point started_;
  int changes_ = 0;
};

class JetStoredTable : public StoredTable {
 public:
  JetStoredTable(std::shared_ptr<jet::Database> db, std::shared_ptr<CommitGroup> group,
                 std::unique_ptr<jet::Table> table)
      : db_(std::move(db)), group_(std::move(group)), table_(std::move(table)) {}

  const std::string& name() const override { return table_->name(); }
  const std::vector<jet::ColumnDef>& columns() const override { return table_->columns(); }

  std::vector<StoredRow> ReadAll() override {
    std::vector<StoredRow> rows;
    jet::Cursor cursor(*table_);
    for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
      rows.push_back(StoredRow{cursor.row_id().Pack(), cursor.values()});
    }
    return rows;
  }

  std::vector<std::string> PrimaryKey() const override {
    std::vector<std::string> names;
    const jet::TableDef& def = table_->def();
    for (const jet::IndexDef& index : def.indexes) {
      if (!index.primary_key()) continue;
      for (const jet::IndexColumn& key : def.IndexColumns(index)) {
        if (const jet::ColumnDef* column = def.ColumnByNumber(key.column_number)) names.push_back(column->name);
      }
      break;
    }
    return names;
  }

  void Delete(uint64_t key) override {
    jet::TableWriter& writer = Writer();
    group_->Run([&] {
      writer.Delete(jet::RowId::Unpack(static_cast<uint32_t>(key)));
      return 0;
    });
  }

  StoredRow Insert(std::vector<jet::Value> values) override {
    jet::TableWriter& writer = Writer();
    std::vector<jet::Value> stored = writer.Prepare(values);
    const jet::RowId id = group_->Run([&] { return writer.Append(stored); });
    return StoredRow{id.Pack(), std::move(stored)};
  }

 private:
  // Made on the first change: it refuses a read-only database, and learns the table's free
  // space once.
  jet::TableWriter& Writer() {
    if (!writer_) writer_ = std::make_unique<jet::TableWriter>(*db_, *table_);
    return *writer_;
  }

  std::shared_ptr<jet::Database> db_;
  std::shared_ptr<CommitGroup> group_;
  std::unique_ptr<jet::Table> table_;
  std::unique_ptr<jet::TableWriter> writer_;
};

class JetStorage : public Storage {
 public:
  explicit JetStorage(std::shared_ptr<jet::Database> db)
      : db_(std::move(db)), group_(std::make_shared<CommitGroup>(db_)) {}

  std::vector<std::string> TableNames() override { return db_->TableNames(); }
  std::unique_ptr<StoredTable> OpenTable(const std::string& name) override {
    return std::make_unique<JetStoredTable>(db_, group_, db_->OpenTable(name));
  }
  void Flush() override { group_->Flush(); }
  void DiscardChanges() override { group_->Discard(); }

 private:
  std::shared_ptr<jet::Database> db_;
  std::shared_ptr<CommitGroup> group_;
};

}  // namespace

std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::FileSystem& fs) {
  return std::make_shared<JetStorage>(std::shared_ptr<jet::Database>(jet::Database::Open(path, read_only, fs)));
}

StorageOpener JetStorageOpener(platform::FileSystem& fs) {
  return [&fs](const std::string& path, bool read_only) { return OpenJetStorage(path, read_only, fs); };
}

}  // namespace catalogue_db
