// The built-in player end to end: object files in, BMP previews and extents out.
#include "player/builtin_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

using player_test::Ink;
using player_test::ReadBmp24;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

struct Extents {
  float x = 0, y = 0, z = 0;
};

Extents Measure(ObjectPlayer& p) {
  Extents e;
  p.GetObjectExtents(0, e.x, e.y, e.z);
  return e;
}

std::string Render(ObjectPlayer& p, const TempDir& dir, const std::string& name = "out.bmp") {
  const std::string out = dir / name;
  p.RenderToBitmap(2, 0, 64, 64, out);
  return ReadFileBytes(out);
}

TEST(BuiltinPlayer, TransformedBoxGivesExactExtentsAndFillsTheFrame) {
  TempDir dir;
  BuiltinPlayer p(platform::DefaultFileSystem());
  for (const char* name : {"box.aco", "box.dat"}) {
    SCOPED_TRACE(name);
    p.LoadObjectFile(dir.Write(name, player_test::TransformedBoxCollada()));
    const Extents e = Measure(p);
    EXPECT_EQ(e.x, 1.5f);
    EXPECT_EQ(e.y, 3.0f);
    EXPECT_EQ(e.z, 4.5f);

    const auto pic = ReadBmp24(Render(p, dir));
    ASSERT_EQ(pic.width, 64);
    ASSERT_EQ(pic.height, 64);
    const auto ink = Ink(pic);
    // Inside the 2-pixel margin everywhere, and reaching it on some side.
    EXPECT_GE(ink.min_x, 2);
    EXPECT_GE(ink.min_y, 2);
    EXPECT_LE(ink.max_x, 61);
    EXPECT_LE(ink.max_y, 61);
    EXPECT_TRUE(ink.min_x == 2 || ink.min_y == 2 || ink.max_x == 61 || ink.max_y == 61)
        << ink.min_x << ".." << ink.max_x << " x " << ink.min_y << ".." << ink.max_y;
    EXPECT_GT(ink.count, 600);
  }
}

TEST(BuiltinPlayer, SameFileGivesSameBytes) {
  TempDir dir;
  const std::string file = dir.Write("box.aco", player_test::TransformedBoxCollada());
  const std::string other = dir.Write("other.aco", player_test::ObjBox());
  BuiltinPlayer a(platform::DefaultFileSystem()), b(platform::DefaultFileSystem());
  a.LoadObjectFile(file);
  const std::string first = Render(a, dir, "1.bmp");
  a.LoadObjectFile(other);  // buffers used for another object in between
  Render(a, dir, "2.bmp");
  a.LoadObjectFile(file);
  b.LoadObjectFile(file);
  EXPECT_EQ(first, Render(a, dir, "3.bmp"));
  EXPECT_EQ(first, Render(b, dir, "4.bmp"));
}

TEST(BuiltinPlayer, DiffuseColourFromTheMaterialElseGrey) {
  TempDir dir;
  dir.Write("red.mtl", "newmtl m\nKd 1 0 0\n");
  // The material file is named in other letter case than on disk, as Windows files often are.
  const std::string red = dir.Write("red.aco", player_test::ObjBox("RED.MTL"));
  const std::string plain = dir.Write("plain.aco", player_test::ObjBox());
  BuiltinPlayer p(platform::DefaultFileSystem());

  p.LoadObjectFile(red);
  auto pic = ReadBmp24(Render(p, dir));
  const uint8_t* c = pic.at(32, 32);
  EXPECT_GT(c[0], 60);
  EXPECT_EQ(c[1], 0);
  EXPECT_EQ(c[2], 0);

  p.LoadObjectFile(plain);
  pic = ReadBmp24(Render(p, dir));
  c = pic.at(32, 32);
  EXPECT_LT(c[0], 255);
  EXPECT_EQ(c[0], c[1]);
  EXPECT_EQ(c[1], c[2]);
}

