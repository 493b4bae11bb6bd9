/*
 * Checks the path helpers: two work on text alone and are run through tables, while the file
 * search and the empty-folder test run on real files below a temporary folder. FindFileRecursive
 * returns the hit's path, or an empty string, and reports the folders leading to it in a DirList,
 * so the search tests compare both results. Faults in listing, links and hidden or system
 * attributes are added where a plain tree would not show the rule.
 */
#include "engine/path_helpers.h"

#include <sys/xattr.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/posix_file_system.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/temp_dir.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::TempDir;

// At most one "/" goes, so "C:/a//" keeps its first one and "/" becomes empty. A backslash is not
// treated as a separator.
TEST(PathHelpersTest, StripTrailingSeparatorRemovesOneSeparator) {
  struct Case {
    const char *in, *out;
  } cases[] = {{"C:/a/", "C:/a"}, {"C:/a//", "C:/a/"}, {"/", ""}, {"", ""}, {"C:/a", "C:/a"}, {"a\\", "a\\"}};
  for (const Case& c : cases) EXPECT_EQ(StripTrailingSeparator(c.in), c.out) << c.in;
}

// Shared leading folders are dropped and each remaining base folder becomes "..": from
// /srv/Obj/a/b/ to /srv/Obj/c/d.aco, a and b give "../../c/d.aco". Where no relative path can be
// formed, as with another drive or an empty base, the target comes back unchanged.
TEST(PathHelpersTest, RelativeToBase) {
  struct Case {
    const char *base, *target, *out;
  } cases[] = {
      {"C:/Obj", "C:/Obj/x/a.aco", "x/a.aco"},
      {"C:/Obj/", "C:/Obj/x/a.aco", "x/a.aco"},
      {"/srv/Obj/", "/srv/Obj/Židle/Acme/a.aco", "Židle/Acme/a.aco"},
      {"/srv/obj/", "/srv/OBJ/Sub/", "Sub"},          // below base, in target's own letter case
      {"/srv/Obj/ČERPADLA/", "/srv/Obj/čerpadla/x/", "x"},  // folders compared as file names
      {"C:/Obj/", "c:/obj/", ""},                      // equal ignoring ASCII case
      {"C:/Obj/", "C:/Obj", ""},                       // the separator added is halved away
      {"/srv/Čerpadla/", "/srv/čerpadla", "../čerpadla"},  // not equal ignoring ASCII case only
      {"", "C:/a.aco", "C:/a.aco"},
      {"C:/Obj/", "D:/a.aco", "D:/a.aco"},             // other drive
      {"//srv/share/Obj/", "//other/share/Obj/a", "//other/share/Obj/a"},
      {"//srv/share/Obj/", "//srv/share/Obj/a/b", "//srv/share/Obj/a/b"},  // base lost its leading pair
      {"/srv/Obj/a/b/", "/srv/Obj/c/d.aco", "../../c/d.aco"},
      {"/srv/Obj/", "relative/a.aco", "../../../relative/a.aco"},
  };
  for (const Case& c : cases) EXPECT_EQ(RelativeToBase(c.base, c.target), c.out) << c.base << " | " << c.target;
}

class FindFileTest : public ::testing::Test {
 protected:
  // Ends in a separator because hits and listed folders are this text with the rest appended.
  std::string Root() const { return (tmp.path() / "Obj").string() + "/"; }
  TempDir tmp;
  platform::PosixFileSystem fs;
  DirList dirs;
};

TEST_F(FindFileTest, FileDirectlyInTheFolderWinsAndOnlyThatFolderIsAdded) {
  tmp.Write("Obj/x/a.aco", "");
  tmp.Write("Obj/a.aco", "");
  EXPECT_EQ(FindFileRecursive(fs, Root(), "a.aco", dirs), Root() + "a.aco");
  EXPECT_THAT(dirs.items(), ElementsAre(Root()));
}

// The hit comes back in the disk's spelling, A.ACO. Folder w is searched in vain before x and must
// leave no trace in the list.
TEST_F(FindFileTest, DeepHitAddsEveryFolderOnTheWayButNotTheRoot) {
  tmp.Write("Obj/x/y/A.ACO", "");
  tmp.Write("Obj/w/other.aco", "");
  EXPECT_EQ(FindFileRecursive(fs, Root(), "a.aco", dirs), Root() + "x/y/A.ACO");
  EXPECT_THAT(dirs.items(), ElementsAre(Root() + "x/", Root() + "x/y/"));
}

// A/deep/a.aco wins although b/a.aco lies less deep, since A is searched to its end first. A also
// comes before _z, which an order by lower-case letters would reverse ("_" is 95, "a" is 97).
TEST_F(FindFileTest, SubfoldersAreSearchedInListingOrderDepthFirst) {
  tmp.Write("Obj/b/a.aco", "");
  tmp.Write("Obj/A/deep/a.aco", "");
  tmp.Write("Obj/_z/a.aco", "");
  EXPECT_EQ(FindFileRecursive(fs, Root(), "A.aco", dirs), Root() + "A/deep/a.aco");
  EXPECT_THAT(dirs.items(), ElementsAre(Root() + "A/", Root() + "A/deep/"));
}

