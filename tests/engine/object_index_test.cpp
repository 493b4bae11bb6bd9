#include "engine/object_index.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/path_helpers.h"
#include "platform/posix_file_system.h"
#include "player/builtin_player.h"
#include "player/preview_pool.h"
#include "tests/common/temp_dir.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using testing_support::RunWorld;
using testing_support::TempDir;

// A tree with what makes searches differ: case variants, hidden entries, links (one looping
// back), Czech names, the same name at several depths, names that are only folders.
class ObjectIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f : {"a.aco", "x/a.aco", "x/y/b.aco", "x/y/B.ACO", "z/b.dat", "z/.c.aco", "z/w/c.aco",
                          "Čerpadla/č1.aco", "čerpadla2/Č1.ACO", "m/n/o/p/deep.aco", "m/n/o/p/deep.dat",
                          "d.aco/inner.aco", "q/d.aco", "hidden/.h/e.aco", "e.dat", "s/t/e.dat", "v/w/twice.aco"}) {
      tmp.Write("Obj/" + std::string(f), f);
    }
    std::filesystem::create_directories(tmp.path() / "Obj/empty");
    std::filesystem::create_directory_symlink(tmp.path() / "Obj/x", tmp.path() / "Obj/z/w/loop");
    std::filesystem::create_directory_symlink(tmp.path() / "Obj/v", tmp.path() / "Obj/u");  // the same folder twice
    std::filesystem::create_directory_symlink(tmp.path() / "Obj", tmp.path() / "Obj/m/n/root");
    std::filesystem::create_symlink(tmp.path() / "Obj/a.aco", tmp.path() / "Obj/m/link.aco");
    std::filesystem::create_symlink(tmp.path() / "Obj/nothing.aco", tmp.path() / "Obj/m/dangling.aco");
  }
  std::string Root() const { return (tmp.path() / "Obj").string() + "/"; }

  TempDir tmp;
  platform::PosixFileSystem fs;
};

TEST_F(ObjectIndexTest, FindsWhatTheSearchFindsAndPassesTheSameFolders) {
  const ObjectIndex index(fs, Root());
  const ObjectIndex listed_ahead(fs, Root(), 4);  // the folders listed by four threads ahead of the walk
  for (const char* name : {"a.aco", "b.aco", "B.aco", "b.dat", "c.aco", ".c.aco", "č1.aco", "Č1.aco", "deep.aco",
                           "deep.dat", "d.aco", "inner.aco", "e.aco", "e.dat", "E.DAT", "link.aco", "dangling.aco",
                           "twice.aco", "loop", "missing.aco", "x", "", "*.aco", "?.aco"}) {
    SCOPED_TRACE(name);
    DirList plain_dirs, indexed_dirs;
    plain_dirs.Add("/seen/");
    indexed_dirs.Add("/seen/");
    const std::string plain = FindFileRecursive(fs, Root(), name, plain_dirs);
    EXPECT_EQ(index.Find(name, indexed_dirs), plain);
    EXPECT_EQ(indexed_dirs.items(), plain_dirs.items());
    DirList ahead_dirs;
    ahead_dirs.Add("/seen/");
    EXPECT_EQ(listed_ahead.Find(name, ahead_dirs), plain);
    EXPECT_EQ(ahead_dirs.items(), plain_dirs.items());
  }
  const ObjectIndex none(fs, Root() + "nothing/");
  DirList dirs;
  EXPECT_EQ(none.Find("a.aco", dirs), "");
  EXPECT_TRUE(dirs.empty());
}

// Enough names for the index's table to grow several times, each found where the search finds
// it: names in several folders and letter cases, the first in the search's order winning.
TEST_F(ObjectIndexTest, ManyNamesAreEachFoundWhereTheSearchFindsThem) {
  for (int i = 0; i < 1500; ++i) {
    tmp.Write("Obj/many/f" + std::to_string(i % 7) + "/n" + std::to_string(i) + ".aco", "");
    if (i % 5 == 0) tmp.Write("Obj/many/f" + std::to_string(i % 3) + "/N" + std::to_string(i) + ".ACO", "");
  }
  const ObjectIndex index(fs, Root());
  for (int i = 0; i < 1600; i += 3) {
    for (const std::string& name : {"n" + std::to_string(i) + ".aco", "N" + std::to_string(i) + ".Aco"}) {
      SCOPED_TRACE(name);
      DirList plain_dirs, indexed_dirs;
      EXPECT_EQ(index.Find(name, indexed_dirs), FindFileRecursive(fs, Root(), name, plain_dirs));
      EXPECT_EQ(indexed_dirs.items(), plain_dirs.items());
    }
  }
}

