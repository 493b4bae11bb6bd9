/*
 * These tests run changes through RecordingFileSystem, which is redirected from a real folder tree
 * to a copy of it, and then look at the disk directly to see where each change landed. The fixture
 * builds the tree, copies it and sets the redirection, so a test names paths in the tree and
 * checks the effect in the copy. Changes that would leave the copy through a link must fail with
 * EACCES, and engine file changes outside the tree with EROFS. After either refusal the files on
 * disk must be as they were.
 */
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
    // The link's target comes first and the link itself second. Both links must exist before
    // CopyTree runs, or the copy would have none to keep.
    fs::create_directory_symlink(tmp.path() / "tree/Inner", tmp.path() / "tree/In");
    fs::create_directory_symlink(tmp.path() / "outside", tmp.path() / "tree/Out");
    fs::create_directories(tmp.path() / "scratch");
    CopyTree(tmp / "tree", tmp / "scratch/copy");
    recording.Redirect(tmp / "tree/", tmp / "scratch/copy/", tmp / "scratch/");
  }
  // Gives the path in the real tree, never the copy's, since callers are meant to use the names
  // they would use outside a dry run.
  std::string Tree(const std::string& rel) const { return tmp / ("tree/" + rel); }

  // Members are built in this order, and recording is constructed from posix, so posix must stay
  // declared before it.
  testing_support::TempDir tmp;
  PosixFileSystem posix;
  RecordingFileSystem recording{posix};
};

TEST_F(DryRunCopyTest, TheCopyKeepsTheLinks) {
  EXPECT_EQ(fs::read_symlink(tmp.path() / "scratch/copy/In"), tmp.path() / "scratch/copy/Inner");
  // read_symlink returns the stored target without resolving it, so the expected path is put in
  // canonical form to match the one kept in the link.
  EXPECT_EQ(fs::read_symlink(tmp.path() / "scratch/copy/Out"), fs::canonical(tmp.path() / "outside"));
  // A change through the inner link is made in the copy, as the real one would be in the tree.
  recording.DeleteFile(Tree("In/a.bmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "scratch/copy/Inner/a.bmp"));
  EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "tree/Inner/a.bmp"), "inner");
}

TEST_F(DryRunCopyTest, NoChangeReachesOutsideThroughALinkOfTheCopy) {
  // The cases run in turn on the same fixture, so each refusal must leave the files intact for the
  // next: copy, move and rename all start from Inner/a.bmp.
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
      {"an engine's new file", [&] { recording.CreateExclusive(Tree("Out/y.bmp"), 0); }},
      {"an engine's file opened for writing", [&] { recording.OpenExact(Tree("Out/x.bmp"), OpenMode::kReadWrite); }},
      {"an engine's file removed", [&] { recording.RemoveExact(Tree("Out/x.bmp")); }},
      {"an engine's rename", [&] { recording.RenameDurably(Tree("Inner/a.bmp"), Tree("Out/x.bmp")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.change();
      // ADD_FAILURE does not end the test, so the checks below still show what a change that got
      // through did.
      ADD_FAILURE() << "made";
    } catch (const FsError& e) {
      EXPECT_EQ(e.error_code(), EACCES);
    }
    EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "outside/x.bmp"), "someone else's");
    // Only x.bmp may be there: a stray y.bmp or new folder would make the count 2, and a deletion
    // would make it 0.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path() / "outside"), fs::directory_iterator()), 1);
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "scratch/copy/Inner/a.bmp")) << "a refused move keeps its source";
}

class RefusingWatcher : public ChangeWatcher {
 public:
  // Fails the test and also stops the change. Its EPERM differs from the EROFS expected below, so
  // the two refusals can't be confused.
  void BeforeChange(const FileChange& change) override {
    ADD_FAILURE() << "told of " << change.path;
    throw FsError(EPERM, change.path, "refused: " + change.path);
  }
};

// The engine's journal and temporary files in a dry run: made in the copy where the tree's would
// be, refused where the run writes nothing, named as the caller named them, and never recorded
// or told as the catalogue's changes.
TEST_F(DryRunCopyTest, TheEnginesOwnFilesAreMadeInTheCopyOrRefusedAndNeverRecorded) {
  RefusingWatcher watcher;
  RecordingFileSystem dry(posix, &watcher);
  dry.Redirect(tmp / "tree/", tmp / "scratch/copy/", tmp / "scratch/");
  // The db folder lies beside the tree, so no redirection covers it.
  const std::string database = tmp.Write("db/cat.mdb", "database");
  const std::string journal = tmp / "db/cat.mdb-journal";
  const struct {
    const char* name;
    std::function<void()> change;
  } refused[] = {
      {"new file", [&] { dry.CreateExclusive(journal, 0); }},
      {"opened for writing", [&] { dry.OpenExact(database, OpenMode::kReadWrite); }},
      {"removed", [&] { dry.RemoveExact(database); }},
      {"renamed away", [&] { dry.RenameDurably(database, journal); }},
      {"renamed onto", [&] { dry.RenameDurably(Tree("Inner/a.bmp"), database); }},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    try {
      c.change();
      ADD_FAILURE() << "made";
    } catch (const FsError& e) {
      EXPECT_EQ(e.error_code(), EROFS);
    }
    EXPECT_EQ(testing_support::ReadFileBytes(database), "database");
    // Creating the journal or renaming the database to it would leave a file here.
    EXPECT_EQ(dry.StatExact(journal).kind, FileInfo::Kind::kMissing);
  }
  char byte;
  // Reading outside the tree is still allowed; the first byte of "database" is 'd'.
  dry.OpenExact(database, OpenMode::kRead)->ReadAt(0, &byte, 1);
  EXPECT_EQ(byte, 'd');

  const std::string made = Tree("Inner/a.bmp-journal");
  dry.CreateExclusive(made, 0600)->WriteAt(0, "j", 1);
  EXPECT_EQ(dry.StatExact(made).kind, FileInfo::Kind::kRegular);
  EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "scratch/copy/Inner/a.bmp-journal"), "j");
  // Reopening by the same tree path must reach the file just made: "j" at offset 0 and "k" at
  // offset 1 give "jk", which the rename then puts in place of "inner".
  dry.OpenExact(made, OpenMode::kReadWrite)->WriteAt(1, "k", 1);
  dry.RenameDurably(made, Tree("Inner/a.bmp"));
  EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "scratch/copy/Inner/a.bmp"), "jk");
  dry.RemoveExact(Tree("Inner/a.bmp"));
  EXPECT_FALSE(fs::exists(tmp.path() / "scratch/copy/Inner/a.bmp"));
  try {
    dry.OpenExact(Tree("Inner/none"), OpenMode::kRead);
    ADD_FAILURE() << "opened";
  } catch (const FsError& e) {
    // The error must carry the caller's path, with no trace of the copy's location in its text.
    EXPECT_EQ(e.path(), Tree("Inner/none"));
    EXPECT_EQ(std::string(e.what()).find("scratch"), std::string::npos) << e.what();
  }
  EXPECT_EQ(testing_support::ReadFileBytes(tmp.path() / "tree/Inner/a.bmp"), "inner");
  EXPECT_FALSE(fs::exists(tmp.path() / "tree/Inner/a.bmp-journal"));
  // Creating, writing, renaming and removing all succeeded above, yet none of them may appear in
  // the list.
  EXPECT_TRUE(dry.changes().empty());
}

}  // namespace
}  // namespace platform
