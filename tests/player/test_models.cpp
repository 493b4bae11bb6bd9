/*
 * Makes small boxes of known size as COLLADA, OBJ, glTF and STL text, and measures the pictures
 * drawn from such models. The glTF and STL boxes come from one corner list and one triangle table,
 * so they describe the same surface. On the way back, ReadBmp24 turns a file into rows of RGB from
 * the top down, and Ink finds the bounds of what is not white. A malformed picture is recorded as
 * a test failure and not thrown, so the caller still gets a Picture and goes on.
 */
#include "tests/player/test_models.h"


#include <gtest/gtest.h>

namespace player_test {

// The raw box measures 1.5 x 0.75 x 2.25. The inner matrix maps (x, y, z) to (10 - y, x - 5, z +
// 3), and the outer node then doubles everything, giving x 24.5 to 26, y -8 to -5 and z 7 to 11.5.
// The right extents are therefore 1.5 x 3 x 4.5. Without the quarter turn they would be 3 x 1.5 x
// 4.5, and without the scale half as large.
std::string TransformedBoxCollada() {
  return R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
  <asset><unit name="meter" meter="1"/><up_axis>Z_UP</up_axis></asset>
  <library_geometries>
    <geometry id="box" name="box">
      <mesh>
        <source id="box-pos">
          <float_array id="box-pos-array" count="24">
            1 -3 0.5  2.5 -3 0.5  1 -2.25 0.5  2.5 -2.25 0.5
            1 -3 2.75  2.5 -3 2.75  1 -2.25 2.75  2.5 -2.25 2.75
          </float_array>
          <technique_common>
            <accessor source="#box-pos-array" count="8" stride="3">
              <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
            </accessor>
          </technique_common>
        </source>
        <vertices id="box-vtx"><input semantic="POSITION" source="#box-pos"/></vertices>
        <triangles count="12">
          <input semantic="VERTEX" source="#box-vtx" offset="0"/>
          <p>0 2 3 0 3 1 4 5 7 4 7 6 0 1 5 0 5 4 2 6 7 2 7 3 0 4 6 0 6 2 1 3 7 1 7 5</p>
        </triangles>
      </mesh>
    </geometry>
  </library_geometries>
  <library_visual_scenes>
    <visual_scene id="scene">
      <node id="outer">
        <scale>2 2 2</scale>
        <node id="inner">
          <matrix>0 -1 0 10  1 0 0 -5  0 0 1 3  0 0 0 1</matrix>
          <instance_geometry url="#box"/>
        </node>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene><instance_visual_scene url="#scene"/></scene>
</COLLADA>
)";
}

// The box is 1 x 2 x 3, three different sizes, so swapped axes show. With an empty name both
// material lines are left out; otherwise the named file has to define a material "m".
std::string ObjBox(const std::string& mtl_name) {
  std::string s = "# box\n";
  if (!mtl_name.empty()) s += "mtllib " + mtl_name + "\nusemtl m\n";
  s += "v 0 0 0\nv 1 0 0\nv 0 2 0\nv 1 2 0\nv 0 0 3\nv 1 0 3\nv 0 2 3\nv 1 2 3\n"
       "f 1 3 4\nf 1 4 2\nf 5 6 8\nf 5 8 7\nf 1 2 6\nf 1 6 5\n"
       "f 3 7 8\nf 3 8 4\nf 1 5 7\nf 1 7 3\nf 2 4 8\nf 2 8 6\n";
  return s;
}

namespace {

// The corners of a box and its twelve triangles (corner indices, outward faces as ObjBox has them).
std::vector<float> BoxCorners(float x, float y, float z) {
  // x changes fastest, then y, then z, so corner 5 is (x, 0, z). The triangle table depends on
  // this order.
  return {0, 0, 0, x, 0, 0, 0, y, 0, x, y, 0, 0, 0, z, x, 0, z, 0, y, z, x, y, z};
}
// The faces of ObjBox with 1 taken off each index: "f 1 3 4" is 0, 2, 3 here. The 16-bit type is
// part of the format, because GltfBox copies these bytes as they are.
const uint16_t kBoxTriangles[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                    2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};

// Three bytes make 24 bits, written as four digits of 6 bits. Bytes missing at the end count as
// zero bits and their digits become "=", so the single byte "M" (0x4D) gives "TQ==".
std::string Base64(const std::string& bytes) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The cast to an unsigned byte comes before widening. Where char is signed, a byte of 0x80 or
    // more would otherwise fill the upper bits with ones and spoil the digits.
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kDigits[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

// A stream writes up to six significant digits and no trailing zeros, so 0.25 stays "0.25". Sizes
// that need more digits would be rounded in the text.
std::string Number(float v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

// The buffer holds 8 corners of 12 bytes, 96 in all, then 36 indices of 2 bytes, 72 more. These
// numbers are written out in the views and accessors below, so a change to either table must be
// made there too. Both parts are copied from memory as they lie, which suits glTF on a
// little-endian machine.
std::string GltfBox(float x, float y, float z) {
  const std::vector<float> corners = BoxCorners(x, y, z);
  std::string buffer(reinterpret_cast<const char*>(corners.data()), corners.size() * sizeof(float));
  buffer.append(reinterpret_cast<const char*>(kBoxTriangles), sizeof kBoxTriangles);
  const std::string n = std::to_string(buffer.size());
  return R"({"asset": {"version": "2.0"},
 "scene": 0, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
 "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}],
 "buffers": [{"byteLength": )" + n + R"(, "uri": "data:application/octet-stream;base64,)" + Base64(buffer) + R"("}],
 "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 96},
                 {"buffer": 0, "byteOffset": 96, "byteLength": 72}],
 "accessors": [{"bufferView": 0, "componentType": 5126, "count": 8, "type": "VEC3",
                "min": [0, 0, 0], "max": [)" + Number(x) + ", " + Number(y) + ", " + Number(z) + R"(]},
               {"bufferView": 1, "componentType": 5123, "count": 36, "type": "SCALAR"}]}
)";
}

