// One whole run with the built-in player: real object files, real pictures, measured sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "player/object_player.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::RunWorld;
using testing_support::Snapshot;

// An OBJ box of the given size with its corner at the origin.
std::string ObjBox(double x, double y, double z) {
  // Bit 0 of i picks x, bit 1 y and bit 2 z, so i = 5 writes the corner (x, 0, z). OBJ counts
  // vertices from 1, which makes that one vertex 6.
  std::string s;
  for (int i = 0; i < 8; ++i) {
    s += "v " + std::to_string(i & 1 ? x : 0) + " " + std::to_string(i & 2 ? y : 0) + " " + std::to_string(i & 4 ? z : 0) +
         "\n";
  }
  // Each face joins the four corners that share one bit: 1 2 4 3 are i = 0, 1, 3, 2, the side at z
  // = 0.
  s += "f 1 2 4 3\nf 5 7 8 6\nf 1 5 6 2\nf 3 4 8 7\nf 1 3 7 5\nf 2 6 8 4\n";
  return s;
}

// Each byte goes through uint8_t because a signed char of 0x80 or more would spread its sign bit
// over the upper bytes.
uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

TEST(RealPlayerRunTest, PreviewsAndSizesComeFromTheObjectFiles) {
  RunWorld w;
  auto& target = w.Target();
  auto& source = w.Source();
  RunWorld::AddRow(source, std::string("Acme"), std::string("Box"));
  RunWorld::AddRow(source, std::string("Acme"), std::string("Small"));
  w.tmp.Write("obj/Stoves/Box.aco", ObjBox(1, 2, 3));
  w.tmp.Write("obj/Small.dat", ObjBox(0.0625, 0.1875, 0.5));
  std::unique_ptr<player::ObjectPlayer> real = player::MakeObjectPlayer(platform::DefaultFileSystem(), std::nullopt);
  UpdateRun run(w.engine, *real, w.sink, w.prompt, w.catalogue.Opener());

  run.RunUpdate();

  ASSERT_TRUE(w.engine.error_log().empty()) << w.engine.error_log().lines().front();
  // Sizes are stored as thousandths, with ties going to the even number: 0.0625 gives 62.5 and
  // becomes 62, 0.1875 gives 187.5 and becomes 188.
  EXPECT_THAT(RunWorld::Rows(target), ElementsAre("1/Acme/Box/1000/2000/3000", "2/Acme/Small/62/188/500"));
  const auto bitmaps = Snapshot(w.tmp.path() / "app/VELORIN/bitmap");
  for (const char* preview : {"Stoves/Box.bmp", "Small.bmp"}) {
    SCOPED_TRACE(preview);
    ASSERT_TRUE(bitmaps.count(preview));
    const std::string& bmp = bitmaps.at(preview);
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(Le32(bmp, 18), 64u);  // width
    EXPECT_EQ(Le32(bmp, 22), 64u);  // height, bottom-up
    EXPECT_EQ(static_cast<uint8_t>(bmp[28]), 24);
    // A row takes 64 * 3 = 192 bytes, a multiple of four, so it needs no padding.
    EXPECT_EQ(bmp.size(), 54u + 64u * 64u * 3u);
  }
}

}  // namespace
}  // namespace engine
