#include "platform/posix_file_system.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"

namespace platform {
namespace {

using testing_support::TempDir;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  PosixFileSystem fs;
  TempDir tmp;
};

TEST_F(PosixFileSystemTest, ExistenceIgnoresLetterCase) {
  tmp.Write("Obj/Sub/Chair.ACO", "x");
  struct Case {
    std::string rel;
    bool file, dir;
  } cases[] = {
      {"Obj/Sub/Chair.ACO", true, false}, {"obj/sub/chair.aco", true, false}, {"OBJ/SUB", false, true},
      {"obj/sub/", false, true},          {"obj/missing", false, false},      {"obj/sub/chair.aco/x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.FileExists(tmp / c.rel), c.file) << c.rel;
    EXPECT_EQ(fs.DirExists(tmp / c.rel), c.dir) << c.rel;
  }
  EXPECT_FALSE(fs.FileExists(""));
  EXPECT_FALSE(fs.DirExists(""));
  EXPECT_EQ(fs.Resolve(tmp / "obj/SUB/chair.aco"), tmp / "Obj/Sub/Chair.ACO");
  EXPECT_THROW(fs.Resolve(tmp / "obj/none"), FsError);
}

TEST_F(PosixFileSystemTest, ReadWriteWholeFiles) {
  std::string data("a\0b\r\n", 5);
  fs.WriteFile(tmp / "f.bin", data);
  EXPECT_EQ(fs.ReadFile(tmp / "F.BIN"), data);
  // Replacing an existing file in other letter case keeps its on-disk name.
  fs.WriteFile(tmp / "F.bin", "new");
  EXPECT_EQ(fs.ReadFile(tmp / "f.bin"), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp / "F.bin"));
  EXPECT_EQ(fs.List(tmp.path().string(), {.include_hidden = true}).size(), 1u) << "no temporary file left";
}

TEST_F(PosixFileSystemTest, FailuresNameThePathAndTheSystemMessage) {
  try {
    fs.ReadFile(tmp / "nope.txt");
    FAIL();
  } catch (const FsError& e) {
    EXPECT_EQ(e.error_code(), ENOENT);
    EXPECT_EQ(e.path(), tmp / "nope.txt");
    EXPECT_EQ(std::string(e.what()), "No such file or directory: " + tmp / "nope.txt");
  }
  EXPECT_THROW(fs.WriteFile(tmp / "no/dir/f", "x"), FsError);
  EXPECT_THROW(fs.ReadFile(tmp.path().string()), FsError);
}

TEST_F(PosixFileSystemTest, RandomAccessFile) {
  auto f = fs.OpenFile(tmp / "db.mdb", OpenMode::kCreate);
  f->WriteAt(4, "abcd", 4);
  EXPECT_EQ(f->Size(), 8u);
  char buf[4];
  f->ReadAt(4, buf, 4);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  EXPECT_THROW(f->ReadAt(6, buf, 4), FsError) << "short read";
  f->Truncate(2);
  EXPECT_EQ(f->Size(), 2u);
  f->Sync();
  f.reset();
  auto r = fs.OpenFile(tmp / "DB.MDB", OpenMode::kRead);
  EXPECT_EQ(r->Size(), 2u);
  EXPECT_THROW(r->WriteAt(0, "x", 1), FsError);
  EXPECT_THROW(fs.OpenFile(tmp / "missing.mdb", OpenMode::kReadWrite), FsError);
}

}  // namespace
}  // namespace platform
