// The rasteriser on meshes made here: shared edges leave no gaps and a white object shows on white.
#include "player/rasterizer.h"

#include <cmath>

#include <gtest/gtest.h>

namespace player {
namespace {

// A flat 2 x 2 square in the plane z = 0, cut into n x n cells of two triangles each and coloured
// c. Seen from above at a slant, it fills an area with one shade; with many small triangles most
// of that area lies next to some triangle's edge or corner.
Mesh Grid(int n, Colour c) {
  Mesh m;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      m.positions.push_back({-1.0f + 2.0f * static_cast<float>(i) / static_cast<float>(n),
                             -1.0f + 2.0f * static_cast<float>(j) / static_cast<float>(n), 0});
  auto at = [n](int i, int j) { return static_cast<uint32_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      m.triangles.insert(m.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.triangles.insert(m.triangles.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1)});  // the other winding
      m.colours.insert(m.colours.end(), {c, c});
    }
  m.min = {-1, -1, 0};
  m.max = {1, 1, 0};
  return m;
}

TEST(Rasterizer, GridFillsWithOneShadeAndNoGaps) {
  Rasterizer r;
  const Image& img = r.Render(Grid(40, {0.5f, 0.5f, 0.5f}), 64, 64);
  // Pixels with drawn pixels all around them, two deep, lie wholly inside the outline: they must
  // all carry the one shade; a lighter one would be white showing through a gap between triangles.
  auto at = [&](int x, int y) { return img.rgb.data() + (static_cast<size_t>(y) * 64 + x) * 3; };
  auto surrounded = [&](int x, int y) {
    for (int j = -2; j <= 2; ++j)
      for (int i = -2; i <= 2; ++i)
        if (at(x + i, y + j)[0] == 255) return false;
    return true;
  };
  const uint8_t shade = at(32, 32)[0];
  int inside = 0;
  for (int y = 2; y < 62; ++y)
    for (int x = 2; x < 62; ++x)
      if (surrounded(x, y)) {
        ++inside;
        EXPECT_EQ(at(x, y)[0], shade) << x << "," << y;
      }
  EXPECT_GT(inside, 500);
}

TEST(Rasterizer, WhiteObjectShowsOnWhite) {
  Rasterizer r;
  const Image& img = r.Render(Grid(2, {1, 1, 1}), 64, 64);
  EXPECT_LT(img.rgb[(32 * 64 + 32) * 3], 250);
}

TEST(Rasterizer, SizesOutsideTheRangeThrow) {
  Rasterizer r;
  const Mesh m = Grid(2, {1, 1, 1});
  for (auto [w, h] : {std::pair{0, 64}, {64, -1}, {Rasterizer::kMaxSize + 1, 64}})
    EXPECT_THROW(r.Render(m, w, h), std::invalid_argument) << w << "x" << h;
  EXPECT_EQ(r.Render(m, 3, 5).rgb.size(), 3u * 5u * 3u);
}

}  // namespace
}  // namespace player
