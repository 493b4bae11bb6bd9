/*
 * Compares ListingCache with the plain file system it wraps: what is asked of both must come back
 * the same, errors and the order of entries included. The fixture builds one folder tree for
 * single listings and recursive searches, and one cache serves a whole test, so later answers can
 * come from remembered listings. The last test runs an import twice, in two fresh worlds with the
 * cache off and on, and compares the rows, folder list, log and previews.
 */
#include "engine/listing_cache.h"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/path_helpers.h"
#include "platform/posix_file_system.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/run_support.h"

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
    // No file brings this folder into being, so it is made by hand. The links come last because
    // their parents z/w/ and m/ exist only once the files are written.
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
  // Each side keeps one list for all the names, so a search that visits a folder more or fewer
  // than the other shows at the name being tried.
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
      // The default listing is asked for before the one with hidden entries, so a cache that kept
      // only what its first call returned would fail on z/, which holds .c.aco.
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
  // Asked twice because a failure must not be remembered as an empty folder: the second call has
  // to throw too.
  EXPECT_THROW(cache.List(Root() + "nothing/", {}), platform::FsError);
  EXPECT_THROW(cache.List(Root() + "nothing/", {}), platform::FsError);
}

// A whole import gives the same rows, previews and folder list with the cache as without it.
TEST(ListingCacheRunTest, ARunGivesTheSameResultsWithAndWithoutTheCache) {
  struct Outcome {
    std::vector<std::string> rows, dirs, log;
    std::map<std::string, std::string> bitmaps;
  };
  const auto run = [](bool cached) {
    testing_support::RunWorld w;
    w.Target();
    auto& source = w.Source();
    for (const char* f : {"A/a.aco", "A/B/b.aco", "A/B/B.ACO", "C/c.dat", "C/D/c.aco", "d.aco", "E/F/G/e.dat"}) {
      w.Object(f);
    }
    w.tmp.Write("obj/A.dir", "A");
    w.tmp.Write("obj/A/B.dir", "B");
    for (const char* n : {"b", "c", "a", "missing", "d", "e", "B"}) {
      testing_support::RunWorld::AddRow(source, std::string("Acme"), std::string(n));
    }
    w.player.fail.insert("d.aco");
    // The run is put together here and not by w.Run(), because the cache has to be switched on or
    // off before RunUpdate starts.
    w.run = std::make_unique<UpdateRun>(w.engine, w.player, w.sink, w.prompt, w.catalogue.Opener());
    w.run->set_cache_listings(cached);
    w.run->RunUpdate();
    Outcome o;
    const std::string root = w.tmp.path().string();
    // The two worlds have different temporary folders, so paths compare equal only with the root
    // cut out. The loop ends because the replacement does not contain the root.
    const auto strip = [&root](std::string s) {
      for (size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<tmp>");
      return s;
    };
    o.rows = testing_support::RunWorld::Rows(w.Target());
    for (const std::string& d : w.engine.dir_list()) o.dirs.push_back(strip(d));
    for (const std::string& l : w.engine.error_log().lines()) o.log.push_back(strip(l));
    // The keys are relative already, but a preview's content holds the full path of the loaded
    // object and needs stripping too.
    for (const auto& [path, content] : testing_support::Snapshot(w.tmp.path() / "app/VELORIN/bitmap")) {
      o.bitmaps[path] = strip(content);
    }
    return o;
  };
  const Outcome plain = run(false), cached = run(true);
  EXPECT_EQ(cached.rows, plain.rows);
  EXPECT_EQ(cached.dirs, plain.dirs);
  EXPECT_EQ(cached.log, plain.log);
  EXPECT_EQ(cached.bitmaps, plain.bitmaps);
  EXPECT_EQ(plain.rows.size(), 5u);  // "missing" has no object, "d" fails
}

}  // namespace
}  // namespace engine
