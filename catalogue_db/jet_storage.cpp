#include "catalogue_db/jet_storage.h"

#include <utility>

#include "jet/database.h"
#include "jet/table_writer.h"

namespace catalogue_db {
namespace {

class JetStoredTable : public StoredTable {
 public:
  JetStoredTable(std::shared_ptr<jet::Database> db, std::unique_ptr<jet::Table> table)
      : db_(std::move(db)), table_(std::move(table)) {}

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

  void Delete(uint64_t key) override { Writer().Delete(jet::RowId::Unpack(static_cast<uint32_t>(key))); }

  StoredRow Insert(std::vector<jet::Value> values) override {
    jet::TableWriter& writer = Writer();
    std::vector<jet::Value> stored = writer.Prepare(values);
    const jet::RowId id = writer.Append(stored);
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
  std::unique_ptr<jet::Table> table_;
  std::unique_ptr<jet::TableWriter> writer_;
};

class JetStorage : public Storage {
 public:
  explicit JetStorage(std::shared_ptr<jet::Database> db) : db_(std::move(db)) {}

  std::vector<std::string> TableNames() override { return db_->TableNames(); }
  std::unique_ptr<StoredTable> OpenTable(const std::string& name) override {
    return std::make_unique<JetStoredTable>(db_, db_->OpenTable(name));
  }

 private:
  std::shared_ptr<jet::Database> db_;
};

}  // namespace

std::shared_ptr<Storage> OpenJetStorage(const std::string& path, bool read_only, platform::FileSystem& fs) {
  return std::make_shared<JetStorage>(std::shared_ptr<jet::Database>(jet::Database::Open(path, read_only, fs)));
}

StorageOpener JetStorageOpener(platform::FileSystem& fs) {
  return [&fs](const std::string& path, bool read_only) { return OpenJetStorage(path, read_only, fs); };
}

}  // namespace catalogue_db
