#include "engine/dir_pictures.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/path_helpers.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::RunWorld;
using testing_support::Snapshot;

TEST(DirPicturesTest, CopiesThePicturesOfTheFoldersSearched) {
  RunWorld world;
  platform::FaultInjectingFileSystem faulty(platform::DefaultFileSystem());
  UpdateEngine engine(faulty, platform::PathMapper());
  engine.job() = world.engine.job();
  const std::string obj = engine.job().object_dir;
  world.tmp.Write("obj/A.dir", "picture A");
  world.tmp.Write("obj/A/B.dir", "picture B");
  world.tmp.Write("obj/A/B/C.dir", "picture C");
  world.tmp.Write("obj.dir", "picture of the object root");
  world.tmp.Write("app/VELORIN/bitmap/A/B.bmp", "older picture B");
  for (const char* d : {"", "A/", "A/B/", "A/B/C/", "D/"}) engine.dir_list().Add(obj + d);
  faulty.FailNth(platform::FsOp::kCopy, 4, EACCES);  // A/B/C.dir, after the root's own picture

  CopyDirPictures(engine);

  const auto bitmaps = Snapshot(world.tmp.path() / "app/VELORIN");
  EXPECT_EQ(bitmaps.at("bitmap/A.bmp"), "picture A");
  EXPECT_EQ(bitmaps.at("bitmap/A/B.bmp"), "picture B");  // replaced
  EXPECT_FALSE(bitmaps.count("bitmap/A/B/C.bmp"));
  // The object root's own picture lies beside it, so its copy lies beside the bitmap tree's
  // root, in the VELORIN folder.
  EXPECT_EQ(bitmaps.at("obj.bmp"), "picture of the object root");
  EXPECT_THAT(engine.error_log().lines(), ElementsAre("Nepodařilo se zkopírovat soubor: " + obj + "A/B/C.dir"));
  EXPECT_EQ(engine.counts().pictures, 3);
}

// Copies made side by side give what copies made one after another give, for the pictures of one
// folder: a picture in other letter case (the name as written first, else the first of its
// spellings), a hidden one, one that is a folder, a link to a picture the pass itself writes, a
// dangling link.
TEST(DirPicturesTest, CopiesSideBySideGiveWhatCopiesOneAfterAnotherGive) {
  namespace sfs = std::filesystem;
  struct Result {
    std::map<std::string, std::string> bitmaps;
    std::vector<std::string> log;
    int pictures = 0;
  };
  const auto run = [](unsigned threads) {
    RunWorld world;
    const std::string obj = world.engine.job().object_dir;
    world.tmp.Write("obj/S/A.dir", "picture A");
    world.tmp.Write("obj/S/b.DIR", "picture b");
    world.tmp.Write("obj/S/Z.dir", "picture Z");
    world.tmp.Write("obj/S/.skryte.dir", "hidden picture");
    world.tmp.Write("obj/S/D.dir/x", "");
    world.tmp.Write("obj/S/y.dir", "picture y");
    world.tmp.Write("obj/U.dir", "picture U");  // beside "S/", which has none, and "T/"
    world.tmp.Write("app/VELORIN/bitmap/S/A.bmp", "older picture A");
    world.tmp.Write("app/VELORIN/bitmap/S/y.bmp", "older picture y");
    // Links to pictures the pass writes just before: each is read only after that copy is made.
    const sfs::path s = world.tmp.path() / "obj/S", bitmap = world.tmp.path() / "app/VELORIN/bitmap/S";
    sfs::create_symlink(bitmap / "A.bmp", s / "L.dir");
    sfs::create_symlink(bitmap / "A.bmp", s / "B.dir");  // for "b/": the first of "B.dir" and "b.DIR"
    sfs::create_symlink(bitmap / "y.bmp", s / "z.dir");  // for "z/": the name as written, not "Z.dir"
    sfs::create_symlink(world.tmp.path() / "nowhere.bmp", s / "N.dir");
    for (const char* d : {"S/", "S/A/", "S/b/", "S/.skryte/", "S/D/", "S/L/", "S/N/", "S/y/", "S/z/", "S/F/", "T/", "U/"}) {
      world.engine.dir_list().Add(obj + d);
    }
    CopyDirPictures(world.engine, threads);
    return Result{Snapshot(world.tmp.path() / "app/VELORIN/bitmap"), world.engine.error_log().lines(),
                  world.engine.counts().pictures};
  };
  const Result one = run(1);
  EXPECT_EQ(one.bitmaps.at("S/A.bmp"), "picture A");
  EXPECT_EQ(one.bitmaps.at("S/b.bmp"), "picture A");
  EXPECT_EQ(one.bitmaps.at("S/z.bmp"), "picture y");
  EXPECT_EQ(one.bitmaps.at("S/.skryte.bmp"), "hidden picture");
  EXPECT_EQ(one.bitmaps.at("S/L.bmp"), "picture A");
  EXPECT_FALSE(one.bitmaps.count("S/D.bmp"));
  EXPECT_FALSE(one.bitmaps.count("S/N.bmp"));
  EXPECT_EQ(one.bitmaps.at("U.bmp"), "picture U");
  EXPECT_EQ(one.pictures, 7);
  for (int i = 0; i < 5; ++i) {
    const Result side_by_side = run(4);
    EXPECT_EQ(side_by_side.bitmaps, one.bitmaps);
    EXPECT_EQ(side_by_side.log, one.log);
    EXPECT_EQ(side_by_side.pictures, one.pictures);
  }
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The object root's picture goes beside the bitmap tree's root as the path is written: a link
// lying at that place is replaced, never written through, so nothing outside VELORIN changes.
TEST(DirPicturesTest, TheObjectRootsPictureReplacesALinkAtItsPlaceAndWritesNothingOutside) {
  RunWorld world;
  UpdateEngine& engine = world.engine;
  world.tmp.Write("obj.dir", "picture of the object root");
  const std::string outside = world.tmp.Write("outside/victim.bmp", "keep me");
  std::filesystem::create_symlink(outside, world.tmp / "app/VELORIN/obj.bmp");
  engine.dir_list().Add(engine.job().object_dir);

  CopyDirPictures(engine);

  EXPECT_TRUE(engine.error_log().empty()) << engine.error_log().lines().front();
  EXPECT_EQ(testing_support::ReadFileBytes(outside), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(world.tmp / "app/VELORIN/obj.bmp"));
  EXPECT_EQ(testing_support::ReadFileBytes(world.tmp / "app/VELORIN/obj.bmp"), "picture of the object root");
}

}  // namespace
}  // namespace engine
