/*
 * Takes a preview from bitmap bytes to something a web page can embed. DecodeBmp yields top-down,
 * unpadded RGB triples, the layout that IsBlank scans and EncodePng hands to libpng. EncodePng
 * first tries ToPalette, whose result decides whether WritePng stores one index byte or three
 * colour bytes a pixel. The compressed bytes collect in a string through the write callback, and
 * PngDataUri turns such a string into base64 text. Nothing is kept between calls.
 */
#include "engine/preview_png.h"

#include <png.h>

#include <cstdint>
#include <stdexcept>

namespace engine {
namespace {

// Little-endian whatever the host: bytes 36 04 give 0x0436. The casts through uint8_t stop bytes
// above 0x7F from sign-extending into the upper bits. Neither reader checks bounds, so the caller
// must have checked the size.
uint32_t U16(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}
uint32_t U32(const std::string& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// Largest side accepted: previews are 64 pixels; a damaged header must not ask for gigabytes.
constexpr int64_t kMaxSide = 4096;

// The io pointer is the output string that WritePng registers; libpng calls this repeatedly with
// successive pieces of the file.
void AppendPng(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
void FlushNothing(png_structp) {}
// libpng is C: its failures come back by longjmp to the frame below, which holds nothing that
// needs a destructor.
[[noreturn]] void PngFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void PngWarning(png_structp, png_const_charp) {}

// The pixels as indices into at most 256 colours; false when the picture has more. A preview is
// mostly background and a few shades, so this is the usual case, and it gives deflate a third of
// the bytes to compress.
bool ToPalette(const player::Image& image, std::vector<png_color>& palette, std::vector<uint8_t>& indices) {
  constexpr int kShift = 20;                  // 4096 slots: open addressing, rarely a second probe
  constexpr uint32_t kSlots = 1u << (32 - kShift);
  constexpr uint32_t kEmpty = 0xFFFFFFFF;
  // At most 256 of the 4096 slots are ever filled, so a probe always reaches a match or a free
  // slot.
  std::vector<uint32_t> slots(kSlots, kEmpty);  // colour << 8 | its index
  const size_t pixels = image.rgb.size() / 3;
  indices.resize(pixels);
  const uint8_t* p = image.rgb.data();
  // A colour has only 24 bits, so no first pixel can equal this start value and skip the lookup.
  uint32_t last = kEmpty;
  uint8_t last_index = 0;
  for (size_t i = 0; i < pixels; ++i, p += 3) {
    const uint32_t c = static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    // A run of equal pixels reuses the last index without hashing again.
    if (c != last) {
      // Multiplicative hashing: the product wraps at 32 bits and its top 12 bits pick the slot.
      // Colour 1 lands in slot 2531.
      uint32_t slot = (c * 2654435761u) >> kShift;
      while (slots[slot] != kEmpty && slots[slot] >> 8 != c) slot = (slot + 1) & (kSlots - 1);
      if (slots[slot] == kEmpty) {
        // Giving up here leaves 256 colours in palette and indices partly filled, so the caller
        // must discard both.
        if (palette.size() == 256) return false;
        // Colour 0x102030 as the third entry is stored as 0x10203002: the upper 24 bits are
        // compared while probing, the low byte is the index.
        slots[slot] = c << 8 | static_cast<uint32_t>(palette.size());
        palette.push_back(png_color{p[0], p[1], p[2]});
      }
      last = c;
      last_index = static_cast<uint8_t>(slots[slot] & 0xFF);
    }
    indices[i] = last_index;
  }
  return true;
}

bool WritePng(png_structp png, png_infop info, const player::Image& image, const std::vector<png_color>& palette,
              const uint8_t* rows, size_t row_bytes, std::string* out) {
  // When a later libpng call fails, PngFailed jumps back here and setjmp returns nonzero. The jump
  // is valid only while this function is still running, so the libpng calls that write the picture
  // stay inside it.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, AppendPng, FlushNothing);
  const bool indexed = !palette.empty();
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The palette has to be set before png_write_info, which writes it ahead of the pixel data.
  if (indexed) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  // Measured on rendered previews: deflate level 1 with a small state, no filter for indices and
  // the "up" filter for colours, costs a fifth of libpng's defaults for a tenth more bytes.
  png_set_compression_level(png, 1);
  png_set_compression_mem_level(png, 4);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, indexed ? PNG_FILTER_NONE : PNG_FILTER_UP);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rows + static_cast<size_t>(y) * row_bytes));
  }
  png_write_end(png, info);
  return true;
}

}  // namespace

