// The lock a database holds while open, Access's lock file, and what an open does with a
// journal left beside the file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jet/create.h"
#include "jet/database.h"
#include "jet/journal.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

// Saves a database with one empty table under dir and returns its path. The in-memory database is
// gone on return, so a test starts with nothing open on the file.
std::string NewDatabase(const TempDir& dir) {
  auto db = jet::CreateDatabase("locks.mdb");
  jet::TableSpec t;
  t.name = "Vyrobci";
  t.columns = {{"NAZEV", jet::ColumnType::kText, 50}, {"POPIS", jet::ColumnType::kMemo}};
  t.indexes = {{"NAZEV", {{"NAZEV", true}}}};
  jet::CreateTable(*db, t);
  const std::string path = dir / "locks.mdb";
  jet::SaveDatabase(*db, path);
  return path;
}

// Adds one row in a transaction of its own. An exception from Append or Commit leaves tx
// uncommitted and passes to the caller, which is how the crash and part-page tests see their
// errors.
void Append(jet::Database& db, const std::string& name) {
  auto t = db.OpenTable("Vyrobci");
  jet::TableWriter w(db, *t);
  jet::Transaction tx(db);
  w.Append({name, std::string(3000, 'p')});
  tx.Commit();
}

// Reads the count stored with the table rather than walking the rows. The open is a real one: a
// writer's lock refuses it, and it deals with a leftover journal first, so the journal tests use
// this call to trigger recovery.
uint64_t RowCount(const std::string& path) {
  auto db = jet::Database::Open(path, true);
  return db->OpenTable("Vyrobci")->stored_row_count();
}

// Gives the kind of error an open throws. kOther also stands for success, so callers compare only
// with kLocked. A database that does open is a temporary and closes at the end of its statement.
jet::ErrorKind OpenKind(const std::string& path, bool read_only, platform::FileSystem& fs) {
  try {
    jet::Database::Open(path, read_only, fs, jet::OpenOptions{.lock_wait_ms = 50});
  } catch (const jet::JetError& e) {
    return e.kind();
  }
  return jet::ErrorKind::kOther;
}

TEST(DatabaseLock, AWriterExcludesOtherWritersAndReadersUntilItCloses) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  {
    auto writer = jet::Database::Open(path, false);
    // Committing before the probes shows that the lock lasts until the database closes, not just
    // for the transaction.
    Append(*writer, "Acme");
    const std::string held = ReadFileBytes(path);
    EXPECT_EQ(OpenKind(path, false, fs), jet::ErrorKind::kLocked) << "a second writer";
    EXPECT_EQ(OpenKind(path, true, fs), jet::ErrorKind::kLocked) << "a reader during the write";
    EXPECT_EQ(ReadFileBytes(path), held);
  }
  {
    // Readers share the file, and keep a writer out while they read.
    auto a = jet::Database::Open(path, true);
    auto b = jet::Database::Open(path, true);
    EXPECT_EQ(OpenKind(path, false, fs), jet::ErrorKind::kLocked);
  }
  auto writer = jet::Database::Open(path, false);
  Append(*writer, "Gama");
  // RowCount opens the file for reading, which the writer's lock would refuse, so the writer has
  // to go first.
  writer.reset();
  EXPECT_EQ(RowCount(path), 2u);
}

TEST(DatabaseLock, AHeldAccessLockFileRefusesWritesAndAStaleOneDoesNot) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string ldb = dir / "locks.ldb";
  std::ofstream(ldb) << std::string(64, '\0');
  const std::string original = ReadFileBytes(path);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  {
    // Another program's lock on a byte range of the lock file, as Access takes them.
    const int fd = open(ldb.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 10;
    fl.l_len = 1;
    // An open file description lock conflicts with other descriptors of the same process too; a
    // classic F_SETLK lock belongs to the process and would not stop the open under test. The
    // command needs l_pid to be 0, which the empty braces above see to.
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    EXPECT_EQ(OpenKind(path, false, fs), jet::ErrorKind::kLocked);
    EXPECT_NE(OpenKind(path, true, fs), jet::ErrorKind::kLocked) << "reading is not refused";
    // Closing the only descriptor drops the lock but leaves the .ldb in place, which makes it the
    // stale file of the second half.
    close(fd);
  }
  EXPECT_EQ(ReadFileBytes(path), original);
  auto db = jet::Database::Open(path, false);
  Append(*db, "Acme");
  db.reset();
  EXPECT_EQ(RowCount(path), 1u);
}

