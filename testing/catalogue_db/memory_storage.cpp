/*
 * Serves the storage interface from tables kept in memory. The opener made by MemoryCatalogue
 * looks up a path and wraps the database found there in a MemoryStorage, whose OpenTable hands out
 * a MemoryStoredTable working directly on that table's rows. Nothing is copied on opening, so a
 * change made through one opening shows at once in the others and in the tables a test holds.
 * Write permission belongs to the opening, not to the database.
 */
#include "testing/catalogue_db/memory_storage.h"

#include <utility>

#include "catalogue_db/db_error.h"
#include "jet/error.h"
#include "platform/file_system.h"
#include "platform/text.h"

namespace catalogue_db {
namespace {

// A row's key is its position in table_.rows. Delete empties the slot but keeps it, so the other
// keys do not shift: with three rows, deleting key 1 leaves keys 0 and 2, and the next Insert gets
// key 3.
class MemoryStoredTable : public StoredTable {
 public:
  MemoryStoredTable(std::shared_ptr<MemoryDatabase> db, MemoryTable& table, bool read_only)
      : db_(std::move(db)), table_(table), read_only_(read_only) {}

  const std::string& name() const override { return table_.name; }
  const std::vector<jet::ColumnDef>& columns() const override { return table_.columns; }

  std::vector<StoredRow> ReadAll() override {
    std::vector<StoredRow> rows;
    for (size_t i = 0; i < table_.rows.size(); ++i) {
      if (table_.rows[i]) rows.push_back(StoredRow{i, *table_.rows[i]});
    }
    return rows;
  }

  void Delete(uint64_t key) override {
    CheckWritable();
    if (key >= table_.rows.size() || !table_.rows[key]) throw jet::JetError("row " + std::to_string(key) + " is deleted");
    table_.rows[key].reset();
  }

  StoredRow Insert(std::vector<jet::Value> values) override {
    CheckWritable();
    if (values.size() != table_.columns.size()) throw jet::JetError("row has the wrong number of values");
    // Numbers are drawn from a local copy, so a row refused by check_insert uses none up.
    int32_t next = table_.next_autonumber;
    for (size_t i = 0; i < values.size(); ++i) {
      // Only a null is numbered. With the counter at 5, a null becomes 5 and the counter 6; a
      // given value of 40 is stored as it is and the counter stays at 5.
      if (table_.columns[i].auto_number() && jet::IsNull(values[i])) values[i] = next++;
    }
    // Runs after numbering, so the check sees the row exactly as it would be stored.
    if (table_.check_insert) table_.check_insert(values);
    table_.next_autonumber = next;
    // Stored as a copy, because the values themselves move into the returned row below.
    table_.rows.emplace_back(values);
    return StoredRow{table_.rows.size() - 1, std::move(values)};
  }

 private:
  void CheckWritable() const {
    if (read_only_) throw jet::JetError("the database is open read-only");
  }

  // Shares ownership, so table_ stays valid even when the storage that opened it is gone.
  std::shared_ptr<MemoryDatabase> db_;
  MemoryTable& table_;
  bool read_only_;
};

class MemoryStorage : public Storage {
 public:
  MemoryStorage(std::shared_ptr<MemoryDatabase> db, bool read_only) : db_(std::move(db)), read_only_(read_only) {}

  std::vector<std::string> TableNames() override {
    std::vector<std::string> names;
    for (const MemoryTable& t : db_->tables) names.push_back(t.name);
    return names;
  }

  std::unique_ptr<StoredTable> OpenTable(const std::string& name) override {
    MemoryTable* table = db_->FindTable(name);
    if (!table) throw jet::JetError(jet::ErrorKind::kTableNotFound, "table '" + name + "' not found", {.table = name});
    return std::make_unique<MemoryStoredTable>(db_, *table, read_only_);
  }

 private:
  std::shared_ptr<MemoryDatabase> db_;
  bool read_only_;
};

}  // namespace

jet::ColumnDef MemoryColumn(const std::string& name, jet::ColumnType type, bool auto_number) {
  jet::ColumnDef c;
  c.name = name;
  c.type = type;
  // Other types take their fixed size, in bytes where text counts characters.
  c.length = static_cast<uint16_t>(type == jet::ColumnType::kText ? 50 : jet::FixedSize(type));
  c.flags = jet::kColumnNullable;
  if (auto_number) c.flags |= type == jet::ColumnType::kGuid ? jet::kColumnAutoGuid : jet::kColumnAutoLong;
  if (type == jet::ColumnType::kNumeric) {
    c.precision = 18;
    c.scale = 4;
  }
  return c;
}

// Goes past check_insert and next_autonumber: after adding a row with ID 1 to a new table, an
// Insert with a null ID is numbered 1 as well. An unknown column throws before anything is stored.
void MemoryTable::AddRow(const std::map<std::string, jet::Value>& values) {
  std::vector<jet::Value> row(columns.size());
  for (const auto& [column, value] : values) {
    const int i = ColumnIndex(column);
    if (i < 0) throw DbError("MemoryTable " + name + ": no column '" + column + "'");
    row[static_cast<size_t>(i)] = value;
  }
  rows.emplace_back(std::move(row));
}

std::vector<std::vector<jet::Value>> MemoryTable::LiveRows() const {
  std::vector<std::vector<jet::Value>> live;
  for (const auto& r : rows) {
    if (r) live.push_back(*r);
  }
  return live;
}

int MemoryTable::ColumnIndex(const std::string& column) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (platform::EqualsIgnoreAsciiCase(columns[i].name, column)) return static_cast<int>(i);
  }
  return -1;
}

MemoryTable& MemoryDatabase::AddTable(const std::string& name, std::vector<jet::ColumnDef> columns) {
  // Index and number are set to the position here, replacing whatever the caller's definitions
  // held.
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].index = static_cast<uint16_t>(i);
    columns[i].number = static_cast<uint16_t>(i);
  }
  tables.push_back(MemoryTable{name, std::move(columns), {}, 1, {}});
  return tables.back();
}

MemoryTable* MemoryDatabase::FindTable(const std::string& name) {
  for (MemoryTable& t : tables) {
    if (platform::EqualsIgnoreAsciiCase(t.name, name)) return &t;
  }
  return nullptr;
}

MemoryDatabase& MemoryCatalogue::At(const std::string& path) {
  // The lookup itself creates a null entry for a new path, which the next line fills.
  auto& slot = databases_[path];
  if (!slot) slot = std::make_shared<MemoryDatabase>();
  return *slot;
}

StorageOpener MemoryCatalogue::Opener() {
  return [this](const std::string& path, bool read_only) -> std::shared_ptr<Storage> {
    // Counted before the lookup, so failed openings count too.
    ++*opens_;
    // Uses find, not At, so that opening an unknown path fails instead of creating a database.
    auto it = databases_.find(path);
    if (it == databases_.end()) throw platform::FsError::FromErrno(ENOENT, path);
    if (it->second->not_a_database) throw jet::JetError(jet::ErrorKind::kNotADatabase, "not a Jet database").InFile(path);
    return std::make_shared<MemoryStorage>(it->second, read_only);
  };
}

}  // namespace catalogue_db
