// The BMP writer, read back by hand and by other programs where they are installed.
#include "player/bmp.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

// A picture of odd width (rows need padding) whose every pixel is told apart from the others.
Image Sample(int w, int h) {
  Image img{w, h, {}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.rgb.insert(img.rgb.end(), {static_cast<uint8_t>(x * 10), static_cast<uint8_t>(y * 10), static_cast<uint8_t>(200 + x + y)});
  return img;
}

TEST(Bmp, HeaderRowsAndPaddingReadBack) {
  for (int w : {1, 3, 4, 5, 64}) {
    SCOPED_TRACE(w);
    const Image img = Sample(w, 3);
    const std::string file = EncodeBmp24(img);
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    ASSERT_EQ(file.size(), 54 + stride * 3);
    const auto pic = player_test::ReadBmp24(file);  // checks the header fields too
    ASSERT_EQ(pic.width, w);
    ASSERT_EQ(pic.height, 3);
    EXPECT_EQ(pic.rgb, img.rgb);
    // Bottom-up: the file's first pixel row is the picture's last, stored blue first.
    EXPECT_EQ(static_cast<uint8_t>(file[54]), img.rgb[static_cast<size_t>(2 * w) * 3 + 2]);
    EXPECT_EQ(static_cast<uint8_t>(file[56]), img.rgb[static_cast<size_t>(2 * w) * 3]);
    for (size_t pad = static_cast<size_t>(w) * 3; pad < stride; ++pad) EXPECT_EQ(file[54 + pad], '\0');
  }
  EXPECT_THROW(EncodeBmp24(Image{2, 2, std::vector<uint8_t>(11)}), std::invalid_argument);
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST(Bmp, OtherReadersSee64x64With24Bits) {
  testing_support::TempDir dir;
  const std::string path = dir.Write("p.bmp", EncodeBmp24(Sample(64, 64)));
  bool any = false;
  if (std::system("command -v identify >/dev/null 2>&1") == 0) {
    any = true;
    // ImageMagick: BMP3 is the BITMAPINFOHEADER layout; 8 bits for each of three channels.
    EXPECT_EQ(Output("identify -format '%m %w %h %z %[channels]' '" + path + "'"), "BMP3 64 64 8 srgb");
  }
  if (std::system("command -v python3 >/dev/null 2>&1") == 0) {
    any = true;
    const std::string script = dir.Write("h.py",
        "import struct, sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "_, size, _, _, off = struct.unpack('<2sIHHI', d[:14])\n"
        "hs, w, h, planes, bpp, comp = struct.unpack('<IiiHHI', d[14:34])\n"
        "print(size == len(d), off, hs, w, h, planes, bpp, comp)\n");
    EXPECT_EQ(Output("python3 '" + script + "' '" + path + "'"), "True 54 40 64 64 1 24 0\n");
  }
  if (!any) GTEST_SKIP() << "neither ImageMagick nor Python is installed";
}

}  // namespace
}  // namespace player
