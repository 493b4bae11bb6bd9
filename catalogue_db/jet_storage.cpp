#include "catalogue_db/jet_storage.h"

#include <chrono>
#include <utility>

#include "catalogue_db/db_error.h"
#include "platform/failure_reason.h"
#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"

namespace catalogue_db {
namespace {

// Why a commit failed, without the database's name, which CommitFailed gives once.
std::string CauseOf(const std::exception& e) {
  if (const auto* fs_error = dynamic_cast<const platform::FsError*>(&e)) {
    const std::string reason = platform::CzechReason(fs_error->error_code());
    if (!reason.empty()) return reason;
  }
  return FailureText(e);
}

// The run's changes, committed together in groups (CommitGroups says when a group ends).
class CommitGroup {
 public:
  CommitGroup(std::shared_ptr<jet::Database> db, CommitGroups limits) : db_(std::move(db)), limits_(limits) {}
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
  // A change refused on its own leaves the group as it was and its failure goes on as it is; a
  // failure that rolled the whole group back (a write or the commit failed) is a CommitFailed.
  template <typename Change>
  auto Run(Change change) {
    if (!tx_) {
      tx_ = std::make_unique<jet::Transaction>(*db_);
      started_ = std::chrono::steady_clock::now();
      changes_ = 0;
    }
    try {
      auto result = change();
      ++changes_;
      if (!discard_ && (changes_ >= limits_.changes || std::chrono::steady_clock::now() - started_ >= limits_.age)) {
        Commit(changes_ - 1);
      }
      return result;
    } catch (const CommitFailed&) {
      throw;
    } catch (const std::exception& e) {
      if (db_->pager().in_transaction()) throw;
      tx_.reset();
      throw CommitFailed(db_->pager().path(), CauseOf(e), changes_);
    }
  }

  void Flush() { Commit(changes_); }

  std::optional<std::chrono::steady_clock::time_point> Due() const {
    if (!tx_ || discard_) return std::nullopt;
    return started_ + limits_.age;
  }
  void CommitIfDue() {
    const auto due = Due();
    if (due && std::chrono::steady_clock::now() >= *due) Commit(changes_);
  }

  void BeforeEachCommit(std::function<void()> hook) { before_commit_ = std::move(hook); }

  // Every change from now on goes into one transaction that is rolled back at the end.
  void Discard() {
    Flush();
    discard_ = true;
  }

 private:
  // Commits the open group; on failure it is rolled back, lost_before of its changes counted as
  // made before the call that failed.
  void Commit(int lost_before) {
    if (!tx_ || discard_) return;
    std::unique_ptr<jet::Transaction> tx = std::move(tx_);
    changes_ = 0;
    try {
      if (before_commit_) before_commit_();
      tx->Commit();
    } catch (const std::exception& e) {
      throw CommitFailed(db_->pager().path(), CauseOf(e), lost_before);
    }
  }

  std::shared_ptr<jet::Database> db_;
  const CommitGroups limits_;
  std::unique_ptr<jet::Transaction> tx_;
  bool discard_ = false;
  std::chrono::steady_clock::time_point started_;
  int changes_ = 0;
  std::function<void()> before_commit_;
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
    std::vector<jet::Value> stored;
    const jet::RowId id = group_->Run([&] { return writer.Append(values, stored); });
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
  JetStorage(std::shared_ptr<jet::Database> db, CommitGroups groups)
      : db_(std::move(db)), group_(std::make_shared<CommitGroup>(db_, groups)) {}

  std::vector<std::string> TableNames() override { return db_->TableNames(); }
  std::unique_ptr<StoredTable> OpenTable(const std::string& name) override {
    std::unique_ptr<jet::Table> table = db_->OpenTable(name);
    // A table the run may write is refused as it is opened, before anything of the run changes.
    if (!db_->read_only()) db_->RequireSoundForWriting(table->name());
    return std::make_unique<JetStoredTable>(db_, group_, std::move(table));
  }
  void Flush() override { group_->Flush(); }
  std::optional<std::chrono::steady_clock::time_point> CommitDue() const override { return group_->Due(); }
  void CommitIfDue() override { group_->CommitIfDue(); }
  void BeforeEachCommit(std::function<void()> hook) override { group_->BeforeEachCommit(std::move(hook)); }
  void DiscardChanges() override {
    // Opened for reading, the database keeps its changes in memory: the file is never written,
    // and it is refused when damaged, as the writes it stands in for would be.
    if (db_->read_only()) {
      db_->KeepChangesInMemory();
      db_->RequireSoundForWriting();
    }
    group_->Discard();
  }

 private:
  std::shared_ptr<jet::Database> db_;
  std::shared_ptr<CommitGroup> group_;
};

}  // namespace

std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::Storage& fs,
                                        CommitGroups groups) {
  std::shared_ptr<jet::Database> db(jet::Database::Open(path, read_only, fs));
  // A target that cannot safely be written is refused when it is opened, before anything of the
  // run changes, rather than at its first write.
  if (!read_only) db->RequireSoundForWriting();
  return std::make_shared<JetStorage>(std::move(db), groups);
}

StorageOpener JetStorageOpener(platform::Storage& fs, CommitGroups groups) {
  return [&fs, groups](const std::string& path, bool read_only) { return OpenJetStorage(path, read_only, fs, groups); };
}

}  // namespace catalogue_db
