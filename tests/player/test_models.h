// Small object files and picture checks shared by the player tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace player_test {

// A COLLADA scene holding one box 1.5 x 0.75 x 2.25, off-centre in its own coordinates, below two
// nodes: the outer scales by 2, the inner turns by 90 degrees about z and moves it. Its extents
// are exactly 1.5 (x), 3 (y), 4.5 (z).
std::string TransformedBoxCollada();

// An OBJ box 1 x 2 x 3; with mtl_name set it uses material "m" from that file.
std::string ObjBox(const std::string& mtl_name = "");

// A box from (0, 0, 0) to (x, y, z) in the file's own axes: a glTF 2.0 file (y up by definition)
// with its buffer embedded, and an ASCII STL file (no up axis declared).
std::string GltfBox(float x, float y, float z);
std::string StlBox(float x, float y, float z);

// A 24-bit BMP file as a reader sees it: size and top-down RGB pixels. Fails the calling test
// (ADD_FAILURE) and returns an empty picture when the header is not that of such a file.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  bool empty() const { return rgb.empty(); }
  const uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<size_t>(y) * width + x) * 3; }
  bool white(int x, int y) const { const uint8_t* p = at(x, y); return p[0] == 255 && p[1] == 255 && p[2] == 255; }
};
Picture ReadBmp24(const std::string& bytes);

// The bounds of the pixels that are not white; count is 0 for a blank picture.
struct InkBounds {
  int min_x = 0, min_y = 0, max_x = -1, max_y = -1, count = 0;
};
InkBounds Ink(const Picture& p);

}  // namespace player_test
