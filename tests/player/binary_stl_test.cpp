// The player's own binary STL reader against the loader library's reading of the same files:
// the meshes must be the same to the bit (the previews and extents are made from them), and so
// must the failures.
#include "player/binary_stl.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "player/scene_loader.h"
#include "tests/common/temp_dir.h"

namespace player {
namespace {

// One facet record of a binary STL file without its normal, which Stl() writes itself. Vec3 must
// stay three packed floats, because Stl() copies each corner as 12 raw bytes.
struct Facet {
  Vec3 a, b, c;
  uint16_t attribute = 0;
};

// Builds the file in memory: an 80-byte header (padded with spaces or cut), a 4-byte count, then
// 50 bytes per facet. The 12 facets of Box() give 84 + 12 * 50 = 684 bytes. Numbers are copied in
// host byte order, which matches the format only on a little-endian machine.
std::string Stl(std::string header, const std::vector<Facet>& facets) {
  header.resize(80, ' ');
  std::string out = header;
  const auto count = static_cast<uint32_t>(facets.size());
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const Facet& f : facets) {
    const float normal[3] = {0, 0, 1};
    out.append(reinterpret_cast<const char*>(normal), 12);
    for (const Vec3& p : {f.a, f.b, f.c}) out.append(reinterpret_cast<const char*>(&p), 12);
    out.append(reinterpret_cast<const char*>(&f.attribute), 2);
  }
  return out;
}

// The corner index holds one bit per axis: 4 for x, 2 for y, 1 for z, so v[5] is {1, 0, 3}. Each
// quad is split along its first and third corners, giving 12 facets.
std::vector<Facet> Box() {
  const Vec3 v[8] = {{0, 0, 0}, {0, 0, 3}, {0, 2, 0}, {0, 2, 3}, {1, 0, 0}, {1, 0, 3}, {1, 2, 0}, {1, 2, 3}};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::vector<Facet> out;
  for (const auto& q : quads) {
    out.push_back(Facet{v[q[0]], v[q[1]], v[q[2]], 0});
    out.push_back(Facet{v[q[0]], v[q[2]], v[q[3]], 0});
  }
  return out;
}

template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
  // Comparing bytes lets a NaN match itself and tells -0.0 from 0.0, neither of which == would do.
  // The empty check keeps a possibly null data() away from memcmp.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

bool SameBits(const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The mesh, or the failure's message.
struct Outcome {
  Mesh mesh;
  std::string error;
};

// The mesh is filled in place, so whatever a reader wrote before throwing stays in the outcome and
// is compared too.
template <typename Read>
Outcome Attempt(Read read) {
  Outcome o;
  try {
    read(o.mesh);
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  return o;
}

void ExpectSame(const Outcome& own, const Outcome& library) {
  EXPECT_EQ(own.error, library.error);
  EXPECT_TRUE(SameBits(own.mesh.positions, library.mesh.positions));
  EXPECT_TRUE(own.mesh.triangles == library.mesh.triangles);
  EXPECT_TRUE(SameBits(own.mesh.colours, library.mesh.colours));
  EXPECT_TRUE(SameBits(own.mesh.min, library.mesh.min));
  EXPECT_TRUE(SameBits(own.mesh.max, library.mesh.max));
}

TEST(BinaryStl, GivesTheMeshTheLibraryGives) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Facet> degenerate = Box();
  // Inserted at index 3, it falls between the two halves of the second quad, so a reader must
  // carry on correctly after it.
  degenerate.insert(degenerate.begin() + 3, Facet{{1, 1, 1}, {1, 1, 1}, {2, 2, 2}, 0});  // two corners in one place
  degenerate.push_back(Facet{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, 0});  // on one line
  std::vector<Facet> coloured_facet = Box();
  coloured_facet[5].attribute = 0x8000 | 0x1F;
  std::vector<Facet> signed_zeros = {Facet{{-0.0f, 1, -0.0f}, {-0.0f, -1, 2}, {1, -0.0f, -0.0f}, 0},
                                     Facet{{-0.0f, -0.0f, -0.0f}, {0, 0, 1}, {0, 1, 0}, 0}};
  std::vector<Facet> not_finite = Box();
  not_finite[7].b.y = nan;
  std::vector<Facet> infinite = Box();
  infinite[0].c.x = std::numeric_limits<float>::infinity();
  // 74 spaces and the 6 characters of the key fill the 80 bytes exactly, so Stl() adds no padding
  // after it.
  std::string colour_late(74, ' ');
  colour_late += "COLOR=";  // the colour's bytes are the facet count's and the first facet's
  struct Case {
    const char* name;
    std::string header;
    std::vector<Facet> facets;
  };
  const Case cases[] = {
      {"box", "a box", Box()},
      {"facets without area", "", degenerate},
      {"only facets without area", "", std::vector<Facet>{Facet{{0, 0, 0}, {0, 0, 0}, {1, 1, 1}, 0}}},
      {"default colour", "COLOR=\x40\x80\xC0\xFF MATERIAL=", Box()},
      {"default colour, a facet with its own", "COLOR=\x40\x80\xC0\xFF", coloured_facet},
      {"default colour behind a partial match", "CCOLOR=\x40\x80\xC0\xFF", Box()},
      {"default colour at the header's end", colour_late, Box()},
      {"signed zeros", "solid but binary", signed_zeros},
      {"not a number", "", not_finite},
      {"infinite", "", infinite},
  };
  testing_support::TempDir dir;
  SceneLoader loader(platform::DefaultFileSystem());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Write(std::string(c.name) + ".dat", Stl(c.header, c.facets));
    // Both readers get the same path and each starts from a fresh Mesh, so nothing carries over
    // between them.
    ExpectSame(Attempt([&](Mesh& m) { loader.LoadInThisProcess(path, m); }),
               Attempt([&](Mesh& m) { loader.LoadThroughLibrary(path, m); }));
  }
}

TEST(BinaryStl, TakesOnlyFilesOfTheExactLayout) {
  const std::string box = Stl("", Box());
  struct Case {
    const char* name;
    std::string content;
    bool taken;
  };
  // Except for the box itself, each case breaks the layout in one way. Without facets the size
  // still agrees with the count, 84 bytes for 0, yet the file is refused; "glTF" replaces four
  // header bytes and leaves the size at 684.
  const Case cases[] = {
      {"box", box, true},
      {"a byte more", box + " ", false},
      {"a byte less", box.substr(0, box.size() - 1), false},
      {"no facet", Stl("", {}), false},
      {"a glTF container", "glTF" + box.substr(4), false},
      {"shorter than a header", box.substr(0, 40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the head is passed, with the full size beside it; substr clips the 40-byte case instead
    // of throwing.
    EXPECT_EQ(IsPlainBinaryStl(std::string_view(c.content).substr(0, kBinaryStlHead), c.content.size()), c.taken);
  }
}

// The mesh read in the child process comes back whole, also when it is larger than a pipe holds.
TEST(BinaryStl, ReadInAChildProcessGivesTheSameMesh) {
  std::vector<Facet> facets;
  // A grid of 150 rows with 200 facets each: i = 401 gives x = 1, y = 2 and a third corner at
  // height 401 % 7 = 2. The file takes 84 + 30000 * 50 = 1500084 bytes.
  for (int i = 0; i < 30000; ++i) {
    const float x = static_cast<float>(i % 200), y = static_cast<float>(i / 200);
    facets.push_back(Facet{{x, y, 0}, {x + 1, y, 0.5f}, {x, y + 1, static_cast<float>(i % 7)}, 0});
  }
  testing_support::TempDir dir;
  const std::string path = dir.Write("grid.stl", Stl("", facets));
  SceneLoader loader(platform::DefaultFileSystem());
  Outcome child, here;
  child = Attempt([&](Mesh& m) { EXPECT_EQ(loader.Load(path, m), "stl"); });
  here = Attempt([&](Mesh& m) { loader.LoadInThisProcess(path, m); });
  // Checked first, since two loads that failed alike would leave equal empty meshes and pass the
  // comparison.
  ASSERT_EQ(here.mesh.triangle_count(), facets.size());
  ExpectSame(child, here);
}

}  // namespace
}  // namespace player
