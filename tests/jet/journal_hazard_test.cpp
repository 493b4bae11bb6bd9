// Whose journal it is: a journal left by a crash must only ever roll back the very file it was
// written for, as the crash left it. Each scenario below is a way a journal can meet a file it
// does not belong to (changed since, copied, other letter case, links, replaced), or a place
// where a journal could be made to write elsewhere; each must refuse or recover as stated,
// leaving a database that checks clean with exactly the rows expected and no file outside the
// database's folder touched.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/file_replace.h"
#include "jet/journal.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using Names = std::vector<std::string>;

std::string Name(int i) { return "Vyrobce " + std::to_string(i); }

// A database in memory with the rows first .. first + rows - 1.
std::unique_ptr<jet::Database> BuildDatabase(int rows, int first = 0) {
  auto db = jet::CreateDatabase("hazard.mdb");
  jet::TableSpec t;
  t.name = "Vyrobci";
  t.columns = {{"NAZEV", jet::ColumnType::kText, 50}, {"POPIS", jet::ColumnType::kMemo}};
  t.indexes = {{"NAZEV", {{"NAZEV", true}}}};
  jet::CreateTable(*db, t);
  auto table = db->OpenTable("Vyrobci");
  jet::TableWriter w(*db, *table);
  for (int i = first; i < first + rows; ++i) w.Append({Name(i), std::string(500 + 10 * i, 'p')});
  return db;
}

void NewDatabase(const std::string& path, int rows, int first = 0) { jet::SaveDatabase(*BuildDatabase(rows, first), path); }

void AppendRows(jet::Database& db, int first, int count) {
  auto t = db.OpenTable("Vyrobci");
  jet::TableWriter w(db, *t);
  jet::Transaction tx(db);
  for (int i = first; i < first + count; ++i) w.Append({Name(i), std::string(700, 'q')});
  tx.Commit();
}

Names ReadNames(jet::Database& db) {
  Names names;
  auto t = db.OpenTable("Vyrobci");
  jet::Cursor c(*t);
  for (bool ok = c.First(); ok; ok = c.Next()) names.push_back(std::get<std::string>(c.values()[0]));
  return names;
}

Names NamesIn(const std::string& path) {
  auto db = jet::Database::Open(path, true);
  return ReadNames(*db);
}

Names Range(int first, int count) {
  Names names;
  for (int i = first; i < first + count; ++i) names.push_back(Name(i));
  return names;
}

std::vector<std::string> CheckErrors(const std::string& path) {
  auto db = jet::Database::Open(path, true);
  std::vector<std::string> errors;
  for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
    for (const jet::CheckError& e : t.errors) errors.push_back(e.Line());
  }
  return errors;
}

// An insert of 40 rows through open_as, stopped by a crash once the journal is synced and some
// database pages are written; every write that reached the file stays, as a disk may keep them.
// Returns the database's bytes as the crash left them.
std::string CrashMidInsert(const std::string& open_as) {
  platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
  {
    auto db = jet::Database::Open(open_as, false, faulty);
    // The journal's write, its sync and its folder's sync, then two page writes of the file.
    faulty.CrashAt(faulty.durable_calls() + 6);
    EXPECT_THROW(AppendRows(*db, 100, 40), platform::FsError);
  }
  faulty.DropUnsynced([](const std::string&) { return true; });
  return ReadFileBytes(fs::canonical(open_as).string());
}

// Another program that knows nothing of our journal: it writes the file directly.
void ChangeAsAnotherProgram(const std::string& path, const std::function<void(jet::Database&)>& change) {
  auto db = jet::Database::Open(platform::DefaultFileSystem().OpenFile(path, platform::OpenMode::kReadWrite), false);
  change(*db);
}