// A journal left by a crash in the middle of a commit, beside a copy of the file.
std::string CrashMidCommit(const TempDir& dir, const std::string& path) {
  platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
  {
    auto db = jet::Database::Open(path, false, fs);
    // Counted from after the open, so calls made by the open do not shift the crash point: with 10
    // behind it, the crash is set for 16. The offset depends on the order of the commit's durable
    // calls and has to move if that order changes.
    fs.CrashAt(fs.durable_calls() + 6);  // the journal synced, the database half written
    EXPECT_THROW(Append(*db, "Acme"), platform::FsError);
  }
  // The database's unsynced writes reached the disk, the crash kept the journal.
  fs.DropUnsynced([](const std::string&) { return true; });
  (void)dir;
  return ReadFileBytes(path);
}

TEST(Journal, EveryOpenRollsAHotJournalBackAndAReaderThatCannotWriteRefuses) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string original = ReadFileBytes(path);
  const std::string torn = CrashMidCommit(dir, path);
  ASSERT_NE(torn, original);
  ASSERT_TRUE(std::filesystem::exists(jet::JournalPath(path)));
  {
    // Read-only, and the file cannot be opened for writing: refused, journal named, kept.
    platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
    fs.FailNth(platform::FsOp::kOpen, 3, EACCES);  // the database, its journal, then the database for writing
    try {
      jet::Database::Open(path, true, fs);
      ADD_FAILURE() << "a half-written database was read";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(jet::JournalPath(path)), std::string::npos) << e.what();
    }
    EXPECT_TRUE(std::filesystem::exists(jet::JournalPath(path)));
    EXPECT_EQ(ReadFileBytes(path), torn);
  }
  // A reader that can write puts it back first.
  EXPECT_EQ(RowCount(path), 0u);
  EXPECT_EQ(ReadFileBytes(path), original);
  EXPECT_FALSE(std::filesystem::exists(jet::JournalPath(path)));
}

TEST(Journal, ATornJournalIsRemovedAndTheDatabaseLeftAsItIs) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  const std::string original = ReadFileBytes(path);
  // No commit wrote any of these: nothing at all, 20 bytes, and 4136 bytes of filler. The passes
  // share one database file, compared each time with the bytes read before the loop.
  for (const std::string& journal : {std::string(), std::string(20, 'x'), std::string(4096 + 40, '\x7f')}) {
    std::ofstream(jet::JournalPath(path), std::ios::binary) << journal;
    EXPECT_EQ(RowCount(path), 0u);
    EXPECT_FALSE(std::filesystem::exists(jet::JournalPath(path)));
    EXPECT_EQ(ReadFileBytes(path), original);
  }
}

TEST(Transaction, ARefusedWriteOrAFileOfPartPagesLeavesTheFileByteIdentical) {
  TempDir dir;
  const std::string path = NewDatabase(dir);
  {
    auto db = jet::Database::Open(path, false);
    auto t = db->OpenTable("Vyrobci");
    jet::TableWriter w(*db, *t);
    // Declared last, so destroyed first, while the writer, table and database still exist.
    jet::Transaction tx(*db);
    w.Append({std::string("Acme"), std::string(5000, 'a')});
    w.Append({std::string("Gama"), jet::Value{}});
    // Not committed: destroyed on the way out, as by an exception.
  }
  EXPECT_EQ(RowCount(path), 0u);
  const std::string original = ReadFileBytes(path);
  // The 100 extra bytes leave a length that is no multiple of the page size. The open below still
  // succeeds; it is the append that is refused.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(100, '\0');
  const std::string partial = ReadFileBytes(path);
  {
    auto db = jet::Database::Open(path, false);
    try {
      Append(*db, "Acme");
      ADD_FAILURE() << "a file of part pages was written";
    } catch (const jet::JetError& e) {
      EXPECT_EQ(e.kind(), jet::ErrorKind::kDamaged);
      EXPECT_NE(std::string(e.what()).find("database is damaged"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(ReadFileBytes(path), partial);
}

}  // namespace