// Extents and view take z as up: a format that declares another up axis is turned first, and one
// that declares none is taken as it stands.
TEST(BuiltinPlayer, ADeclaredUpAxisIsTurnedToZUpBeforeMeasuringAndDrawing) {
  TempDir dir;
  BuiltinPlayer p(platform::DefaultFileSystem());
  std::string collada_y_up = player_test::TransformedBoxCollada();
  collada_y_up.replace(collada_y_up.find("Z_UP"), 4, "Y_UP");
  std::string collada_silent = player_test::TransformedBoxCollada();
  collada_silent.erase(collada_silent.find("<up_axis>"), std::string("<up_axis>Z_UP</up_axis>").size());
  struct Case {
    const char* name;
    std::string content;
    Extents expected;
  };
  const Case cases[] = {
      {"gltf_y_up", player_test::GltfBox(1, 2, 3), {1, 3, 2}},
      {"stl_as_stored", player_test::StlBox(1, 2, 3), {1, 2, 3}},
      {"obj_as_stored", player_test::ObjBox(), {1, 2, 3}},
      {"collada_z_up", player_test::TransformedBoxCollada(), {1.5f, 3, 4.5f}},
      {"collada_y_up", collada_y_up, {1.5f, 4.5f, 3}},
      {"collada_without_up_axis_is_y_up", collada_silent, {1.5f, 4.5f, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p.LoadObjectFile(dir.Write(std::string(c.name) + ".aco", c.content));
    const Extents e = Measure(p);
    EXPECT_NEAR(e.x, c.expected.x, 1e-5f);
    EXPECT_NEAR(e.y, c.expected.y, 1e-5f);
    EXPECT_NEAR(e.z, c.expected.z, 1e-5f);
  }

  // Drawn upright: the y-up glTF box looks like the z-up box of the same shape, not like the box
  // lying on its side.
  p.LoadObjectFile(dir.Write("upright.aco", player_test::GltfBox(1, 2, 3)));
  const auto gltf = Ink(ReadBmp24(Render(p, dir, "gltf.bmp")));
  p.LoadObjectFile(dir.Write("standing.aco", player_test::StlBox(1, 3, 2)));
  const auto standing = Ink(ReadBmp24(Render(p, dir, "standing.bmp")));
  p.LoadObjectFile(dir.Write("lying.aco", player_test::StlBox(1, 2, 3)));
  const auto lying = Ink(ReadBmp24(Render(p, dir, "lying.bmp")));
  const auto outline = [](const player_test::InkBounds& b) {
    return std::vector<int>{b.min_x, b.min_y, b.max_x, b.max_y};
  };
  EXPECT_EQ(outline(gltf), outline(standing));
  EXPECT_NE(outline(gltf), outline(lying));
}

TEST(BuiltinPlayer, FailuresNameTheFileAndReason) {
  TempDir dir;
  BuiltinPlayer p(platform::DefaultFileSystem(), std::chrono::seconds(3));
  const std::string missing = dir / "missing.aco";
  const std::string empty = dir.Write("empty.aco", "");
  const std::string text = dir.Write("text.dat", "Toto není žádný 3D objekt.\n");
  const std::string points = dir.Write("points.aco", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\n"
                                                     "property float y\nproperty float z\nend_header\n0 0 0\n1 1 1\n");
  // A header cut short, on which the loader library loops without end: the time limit ends it.
  const std::string endless = dir.Write("cut.aco", "ply\nformat binary_little_endian 1.0\ncomment cut");
  // A COLLADA file cut short: the library's own words follow the reason in parentheses.
  std::string collada = player_test::TransformedBoxCollada();
  const std::string cut = dir.Write("cut.dat", collada.substr(0, collada.find("<library_visual_scenes>") + 40));
  const std::pair<std::string, std::string> reasons[] = {
      {missing, "soubor neexistuje"},
      {empty, "soubor je prázdný"},
      {text, "neznámý formát"},
      {points, "soubor neobsahuje žádné plochy"},
      {cut, "soubor je poškozený ("},
      {endless, ""},
  };
  for (const auto& [path, reason] : reasons) {
    SCOPED_TRACE(path);
    try {
      p.LoadObjectFile(path);
      ADD_FAILURE() << "loaded";
    } catch (const PlayerError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.rfind("Nelze načíst objekt " + path + ": " + reason, 0), 0u) << m;
      EXPECT_GT(m.size(), ("Nelze načíst objekt " + path + ": ").size()) << m;
    }
  }

  // A failed load leaves no current object behind.
  p.LoadObjectFile(dir.Write("box.aco", player_test::ObjBox()));
  EXPECT_THROW(p.LoadObjectFile(text), PlayerError);
  float x, y, z;
  EXPECT_THROW(p.GetObjectExtents(0, x, y, z), PlayerError);
  EXPECT_THROW(p.RenderToBitmap(2, 0, 64, 64, dir / "x.bmp"), PlayerError);

  // An unwritable preview names the preview and keeps nothing half-written.
  p.LoadObjectFile(dir / "box.aco");
  try {
    p.RenderToBitmap(2, 0, 64, 64, dir / "no-such-folder/x.bmp");
    ADD_FAILURE() << "written";
  } catch (const PlayerError& e) {
    EXPECT_NE(std::string(e.what()).find(dir / "no-such-folder/x.bmp"), std::string::npos) << e.what();
  }
  EXPECT_THROW(p.RenderToBitmap(2, 0, 0, 64, dir / "x.bmp"), PlayerError);
  EXPECT_FALSE(std::filesystem::exists(dir / "x.bmp"));
}

// An object file that can be read only once as it comes (a named pipe) is read once: looking into
// it first and then opening it again would wait for a writer that has gone.
TEST(BuiltinPlayer, AnObjectThatCanBeReadOnlyOnceIsReadOnce) {
  TempDir dir;
  const std::string pipe = dir / "piped.aco";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::thread writer([&] {
    // Bounded: the writer gives up when no reader comes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int fd = -1;
    while ((fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (fd < 0) return;
    const std::string content = player_test::ObjBox();
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  });
  BuiltinPlayer p(platform::DefaultFileSystem(), std::chrono::seconds(5));
  EXPECT_NO_THROW(p.LoadObjectFile(pipe));
  writer.join();
  float x = 0, y = 0, z = 0;
  if (!testing::Test::HasFailure()) p.GetObjectExtents(0, x, y, z);
  EXPECT_EQ(x, 1.0f);
  EXPECT_EQ(z, 3.0f);
}

// Damaged input: every cut of some real files and random bytes either loads and renders, or
// raises PlayerError. Run under the sanitizers this also shows no memory fault on the way.
TEST(BuiltinPlayer, DamagedFilesRaiseOrLoadButNeverCrash) {
  const std::filesystem::path models = "/usr/share/assimp/models";
  if (!std::filesystem::exists(models)) GTEST_SKIP() << "assimp-testmodels not installed";
  TempDir dir;
  std::vector<std::string> samples;
  for (const char* rel : {"STL/Spider_binary.stl", "PLY/cube_binary.ply", "3DS/fels.3ds", "OBJ/spider.obj",
                          "glTF2/BoxTextured-glTF-Binary/BoxTextured.glb", "OFF/Cube.off",
                          "Collada/duck.dae", "FBX/box.fbx"})
    if (std::filesystem::exists(models / rel)) samples.push_back(ReadFileBytes(models / rel));
  std::mt19937 rng(1234);
  for (size_t size : {1u, 7u, 84u, 134u, 1000u, 65536u}) {
    std::string noise(size, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    samples.push_back(noise);
  }

  BuiltinPlayer p(platform::DefaultFileSystem(), std::chrono::seconds(1));
  int tried = 0;
  for (const std::string& whole : samples) {
    std::set<size_t> cuts = {whole.size()};
    for (size_t n : {1u, 3u, 4u, 16u, 80u, 84u, 100u, 134u, 500u}) cuts.insert(std::min(n, whole.size()));
    for (int k = 1; k < 8; ++k) cuts.insert(whole.size() * static_cast<size_t>(k) / 8);
    // Random bytes overwritten inside the file, keeping its size.
    std::string flipped = whole;
    for (int k = 0; k < 16 && !flipped.empty(); ++k) flipped[rng() % flipped.size()] = static_cast<char>(rng());
    std::vector<std::string> variants{flipped};
    for (size_t n : cuts) variants.push_back(whole.substr(0, n));
    for (const std::string& v : variants) {
      const std::string path = dir.Write("damaged" + std::to_string(tried) + (tried % 2 ? ".aco" : ".dat"), v);
      ++tried;
      try {
        p.LoadObjectFile(path);
        p.RenderToBitmap(2, 0, 64, 64, dir / "out.bmp");
        float x, y, z;
        p.GetObjectExtents(0, x, y, z);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z));
      } catch (const PlayerError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_GT(tried, 100);
}

}  // namespace
}  // namespace player