std::string StlBox(float x, float y, float z) {
  const std::vector<float> c = BoxCorners(x, y, z);
  std::string s = "solid box\n";
  for (int t = 0; t < 12; ++t) {
    s += "facet normal 0 0 0\nouter loop\n";
    for (int k = 0; k < 3; ++k) {
      // STL has no shared corners, so each index is looked up and its corner written out again.
      // Index 2 starts at float 6 and gives (0, y, 0).
      const size_t i = kBoxTriangles[t * 3 + k] * 3u;
      s += "vertex " + Number(c[i]) + " " + Number(c[i + 1]) + " " + Number(c[i + 2]) + "\n";
    }
    s += "endloop\nendfacet\n";
  }
  return s + "endsolid box\n";
}

namespace {
// Goes from the last byte to the first, so the bytes 36 00 00 00 give 54. The caller must make
// sure that the bytes lie inside b and are no more than four.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return v;
}
}  // namespace

Picture ReadBmp24(const std::string& b) {
  Picture p;
  // The two BMP headers take 14 + 40 = 54 bytes. Checking this first keeps all the field reads
  // below inside the string.
  if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') {
    ADD_FAILURE() << "not a BMP file";
    return p;
  }
  const uint32_t offset = Le(b, 10, 4), header = Le(b, 14, 4), bpp = Le(b, 28, 2), compression = Le(b, 30, 4);
  // Both sizes are signed in the file. A negative height would mean rows stored from the top down,
  // and the next check refuses it.
  const int32_t w = static_cast<int32_t>(Le(b, 18, 4)), h = static_cast<int32_t>(Le(b, 22, 4));
  EXPECT_EQ(Le(b, 2, 4), b.size()) << "file size field";
  if (header != 40 || bpp != 24 || compression != 0 || w <= 0 || h <= 0) {
    ADD_FAILURE() << "header " << header << ", " << bpp << " bits, compression " << compression << ", " << w << "x" << h;
    return p;
  }
  // Rows are padded to a multiple of four bytes: a width of 3 has 9 colour bytes and a stride of
  // 12, while 64 needs no padding with 192. Requiring the rows to end exactly at the file's end
  // also keeps the pixel loop within it.
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
  if (offset + stride * static_cast<size_t>(h) != b.size()) {
    ADD_FAILURE() << "pixel data does not fill the file";
    return p;
  }
  p.width = w;
  p.height = h;
  p.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The file stores the bottom row first and each pixel as blue, green, red. Row 0 of the
      // result is thus the file's last row, and the outer two bytes change places.
      const size_t src = offset + static_cast<size_t>(h - 1 - y) * stride + static_cast<size_t>(x) * 3;
      uint8_t* dst = p.rgb.data() + (static_cast<size_t>(y) * w + x) * 3;
      dst[0] = static_cast<uint8_t>(b[src + 2]);
      dst[1] = static_cast<uint8_t>(b[src + 1]);
      dst[2] = static_cast<uint8_t>(b[src]);
    }
  return p;
}

InkBounds Ink(const Picture& p) {
  InkBounds ink;
  // The minimums start just past the picture, so the first coloured pixel replaces them. A blank
  // picture leaves them at width and height, so look at count before using the bounds. The bounds
  // include their end pixels.
  ink.min_x = p.width;
  ink.min_y = p.height;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (!p.white(x, y)) {
        ++ink.count;
        ink.min_x = std::min(ink.min_x, x);
        ink.max_x = std::max(ink.max_x, x);
        ink.min_y = std::min(ink.min_y, y);
        ink.max_y = std::max(ink.max_y, y);
      }
  return ink;
}

}  // namespace player_test
