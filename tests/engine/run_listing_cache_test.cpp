#include "engine/listing_cache.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/path_helpers.h"
#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"

namespace engine {
namespace {

using testing_support::TempDir;

// A tree with what makes searches differ: case variants, hidden entries, links (one looping
// back), Czech names, the same name at several depths, names that are only folders.
class ListingCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.aco", "x/a.aco", "x/y/b.aco", "x/y/B.ACO", "z/b.dat", "z/.c.aco", "z/w/c.aco",
                          "Čerpadla/č1.aco", "čerpadla2/Č1.ACO", "m/n/o/p/deep.aco", "m/n/o/p/deep.dat",
                          "d.aco/inner.aco", "q/d.aco", "hidden/.h/e.aco", "e.dat"}) {
      tmp.Write("Obj/" + std::string(f), f);
    }
    std::filesystem::create_directories(tmp.path() / "Obj/empty");
    std::filesystem::create_directory_symlink(tmp.path() / "Obj/x", tmp.path() / "Obj/z/w/loop");
    std::filesystem::create_symlink(tmp.path() / "Obj/a.aco", tmp.path() / "Obj/m/link.aco");
  }
  std::string Root() const { return (tmp.path() / "Obj").string() + "/"; }

  TempDir tmp;
  platform::PosixFileSystem fs;
};

TEST_F(ListingCacheTest, SearchesFindTheSameFilesAndPassTheSameFolders) {
  ListingCache cache(fs);
  DirList plain_dirs, cached_dirs;
  for (const char* name : {"a.aco", "b.aco", "B.aco", "b.dat", "c.aco", ".c.aco", "č1.aco", "Č1.aco", "deep.aco",
                           "deep.dat", "d.aco", "inner.aco", "e.aco", "e.dat", "link.aco", "loop", "missing.aco",
                           "x", "", "*.aco", "?.aco"}) {
    SCOPED_TRACE(name);
    const std::string plain = FindFileRecursive(fs, Root(), name, plain_dirs);
    const std::string cached = FindFileRecursive(cache, Root(), name, cached_dirs);
    EXPECT_EQ(cached, plain);
    EXPECT_EQ(cached_dirs.items(), plain_dirs.items());
  }
  EXPECT_FALSE(plain_dirs.empty());
}

TEST_F(ListingCacheTest, ListingsEqualThoseOfTheFileSystem) {
  ListingCache cache(fs);
  const std::vector<platform::ListOptions> options = {
      {},
      {.pattern = "*.aco"},
      {.pattern = "b.aco", .literal = true, .include_dirs = false},
      {.pattern = "d.aco", .literal = true},
      {.include_files = false},
      {.include_dirs = false},
      {.include_hidden = true},
  };
  for (const std::string& dir : {Root(), Root() + "x/y/", Root() + "z/", Root() + "z/w/loop/", Root() + "empty/"}) {
    for (int round = 0; round < 2; ++round) {  // the second round is answered from memory
      for (const platform::ListOptions& o : options) {
        const auto expected = fs.List(dir, o);
        const auto got = cache.List(dir, o);
        ASSERT_EQ(got.size(), expected.size()) << dir << " " << o.pattern;
        for (size_t i = 0; i < got.size(); ++i) {
          EXPECT_EQ(got[i].name, expected[i].name);
          EXPECT_EQ(got[i].is_dir, expected[i].is_dir);
          EXPECT_EQ(got[i].is_link, expected[i].is_link);
        }
      }
    }
  }
  EXPECT_THROW(cache.List(Root() + "nothing/", {}), platform::FsError);
  EXPECT_THROW(cache.List(Root() + "nothing/", {}), platform::FsError);
}

}  // namespace
}  // namespace engine
