// 24-bit Windows bitmaps: BITMAPFILEHEADER + BITMAPINFOHEADER (40 bytes), uncompressed, rows
// stored bottom-up in B, G, R order and padded to a multiple of 4 bytes. 96 dpi is recorded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace player {

// An RGB picture, rows top-down, three bytes a pixel.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The whole .bmp file for image.
std::string EncodeBmp24(const Image& image);

}  // namespace player