// --- Whole runs: the index and a pool of workers against the plain search and one worker. ---

// A binary STL box: 12 triangles.
std::string StlBox(float x, float y, float z) {
  const float v[8][3] = {{0, 0, 0}, {x, 0, 0}, {0, y, 0}, {x, y, 0}, {0, 0, z}, {x, 0, z}, {0, y, z}, {x, y, z}};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::string out(80, ' ');
  const uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& q : quads) {
    const int tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
    for (const auto& t : tris) {
      out.append(12, '\0');
      for (int k : t) out.append(reinterpret_cast<const char*>(v[k]), 12);
      out.append(2, '\0');
    }
  }
  return out;
}

struct Outcome {
  std::vector<std::string> rows, dirs, log;
  std::map<std::string, std::string> bitmaps;
  int steps = 0;
};

// A generated catalogue: names repeated at several depths and in other letter case, hidden files
// and folders, objects only as ".dat", rows whose object is missing, a damaged object, folder
// pictures, unusable names.
void MakeCatalogue(RunWorld& w, unsigned seed) {
  std::mt19937 random(seed);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::vector<std::string> folders = {"", "A/", "A/B/", "A/B/C/", "a/", "D/", "D/E/", "D/.hidden/", ".skryte/",
                                            "Ž/", "Ž/ž/", "F/G/H/I/"};
  w.Target();
  auto& source = w.Source();
  for (int i = 0; i < 60; ++i) {
    const std::string name = "Model " + std::to_string(pick(25));
    const std::string folder = folders[pick(folders.size())];
    const int variant = static_cast<int>(pick(4));
    const std::string file = variant == 0 ? name + ".ACO" : variant == 1 ? name + ".dat" : name + ".aco";
    w.tmp.Write("obj/" + folder + file, StlBox(0.1f + static_cast<float>(pick(9)) / 8, 0.5f, 0.25f * static_cast<float>(1 + pick(3))));
    if (pick(6) == 0) w.tmp.Write("obj/" + folder + "." + file, StlBox(9, 9, 9));  // hidden twin
  }
  w.tmp.Write("obj/D/E/Broken.aco", "solid broken\n facet normal 0 0 1\n  outer loop\n   vertex 0 0");
  // "a.dir" and "A.dir" go to one place in the bitmap tree, the later replacing the earlier.
  for (const char* d : {"A.dir", "a.dir", "A/B.dir", "D.dir", "D/E.dir", "Ž.dir"}) w.tmp.Write(std::string("obj/") + d, d);
  for (int i = 0; i < 40; ++i) {
    const size_t n = pick(30);  // names 25..29 have no object
    std::string name = "Model " + std::to_string(n);
    if (pick(5) == 0) name = "MODEL " + std::to_string(n);
    RunWorld::AddRow(source, std::string(pick(8) == 0 ? "Beta" : "acme"), name);
  }
  RunWorld::AddRow(source, std::string("Acme"), std::string("Broken"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("../Model 1"));
}

Outcome RunCatalogue(unsigned seed, bool index, unsigned workers) {
  RunWorld w;
  MakeCatalogue(w, seed);
  player::BuiltinPlayer real(platform::DefaultFileSystem());
  UpdateRun run(w.engine, real, w.sink, w.prompt, w.catalogue.Opener());
  run.set_object_index(index);
  run.set_workers(workers);
  run.RunUpdate();
  EXPECT_EQ(run.ending(), RunEnding::kFinished);
  Outcome o;
  const std::string root = w.tmp.path().string();
  const auto strip = [&root](std::string s) {
    for (size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<tmp>");
    return s;
  };
  o.rows = RunWorld::Rows(w.Target());
  for (const std::string& d : w.engine.dir_list()) o.dirs.push_back(strip(d));
  for (const std::string& l : w.engine.error_log().lines()) o.log.push_back(strip(l));
  o.bitmaps = testing_support::Snapshot(w.tmp.path() / "app/VELORIN/bitmap");
  o.steps = w.sink.steps;
  return o;
}

TEST(ObjectIndexRunTest, IndexAndWorkersGiveWhatThePlainSearchAndOneWorkerGive) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Outcome plain = RunCatalogue(seed, false, 1), fast = RunCatalogue(seed, true, 6);
    EXPECT_EQ(fast.rows, plain.rows);
    EXPECT_EQ(fast.dirs, plain.dirs);
    EXPECT_EQ(fast.log, plain.log);
    EXPECT_EQ(fast.bitmaps, plain.bitmaps);
    EXPECT_EQ(fast.steps, plain.steps);
    EXPECT_GT(plain.rows.size(), 10u);
    EXPECT_THAT(plain.log, ::testing::Contains(::testing::HasSubstr("Broken.aco")));
  }
}

