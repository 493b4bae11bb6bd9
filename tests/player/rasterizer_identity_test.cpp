// The rasteriser must keep drawing the very bytes it always drew: previews already made must not
// change when the drawing gets faster. This test keeps the straightforward sample-by-sample
// drawing as a reference and compares the two pictures byte for byte over boxes, the small model
// files the other tests use, real models where they are installed, and random triangle soups that
// seek out the hard cases: degenerate, tiny, huge and thin triangles, coplanar overlaps (depth
// ties), shared and unshared corners, bad indices, extreme scales, and sizes whose margins leave
// no room at all, so the object lands far outside the frame.
#include "player/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_system.h"
#include "player/scene_loader.h"
#include "tests/common/temp_dir.h"
#include "tests/player/test_models.h"

namespace player {
namespace {

// ---- The reference: every sample of every triangle's bounds tested one by one. ----
namespace reference {

constexpr int kSubpixel = 16;
constexpr float kMargin = 2.0f;

Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Normalize(Vec3 a) { return Scale(a, 1.0f / std::sqrt(Dot(a, a))); }

struct Camera {
  Vec3 to_camera, right, up, forward, to_light;
};

Camera MakeCamera() {
  const double az = 35.0 * M_PI / 180.0;
  const double el = 30.0 * M_PI / 180.0;
  Camera c;
  c.to_camera = {static_cast<float>(std::sin(az) * std::cos(el)),
                 static_cast<float>(-std::cos(az) * std::cos(el)), static_cast<float>(std::sin(el))};
  c.forward = Scale(c.to_camera, -1.0f);
  c.right = {static_cast<float>(std::cos(az)), static_cast<float>(std::sin(az)), 0.0f};
  c.up = Cross(c.right, c.forward);
  c.to_light = Normalize(Add(Add(Scale(c.to_camera, 0.6f), Scale(c.up, 0.6f)), Scale(c.right, -0.3f)));
  return c;
}

constexpr float kAmbient = 0.4f;
constexpr float kDiffuse = 0.5f;

int Supersampling(int width, int height) {
  const int longest = std::max(width, height);
  return longest <= 512 ? 3 : longest <= 1024 ? 2 : 1;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

int32_t Round(double x) { return static_cast<int32_t>(x >= 0 ? x + 0.5 : x - 0.5); }

uint32_t Pack(Colour c, float intensity) {
  auto channel = [intensity](float v) {
    const float x = std::clamp(v * intensity, 0.0f, 1.0f);
    return static_cast<uint32_t>(x * 255.0f + 0.5f);
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Image Render(const Mesh& mesh, int width, int height) {
  static const Camera cam = MakeCamera();
  const int ss = Supersampling(width, height);
  const int sw = width * ss, sh = height * ss;
  const size_t samples = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  std::vector<float> depth_(samples, std::numeric_limits<float>::infinity());
  std::vector<uint32_t> colour_(samples, 0xFFFFFFu);

  const size_t n = mesh.positions.size();
  std::vector<float> su_(n), sv_(n), sz_(n);
  std::vector<int32_t> sx_(n), sy_(n);
  for (size_t i = 0; i < n; ++i) {
    const Vec3& p = mesh.positions[i];
    su_[i] = Dot(p, cam.right);
    sv_[i] = Dot(p, cam.up);
    sz_[i] = Dot(p, cam.forward);
  }
  float umin = std::numeric_limits<float>::infinity(), umax = -umin, vmin = umin, vmax = -umin;
  for (uint32_t index : mesh.triangles) {
    if (index >= n) continue;
    umin = std::min(umin, su_[index]);
    umax = std::max(umax, su_[index]);
    vmin = std::min(vmin, sv_[index]);
    vmax = std::max(vmax, sv_[index]);
  }
  const double du = double(umax) - umin, dv = double(vmax) - vmin;
  const double room_x = width - 2.0 * kMargin, room_y = height - 2.0 * kMargin;
  double scale = 1.0;
  if (du > 0 && dv > 0) scale = std::min(room_x / du, room_y / dv);
  else if (du > 0) scale = room_x / du;
  else if (dv > 0) scale = room_y / dv;
  const double uc = (double(umin) + umax) / 2, vc = (double(vmin) + vmax) / 2;
  const double to_fixed = double(ss) * kSubpixel;
  const double kx = scale * to_fixed, ox = width / 2.0 * to_fixed - uc * kx;
  const double ky = -scale * to_fixed, oy = height / 2.0 * to_fixed - vc * ky;
  for (size_t i = 0; i < n; ++i) {
    sx_[i] = Round(ox + su_[i] * kx);
    sy_[i] = Round(oy + sv_[i] * ky);
  }

  const size_t tris = mesh.triangle_count();
  for (size_t t = 0; t < tris; ++t) {
    uint32_t i0 = mesh.triangles[3 * t], i1 = mesh.triangles[3 * t + 1], i2 = mesh.triangles[3 * t + 2];
    if (i0 >= n || i1 >= n || i2 >= n) continue;

    Vec3 normal = Cross(Sub(mesh.positions[i1], mesh.positions[i0]), Sub(mesh.positions[i2], mesh.positions[i0]));
    const float len2 = Dot(normal, normal);
    if (!(len2 > 0.0f)) continue;
    normal = Scale(normal, 1.0f / std::sqrt(len2));
    if (Dot(normal, cam.to_camera) < 0) normal = Scale(normal, -1.0f);
    const uint32_t colour = Pack(mesh.colours[t], kAmbient + kDiffuse * std::max(0.0f, Dot(normal, cam.to_light)));

    int64_t x0 = sx_[i0], y0 = sy_[i0], x1 = sx_[i1], y1 = sy_[i1], x2 = sx_[i2], y2 = sy_[i2];
    float z0 = sz_[i0], z1 = sz_[i1], z2 = sz_[i2];
    int64_t area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (area == 0) continue;
    if (area < 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(z1, z2);
      area = -area;
    }

    const int64_t half = kSubpixel / 2;
    const int64_t minx = std::max<int64_t>(0, FloorDiv(std::min({x0, x1, x2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxx = std::min<int64_t>(sw - 1, FloorDiv(std::max({x0, x1, x2}) - half, kSubpixel));
    const int64_t miny = std::max<int64_t>(0, FloorDiv(std::min({y0, y1, y2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxy = std::min<int64_t>(sh - 1, FloorDiv(std::max({y0, y1, y2}) - half, kSubpixel));
    if (minx > maxx || miny > maxy) continue;

    struct Edge {
      int64_t step_x, step_y, row, bias;
    };
    const int64_t px = minx * kSubpixel + half, py = miny * kSubpixel + half;
    auto edge = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
      const int64_t dx = bx - ax, dy = by - ay;
      const bool top_left = dy > 0 || (dy == 0 && dx < 0);
      return Edge{-dy * kSubpixel, dx * kSubpixel, dx * (py - ay) - dy * (px - ax), top_left ? 0 : -1};
    };
    Edge e0 = edge(x1, y1, x2, y2), e1 = edge(x2, y2, x0, y0), e2 = edge(x0, y0, x1, y1);

    const double per_area = kSubpixel / double(area);
    const double dzdx = ((double(z1) - z0) * double(y2 - y0) - (double(z2) - z0) * double(y1 - y0)) * per_area;
    const double dzdy = ((double(z2) - z0) * double(x1 - x0) - (double(z1) - z0) * double(x2 - x0)) * per_area;
    const double zorigin = z0 + (dzdx * double(px - x0) + dzdy * double(py - y0)) / kSubpixel;
    const float step_z = static_cast<float>(dzdx);

    for (int64_t j = miny; j <= maxy; ++j) {
      int64_t w0 = e0.row + e0.bias, w1 = e1.row + e1.bias, w2 = e2.row + e2.bias;
      float z = static_cast<float>(zorigin + dzdy * double(j - miny));
      float* depth = depth_.data() + static_cast<size_t>(j) * static_cast<size_t>(sw);
      uint32_t* pixel = colour_.data() + static_cast<size_t>(j) * static_cast<size_t>(sw);
      bool entered = false;
      for (int64_t i = minx; i <= maxx; ++i, z += step_z) {
        if ((w0 | w1 | w2) >= 0) {
          entered = true;
          if (z < depth[i]) {
            depth[i] = z;
            pixel[i] = colour;
          }
        } else if (entered) {
          break;
        }
        w0 += e0.step_x;
        w1 += e1.step_x;
        w2 += e2.step_x;
      }
      e0.row += e0.step_y;
      e1.row += e1.step_y;
      e2.row += e2.step_y;
    }
  }

  Image image_;
  image_.width = width;
  image_.height = height;
  image_.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const uint32_t count = static_cast<uint32_t>(ss * ss);
  uint8_t* out = image_.rgb.data();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint32_t r = 0, g = 0, b = 0;
      for (int j = 0; j < ss; ++j) {
        const uint32_t* row = colour_.data() + static_cast<size_t>(y * ss + j) * static_cast<size_t>(sw) +
                              static_cast<size_t>(x * ss);
        for (int i = 0; i < ss; ++i) {
          r += row[i] >> 16;
          g += (row[i] >> 8) & 0xFF;
          b += row[i] & 0xFF;
        }
      }
      *out++ = static_cast<uint8_t>((r + count / 2) / count);
      *out++ = static_cast<uint8_t>((g + count / 2) / count);
      *out++ = static_cast<uint8_t>((b + count / 2) / count);
    }
  }
  return image_;
}

}  // namespace reference

// ---- Meshes. ----

struct Size {
  int width, height;
};
const std::vector<Size> kSquareSizes = {{1, 1}, {2, 2}, {7, 7}, {64, 64}, {100, 100}, {513, 513}, {1025, 1025}};
// Unequal sides: the longer decides the supersampling, the shorter may leave no room for the margins.
const std::vector<Size> kOddSizes = {{1, 2048}, {2048, 2}, {3, 64}, {64, 4}, {7, 513}, {1025, 100}, {5, 1}};
const Size kLargest = {2048, 2048};

// Draws mesh at every size with the rasteriser under test (one instance, as a run uses it) and
// the reference; fails on the first pixel that differs.
void ExpectSameBytes(Rasterizer& r, const Mesh& mesh, const std::vector<Size>& sizes) {
  for (Size s : sizes) {
    const Image& got = r.Render(mesh, s.width, s.height);
    const Image want = reference::Render(mesh, s.width, s.height);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    ASSERT_EQ(got.rgb.size(), want.rgb.size());
    if (got.rgb == want.rgb) continue;
    size_t at = 0;
    while (got.rgb[at] == want.rgb[at]) ++at;
    ADD_FAILURE() << s.width << "x" << s.height << ": first difference at pixel (" << at / 3 % static_cast<size_t>(s.width)
                  << ", " << at / 3 / static_cast<size_t>(s.width) << "), channel " << at % 3 << ": "
                  << int(got.rgb[at]) << " instead of " << int(want.rgb[at]);
    return;
  }
}

std::vector<Size> AllSizes() {
  std::vector<Size> all = kSquareSizes;
  all.insert(all.end(), kOddSizes.begin(), kOddSizes.end());
  all.push_back(kLargest);
  return all;
}

std::vector<Size> SmallSizes() {
  std::vector<Size> some;
  for (Size s : AllSizes())
    if (std::max(s.width, s.height) <= 513) some.push_back(s);
  return some;
}

void AddTriangle(Mesh& m, Vec3 a, Vec3 b, Vec3 c, Colour colour) {
  const auto base = static_cast<uint32_t>(m.positions.size());
  m.positions.insert(m.positions.end(), {a, b, c});
  m.triangles.insert(m.triangles.end(), {base, base + 1, base + 2});
  m.colours.push_back(colour);
}

// A box from lo to hi: eight shared corners, or (as an STL file arrives) three corners a triangle.
Mesh Box(Vec3 lo, Vec3 hi, bool shared) {
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  Vec3 corner[8];
  for (int i = 0; i < 8; ++i)
    corner[i] = {i & 4 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 1 ? hi.z : lo.z};
  Mesh m;
  if (shared) m.positions.assign(corner, corner + 8);
  for (const auto& q : quads)
    for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
      const Colour grey{0.7f, 0.7f, 0.7f};
      if (shared) {
        for (int i : tri) m.triangles.push_back(static_cast<uint32_t>(i));
        m.colours.push_back(grey);
      } else {
        AddTriangle(m, corner[tri[0]], corner[tri[1]], corner[tri[2]], grey);
      }
    }
  return m;
}

// A torus of rings x sides quads: many small triangles, most of every row next to an edge.
Mesh Torus(int rings, int sides, Vec3 centre) {
  Mesh m;
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      const double u = 2 * M_PI * i / rings, v = 2 * M_PI * j / sides, r = 1.0 + 0.35 * std::cos(v);
      m.positions.push_back({centre.x + static_cast<float>(r * std::cos(u)), centre.y + static_cast<float>(r * std::sin(u)),
                             centre.z + static_cast<float>(0.35 * std::sin(v))});
    }
  auto at = [&](int i, int j) { return static_cast<uint32_t>((i % rings) * sides + j % sides); };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      m.triangles.insert(m.triangles.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      const Colour c{static_cast<float>(i) / static_cast<float>(rings), 0.5f, static_cast<float>(j) / static_cast<float>(sides)};
      m.colours.insert(m.colours.end(), {c, c});
    }
  return m;
}

// Random soups. Every triangle is one of several kinds, so that a soup of a few dozen holds most
// of the cases a row of samples can meet.
struct SoupOptions {
  int triangles = 40;
  float extent = 1.0f;   // corners within [-extent, extent] around centre
  Vec3 centre{};
  bool share = false;    // corners drawn from a small common pool
  bool bad_indices = false;
};

Mesh Soup(uint32_t seed, const SoupOptions& o) {
  std::mt19937 rng(seed);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto point = [&](float e) {
    return Vec3{o.centre.x + uniform(-e, e), o.centre.y + uniform(-e, e), o.centre.z + uniform(-e, e)};
  };
  auto colour = [&] { return Colour{uniform(0, 1.2f), uniform(0, 1), uniform(-0.1f, 1)}; };
  Mesh m;
  std::vector<Vec3> pool;
  for (int i = 0; i < 12; ++i) pool.push_back(point(o.extent));
  if (o.share) m.positions = pool;
  auto emit = [&](Vec3 a, Vec3 b, Vec3 c, Colour col) {
    if (!o.share) return AddTriangle(m, a, b, c, col);
    for (Vec3 p : {a, b, c}) {
      const auto it = std::find_if(m.positions.begin(), m.positions.end(),
                                   [&](Vec3 q) { return q.x == p.x && q.y == p.y && q.z == p.z; });
      if (it != m.positions.end()) {
        m.triangles.push_back(static_cast<uint32_t>(it - m.positions.begin()));
      } else {
        m.triangles.push_back(static_cast<uint32_t>(m.positions.size()));
        m.positions.push_back(p);
      }
    }
    m.colours.push_back(col);
  };
  auto pick = [&] { return o.share ? pool[rng() % pool.size()] : point(o.extent); };
  for (int t = 0; t < o.triangles; ++t) {
    const Vec3 a = pick(), b = pick(), c = pick();
    const Colour col = colour();
    switch (rng() % 10) {
      case 0:  // tiny: corners a small fraction of a sample apart, or a few samples
        emit(a, {a.x + uniform(-1e-3f, 1e-3f) * o.extent, a.y, a.z + uniform(-1e-3f, 1e-3f) * o.extent},
             {a.x, a.y + uniform(-1e-2f, 1e-2f) * o.extent, a.z + uniform(-1e-2f, 1e-2f) * o.extent}, col);
        break;
      case 1:  // degenerate: a repeated corner, or three corners on one line
        emit(a, a, b, col);
        emit(a, b, {2 * b.x - a.x, 2 * b.y - a.y, 2 * b.z - a.z}, col);
        break;
      case 2: {  // coplanar overlaps: the same triangle again in another colour and the other
                 // winding, and a second triangle in its plane covering part of it
        emit(a, b, c, col);
        emit(a, c, b, colour());
        const Vec3 m1{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
        const Vec3 m2{(a.x + c.x) / 2, (a.y + c.y) / 2, (a.z + c.z) / 2};
        emit(m1, m2, b, colour());
        break;
      }
      case 3:  // thin sliver, long in one direction
        emit(a, b, {b.x + uniform(-1e-3f, 1e-3f), b.y + uniform(-1e-3f, 1e-3f), b.z}, col);
        break;
      case 4:  // huge: several times the rest of the soup
        emit({a.x * 8, a.y * 8, a.z}, {b.x * 8, b.y, b.z * 8}, {c.x, c.y * 8, c.z * 8}, col);
        break;
      case 5:  // facing the camera edge-on or square-on: steep or flat depth across rows
        emit(a, {a.x + 0.1f * o.extent, a.y - 0.07f * o.extent, a.z}, {a.x, a.y, b.z}, col);
        emit(a, {a.x + uniform(0, 1) * o.extent, a.y, a.z}, {a.x, a.y + uniform(0, 1) * o.extent, a.z}, col);
        break;
      default:
        emit(a, b, c, col);
    }
  }
  if (o.bad_indices) {  // indices past the corners, and a far stray point no triangle uses
    m.triangles.insert(m.triangles.end(), {0, static_cast<uint32_t>(m.positions.size()), 1});
    m.colours.push_back(colour());
    m.positions.push_back({1e30f, -1e30f, 5});
  }
  return m;
}

// ---- Cases. ----

TEST(RasterizerIdentity, Boxes) {
  Rasterizer r;
  struct Case {
    Vec3 lo, hi;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 2, 3}},          // the catalogue's box
      {{-1, -1, -1}, {1, 1, 1}},       // centred: depths cross zero
      {{10, -3, 0.5f}, {11.5f, 0, 2.75f}},
      {{0, 0, 0}, {1000, 1, 1}},       // long and thin
      {{0, 0, 0}, {1, 1, 0}},          // flat: no thickness
      {{1e6f, 1e6f, 1e6f}, {1e6f + 1, 1e6f + 2, 1e6f + 1}},  // far from the origin: coarse floats
      {{0, 0, 0}, {1e-30f, 2e-30f, 3e-30f}},
      {{0, 0, 0}, {1e30f, 2e30f, 3e30f}},
  };
  for (bool shared : {true, false})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.lo.x << "," << c.lo.y << "," << c.lo.z << " .. " << c.hi.x << ","
                                      << c.hi.y << "," << c.hi.z << (shared ? " shared" : ""));
      ExpectSameBytes(r, Box(c.lo, c.hi, shared), AllSizes());
    }
}

TEST(RasterizerIdentity, ModelFilesOfTheOtherTests) {
  testing_support::TempDir dir;
  SceneLoader loader(platform::DefaultFileSystem());
  std::vector<std::pair<std::string, std::string>> files = {
      {"box.dae", player_test::TransformedBoxCollada()},
      {"box.obj", player_test::ObjBox()},
      {"box.gltf", player_test::GltfBox(1, 2, 3)},
      {"box.stl", player_test::StlBox(1, 2, 3)},
      {"flat.stl", player_test::StlBox(2, 1, 0)},
  };
  // Real models, where the library's sample models are installed.
  const std::filesystem::path models = "/usr/share/assimp/models";
  for (const char* rel : {"STL/Wuson.stl", "STL/Spider_binary.stl", "STL/sphereWithHole.stl", "OBJ/spider.obj",
                          "PLY/Wuson.ply", "OFF/Wuson.off", "OBJ/regr01.obj"})
    if (std::filesystem::exists(models / rel)) files.emplace_back(std::string(), (models / rel).string());
  Rasterizer r;
  for (const auto& [name, content] : files) {
    SCOPED_TRACE(name.empty() ? content : name);
    Mesh mesh;
    loader.LoadInThisProcess(name.empty() ? content : dir.Write(name, content), mesh);
    ASSERT_GT(mesh.triangle_count(), 0u);
    ExpectSameBytes(r, mesh, name.empty() ? SmallSizes() : AllSizes());
  }
}

TEST(RasterizerIdentity, DenseMeshes) {
  Rasterizer r;
  ExpectSameBytes(r, Torus(100, 50, {}), SmallSizes());
  ExpectSameBytes(r, Torus(20, 10, {3, -2, 1}), AllSizes());
}

TEST(RasterizerIdentity, RandomSoups) {
  Rasterizer r;
  struct Case {
    SoupOptions options;
    int seeds;
  };
  const Case cases[] = {
      {{40, 1.0f, {}, false, false}, 60},
      {{40, 1.0f, {}, true, false}, 40},
      {{25, 1.0f, {0.5f, 0.2f, -0.3f}, false, true}, 30},
      {{200, 1.0f, {}, true, false}, 10},
      {{30, 1e-3f, {100, 100, 100}, false, false}, 20},  // depths whose floats step coarsely
      {{30, 1e4f, {}, false, false}, 10},
      {{30, 1e-25f, {}, false, false}, 10},
  };
  uint32_t seed = 1;
  for (const Case& c : cases)
    for (int k = 0; k < c.seeds; ++k, ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.options.triangles << " triangles");
      ExpectSameBytes(r, Soup(seed, c.options), SmallSizes());
      if (testing::Test::HasFailure()) return;
    }
  // The larger sizes cost the reference seconds per soup: a few soups there.
  for (uint32_t s = 1000; s < 1004; ++s) {
    SCOPED_TRACE(testing::Message() << "seed " << s);
    ExpectSameBytes(r, Soup(s, {40, 1.0f, {}, s % 2 == 0, false}), {{1025, 1025}, kLargest, {2048, 7}});
  }
}

TEST(RasterizerIdentity, EmptyAndDegenerateMeshes) {
  Rasterizer r;
  Mesh empty;
  Mesh point_only;
  point_only.positions = {{1, 2, 3}};
  point_only.triangles = {0, 0, 0};
  point_only.colours = {{1, 0, 0}};
  Mesh line;  // all corners on one line seen from the camera: no area anywhere
  AddTriangle(line, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 1, 0});
  for (const Mesh* m : {&empty, &point_only, &line}) ExpectSameBytes(r, *m, SmallSizes());
}

}  // namespace
}  // namespace player
