/*
 * Checks a file system wrapper that counts calls by kind of operation, makes chosen calls fail and
 * acts out a power failure. Faults are armed first and the calls then go through faulty, while
 * posix works on the same folder beside it, without counts or faults, to show what the disk really
 * holds. The crash tests keep one order: put the starting files in place, call CrashAt, change
 * content or names through faulty, then call DropUnsynced or TearUnsynced and compare what is left
 * with what a sync had made durable.
 */
#include "testing/platform/fault_file_system.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

// The member order matters: tmp and posix are constructed before faulty, which is built on posix,
// and are destroyed after it.
class FaultFileSystemTest : public ::testing::Test {
 protected:
  FaultFileSystemTest() : faulty(posix) { file = tmp.Write("f.txt", "data"); }
  testing_support::TempDir tmp;
  PosixFileSystem posix;
  FaultInjectingFileSystem faulty;
  std::string file;
};

// The errno is chosen as EACCES so that both the code and the system's text for it can be checked.
// The fault holds for call 2 alone: calls 1 and 3 read the file as usual.
TEST_F(FaultFileSystemTest, FailsExactlyTheNthCallWithTheChosenErrno) {
  faulty.FailNth(FsOp::kReadFile, 2, EACCES);
  EXPECT_EQ(faulty.ReadFile(file), "data");
  try {
    faulty.ReadFile(file);
    FAIL() << "second read should fail";
  } catch (const FsError& e) {
    EXPECT_EQ(e.error_code(), EACCES);
    EXPECT_EQ(e.path(), file);
    EXPECT_EQ(std::string(e.what()), "Permission denied: " + file);
  }
  EXPECT_EQ(faulty.ReadFile(file), "data");
  // The failed call counts too, so two good reads and one refused make 3.
  EXPECT_EQ(faulty.Calls(FsOp::kReadFile), 3);
  EXPECT_EQ(faulty.Calls(FsOp::kWriteFile), 0);
}

// FailFrom with 1 refuses the first call and those after it, until Reset takes the fault away.
TEST_F(FaultFileSystemTest, FailFromKeepsFailingAndResetClears) {
  faulty.FailFrom(FsOp::kList, 1, EIO);
  EXPECT_THROW(faulty.List(tmp.path().string(), {}), FsError);
  EXPECT_THROW(faulty.List(tmp.path().string(), {}), FsError);
  faulty.Reset();
  EXPECT_EQ(faulty.List(tmp.path().string(), {}).size(), 1u);
  // Reset also puts the counts back to zero: of the three List calls made here only the last is
  // counted.
  EXPECT_EQ(faulty.Calls(FsOp::kList), 1);
}

// FileExists and DirExists share the kStat count, so the two faults, pending together, meet one
// call of each. The third call finds no fault left and tells the truth.
TEST_F(FaultFileSystemTest, StatFaultsAnswerFalseInsteadOfThrowing) {
  faulty.FailNth(FsOp::kStat, 1, EIO);
  faulty.FailNth(FsOp::kStat, 2, EIO);
  EXPECT_FALSE(faulty.FileExists(file));
  EXPECT_FALSE(faulty.DirExists(tmp.path().string()));
  EXPECT_TRUE(faulty.FileExists(file));
}

// Each fault must strike before the real operation begins. One file serves all four calls, so a
// write, delete or move that went through in spite of its fault would show in the final checks.
TEST_F(FaultFileSystemTest, FailuresLeaveTheTargetUntouched) {
  faulty.FailNth(FsOp::kWriteFile, 1, ENOSPC);
  EXPECT_THROW(faulty.WriteFile(file, "new"), FsError);
  faulty.FailNth(FsOp::kCopy, 1, ENOSPC);
  EXPECT_THROW(faulty.CopyFile(file, tmp / "copy.txt"), FsError);
  faulty.FailNth(FsOp::kDelete, 1, EACCES);
  EXPECT_THROW(faulty.DeleteFile(file), FsError);
  faulty.FailNth(FsOp::kMove, 1, EIO);
  EXPECT_THROW(faulty.MoveFile(file, tmp / "moved.txt"), FsError);
  EXPECT_EQ(posix.ReadFile(file), "data");
  EXPECT_FALSE(posix.FileExists(tmp / "copy.txt"));
  EXPECT_FALSE(posix.FileExists(tmp / "moved.txt"));
}

