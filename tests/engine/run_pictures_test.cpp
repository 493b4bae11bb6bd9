#include "engine/dir_pictures.h"

#include <cerrno>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/path_helpers.h"
#include "testing/platform/fault_file_system.h"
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
  faulty.FailNth(platform::FsOp::kCopy, 3, EACCES);  // A/B/C.dir: the root's own picture is no copy

  CopyDirPictures(engine);

  const auto bitmaps = Snapshot(world.tmp.path() / "app/VELORIN");
  EXPECT_EQ(bitmaps.at("bitmap/A.bmp"), "picture A");
  EXPECT_EQ(bitmaps.at("bitmap/A/B.bmp"), "picture B");  // replaced
  EXPECT_FALSE(bitmaps.count("bitmap/A/B/C.bmp"));
  // The object root's own picture lies beside it, so its place is beside the bitmap tree, where
  // the run writes nothing: its copy fails.
  EXPECT_FALSE(bitmaps.count("obj.bmp"));
  EXPECT_THAT(engine.error_log().lines(),
              ElementsAre("Nepodařilo se zkopírovat soubor: " + StripTrailingSeparator(obj) + ".dir",
                          "Nepodařilo se zkopírovat soubor: " + obj + "A/B/C.dir"));
}

}  // namespace
}  // namespace engine
