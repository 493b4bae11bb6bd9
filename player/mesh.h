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
  // min and max from positions (not empty).
  void FitBounds() {
    min = max = positions.front();
    for (const Vec3& p : positions) {
      min = {p.x < min.x ? p.x : min.x, p.y < min.y ? p.y : min.y, p.z < min.z ? p.z : min.z};
      max = {max.x < p.x ? p.x : max.x, max.y < p.y ? p.y : max.y, max.z < p.z ? p.z : max.z};
    }
  }
  void Clear() {
    positions.clear();
    triangles.clear();
    colours.clear();
    min = max = Vec3{};
  }
};

// Whether the triangle a b c has an area: one without shows nothing and would only widen the
// framing, so the readers leave it out.
inline bool HasArea(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 ab{b.x - a.x, b.y - a.y, b.z - a.z}, ac{c.x - a.x, c.y - a.y, c.z - a.z};
  const Vec3 n{ab.y * ac.z - ab.z * ac.y, ab.z * ac.x - ab.x * ac.z, ab.x * ac.y - ab.y * ac.x};
  return !(n.x == 0 && n.y == 0 && n.z == 0);
}

}  // namespace player
