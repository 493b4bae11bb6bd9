// Recognising object formats by content, and refusing headers that promise more than the file holds.
#include "player/format_detection.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace player {
namespace {

// Lowest byte first, whatever the machine's own order: 1000 is 0x3E8 and gives the bytes E8 03 00
// 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// A binary STL with n facets whose free header text is header.
std::string BinaryStl(const std::string& header, uint32_t n) {
  // The header is padded with spaces, or cut, to exactly 80 bytes. With the 4-byte count and 50
  // bytes a facet, one facet makes 80 + 4 + 50 = 134 bytes, which is why a cut to 133 is one byte
  // short.
  std::string s = header;
  s.resize(80, ' ');
  return s + Le32(n) + std::string(50 * n, '\0');
}

// Starts with the byte order mark FF FE and puts a zero byte after each character, so "v" becomes
// 76 00. This holds for ASCII input only.
std::string Utf16Le(const std::string& ascii) {
  std::string s = "\xFF\xFE";
  for (char c : ascii) s += std::string{c, '\0'};
  return s;
}

// The detector sees content alone, with no file name to help it, and answers with an empty string
// when it recognises nothing. Near misses stand beside real formats. The first 3DS entry has 2 + 4
// + 4 = 10 bytes, just what its length field says, while the next one claims 1000 and must be
// refused.
TEST(FormatDetection, ByContent) {
  const struct {
    const char* name;
    std::string content;
    const char* format;
  } cases[] = {
      {"binary STL whose header says solid", BinaryStl("solid exported by a CAD program", 2), "stl"},
      {"binary STL", BinaryStl("", 1), "stl"},
      {"binary STL one byte short", BinaryStl("", 1).substr(0, 133), ""},
      {"ASCII STL", "solid box\n facet normal 0 0 1\n  outer loop\n", "stl"},
      {"PLY, CR LF", "ply\r\nformat ascii 1.0\r\n", "ply"},
      {"OFF", "OFF\n8 6 0\n", "off"},
      {"coloured OFF", "COFF\n8 6 0\n", "off"},
      {"4D OFF with normals", "N4OFF 8 6 0\n", "off"},
      {"a word starting OFF", "OFFSET 8 6 0\n", ""},
      {"binary glTF", std::string("glTF") + Le32(2) + Le32(12), "glb"},
      {"glTF text", "{\n  \"asset\": {\"version\": \"2.0\"}, \"meshes\": []\n}", "gltf"},
      {"other JSON", "{\"name\": \"chair\"}", ""},
      {"COLLADA with byte order mark", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<COLLADA version=\"1.4.1\">", "dae"},
      {"X3D", "<?xml version=\"1.0\"?><X3D profile=\"Interchange\">", "x3d"},
      {"unknown XML", "<?xml version=\"1.0\"?><catalogue/>", ""},
      {"OBJ", "# chair\nmtllib chair.mtl\nv 0 0 0\n", "obj"},
      {"OBJ after a long comment", std::string(5000, '#') + "\nv 0 0 0\nf 1 1 1\n", "obj"},
      {"OBJ in UTF-16", Utf16Le("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"), "obj"},
      {"3DS", "\x4D\x4D" + Le32(10) + std::string("\x02\x00\x00\x00", 4), "3ds"},
      {"3DS chunk longer than the file", "\x4D\x4D" + Le32(1000) + "\x02\x00", ""},
      {"binary FBX", std::string("Kaydara FBX Binary  \0\x1A\0", 23), "fbx"},
      {"gzip-compressed Blender", "\x1F\x8B\x08\x00\x00\x00", "blend"},
      {"DirectX", "xof 0303txt 0032\n", "x"},
      {"AC3D", "AC3Db\nMATERIAL \"\"", "ac"},
      {"plain text", "Toto není žádný 3D objekt.\n", ""},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DetectObjectFormat(c.content), c.format) << c.name;
}

// The check returns a message, empty when nothing is wrong. Intact files are listed beside damaged
// ones, so a check that refused everything would fail too.
TEST(FormatDetection, DeclaredCounts) {
  const std::string ply_head = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\n"
                               "property float y\nproperty float z\nelement face 1\n"
                               "property list uchar int vertex_indices\nend_header\n";
  // Three vertices of three 4-byte floats take 36 bytes, then comes a count byte of 3 and three
  // 4-byte indices, 49 bytes in all. Cutting this to 30 bytes ends inside the third vertex, which
  // covers bytes 24 to 35.
  const std::string ply_body = std::string(36, '\0') + "\x03" + std::string(12, '\0');
  std::string ply_many = ply_head;
  // Three billion is above the signed 32-bit limit of 2147483647 but fits in an unsigned one. At
  // 12 bytes a vertex it promises 36 billion bytes, so the sum needs 64 bits. The count in the OFF
  // case is beyond 32 bits by itself.
  ply_many.replace(ply_many.find("vertex 3"), 8, "vertex 3000000000");
  const struct {
    const char* name;
    const char* format;
    std::string content;
    bool damaged;
  } cases[] = {
      {"PLY holding what it declares", "ply", ply_head + ply_body, false},
      {"PLY cut inside its header", "ply", "ply\nformat binary_little_endian 1.0\ncomment cut", true},
      {"PLY cut inside its data", "ply", ply_head + ply_body.substr(0, 30), true},
      {"PLY declaring billions of vertices", "ply", ply_many + ply_body, true},
      {"OFF holding what it declares", "off", "OFF\n# box\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", false},
      {"OFF declaring billions of vertices", "off", "OFF\n353535235358 6 0\n0 0 0\n", true},
      {"other formats are not judged", "obj", "v 0 0 0\n", false},
  };
  // Only whether there is a message is compared, so its wording may change freely.
  for (const auto& c : cases) EXPECT_EQ(!CheckDeclaredCounts(c.format, c.content).empty(), c.damaged) << c.name;
}

}  // namespace
}  // namespace player
