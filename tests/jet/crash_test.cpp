// Crashes at every point of a write: the fault-injecting file system stops at the N-th write,
// sync or deletion and drops every write not yet synced, as a power failure would. The next
// open must roll the journal back, leaving a file that checks clean and holds each table as
// it was before a transaction or after it, never between.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/journal.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

using jet::Value;
using testing_support::TempDir;
using Rows = std::vector<std::vector<Value>>;

jet::TableSpec ChairTable() {
  jet::TableSpec t;
  t.name = "Zidle";
  const struct {
    const char* name;
    jet::ColumnType type;
    uint16_t length;
  } cols[] = {{"ID", jet::ColumnType::kLong, 0},  {"VYROBCE", jet::ColumnType::kText, 50},
              {"SOUBOR", jet::ColumnType::kText, 100}, {"POPIS", jet::ColumnType::kMemo, 0},
              {"CENA", jet::ColumnType::kMoney, 0}};
  for (const auto& c : cols) {
    jet::ColumnSpec s;
    s.name = c.name;
    s.type = c.type;
    s.length = c.length;
    s.auto_number = std::string(c.name) == "ID";
    t.columns.push_back(s);
  }
  t.indexes = {{"PrimaryKey", {{"ID", true}}, true},
               {"VYROBCE", {{"VYROBCE", true}}},
               {"SOUBOR", {{"SOUBOR", true}, {"CENA", false}}}};
  return t;
}

// Row i; every third one has a memo long enough for pages of its own.
std::vector<Value> ChairRow(int i) {
  static const char* kProducers[] = {"Acme", "Gama", "Škoda"};
  const std::string memo = i % 3 == 0 ? std::string(3000 + 100 * i, static_cast<char>('a' + i % 26))
                                      : "Popis " + std::to_string(i);
  return {Value{}, std::string(kProducers[i % 3]), "Model " + std::to_string(i) + ".aco", memo,
          jet::Money{int64_t{10000} * (100 + i)}};
}

Rows ReadRows(jet::Database& db) {
  Rows rows;
  auto t = db.OpenTable("Zidle");
  jet::Cursor c(*t);
  for (bool ok = c.First(); ok; ok = c.Next()) rows.push_back(c.values());
  return rows;
}

std::vector<std::string> CheckErrors(jet::Database& db) {
  std::vector<std::string> errors;
  for (const jet::TableCheck& t : jet::CheckDatabase(db)) {
    for (const jet::CheckError& e : t.errors) errors.push_back(e.Line());
  }
  return errors;
}

