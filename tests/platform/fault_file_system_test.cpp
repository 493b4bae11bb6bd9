/*
 * Drives a wrapper that counts file system calls by kind and turns chosen ones into FsError, on
 * top of a real file system in a temporary folder. The tests arm faults on `faulty` and call
 * through it; where the disk itself matters they look through `posix`, which has no faults and
 * adds nothing to the counts. Numbering starts at 1 and runs separately for each FsOp.
 */
#include "testing/platform/fault_file_system.h"

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

class FaultFileSystemTest : public ::testing::Test {
 protected:
  // `faulty` is built on `posix`, so `posix` has to stay declared before it. The file is written
  // by `tmp`, past the wrapper, so each test starts with all counts at zero.
  FaultFileSystemTest() : faulty(posix) { file = tmp.Write("f.txt", "data"); }
  testing_support::TempDir tmp;
  PosixFileSystem posix;
  FaultInjectingFileSystem faulty;
  std::string file;
};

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
  // The failed read counts as well: success, fault, success make 3.
  EXPECT_EQ(faulty.Calls(FsOp::kReadFile), 3);
  EXPECT_EQ(faulty.Calls(FsOp::kWriteFile), 0);
}

TEST_F(FaultFileSystemTest, FailFromKeepsFailingAndResetClears) {
  faulty.FailFrom(FsOp::kList, 1, EIO);
  EXPECT_THROW(faulty.List(tmp.path().string(), {}), FsError);
  EXPECT_THROW(faulty.List(tmp.path().string(), {}), FsError);
  faulty.Reset();
  EXPECT_EQ(faulty.List(tmp.path().string(), {}).size(), 1u);
  // Reset clears the count along with the fault: the two failed listings are forgotten and only
  // the last one counts.
  EXPECT_EQ(faulty.Calls(FsOp::kList), 1);
}

TEST_F(FaultFileSystemTest, StatFaultsAnswerFalseInsteadOfThrowing) {
  faulty.FailNth(FsOp::kStat, 1, EIO);
  // A second FailNth adds to the first. Both existence checks draw on the kStat count, so
  // FileExists takes fault 1, DirExists fault 2, and the third call gets through.
  faulty.FailNth(FsOp::kStat, 2, EIO);
  EXPECT_FALSE(faulty.FileExists(file));
  EXPECT_FALSE(faulty.DirExists(tmp.path().string()));
  EXPECT_TRUE(faulty.FileExists(file));
}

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

// A move is durable at once; what the moved file held comes from its last sync, as for a file
// that stayed where it was.
TEST_F(FaultFileSystemTest, AMovedFileTakesItsUnsyncedWritesAlong) {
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
    faulty.DropUnsynced();
    EXPECT_FALSE(posix.FileExists(fresh));
    // Without a sync the renamed file stays but its five bytes are lost, leaving it empty.
    EXPECT_EQ(posix.ReadFile(file), synced ? "fresh" : "");
  }
}

TEST_F(FaultFileSystemTest, OpenedFilesCountTheirReadsWritesAndSyncs) {
  faulty.FailNth(FsOp::kFileRead, 2, EIO);
  faulty.FailNth(FsOp::kFileWrite, 1, ENOSPC);
  faulty.FailNth(FsOp::kFileSync, 1, EIO);
  auto f = faulty.OpenFile(file, OpenMode::kReadWrite);
  char buf[4];
  f->ReadAt(0, buf, 4);
  EXPECT_THROW(f->ReadAt(0, buf, 4), FsError);
  EXPECT_THROW(f->WriteAt(0, "x", 1), FsError);
  f->Truncate(2);
  EXPECT_THROW(f->Sync(), FsError);
  EXPECT_EQ(f->Size(), 2u);
  // The refused WriteAt was write 1; Truncate is write 2 and goes through, cutting the file from 4
  // bytes to 2.
  EXPECT_EQ(faulty.Calls(FsOp::kFileWrite), 2);
  EXPECT_EQ(faulty.Calls(FsOp::kOpen), 1);
}

}  // namespace
}  // namespace platform