TEST_F(FindFileTest, HiddenSystemAndOtherKindsAreNotHits) {
  tmp.Write("Obj/.hidden/a.aco", "");
  std::string sys = tmp.Write("Obj/sys/a.aco", "");
  std::string hid = tmp.Write("Obj/a.aco", "");
  // The attributes are stored as text in an extended attribute; 3 is the length of "0x4" without
  // its terminator. Some file systems refuse such attributes, and both files would then be
  // ordinary hits, so the test is skipped.
  if (setxattr(sys.c_str(), "user.DOSATTRIB", "0x4", 3, 0) != 0 || setxattr(hid.c_str(), "user.DOSATTRIB", "0x2", 3, 0) != 0) {
    GTEST_SKIP() << "no user extended attributes here";
  }
  std::filesystem::create_directories(tmp.path() / "Obj/dir/a.aco");  // a folder of that name
  // Near misses on either side of the name: the whole name has to match, not a part of it.
  tmp.Write("Obj/z/a.acox", "");
  tmp.Write("Obj/z/xa.aco", "");
  EXPECT_EQ(FindFileRecursive(fs, Root(), "a.aco", dirs), "");
  EXPECT_TRUE(dirs.empty());
  EXPECT_EQ(FindFileRecursive(fs, Root(), "a?aco", dirs), "") << "names are literal";
  EXPECT_EQ(FindFileRecursive(fs, tmp / "none/", "a.aco", dirs), "");
}

TEST_F(FindFileTest, UnlistableFoldersCountAsEmptyAndLinkLoopsEnd) {
  tmp.Write("Obj/a/x.txt", "");
  tmp.Write("Obj/b/hit.aco", "");
  std::filesystem::create_directory_symlink(tmp.path() / "Obj", tmp.path() / "Obj/a/loop");
  std::filesystem::create_directory_symlink(tmp.path() / "Obj/a", tmp.path() / "Obj/a/loop2");
  // A missing name forces the search through the whole tree, so it would not end if the links back
  // to Obj and a were followed again and again.
  EXPECT_EQ(FindFileRecursive(fs, Root(), "none.aco", dirs), "");
  // Folder a comes first and its loop link also leads to b, yet the hit must be reported by its
  // direct path.
  EXPECT_EQ(FindFileRecursive(fs, Root(), "hit.aco", dirs), Root() + "b/hit.aco");

  platform::FaultInjectingFileSystem faulty(fs);
  faulty.FailFrom(platform::FsOp::kList, 2, EACCES);  // every listing after the first lookup
  // A separate list, because dirs already holds b/ from the hit above.
  DirList none;
  EXPECT_EQ(FindFileRecursive(faulty, Root(), "hit.aco", none), "");
  EXPECT_TRUE(none.empty());
}

TEST_F(FindFileTest, LinksAreFollowedOnlyWhenTheirTargetLiesInsideTheLimit) {
  // bitmap2 shares bitmap's name as a prefix: it is a sibling, not a folder inside it.
  tmp.Write("bitmap/in/x/hit.aco", "");
  tmp.Write("bitmap2/x/hit.aco", "");
  tmp.Write("outside/x/hit.aco", "");
  struct Case {
    const char* link_target;  // below tmp
    bool followed;
  } cases[] = {{"bitmap/in/x", true}, {"bitmap2/x", false}, {"outside/x", false}, {"bitmap2", false}};
  // The tree searched is a subfolder of the limit, so a link may leave the tree and still be
  // followed if it stays within bitmap.
  const std::string root = (tmp.path() / "bitmap/tree").string() + "/";
  std::filesystem::create_directories(root);
  for (const Case& c : cases) {
    // Removes the link itself, not the folder it points to; on the first pass there is nothing to
    // remove, which is no error.
    std::filesystem::remove(root + "link");
    std::filesystem::create_directory_symlink(tmp.path() / c.link_target, root + "link");
    const SearchLimits limits{.links_within = (tmp.path() / "bitmap").string() + "/"};
    DirList found;
    const std::string hit = FindFileRecursive(fs, root, "hit.aco", found, limits);
    if (c.followed) {
      // The path goes through the link's name, not its target's.
      EXPECT_EQ(hit, root + "link/hit.aco") << c.link_target;
    } else {
      EXPECT_EQ(hit, "") << c.link_target;
      EXPECT_TRUE(found.empty()) << c.link_target;
    }
  }
  // The starting folder itself reached through a link into the sibling.
  std::filesystem::create_directory_symlink(tmp.path() / "bitmap2", tmp.path() / "bitmap/via");
  DirList found;
  // By name this folder lies within the limit, but its target holds x/hit.aco outside it. The
  // limit is given without a trailing separator here, and with one above.
  EXPECT_EQ(FindFileRecursive(fs, (tmp.path() / "bitmap/via").string() + "/", "hit.aco", found,
                              {.links_within = (tmp.path() / "bitmap").string()}),
            "");
}

TEST_F(FindFileTest, IsDirEmpty) {
  tmp.Write("Obj/hidden_only/.h", "");
  std::string sys = tmp.Write("Obj/system_only/s.bmp", "");
  // Without extended attributes just the system file check is left out; the others still run.
  bool have_xattr = setxattr(sys.c_str(), "user.DOSATTRIB", "0x4", 3, 0) == 0;
  tmp.Write("Obj/file/a.bmp", "");
  tmp.Write("Obj/folder/sub/.h", "");
  std::filesystem::create_directories(tmp.path() / "Obj/empty");
  EXPECT_TRUE(IsDirEmpty(fs, Root() + "empty/"));
  EXPECT_TRUE(IsDirEmpty(fs, Root() + "hidden_only/"));
  if (have_xattr) {
    EXPECT_TRUE(IsDirEmpty(fs, Root() + "system_only/"));
  }
  EXPECT_FALSE(IsDirEmpty(fs, Root() + "file/"));
  // The visible subfolder sub is enough to make this folder non-empty, even though sub holds
  // nothing but a hidden file. The other letter case shows that the folder is looked up ignoring
  // case.
  EXPECT_FALSE(IsDirEmpty(fs, Root() + "FOLDER/"));
  EXPECT_TRUE(IsDirEmpty(fs, Root() + "missing/")) << "a folder that cannot be listed";
}

}  // namespace
}  // namespace engine