void Copy(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// A write scenario: it calls committed() after each transaction it commits.
using Scenario = std::function<void(jet::Database&, const std::function<void()>& committed)>;

struct Case {
  const char* name;
  size_t spill_pages;  // 0: the pager's default
  Scenario run;
};

void InsertRows(jet::Database& db, int first, int count, int per_transaction,
                const std::function<void()>& committed) {
  auto t = db.OpenTable("Zidle");
  jet::TableWriter w(db, *t);
  for (int done = 0; done < count;) {
    jet::Transaction tx(db);
    for (int k = 0; k < per_transaction && done < count; ++k, ++done) w.Append(ChairRow(first + done));
    tx.Commit();
    committed();
  }
}

void DeleteRows(jet::Database& db, int count, const std::function<void()>& committed) {
  auto t = db.OpenTable("Zidle");
  std::vector<jet::RowId> ids;
  {
    jet::Cursor c(*t);
    for (bool ok = c.First(); ok; ok = c.Next()) {
      if (ids.size() < static_cast<size_t>(count)) ids.push_back(c.row_id());
    }
  }
  jet::TableWriter w(db, *t);
  jet::Transaction tx(db);
  for (const jet::RowId& id : ids) w.Delete(id);
  tx.Commit();
  committed();
}

TEST(CrashRecovery, EveryCrashPointLeavesEachTransactionWhollyDoneOrAbsent) {
  TempDir dir;
  const std::string original = dir / "original.mdb";
  {
    auto db = jet::CreateDatabase("original.mdb");
    jet::CreateTable(*db, ChairTable());
    auto t = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *t);
    for (int i = 0; i < 30; ++i) w.Append(ChairRow(i));
    jet::SaveDatabase(*db, original);
  }
  const Case cases[] = {
      {"insert of 20 rows", 0, [](jet::Database& db, const auto& committed) { InsertRows(db, 100, 20, 20, committed); }},
      {"insert of 20 rows, pages spilled before the commit", 3,
       [](jet::Database& db, const auto& committed) { InsertRows(db, 100, 20, 20, committed); }},
      {"delete of 20 rows", 0, [](jet::Database& db, const auto& committed) { DeleteRows(db, 20, committed); }},
      {"group commits of 7 rows", 0, [](jet::Database& db, const auto& committed) { InsertRows(db, 200, 20, 7, committed); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The states a reader may find: before, and after each commit.
    std::vector<Rows> states;
    int points = 0;
    {
      const std::string probe = dir / "probe.mdb";
      Copy(original, probe);
      platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
      auto db = jet::Database::Open(probe, false, fs);
      if (c.spill_pages != 0) db->pager().set_spill_pages(c.spill_pages);
      states.push_back(ReadRows(*db));
      fs.CrashAt(1 << 30);  // counted and modelled, never reached
      const int before = fs.durable_calls();
      c.run(*db, [&] { states.push_back(ReadRows(*db)); });
      points = fs.durable_calls() - before;
    }
    ASSERT_GT(points, 4);
    // Every unsynced write lost; or the database's reached the disk while the journal's did not;
    // or every file's unsynced writes torn, every other sector of them written.
    enum class Loss { kAll, kJournalOnly, kEvenSectorsKept, kOddSectorsKept };
    for (const Loss loss : {Loss::kAll, Loss::kJournalOnly, Loss::kEvenSectorsKept, Loss::kOddSectorsKept})
    for (int n = 1; n <= points; ++n) {
      const bool keep_database_writes = loss == Loss::kJournalOnly;
      SCOPED_TRACE("crash at write, sync or deletion " + std::to_string(n) + " of " + std::to_string(points) +
                   (keep_database_writes ? ", the database's unsynced writes kept" : "") +
                   (loss == Loss::kEvenSectorsKept ? ", even sectors of unsynced writes kept" : "") +
                   (loss == Loss::kOddSectorsKept ? ", odd sectors of unsynced writes kept" : ""));
      const std::string path = dir / "crash.mdb";
      Copy(original, path);
      {
        platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
        {
          auto db = jet::Database::Open(path, false, fs);
          if (c.spill_pages != 0) db->pager().set_spill_pages(c.spill_pages);
          fs.CrashAt(fs.durable_calls() + n);
          bool threw = false;
          try {
            c.run(*db, [] {});
          } catch (const platform::FsError&) {
            threw = true;
          }
          ASSERT_TRUE(fs.crashed());
          // Only the last point, the folder's sync after the journal is gone, comes after
          // the commit is done.
          EXPECT_TRUE(threw || n == points);
        }
        if (loss == Loss::kEvenSectorsKept || loss == Loss::kOddSectorsKept) {
          const uint64_t kept = loss == Loss::kEvenSectorsKept ? 0 : 1;
          fs.TearUnsynced([&](const std::string&, uint64_t sector) { return sector % 2 == kept; });
        } else {
          fs.DropUnsynced([&](const std::string& p) { return keep_database_writes && p.ends_with(".mdb"); });
        }
      }
      platform::FaultInjectingFileSystem again(platform::DefaultFileSystem());
      again.CrashAt(1 << 30);  // recovery's syncs modelled too, never reached
      auto db = jet::Database::Open(path, false, again);
      EXPECT_FALSE(std::filesystem::exists(jet::JournalPath(path))) << "recovery removes the journal";
      EXPECT_EQ(CheckErrors(*db), std::vector<std::string>{});
      const Rows rows = ReadRows(*db);
      size_t matched = states.size();
      for (size_t s = 0; s < states.size(); ++s) {
        if (rows == states[s]) matched = s;
      }
      EXPECT_LT(matched, states.size()) << rows.size() << " rows match no committed state";
    }
  }
}

}  // namespace

namespace {

// Replacing a whole file (create --force, a backup put back): a crash at any point leaves the old
// file or the whole new one under the name, never a part, and the old one untouched by the new
// file's writes.
TEST(CrashRecovery, ACrashWhileAFileIsReplacedLeavesTheOldFileOrTheWholeNewOne) {
  TempDir dir;
  const std::string path = dir / "Veru.mdb";
  auto make = [](int rows) {
    auto db = jet::CreateDatabase("made.mdb");
    jet::CreateTable(*db, ChairTable());
    auto t = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *t);
    for (int i = 0; i < rows; ++i) w.Append(ChairRow(i));
    return db;
  };
  auto old_db = make(5);
  jet::SaveDatabase(*old_db, path);
  const std::string old_bytes = testing_support::ReadFileBytes(path);
  auto new_db = make(40);
  int points = 0;
  {
    platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
    fs.CrashAt(1 << 30);
    jet::SaveDatabase(*new_db, path, fs);
    points = fs.durable_calls();
  }
  const std::string new_bytes = testing_support::ReadFileBytes(path);
  ASSERT_GT(points, 3);
  for (int n = 1; n <= points; ++n) {
    SCOPED_TRACE("crash at durable call " + std::to_string(n) + " of " + std::to_string(points));
    jet::SaveDatabase(*old_db, path);
    {
      platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
      fs.CrashAt(n);
      EXPECT_THROW(jet::SaveDatabase(*new_db, path, fs), platform::FsError);
      fs.DropUnsynced();
    }
    const std::string bytes = testing_support::ReadFileBytes(path);
    EXPECT_TRUE(bytes == old_bytes || (n == points && bytes == new_bytes)) << bytes.size() << " bytes";
  }
}

}  // namespace
