#include "platform/recording_file_system.h"

#include <cerrno>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A tree with a link to one of its own folders and one to a folder outside it, copied for a dry
// run: the copy keeps both links, the first leading into the copy.
class DryRunCopyTest : public ::testing::Test {
 protected:
  DryRunCopyTest() {
    tmp.Write("tree/Inner/a.bmp", "inner");
    tmp.Write("outside/x.bmp", "someone else's");
    fs::create_directory_symlink(tmp.path() / "tree/Inner", tmp.path() / "tree/In");
    fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "tree/Out");
    fs::create_directories(tmp.path() / "scratch");
    CopyTree(tmp / "tree", tmp / "scratch/copy");
    recording.Redirect(tmp / "tree/", tmp / "scratch/copy/", tmp / "scratch/");
  }
  std::string Tree(const std::string& rel) const { return tmp / ("tree/" + rel); }

  testing_support::TempDir tmp;
  PosixFileSystem posix;
  RecordingFileSystem recording{posix};
};

TEST_F(DryRunCopyTest, TheCopyKeepsTheLinks) {
  EXPECT_EQ(fs::read_symlink(tmp.path() / "scratch/copy/In"), tmp.path() / "scratch/copy/Inner");
  EXPECT_EQ(fs::read_symlink(tmp.path() / "scratch/copy/Out"), fs::canonical(tmp.path() / "outside"));
  // A change through the inner link is made in the copy, as the real one would be in the tree.
  recording.DeleteFile(Tree("In/a.bmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "scratch/copy/Inner/a.bmp"));
  EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "tree/Inner/a.bmp"), "inner");
}

TEST_F(DryRunCopyTest, NoChangeReachesOutsideThroughALinkOfTheCopy) {
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"write", [&] { recording.WriteFile(Tree("Out/y.bmp"), "new"); }},
      {"replace", [&] { recording.WriteFile(Tree("Out/x.bmp"), "new"); }},
      {"copy", [&] { recording.CopyFile(Tree("Inner/a.bmp"), Tree("Out/x.bmp")); }},
      {"move", [&] { recording.MoveFile(Tree("Inner/a.bmp"), Tree("Out/x.bmp")); }},
      {"delete", [&] { recording.DeleteFile(Tree("Out/x.bmp")); }},
      {"create folders", [&] { recording.CreateDirs(Tree("Out/new/deeper/")); }},
      {"open for writing", [&] { recording.OpenFile(Tree("Out/x.bmp"), OpenMode::kReadWrite); }},
      {"a player's picture", [&] { recording.BeginWrite(Tree("Out/y.bmp")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.change();
      ADD_FAILURE() << "made";
    } catch (const FsError& e) {
      EXPECT_EQ(e.error_code(), EACCES);
    }
    EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "outside/x.bmp"), "someone else's");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "outside"), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "scratch/copy/Inner/a.bmp")) << "a refused move keeps its source";
}

}  // namespace
}  // namespace platform