std::optional<player::Image> DecodeBmp(const std::string& b) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so every fixed offset read
  // below lies inside the string.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
  const uint32_t offset = U32(b, 10);
  const uint32_t header = U32(b, 14);
  if (header < 40) return std::nullopt;
  // Both sides are signed in the file, and a negative height marks rows stored top-down. Widening
  // to 64 bits lets even the smallest 32-bit value be negated below without overflow.
  const int64_t width = static_cast<int32_t>(U32(b, 18));
  const int64_t signed_height = static_cast<int32_t>(U32(b, 22));
  const uint32_t bits = U16(b, 28);
  const uint32_t compression = U32(b, 30);
  // BI_RGB, or BI_BITFIELDS with the usual 32-bit layout (what some writers put in for 32 bits).
  if ((bits != 24 && bits != 32) || !(compression == 0 || (compression == 3 && bits == 32))) return std::nullopt;
  const int64_t height = signed_height < 0 ? -signed_height : signed_height;
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
  const size_t bytes_per_pixel = bits / 8;
  // Each stored row is padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes,
  // stored as 16.
  const size_t stride = (static_cast<size_t>(width) * bytes_per_pixel + 3) & ~size_t{3};
  // The offset is compared first because the unsigned subtraction would otherwise wrap round and
  // let a short file through.
  if (offset > b.size() || b.size() - offset < stride * static_cast<size_t>(height)) return std::nullopt;
  player::Image image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  uint8_t* out = image.rgb.data();
  for (int64_t y = 0; y < height; ++y) {
    // Bottom-up files hold the last row first: with height 3, output row 0 comes from stored row
    // 2.
    const int64_t stored = signed_height < 0 ? y : height - 1 - y;
    const auto* src = reinterpret_cast<const uint8_t*>(b.data()) + offset + static_cast<size_t>(stored) * stride;
    // Pixels are stored blue, green, red, and are swapped to RGB here; the fourth byte of a 32-bit
    // pixel is dropped.
    for (int64_t x = 0; x < width; ++x, src += bytes_per_pixel) {
      *out++ = src[2];
      *out++ = src[1];
      *out++ = src[0];
    }
  }
  return image;
}

bool IsBlank(const player::Image& image) {
  const std::vector<uint8_t>& p = image.rgb;
  // Starts at the second pixel; an image of one pixel or none counts as blank.
  for (size_t i = 3; i + 2 < p.size(); i += 3) {
    if (p[i] != p[0] || p[i + 1] != p[1] || p[i + 2] != p[2]) return false;
  }
  return true;
}

std::string EncodePng(const player::Image& image) {
  // WritePng computes row pointers from width and height alone, so a pixel buffer of another size
  // must be stopped here.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgb.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 3) {
    throw std::runtime_error("EncodePng: image size does not match its pixels");
  }
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
  // An empty palette is the signal for RGB output, here and in WritePng. A successful ToPalette
  // leaves at least one colour, since the image has pixels.
  if (!ToPalette(image, palette, indices)) palette.clear();
  const bool indexed = !palette.empty();
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngFailed, PngWarning);
  png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
  const bool written =
      info != nullptr && WritePng(png, info, image, palette, indexed ? indices.data() : image.rgb.data(),
                                  static_cast<size_t>(image.width) * (indexed ? 1 : 3), &out);
  // Runs before the throw so that both structs are released on failure too; null pointers are
  // accepted.
  png_destroy_write_struct(&png, &info);
  if (!written) throw std::runtime_error("libpng could not write the picture");
  return out;
}

std::string PngDataUri(const std::string& png) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:image/png;base64,";
  // Every started group of 3 bytes becomes 4 characters: 4 bytes need 8.
  out.reserve(out.size() + (png.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < png.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit digits: "Man" gives "TWFu".
    const uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(png[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(png[i + 1])) << 8 | static_cast<uint8_t>(png[i + 2]);
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += digits[(v >> 6) & 63];
    out += digits[v & 63];
  }
  // One byte left gives two digits and "==", two bytes give three digits and "=". The single byte
  // "M" becomes "TQ==".
  if (i < png.size()) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(png[i])) << 16;
    if (i + 1 < png.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(png[i + 1])) << 8;
    out += digits[v >> 18];
    out += digits[(v >> 12) & 63];
    out += i + 1 < png.size() ? digits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace engine
