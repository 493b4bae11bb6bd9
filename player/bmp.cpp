/*
 * Builds a complete 24-bit BMP in one string: it checks the picture against its pixel count, sizes
 * the buffer, fills in the header fields by offset, then copies the rows in reverse order with red
 * and blue swapped.
 */
#include "player/bmp.h"

#include <stdexcept>

namespace player {
namespace {

void Put16(std::string& out, size_t at, uint32_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Least significant byte first, whatever the machine's own order: 54 is stored as 36 00 00 00.
void Put32(std::string& out, size_t at, uint32_t v) {
  Put16(out, at, v & 0xFFFF);
  Put16(out, at + 2, v >> 16);
}

constexpr uint32_t kHeaderBytes = 14 + 40;
constexpr uint32_t kPixelsPerMetre96Dpi = 3780;

}  // namespace

std::string EncodeBmp24(const Image& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3)
    throw std::invalid_argument("EncodeBmp24: image size does not match its pixels");
  // Rounds a row up to a multiple of 4: width 5 needs 15 bytes, and 18 with its two low bits
  // cleared is 16.
  const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) & ~size_t{3};
  const size_t pixel_bytes = stride * static_cast<size_t>(image.height);
  if (pixel_bytes > 0x7FFFFFFF - kHeaderBytes) throw std::invalid_argument("EncodeBmp24: image too large");

  // The zero fill supplies the row padding and the header fields not written below.
  std::string out(kHeaderBytes + pixel_bytes, '\0');
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(out.size()));
  Put32(out, 10, kHeaderBytes);
  Put32(out, 14, 40);
  Put32(out, 18, static_cast<uint32_t>(image.width));
  Put32(out, 22, static_cast<uint32_t>(image.height));  // positive: bottom-up
  Put16(out, 26, 1);                                    // planes
  Put16(out, 28, 24);                                   // bits per pixel
  Put32(out, 30, 0);                                    // BI_RGB
  Put32(out, 34, static_cast<uint32_t>(pixel_bytes));
  Put32(out, 38, kPixelsPerMetre96Dpi);
  Put32(out, 42, kPixelsPerMetre96Dpi);

  const size_t row_bytes = static_cast<size_t>(image.width) * 3;
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* src = image.rgb.data() + static_cast<size_t>(y) * row_bytes;
    // Row 0, the top one, lands last in the file; dst advances over pixels only, so the padding
    // stays zero.
    char* dst = out.data() + kHeaderBytes + static_cast<size_t>(image.height - 1 - y) * stride;
    for (int x = 0; x < image.width; ++x, src += 3, dst += 3) {
      dst[0] = static_cast<char>(src[2]);
      dst[1] = static_cast<char>(src[1]);
      dst[2] = static_cast<char>(src[0]);
    }
  }
  return out;
}

}  // namespace player
