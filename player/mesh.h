// The loaded object as the player keeps it: every vertex of every mesh placed in the scene, in the
// file's coordinates with all node transforms applied, and the triangles with their colours.
#pragma once

#include <cstdint>
#include <vector>

namespace player {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

// A colour with channels from 0 to 1.
struct Colour {
  float r = 0, g = 0, b = 0;
};

struct Mesh {
  std::vector<Vec3> positions;
  std::vector<uint32_t> triangles;  // three indices into positions per triangle
  std::vector<Colour> colours;      // one per triangle
  Vec3 min, max;                    // bounds of positions; meaningful only when positions is not empty

  size_t triangle_count() const { return triangles.size() / 3; }
  void Clear() {
    positions.clear();
    triangles.clear();
    colours.clear();
    min = max = Vec3{};
  }
};

}  // namespace player
