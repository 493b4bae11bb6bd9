#include "player/binary_stl.h"

#include <cmath>
#include <cstring>
#include <vector>

#include <assimp/types.h>

#include "platform/file_system.h"
#include "platform/text.h"
#include "player/object_player.h"
#include "player/player_messages.h"

namespace player {
namespace {

constexpr uint64_t kHeader = 84;  // 80 bytes of free text, then the facet count
constexpr uint64_t kFacet = 50;   // a normal, three corners, an attribute word
constexpr uint16_t kFacetColour = 1u << 15;  // the attribute word carries a colour of the facet's own

uint32_t Le32(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

float LeFloat(const unsigned char* p) {
  const uint32_t bits = Le32(p);
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The default colour a "COLOR=" header names, as the loader library finds it: its search steps
// past every byte it compares, a failed one included, so "COLOR=" counts only where no partial
// match runs into it, and the four colour bytes may lie past the 80 header bytes.
bool HeaderColour(const unsigned char* head, Colour& colour) {
  static constexpr char kKey[] = "COLOR=";
  size_t at = 0;
  while (at < 80) {
    size_t k = 0;
    while (k < 6 && head[at++] == static_cast<unsigned char>(kKey[k])) ++k;
    if (k < 6) continue;
    const float per_byte = 1.0f / 255.0f;
    colour = {head[at] * per_byte, head[at + 1] * per_byte, head[at + 2] * per_byte};
    return true;
  }
  return false;
}

}  // namespace

bool IsPlainBinaryStl(std::string_view head, uint64_t size) {
  if (size < kHeader + kFacet || head.size() < kBinaryStlHead) return false;
  // A glTF container is one whatever its size; the library's own check counts in 32 bits.
  if (head.substr(0, 4) == "glTF" || size > UINT32_MAX) return false;
  const uint64_t facets = Le32(reinterpret_cast<const unsigned char*>(head.data()) + 80);
  return facets > 0 && kHeader + kFacet * facets == size;
}

void ReadBinaryStl(platform::RandomAccessFile& file, uint64_t size, const std::string& path, Mesh& mesh) {
  auto fail = [&](const char* reason) { throw PlayerError(platform::Format(messages::kLoadFailed, path, reason)); };
  unsigned char head[kBinaryStlHead];
  file.ReadAt(0, head, sizeof head);
  const size_t facets = (size - kHeader) / kFacet;
  const aiMatrix4x4 kPlacement;
  mesh.Clear();
  mesh.positions.reserve(3 * facets);
  mesh.triangles.reserve(3 * facets);

  // The facets in blocks of a megabyte or so.
  constexpr size_t kBlock = 20000;
  std::vector<unsigned char> block(kBlock * kFacet);
  bool facet_colours = false;
  for (size_t first = 0; first < facets; first += kBlock) {
    const size_t n = std::min(kBlock, facets - first);
    file.ReadAt(kHeader + first * kFacet, block.data(), n * kFacet);
    for (size_t f = 0; f < n; ++f) {
      const unsigned char* at = block.data() + f * kFacet + 12;  // past the normal
      const uint32_t index = static_cast<uint32_t>(mesh.positions.size());
      for (int corner = 0; corner < 3; ++corner, at += 12) {
        // Placed as the library's reading places it, by its root's identity transform (which
        // turns a -0 into 0 where the other coordinates add a +0).
        const aiVector3D v = kPlacement * aiVector3D(LeFloat(at), LeFloat(at + 4), LeFloat(at + 8));
        const Vec3 p{v.x, v.y, v.z};
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) fail(messages::kBadCoordinates);
        mesh.positions.push_back(p);
      }
      facet_colours |= (at[0] | at[1] << 8) & kFacetColour;
      const Vec3* p = mesh.positions.data() + index;
      if (!HasArea(p[0], p[1], p[2])) continue;
      mesh.triangles.insert(mesh.triangles.end(), {index, index + 1, index + 2});
    }
  }
  if (mesh.triangles.empty()) fail(messages::kNoSurfaces);
  // One material for the whole file: the header's colour unless some facet has its own (the
  // facets' colours are not drawn).
  Colour colour{1, 1, 1};
  if (Colour named; !facet_colours && HeaderColour(head, named)) colour = named;
  mesh.colours.assign(mesh.triangle_count(), colour);
  mesh.FitBounds();
}

}  // namespace player