// A move its folder's sync made durable: what the moved file held comes from its last sync, as
// for a file that stayed where it was.
TEST_F(FaultFileSystemTest, AMovedFileTakesItsUnsyncedWritesAlong) {
  // Unsynced, the moved file keeps its new name but loses its bytes, which leaves an empty file.
  // Synced, it keeps all five bytes.
  for (const bool synced : {false, true}) {
    SCOPED_TRACE(synced ? "synced before the move" : "not synced");
    faulty.CrashAt(1 << 30);  // modelled, never reached
    const std::string fresh = tmp / "fresh.txt";
    {
      auto f = faulty.OpenFile(fresh, OpenMode::kCreate);
      f->WriteAt(0, "fresh", 5);
      if (synced) f->Sync();
    }
    faulty.MoveFile(fresh, file);
    // Without this sync the crash would undo the move itself, and the test would see the old name
    // come back instead of the moved file's content.
    faulty.SyncDir(tmp.path().string());
    faulty.DropUnsynced();
    EXPECT_FALSE(posix.FileExists(fresh));
    EXPECT_EQ(posix.ReadFile(file), synced ? "fresh" : "");
  }
}

// A torn write: of what was not synced, the sectors the disk reached are new, the rest as the
// last sync left them; a file grown or cut ends where its last sector written ends.
TEST_F(FaultFileSystemTest, ATornWriteKeepsTheSectorsTheDiskReached) {
  // 1124 bytes: sectors 0 and 1 are full, and sector 2 holds only the 100 'c' bytes.
  const std::string old_bytes = std::string(512, 'a') + std::string(512, 'b') + std::string(100, 'c');
  // With sectors of 512 bytes, 1600 new bytes fill sectors 0 to 2 and put 64 in sector 3. If only
  // even sectors arrive, the file ends with sector 2, at 1536. If only odd ones arrive, sector 2
  // keeps its 100 old bytes, 412 zeros fill it up and the 64 bytes of sector 3 follow, 1600 in
  // all. Cut to 300 with even sectors written, sector 0 is 300 new and 212 old bytes, sector 1 is
  // old and the 'c' bytes are gone.
  struct Case {
    const char* name;
    std::string written;
    uint64_t kept_sector;  // sectors with this parity are new
    std::string expected;
  } cases[] = {
      {"grown, even sectors written", std::string(1600, 'N'), 0,
       std::string(512, 'N') + std::string(512, 'b') + std::string(512, 'N')},  // its last sector not reached
      {"grown, odd sectors written", std::string(1600, 'N'), 1,
       std::string(512, 'a') + std::string(512, 'N') + std::string(100, 'c') + std::string(412, '\0') +
           std::string(64, 'N')},
      {"cut, even sectors written", std::string(300, 'N'), 0, std::string(300, 'N') + std::string(212, 'a') +
                                                                   std::string(512, 'b')},
      {"cut, odd sectors written", std::string(300, 'N'), 1, std::string(512, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Written through posix before CrashAt, so these bytes are the state the torn write falls
      // back to. Opening with kCreate has to empty the file, because the case before can leave it
      // longer than 1124 bytes.
      auto f = posix.OpenFile(file, OpenMode::kCreate);
      f->WriteAt(0, old_bytes.data(), old_bytes.size());
    }
    faulty.CrashAt(1 << 30);
    {
      auto f = faulty.OpenFile(file, OpenMode::kReadWrite);
      // The cut to nothing and the write after it are both unsynced, so the tear has to deal with
      // a changed length as well as changed bytes.
      f->Truncate(0);
      f->WriteAt(0, c.written.data(), c.written.size());
    }
    // The callback is asked by sector number and answers true for a sector that reached the disk.
    // With kept_sector 0 these are sectors 0, 2 and so on.
    faulty.TearUnsynced([&](const std::string&, uint64_t sector) { return sector % 2 == c.kept_sector; });
    EXPECT_TRUE(posix.ReadFile(file) == c.expected) << posix.ReadFile(file).size() << " bytes";
  }
}

// The counts belong to the file system and not to the opened file, so faults armed before OpenFile
// still strike the handle's calls.
TEST_F(FaultFileSystemTest, OpenedFilesCountTheirReadsWritesAndSyncs) {
  faulty.FailNth(FsOp::kFileRead, 2, EIO);
  faulty.FailNth(FsOp::kFileWrite, 1, ENOSPC);
  faulty.FailNth(FsOp::kFileSync, 1, EIO);
  auto f = faulty.OpenFile(file, OpenMode::kReadWrite);
  char buf[4];
  f->ReadAt(0, buf, 4);
  EXPECT_THROW(f->ReadAt(0, buf, 4), FsError);
  EXPECT_THROW(f->WriteAt(0, "x", 1), FsError);
  // A Truncate counts as a kFileWrite. It is the second one, after the refused WriteAt, so the
  // fault on the first does not touch it, and the total below is 2.
  f->Truncate(2);
  EXPECT_THROW(f->Sync(), FsError);
  // The failed Sync takes nothing back: the cut made before it still shows in the size.
  EXPECT_EQ(f->Size(), 2u);
  EXPECT_EQ(faulty.Calls(FsOp::kFileWrite), 2);
  EXPECT_EQ(faulty.Calls(FsOp::kOpen), 1);
}

TEST_F(FaultFileSystemTest, TheExactNameCallsAreCountedAndTheirFilesWrapped) {
  const std::string journal = tmp / "f.txt-journal";
  faulty.FailNth(FsOp::kStat, 1, EIO);
  EXPECT_THROW(faulty.StatExact(file), FsError) << "an exact stat tells its failure";
  EXPECT_EQ(faulty.StatExact(file).kind, FileInfo::Kind::kRegular);
  faulty.FailNth(FsOp::kOpen, 1, EACCES);
  // The fault comes before the file is made, so the name stays free and the second CreateExclusive
  // below can succeed.
  EXPECT_THROW(faulty.CreateExclusive(journal, 0), FsError);
  EXPECT_FALSE(posix.FileExists(journal));
  auto f = faulty.CreateExclusive(journal, 0);
  faulty.FailNth(FsOp::kFileWrite, 1, ENOSPC);
  EXPECT_THROW(f->WriteAt(0, "j", 1), FsError);
  // Info is passed through to the real file, so its inode is the one posix finds under that name.
  EXPECT_EQ(f->Info().inode, posix.StatExact(journal).inode);
  auto g = faulty.OpenExact(file, OpenMode::kRead);
  faulty.FailNth(FsOp::kFileRead, 1, EIO);
  char byte;
  EXPECT_THROW(g->ReadAt(0, &byte, 1), FsError);
  // The refused CreateExclusive, the one that worked and OpenExact all count as kOpen.
  EXPECT_EQ(faulty.Calls(FsOp::kOpen), 3);

  faulty.FailNth(FsOp::kDelete, 1, EACCES);
  EXPECT_THROW(faulty.RemoveExact(journal), FsError);
  EXPECT_TRUE(posix.FileExists(journal));
  faulty.FailNth(FsOp::kMove, 1, EIO);
  EXPECT_THROW(faulty.RenameDurably(journal, file), FsError);
  EXPECT_EQ(posix.ReadFile(file), "data") << "a failed rename renames nothing";
  // This rename is the second kMove, past the fault on the first, so it is carried out and only
  // the folder's sync after it fails.
  faulty.FailNth(FsOp::kDirSync, 1, EIO);
  EXPECT_THROW(faulty.RenameDurably(journal, file), FsError);
  // The journal is empty because its only write was refused above, so an empty file here proves
  // that the rename took place.
  EXPECT_EQ(posix.ReadFile(file), "") << "a failed sync comes after the rename";
  EXPECT_EQ(faulty.Calls(FsOp::kMove), 2);
  // The first RenameDurably stopped at its rename and never came to the sync, so two moves go with
  // one sync.
  EXPECT_EQ(faulty.Calls(FsOp::kDirSync), 1);
}

// After a crash a folder holds the names its last SyncDir left: a file created since vanishes
// however well its data was synced, a file removed since comes back as its last Sync left it, a
// rename goes back. Each case changes names in tmp, then DropUnsynced; "g.txt" holds "old".
TEST_F(FaultFileSystemTest, AFoldersNamesAreTheOnesItsLastSyncLeft) {
  const std::string g = tmp.Write("g.txt", "old"), fresh = tmp / "fresh.txt";
  // Leaves a file whose last synced content is text, with a later write over it that was never
  // synced. A case that brings the file back must therefore show text and not "unsynced".
  const auto write_synced = [&](const std::string& path, const char* text) {
    auto f = faulty.OpenExact(path, OpenMode::kReadWrite);
    f->Truncate(0);
    f->WriteAt(0, text, std::char_traits<char>::length(text));
    f->Sync();
    f->WriteAt(0, "unsynced", 8);
  };
  const struct Case {
    const char* name;
    std::function<void()> change;
    const char* f;  // what f.txt, g.txt and fresh.txt hold after the crash; nullptr: missing
    const char* g;
    const char* fresh;
  } cases[] = {
      {"a file made, its data synced",
       [&] {
         auto n = faulty.CreateExclusive(fresh, 0);
         n->WriteAt(0, "new", 3);
         n->Sync();
       },
       "data", "old", nullptr},
      {"a file made by OpenFile", [&] { faulty.OpenFile(fresh, OpenMode::kCreate)->Sync(); }, "data", "old", nullptr},
      {"a file made and its folder synced",
       [&] {
         auto n = faulty.CreateExclusive(fresh, 0);
         n->WriteAt(0, "new", 3);
         n->Sync();
         // The slash at the end must not make this another folder than the one the files were made
         // in.
         faulty.SyncDir(tmp.path().string() + "/");
       },
       "data", "old", "new"},
      {"a file removed after unsynced writes",
       [&] {
         faulty.OpenFile(file, OpenMode::kReadWrite)->WriteAt(0, "lost", 4);
         faulty.RemoveExact(file);
       },
       "data", "old", nullptr},
      {"a file deleted after a synced write",
       [&] {
         write_synced(file, "synced");
         faulty.DeleteFile(file);
       },
       "synced", "old", nullptr},
      {"a file removed and its folder synced",
       [&] {
         faulty.RemoveExact(file);
         faulty.SyncDir(tmp.path().string());
       },
       nullptr, "old", nullptr},
      {"a file removed, made anew",
       [&] {
         faulty.RemoveExact(file);
         // The new file's name was never made durable, so the crash brings back the old file with
         // its content, not an empty or a mixed one.
         faulty.CreateExclusive(file, 0)->WriteAt(0, "other", 5);
       },
       "data", "old", nullptr},
      {"a move", [&] { faulty.MoveFile(file, fresh); }, "data", "old", nullptr},
      {"a move over a file synced before", [&] {
         write_synced(file, "synced");
         faulty.MoveFile(file, g);
       },
       "synced", "old", nullptr},
      {"moves in a row, a durable rename among them", [&] {
         // RenameDurably syncs the folder, which makes the plain move before it durable too:
         // fresh.txt holds "data", f.txt holds "old" and g.txt is gone. The last move comes after
         // that sync and is undone.
         faulty.MoveFile(file, fresh);
         faulty.RenameDurably(g, file);
         faulty.MoveFile(fresh, g);
       },
       "old", nullptr, "data"},
      {"a durable rename", [&] { faulty.RenameDurably(file, g); }, nullptr, "data", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a folder holding just the two files, written around faulty and before
    // CrashAt, so that they are the state the crash goes back to.
    std::filesystem::remove_all(tmp.path());
    std::filesystem::create_directories(tmp.path());
    tmp.Write("f.txt", "data");
    tmp.Write("g.txt", "old");
    faulty.CrashAt(1 << 30);  // modelled, never reached
    c.change();
    faulty.DropUnsynced();
    const auto expect = [](const std::string& path, const char* content) {
      if (content == nullptr) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
      } else {
        // The assertion leaves only this lambda, so the other two names of the case are still
        // checked.
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(testing_support::ReadFileBytes(path), content) << path;
      }
    };
    expect(file, c.f);
    expect(g, c.g);
    expect(fresh, c.fresh);
  }
}

// RenameDurably is a rename and then its folder's sync: a crash between them undoes the rename,
// one after them does not. A crash before both leaves it unmade, and the file made after the
// crash is refused.
TEST_F(FaultFileSystemTest, ACrashWithinRenameDurablyUndoesTheRename) {
  // Call 1 is the rename and call 2 the folder's sync. A crash set at call 3 lies beyond both, so
  // RenameDurably then ends without an error.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("crash at call " + std::to_string(n));
    const std::string from = tmp.Write("db.mdb.tmp", "new"), to = tmp.Write("db.mdb", "old");
    // The crash point is an absolute number of durable calls, and the count runs on through the
    // loop, so n is added to what has been counted so far.
    faulty.CrashAt(faulty.durable_calls() + n);
    bool threw = false;
    try {
      faulty.RenameDurably(from, to);
    } catch (const FsError& e) {
      threw = true;
      EXPECT_EQ(e.error_code(), EIO);
    }
    EXPECT_EQ(threw, n <= 2);
    // At n = 1 the rename is never made. At n = 2 it is made and only its sync fails, so the disk
    // shows "new" until DropUnsynced takes the rename back.
    EXPECT_EQ(posix.ReadFile(to), n == 1 ? "old" : "new") << "what the disk holds before the power goes";
    if (n <= 2) {
      EXPECT_TRUE(faulty.crashed());
      // Once crashed, the file system refuses later calls as well, so nothing can be added to the
      // disk after the power is gone.
      EXPECT_THROW(faulty.CreateExclusive(tmp / "after", 0), FsError);
      EXPECT_FALSE(posix.FileExists(tmp / "after"));
    }
    faulty.DropUnsynced();
    EXPECT_EQ(posix.ReadFile(to), n <= 2 ? "old" : "new");
    EXPECT_EQ(posix.FileExists(from), n <= 2);
    if (n <= 2) {
      EXPECT_EQ(posix.ReadFile(from), "new");
    }
  }
}

}  // namespace
}  // namespace platform
