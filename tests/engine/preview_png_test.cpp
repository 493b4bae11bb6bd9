// Previews read back from their bitmaps and written as PNG for the report's page.
#include "engine/preview_png.h"

#include <png.h>

#include <gtest/gtest.h>

namespace engine {
namespace {

// Builds small synthetic pictures and checks the bitmap decoder, the PNG encoder, the blank test
// and the data URI against them. Picture fills an image from a colour function, row by row from
// the top, three bytes a pixel with no padding. The round trip sends it through the bitmap and PNG
// encoders and compares the bytes read back with the originals. The other bitmap cases patch
// header bytes by offset in an encoded file.
player::Image Picture(int width, int height, uint8_t (*colour)(int x, int y, int channel)) {
  player::Image image{width, height, {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < 3; ++c) image.rgb.push_back(colour(x, y, c));
    }
  }
  return image;
}
uint8_t White(int, int, int) { return 255; }
// The three channels differ by fixed offsets from one byte, so there are at most 256 distinct
// colours, however large the picture.
uint8_t Shaded(int x, int y, int c) { return static_cast<uint8_t>(x * 37 + y * 11 + c * 5); }
// At 64 x 64, x * 4 and y * 4 stay below 256 and differ for each x and y, which gives 4096
// distinct colours, too many for a palette.
uint8_t Gradient(int x, int y, int c) { return static_cast<uint8_t>(c == 0 ? x * 4 : c == 1 ? y * 4 : x ^ y); }

// The PNG read back with libpng's own reader, as RGB.
std::optional<player::Image> ReadPng(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Set after the header is read and before the size is computed: PNG_IMAGE_SIZE depends on it,
  // and it makes libpng expand a palette file to RGB.
  image.format = PNG_FORMAT_RGB;
  player::Image out{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  out.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

TEST(PreviewPngTest, APictureComesBackFromItsBitmapAndItsPng) {
  // Few colours (written with a palette) and many (written as RGB); an odd width pads the rows.
  for (const player::Image& image : {Picture(64, 64, Shaded), Picture(5, 3, Shaded), Picture(64, 64, Gradient)}) {
    SCOPED_TRACE(std::to_string(image.width) + " x " + std::to_string(image.height));
    const std::optional<player::Image> decoded = DecodeBmp(player::EncodeBmp24(image));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, image.width);
    EXPECT_TRUE(decoded->rgb == image.rgb);
    const std::string png = EncodePng(image);
    const std::optional<player::Image> back = ReadPng(png);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, image.width);
    EXPECT_EQ(back->height, image.height);
    EXPECT_TRUE(back->rgb == image.rgb);
  }
}

TEST(PreviewPngTest, ReadsTopDownAndThirtyTwoBitBitmaps) {
  // 2 x 2, 32 bits a pixel (B, G, R, unused), rows top-down (negative height).
  std::string bmp = player::EncodeBmp24(Picture(2, 2, White)).substr(0, 54);
  // Stores v with its low byte first, as bitmap headers do; -2 at offset 22 becomes FE FF FF FF.
  const auto put32 = [&bmp](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  };
  put32(22, static_cast<uint32_t>(-2));
  bmp[28] = 32;
  const unsigned char pixels[] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  bmp.append(reinterpret_cast<const char*>(pixels), sizeof pixels);
  const std::optional<player::Image> image = DecodeBmp(bmp);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgb, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
}

TEST(PreviewPngTest, RefusesWhatIsNoUncompressedBitmap) {
  const std::string good = player::EncodeBmp24(Picture(4, 4, Shaded));
  // Most cases change one header field: depth at 28, compression at 30, width at 18. The bytes 00
  // 00 01 00 make a width of 65536.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"what a stand-in player writes", "BMP:/obj/chair.aco"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"8 bits a pixel", good.substr(0, 28) + '\x08' + good.substr(29)},
      {"run-length compressed", good.substr(0, 30) + '\x01' + good.substr(31)},
      {"no width", good.substr(0, 18) + std::string(4, '\0') + good.substr(22)},
      {"a width too large", good.substr(0, 18) + std::string("\x00\x00\x01\x00", 4) + good.substr(22)},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeBmp(c.bytes)) << c.what;
}

TEST(PreviewPngTest, BlankIsOneColourEverywhere) {
  player::Image image = Picture(64, 64, White);
  EXPECT_TRUE(IsBlank(image));
  // Only the very last byte, index 12287, differs, so a scan that stops early would still call the
  // picture blank.
  image.rgb[64 * 64 * 3 - 1] = 254;  // the last pixel's blue
  EXPECT_FALSE(IsBlank(image));
  EXPECT_FALSE(IsBlank(Picture(64, 64, Shaded)));
}

TEST(PreviewPngTest, DataUriIsBase64) {
  // Lengths 1 to 4 cover both paddings and none; the high bytes would expose sign extension and
  // need the '/' digit.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& [bytes, base64] : cases) EXPECT_EQ(PngDataUri(bytes), "data:image/png;base64," + base64);
}

}  // namespace
}  // namespace engine