// --- Objects that break their worker. ---

// The built-in player, except that objects named "loop", "abort" and "hog" loop, abort and
// allocate without end in the worker; time and memory limits are kept short. Its workers are this
// test program started again, doing the work registered here.
const player::WorkModeOf kBreakingWork("breaking-previews", [](std::chrono::milliseconds) -> player::PreviewPool::Work {
  static player::BuiltinPlayer player(platform::DefaultFileSystem(), std::chrono::milliseconds(300));
  return [](const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    // Long past the time limit, yet bounded: a pool that failed to end it fails the test in
    // seconds instead of hanging it.
    if (name == "loop.aco") std::this_thread::sleep_for(std::chrono::seconds(10));
    if (name == "abort.aco") std::abort();
    if (name == "hog.aco") {
      std::vector<std::unique_ptr<char[]>> blocks;
      for (;;) {
        blocks.emplace_back(new char[1 << 24]);
        blocks.back()[0] = 'x';
      }
    }
    return player.MakePreview(path);
  };
});

class BreakingPlayer : public player::BuiltinPlayer {
 public:
  explicit BreakingPlayer(platform::FileSystem& fs) : BuiltinPlayer(fs, std::chrono::milliseconds(300)) {}
  std::unique_ptr<player::PreviewPool> MakePool(unsigned workers, const std::string& picture_dir) override {
    return player::PreviewPool::Serving("breaking-previews", {.workers = workers,
                                                              .time_limit = std::chrono::milliseconds(300),
                                                              .memory_limit = uint64_t{256} << 20,
                                                              .picture_dir = picture_dir});
  }
};

TEST(ObjectIndexRunTest, ObjectsThatBreakTheirWorkerFailOnlyTheirRows) {
  RunWorld w;
  w.Target();
  auto& source = w.Source();
  for (const char* n : {"good1", "loop", "good2", "abort", "good3", "hog", "good4", "good5"}) {
    w.tmp.Write("obj/" + std::string(n) + ".aco", StlBox(1, 2, 3));
    RunWorld::AddRow(source, std::string("Acme"), std::string(n));
  }
  BreakingPlayer player(platform::DefaultFileSystem());
  UpdateRun run(w.engine, player, w.sink, w.prompt, w.catalogue.Opener());
  run.set_workers(2);
  run.RunUpdate();

  EXPECT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_THAT(RunWorld::Rows(w.Target()),
              ::testing::ElementsAre("1/Acme/good1/1000/2000/3000", "2/Acme/good2/1000/2000/3000",
                                     "3/Acme/good3/1000/2000/3000", "4/Acme/good4/1000/2000/3000",
                                     "5/Acme/good5/1000/2000/3000"));
  const auto& log = w.engine.error_log().lines();
  ASSERT_EQ(log.size(), 3u);
  const std::string obj = w.tmp / "obj/";
  EXPECT_EQ(log[0], "Při zpracování záznamu loop došlo k chybě: Nelze načíst objekt " + obj +
                        "loop.aco: čas vypršel (čtení souboru nebylo dokončeno do 0 s)");
  EXPECT_EQ(log[1], "Při zpracování záznamu abort došlo k chybě: Nelze načíst objekt " + obj +
                        "abort.aco: soubor je poškozený (čtení skončilo signálem 6)");
#if defined(__SANITIZE_ADDRESS__)
  // The sanitiser's allocator ends the worker itself when the limit refuses it memory.
  EXPECT_THAT(log[2], ::testing::StartsWith("Při zpracování záznamu hog došlo k chybě: Nelze načíst objekt " + obj));
#else
  EXPECT_EQ(log[2], "Při zpracování záznamu hog došlo k chybě: Nelze načíst objekt " + obj + "hog.aco: nedostatek paměti");
#endif
  EXPECT_EQ(w.sink.steps, 8);
  // Every worker has ended and been reaped.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace engine