std::string OpenError(const std::string& path, bool read_only, platform::FileSystem& fs = platform::DefaultFileSystem()) {
  try {
    jet::Database::Open(path, read_only, fs, jet::OpenOptions{.lock_wait_ms = 50});
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(JournalHazards, AJournalThatDoesNotFitTheFileAsItIsNowIsRefusedAndBothFilesLeftAlone) {
  struct Case {
    const char* name;
    // Given the crashed database and its journal's place, makes the state to refuse.
    std::function<void(const TempDir&, const std::string& db, const std::string& journal)> make;
  };
  const Case cases[] = {
      {"another program deleted rows and added one after the crash",
       [](const TempDir&, const std::string& db, const std::string&) {
         ChangeAsAnotherProgram(db, [](jet::Database& d) {
           auto t = d.OpenTable("Vyrobci");
           std::vector<jet::RowId> ids;
           jet::Cursor c(*t);
           for (bool ok = c.First(); ok; ok = c.Next()) ids.push_back(c.row_id());
           jet::TableWriter w(d, *t);
           for (size_t i = 0; i < 5 && i < ids.size(); ++i) w.Delete(ids[i]);
           w.Append({std::string("Nový"), std::string(20, 'n')});
         });
       }},
      {"another program made the file longer than the interrupted change did",
       [](const TempDir&, const std::string& db, const std::string&) {
         std::ofstream(db, std::ios::binary | std::ios::app) << std::string(40 * 4096, '\0');
       }},
      {"the journal was copied beside another database of the same page size",
       [](const TempDir& dir, const std::string& db, const std::string& journal) {
         const std::string other = dir / "other.mdb";
         NewDatabase(other, 60, 500);
         fs::copy_file(journal, other + "-journal");
         fs::remove(journal);
         fs::rename(other, db);
         fs::rename(other + "-journal", journal);
       }},
      {"a new file was renamed over the database (its old content put back, but another file)",
       [](const TempDir& dir, const std::string& db, const std::string&) {
         const std::string fresh = dir / "fresh.mdb";
         fs::copy_file(db, fresh);
         fs::rename(fresh, db);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string db = dir / "Veru.mdb";
    NewDatabase(db, 30);
    CrashMidInsert(db);
    const std::string journal = jet::JournalPath(db);
    ASSERT_TRUE(fs::exists(journal));
    c.make(dir, db, journal);
    const std::string db_bytes = ReadFileBytes(db);
    const std::string journal_bytes = ReadFileBytes(journal);
    for (const bool read_only : {false, true}) {
      const std::string error = OpenError(db, read_only);
      EXPECT_NE(error.find(journal + " does not belong to " + db + " as it is now"), std::string::npos) << error;
      EXPECT_TRUE(ReadFileBytes(db) == db_bytes) << "changed: " << db;
      EXPECT_TRUE(ReadFileBytes(journal) == journal_bytes) << "changed: " << journal;
    }
    // Moved away by the user, the database reads as the other program left it.
    fs::rename(journal, dir / "journal.kept");
    EXPECT_EQ(CheckErrors(db), std::vector<std::string>{});
  }
}

TEST(JournalHazards, AJournalIsFoundByTheDatabasesRealNameOnly) {
  TempDir dir;
  // Two databases whose names differ in letter case only: each journal is its own file's.
  const std::string lower = dir / "veru.mdb";
  const std::string upper = dir / "Veru.mdb";
  NewDatabase(lower, 30);
  // Made apart and moved in: our own paths find an existing file ignoring letter case.
  NewDatabase(dir / "apart.mdb", 20, 300);
  fs::rename(dir / "apart.mdb", upper);
  const std::string upper_bytes = ReadFileBytes(upper);
  CrashMidInsert(lower);
  const std::string journal = jet::JournalPath(lower);
  ASSERT_TRUE(fs::exists(journal));
  EXPECT_EQ(NamesIn(upper), Range(300, 20));
  EXPECT_TRUE(ReadFileBytes(upper) == upper_bytes) << "changed: " << upper;
  EXPECT_TRUE(fs::exists(journal)) << "another file's journal is not removed";
  EXPECT_EQ(NamesIn(lower), Range(0, 30));
  EXPECT_FALSE(fs::exists(journal));

  // Through a symbolic link from another folder, the journal lies beside the real name: a crash
  // through the link is rolled back by an open through the real name, and the other way round.
  const std::string real = dir / "data/Veru.mdb";
  fs::create_directories(dir / "data");
  fs::create_directories(dir / "links");
  NewDatabase(real, 30);
  const std::string link = dir / "links/Veru.mdb";
  fs::create_symlink(real, link);
  CrashMidInsert(link);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link + "-journal")));
  ASSERT_TRUE(fs::exists(real + "-journal"));
  EXPECT_EQ(NamesIn(real), Range(0, 30));
  {
    auto db = jet::Database::Open(real, false);
    AppendRows(*db, 200, 3);
  }
  CrashMidInsert(real);
  Names expected = Range(0, 30);
  for (const std::string& n : Range(200, 3)) expected.push_back(n);
  EXPECT_EQ(NamesIn(link), expected);
  EXPECT_FALSE(fs::exists(real + "-journal"));
  EXPECT_EQ(CheckErrors(real), std::vector<std::string>{});
}

TEST(JournalHazards, AFileOfSeveralHardLinksIsReadButNotWritten) {
  TempDir dir;
  const std::string a = dir / "a.mdb";
  NewDatabase(a, 10);
  fs::create_hard_link(a, dir / "b.mdb");
  const std::string bytes = ReadFileBytes(a);
  for (const std::string& name : {a, dir / "b.mdb"}) {
    const std::string error = OpenError(name, false);
    EXPECT_NE(error.find("hard links"), std::string::npos) << error;
    EXPECT_EQ(NamesIn(name), Range(0, 10));
  }
  EXPECT_TRUE(ReadFileBytes(a) == bytes) << "changed: " << a;
}

TEST(JournalHazards, NothingAtTheJournalsPlaceIsFollowedOrOverwritten) {
  TempDir dir;
  const std::string db = dir / "data/Veru.mdb";
  fs::create_directories(dir / "data");
  NewDatabase(db, 10);
  const std::string journal = jet::JournalPath(db);
  const std::string victim = dir.Write("elsewhere/victim.txt", "keep me");
  const std::string dangling = dir / "elsewhere/made.txt";
  const std::string bytes = ReadFileBytes(db);
  for (const std::string& target : {victim, dangling}) {
    SCOPED_TRACE(target);
    // Lying there before the open: the write is refused at once.
    fs::create_symlink(target, journal);
    EXPECT_NE(OpenError(db, false).find("journal"), std::string::npos);
    EXPECT_EQ(NamesIn(db), Range(0, 10)) << "readers are not refused";
    fs::remove(journal);
    // Planted while the database is open: its first commit is refused, nothing written.
    {
      auto open = jet::Database::Open(db, false);
      fs::create_symlink(target, journal);
      try {
        AppendRows(*open, 100, 5);
        ADD_FAILURE() << "a commit wrote through a link at the journal's place";
      } catch (const jet::JetError& e) {
        EXPECT_NE(std::string(e.what()).find(journal), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(fs::is_symlink(journal));
    fs::remove(journal);
    EXPECT_TRUE(ReadFileBytes(db) == bytes) << "changed: " << db;
    EXPECT_EQ(ReadFileBytes(victim), "keep me");
    EXPECT_FALSE(fs::exists(dangling));
  }
  // A folder there refuses the write too.
  fs::create_directory(journal);
  EXPECT_NE(OpenError(db, false).find("journal"), std::string::npos);
  fs::remove(journal);
  {
    auto open = jet::Database::Open(db, false);
    AppendRows(*open, 100, 5);
  }
  EXPECT_EQ(NamesIn(db).size(), 15u);
}

TEST(JournalHazards, AJournalCutShortWasNeverSyncedSoTheFileIsLeftAsItIs) {
  TempDir dir;
  const std::string db = dir / "Veru.mdb";
  NewDatabase(db, 30);
  const std::string original = ReadFileBytes(db);
  CrashMidInsert(db);
  const std::string journal = ReadFileBytes(jet::JournalPath(db));
  // The journal of a transaction whose batch never reached the disk whole, beside the file it
  // never let be touched: every cut is dropped, whatever it leaves of the records.
  for (const size_t cut : {size_t{1}, size_t{20}, size_t{600}, journal.size() - 64}) {
    SCOPED_TRACE(cut);
    WriteBytes(db, original);
    WriteBytes(jet::JournalPath(db), journal.substr(0, journal.size() - cut));
    EXPECT_EQ(NamesIn(db), Range(0, 30));
    EXPECT_FALSE(fs::exists(jet::JournalPath(db)));
    EXPECT_TRUE(ReadFileBytes(db) == original) << "changed: " << db;
  }
}

TEST(JournalHazards, AHotJournalThatCannotBeRemovedIsRolledBackOnce) {
  TempDir dir;
  const std::string db = dir / "Veru.mdb";
  NewDatabase(db, 30);
  const std::string original = ReadFileBytes(db);
  CrashMidInsert(db);
  const std::string journal = jet::JournalPath(db);
  platform::FaultInjectingFileSystem no_removal(platform::DefaultFileSystem());
  no_removal.FailFrom(platform::FsOp::kDelete, 1, EACCES);
  {
    auto open = jet::Database::Open(db, true, no_removal);
    EXPECT_EQ(ReadNames(*open), Range(0, 30));
  }
  EXPECT_TRUE(ReadFileBytes(db) == original) << "changed: " << db;
  ASSERT_TRUE(fs::exists(journal)) << "the folder kept the name";
  // Another program writes the file; the journal, retired in place, never rolls back again.
  ChangeAsAnotherProgram(db, [](jet::Database& d) { AppendRows(d, 900, 2); });
  {
    auto open = jet::Database::Open(db, true, no_removal);
    EXPECT_EQ(ReadNames(*open).size(), 32u);
  }
  EXPECT_EQ(CheckErrors(db), std::vector<std::string>{});
  // A writer that can remove it removes it first.
  {
    auto open = jet::Database::Open(db, false);
    AppendRows(*open, 950, 1);
  }
  EXPECT_FALSE(fs::exists(journal));
  EXPECT_EQ(NamesIn(db).size(), 33u);
}

// The journal's removal is the commit. Should it fail for a reason other than the folder's
// rights, the commit fails and is rolled back from the journal it could not remove; refused by the
// folder's rights, the journal is retired in place and the commit stands.
TEST(JournalHazards, ACommitWhoseJournalCannotBeRemovedFailsWholeOrStandsWhole) {
  for (const int err : {EIO, EACCES}) {
    SCOPED_TRACE(err);
    TempDir dir;
    const std::string db = dir / "Veru.mdb";
    NewDatabase(db, 30);
    const std::string original = ReadFileBytes(db);
    platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
    {
      auto open = jet::Database::Open(db, false, faulty);
      faulty.FailNth(platform::FsOp::kDelete, 1, err);
      if (err == EIO) {
        EXPECT_THROW(AppendRows(*open, 100, 40), platform::FsError);
      } else {
        AppendRows(*open, 100, 40);
      }
    }
    if (err == EIO) {
      EXPECT_TRUE(ReadFileBytes(db) == original) << "rolled back";
      EXPECT_FALSE(fs::exists(jet::JournalPath(db)));
      EXPECT_EQ(NamesIn(db), Range(0, 30));
    } else {
      EXPECT_TRUE(fs::exists(jet::JournalPath(db))) << "retired in place";
      EXPECT_EQ(NamesIn(db).size(), 70u);
      EXPECT_FALSE(fs::exists(jet::JournalPath(db))) << "removed by the next open that can";
    }
    EXPECT_EQ(CheckErrors(db), std::vector<std::string>{});
  }
}

TEST(JournalHazards, ReplacingADatabaseWaitsForItsWriterAndRefusesBesideAHotJournal) {
  TempDir dir;
  const std::string db = dir / "Veru.mdb";
  NewDatabase(db, 10);
  // Replaces the file with one of `rows` rows; during calls while the old file is locked.
  const auto replace = [&](int rows, int wait_ms, const std::function<void()>& during = {}) {
    auto fresh = BuildDatabase(rows, 700);
    jet::Pager& pager = fresh->pager();
    jet::ReplaceDatabaseFile(platform::DefaultFileSystem(), db, [&](platform::RandomAccessFile& out) {
      if (during) during();
      for (uint32_t p = 0; p < pager.page_count(); ++p) {
        out.WriteAt(uint64_t{p} * pager.page_size(), pager.Read(p)->data(), pager.page_size());
      }
    }, jet::ReplaceOptions{.lock_wait_ms = wait_ms});
  };
  {
    auto writer = jet::Database::Open(db, false);
    AppendRows(*writer, 100, 3);
    try {
      replace(4, 50);
      ADD_FAILURE() << "a file was replaced under its writer";
    } catch (const jet::JetError& e) {
      EXPECT_EQ(e.kind(), jet::ErrorKind::kLocked) << e.what();
    }
    AppendRows(*writer, 200, 3);
  }
  EXPECT_EQ(NamesIn(db).size(), 16u) << "the writer's rows are all there";

  CrashMidInsert(db);
  const std::string crashed = ReadFileBytes(db);
  try {
    replace(4, 50);
    ADD_FAILURE() << "a file was replaced beside its hot journal";
  } catch (const jet::JetError& e) {
    EXPECT_NE(std::string(e.what()).find(jet::JournalPath(db)), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadFileBytes(db) == crashed) << "changed: " << db;
  EXPECT_EQ(NamesIn(db).size(), 16u) << "rolled back by the open, once the replacement was refused";

  // A writer that waited for the replaced file's lock writes into the new file, not into the
  // old one the rename unlinked.
  std::thread writer;
  replace(4, 50, [&] {
    writer = std::thread([&] {
      auto w = jet::Database::Open(db, false, platform::DefaultFileSystem(), jet::OpenOptions{.lock_wait_ms = 10000});
      AppendRows(*w, 800, 2);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  writer.join();
  Names expected = Range(700, 4);
  for (const std::string& n : Range(800, 2)) expected.push_back(n);
  EXPECT_EQ(NamesIn(db), expected);
  EXPECT_EQ(CheckErrors(db), std::vector<std::string>{});
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

}  // namespace
