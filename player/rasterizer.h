// Draws a Mesh as a preview picture: an orthographic view from the front right and above, z up,
// the object fitted into the frame with a margin of kMargin pixels, every triangle flat-shaded by
// one directional light plus ambient light (both faces lit alike, so files with mixed winding look
// right), on a white background.
//
// The picture is drawn at a multiple of its size in each direction and box-filtered down, which
// smooths the edges. Vertices are snapped to 1/16 of a sample and triangles filled by exact integer
// edge tests with a top-left rule, so shared edges leave no gaps and the same mesh always gives the
// same bytes. The buffers are kept between calls: one Rasterizer serves a whole run.
#pragma once

#include <cstdint>
#include <vector>

#include "player/bmp.h"
#include "player/mesh.h"

namespace player {

class Rasterizer {
 public:
  static constexpr int kMaxSize = 2048;    // largest width or height accepted
  static constexpr float kMargin = 2.0f;   // free pixels kept on each side of the object

  // Draws mesh at width x height (each 1..kMaxSize; anything else throws std::invalid_argument).
  // The returned picture stays valid until the next call.
  const Image& Render(const Mesh& mesh, int width, int height);

 private:
  std::vector<float> depth_;
  std::vector<uint32_t> colour_;
  std::vector<uint32_t> sums_;
  std::vector<float> depths_;
  Image image_;
};

}  // namespace player
