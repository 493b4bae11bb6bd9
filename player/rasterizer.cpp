#include "player/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace player {
namespace {

constexpr int kSubpixel = 16;  // fixed-point steps per sample

Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec3 Add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 Normalize(Vec3 a) { return Scale(a, 1.0f / std::sqrt(Dot(a, a))); }

// The fixed view: the camera stands 35 degrees to the right of the front (the -y side) and 30
// degrees above, looking at the object; the light comes from above and a little to the left of it.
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
constexpr float kDiffuse = 0.5f;  // ambient + diffuse stays below 1: a white object still shows on white

int Supersampling(int width, int height) {
  const int longest = std::max(width, height);
  return longest <= 512 ? 3 : longest <= 1024 ? 2 : 1;
}

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// q = floor(a / d) and rem = a - q * d for d > 0 and |a| < 2^53, without a 64-bit division: the
// double estimate is off by at most one or two, and the remainder puts it right.
void FloorDivNear(int64_t a, int64_t d, double inverse, int64_t& q, int64_t& rem) {
  q = static_cast<int64_t>(double(a) * inverse);
  rem = a - q * d;
  while (rem < 0) {
    --q;
    rem += d;
  }
  while (rem >= d) {
    ++q;
    rem -= d;
  }
}

// Nearest integer, halves away from zero; inline, unlike the library's lround.
int32_t Round(double x) { return static_cast<int32_t>(x >= 0 ? x + 0.5 : x - 0.5); }

uint32_t Pack(Colour c, float intensity) {
  auto channel = [intensity](float v) {
    const float x = std::clamp(v * intensity, 0.0f, 1.0f);
    return static_cast<uint32_t>(x * 255.0f + 0.5f);
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Edge a->b of a triangle over its bounds' samples: E(p) = (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x)
// at the first sample of the first row (row), its change per sample (step_x) and per row (step_y);
// bias is -1 where a sample exactly on the edge is outside.
struct Edge {
  int64_t step_x, step_y, row, bias;
};

// Corners farther than this (in 1/16 samples) from the frame arise only when the margins leave no
// room; there the edge functions might not fit 64 bits, and the triangle is drawn sample by sample,
// with whatever the 64-bit sums give.
constexpr int64_t kNearFrame = int64_t{1} << 24;
// Triangles narrower or shorter than these (in samples) are drawn sample by sample too: finding
// their spans costs more than it saves.
constexpr int64_t kNarrow = 16, kShort = 3;

// Tests every sample of the bounds (columns 0..last_x, rows 0..last_y from depth and pixel).
void DrawBySamples(Edge e0, Edge e1, Edge e2, int64_t last_x, int64_t last_y, double zorigin, double dzdy,
                   float step_z, uint32_t colour, float* depth, uint32_t* pixel, int64_t stride) {
  for (int64_t j = 0; j <= last_y; ++j, depth += stride, pixel += stride) {
    int64_t w0 = e0.row + e0.bias, w1 = e1.row + e1.bias, w2 = e2.row + e2.bias;
    float z = static_cast<float>(zorigin + dzdy * double(j));
    bool entered = false;
    for (int64_t i = 0; i <= last_x; ++i, z += step_z) {
      if ((w0 | w1 | w2) >= 0) {
        entered = true;
        if (z < depth[i]) {
          depth[i] = z;
          pixel[i] = colour;
        }
      } else if (entered) {
        break;  // a triangle is convex: once left, the rest of the row is outside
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

typedef float Floats4 __attribute__((vector_size(16)));
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Lanes a, b, c, d of x, then y (numbered 4..7).
template <int A, int B, int C, int D>
Floats4 Shuffle(Floats4 x, Floats4 y) {
#if defined(__clang__)
  return __builtin_shufflevector(x, y, A, B, C, D);
#else
  typedef int32_t Ints4 __attribute__((vector_size(16)));
  return __builtin_shuffle(x, y, Ints4{A, B, C, D});
#endif
}

// Rows of columns: out[l] = {c0[l], c1[l], c2[l], c3[l]}.
void Transpose(Floats4 c0, Floats4 c1, Floats4 c2, Floats4 c3, Floats4 out[4]) {
  const Floats4 t0 = Shuffle<0, 4, 1, 5>(c0, c1), t1 = Shuffle<0, 4, 1, 5>(c2, c3);
  const Floats4 t2 = Shuffle<2, 6, 3, 7>(c0, c1), t3 = Shuffle<2, 6, 3, 7>(c2, c3);
  out[0] = Shuffle<0, 1, 4, 5>(t0, t1);
  out[1] = Shuffle<2, 3, 6, 7>(t0, t1);
  out[2] = Shuffle<0, 1, 4, 5>(t2, t3);
  out[3] = Shuffle<2, 3, 6, 7>(t2, t3);
}

// Depth test and write of count samples at the given depths.
void TestRow(float* depth, uint32_t* pixel, const float* z, int64_t count, uint32_t colour) {
  const Words4 colours = {colour, colour, colour, colour};
  int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    Floats4 zs, ds;
    Words4 ps;
    std::memcpy(&zs, z + k, sizeof zs);
    std::memcpy(&ds, depth + k, sizeof ds);
    std::memcpy(&ps, pixel + k, sizeof ps);
    const auto nearer = zs < ds;
    ds = nearer ? zs : ds;
    ps = nearer ? colours : ps;
    std::memcpy(depth + k, &ds, sizeof ds);
    std::memcpy(pixel + k, &ps, sizeof ps);
  }
  for (; k < count; ++k)
    if (z[k] < depth[k]) {
      depth[k] = z[k];
      pixel[k] = colour;
    }
}

void Fill(float* to, size_t count, float value) {
  const Floats4 values = {value, value, value, value};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(to + i, &values, sizeof values);
  for (; i < count; ++i) to[i] = value;
}

// ---- The region drawn in ----
//
// Objects rarely fill the frame: only the pixels around the projected corners are cleared and
// filtered, the rest of the picture is written white directly. The region is a rectangle of whole
// pixels, a pixel wider on each side than the corners; a triangle reaching outside it anyway (its
// corners' coordinates overflowed or are not numbers) first widens it to the whole frame.

struct Region {
  int64_t x0, x1, y0, y1;  // pixels, inclusive; empty when x0 > x1
};

void Clear(float* depth, uint32_t* colour, int64_t stride, int64_t ss, int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
  if (x0 > x1 || y0 > y1) return;
  const size_t count = static_cast<size_t>((x1 - x0 + 1) * ss);
  for (int64_t j = y0 * ss; j < (y1 + 1) * ss; ++j) {
    Fill(depth + j * stride + x0 * ss, count, std::numeric_limits<float>::infinity());
    std::memset(colour + j * stride + x0 * ss, 0xFF, count * sizeof(uint32_t));  // white; see Downsample
  }
}

// Widens region to all of width x height pixels, clearing what it adds.
void Widen(Region& region, float* depth, uint32_t* colour, int64_t ss, int64_t width, int64_t height) {
  const int64_t stride = width * ss;
  if (region.x0 > region.x1 || region.y0 > region.y1) {
    Clear(depth, colour, stride, ss, 0, width - 1, 0, height - 1);
  } else {
    Clear(depth, colour, stride, ss, 0, width - 1, 0, region.y0 - 1);
    Clear(depth, colour, stride, ss, 0, width - 1, region.y1 + 1, height - 1);
    Clear(depth, colour, stride, ss, 0, region.x0 - 1, region.y0, region.y1);
    Clear(depth, colour, stride, ss, region.x1 + 1, width - 1, region.y0, region.y1);
  }
  region = {0, width - 1, 0, height - 1};
}

// ---- Box filter ----

// The rounded mean of SS * SS channel values for every possible sum.
template <int SS>
constexpr std::array<uint8_t, SS * SS * 255 + 1> MeanTable() {
  constexpr uint32_t kCount = SS * SS;
  std::array<uint8_t, SS * SS * 255 + 1> table{};
  for (uint32_t sum = 0; sum < table.size(); ++sum) table[sum] = static_cast<uint8_t>((sum + kCount / 2) / kCount);
  return table;
}

// Each output channel is the rounded mean of its SS x SS samples. Red and blue are summed in one
// word (16 bits apart: a sum of at most 9 * 255 cannot reach the other), green in another, so
// white may be kept as 0xFFFFFFFF; first down the SS rows, four columns at a time, then across.
// Pixels outside the region are white.
template <int SS>
void Downsample(const uint32_t* colour, int sw, const Region& region, std::vector<uint32_t>& sums, Image& image) {
  const size_t stride = static_cast<size_t>(sw);
  sums.resize(2 * stride + 8);
  uint32_t* const rb_sums = sums.data();
  uint32_t* const g_sums = sums.data() + stride + 4;
  uint8_t* out = image.rgb.data();
  const size_t out_stride = static_cast<size_t>(image.width) * 3;
  for (int64_t y = 0; y < image.height; ++y, out += out_stride) {
    if (y < region.y0 || y > region.y1 || region.x0 > region.x1) {
      std::memset(out, 0xFF, out_stride);
      continue;
    }
    const int64_t x0 = region.x0, x1 = region.x1;
    const int64_t c0 = x0 * SS, c1 = x1 * SS + SS - 1;  // the samples of pixels x0..x1
    std::memset(out, 0xFF, static_cast<size_t>(x0) * 3);
    std::memset(out + (x1 + 1) * 3, 0xFF, static_cast<size_t>(image.width - 1 - x1) * 3);
    const uint32_t* rows[SS];
    for (int j = 0; j < SS; ++j) rows[j] = colour + static_cast<size_t>(y * SS + j) * stride;
    int64_t i = c0;
    for (; i + 4 <= c1 + 1; i += 4) {
      Words4 rb = {0, 0, 0, 0}, g = {0, 0, 0, 0};
      for (int j = 0; j < SS; ++j) {
        Words4 c;
        std::memcpy(&c, rows[j] + i, sizeof c);
        rb += c & 0xFF00FFu;
        g += c & 0xFF00u;
      }
      std::memcpy(rb_sums + i, &rb, sizeof rb);
      std::memcpy(g_sums + i, &g, sizeof g);
    }
    for (; i <= c1; ++i) {
      uint32_t rb = 0, g = 0;
      for (int j = 0; j < SS; ++j) {
        rb += rows[j][i] & 0xFF00FFu;
        g += rows[j][i] & 0xFF00u;
      }
      rb_sums[i] = rb;
      g_sums[i] = g;
    }
    static constexpr auto kMean = MeanTable<SS>();
    for (int64_t x = x0; x <= x1; ++x) {
      uint32_t rb = 0, g = 0;
      for (int k = 0; k < SS; ++k) {
        rb += rb_sums[x * SS + k];
        g += g_sums[x * SS + k];
      }
      out[x * 3] = kMean[rb >> 16];
      out[x * 3 + 1] = kMean[g >> 8];
      out[x * 3 + 2] = kMean[rb & 0xFFFFu];
    }
  }
}

}  // namespace

const Image& Rasterizer::Render(const Mesh& mesh, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
    throw std::invalid_argument("picture size out of range");
  static const Camera cam = MakeCamera();
  const int ss = Supersampling(width, height);
  const int sw = width * ss, sh = height * ss;
  const size_t samples = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  depth_.resize(samples);
  colour_.resize(samples);

  // Fit the projected bounds of the triangles' corners into the frame less the margins. Vertices
  // no triangle uses are left out of the fit, so a stray point cannot shrink the picture. Each
  // corner is projected where it is used, here and again below, rather than every vertex once
  // into arrays as large as the mesh: a large mesh is mostly corners used once or twice.
  const size_t n = mesh.positions.size();
  float umin = std::numeric_limits<float>::infinity(), umax = -umin, vmin = umin, vmax = -umin;
  for (uint32_t index : mesh.triangles) {
    if (index >= n) continue;
    const Vec3& p = mesh.positions[index];
    const float u = Dot(p, cam.right), v = Dot(p, cam.up);
    umin = std::min(umin, u);
    umax = std::max(umax, u);
    vmin = std::min(vmin, v);
    vmax = std::max(vmax, v);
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
  // A corner in the frame's fixed-point samples, and its depth.
  auto project = [&](uint32_t index, int64_t& x, int64_t& y, float& z) {
    const Vec3& p = mesh.positions[index];
    x = Round(ox + Dot(p, cam.right) * kx);
    y = Round(oy + Dot(p, cam.up) * ky);
    z = Dot(p, cam.forward);
  };

  // The pixels the corners fall in, one more on each side for the rounding.
  Region region{0, -1, 0, -1};
  if (umin <= umax) {
    auto pixels = [to_fixed](double a, double b, int size, int64_t& lo, int64_t& hi) {
      if (!(std::isfinite(a) && std::isfinite(b))) {
        lo = 0;
        hi = size - 1;
        return;
      }
      lo = static_cast<int64_t>(std::clamp(std::floor(std::min(a, b) / to_fixed) - 1, 0.0, double(size)));
      hi = static_cast<int64_t>(std::clamp(std::floor(std::max(a, b) / to_fixed) + 1, -1.0, double(size - 1)));
    };
    pixels(ox + umin * kx, ox + umax * kx, width, region.x0, region.x1);
    pixels(oy + vmin * ky, oy + vmax * ky, height, region.y0, region.y1);
    if (region.x0 > region.x1 || region.y0 > region.y1) region = {0, -1, 0, -1};
    Clear(depth_.data(), colour_.data(), sw, ss, region.x0, region.x1, region.y0, region.y1);
  }

  const size_t tris = mesh.triangle_count();
  for (size_t t = 0; t < tris; ++t) {
    uint32_t i0 = mesh.triangles[3 * t], i1 = mesh.triangles[3 * t + 1], i2 = mesh.triangles[3 * t + 2];
    if (i0 >= n || i1 >= n || i2 >= n) continue;
    int64_t x0, y0, x1, y1, x2, y2;
    float z0, z1, z2;
    project(i0, x0, y0, z0);
    project(i1, x1, y1, z1);
    project(i2, x2, y2, z2);
    int64_t area = (x1 - x0) * (y2 - y0) - (y1 - y0) * (x2 - x0);
    if (area == 0) continue;
    if (area < 0) {
      std::swap(x1, x2);
      std::swap(y1, y2);
      std::swap(z1, z2);
      area = -area;
    }

    // Samples whose centres (i * 16 + 8) lie in the triangle's bounds.
    const int64_t half = kSubpixel / 2;
    const int64_t minx = std::max<int64_t>(0, FloorDiv(std::min({x0, x1, x2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxx = std::min<int64_t>(sw - 1, FloorDiv(std::max({x0, x1, x2}) - half, kSubpixel));
    const int64_t miny = std::max<int64_t>(0, FloorDiv(std::min({y0, y1, y2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxy = std::min<int64_t>(sh - 1, FloorDiv(std::max({y0, y1, y2}) - half, kSubpixel));
    if (minx > maxx || miny > maxy) continue;

    // The shade, only for triangles that reach a sample (many of a fine mesh do not).
    Vec3 normal = Cross(Sub(mesh.positions[i1], mesh.positions[i0]), Sub(mesh.positions[i2], mesh.positions[i0]));
    const float len2 = Dot(normal, normal);
    if (!(len2 > 0.0f)) continue;
    normal = Scale(normal, 1.0f / std::sqrt(len2));
    if (Dot(normal, cam.to_camera) < 0) normal = Scale(normal, -1.0f);
    const uint32_t colour = Pack(mesh.colours[t], kAmbient + kDiffuse * std::max(0.0f, Dot(normal, cam.to_light)));

    if (minx < region.x0 * ss || maxx >= (region.x1 + 1) * ss || miny < region.y0 * ss || maxy >= (region.y1 + 1) * ss)
      Widen(region, depth_.data(), colour_.data(), ss, width, height);

    // Edge a->b: E(p) = (b.x - a.x)(p.y - a.y) - (b.y - a.y)(p.x - a.x), >= 0 inside. A sample
    // exactly on an edge belongs to the triangle only when the edge is a top-left one.
    const int64_t px = minx * kSubpixel + half, py = miny * kSubpixel + half;
    auto edge = [&](int64_t ax, int64_t ay, int64_t bx, int64_t by) {
      const int64_t dx = bx - ax, dy = by - ay;
      const bool top_left = dy > 0 || (dy == 0 && dx < 0);
      return Edge{-dy * kSubpixel, dx * kSubpixel, dx * (py - ay) - dy * (px - ax), top_left ? 0 : -1};
    };
    Edge e0 = edge(x1, y1, x2, y2), e1 = edge(x2, y2, x0, y0), e2 = edge(x0, y0, x1, y1);

    // Depth as a plane over sample positions.
    const double per_area = kSubpixel / double(area);
    const double dzdx = ((double(z1) - z0) * double(y2 - y0) - (double(z2) - z0) * double(y1 - y0)) * per_area;
    const double dzdy = ((double(z2) - z0) * double(x1 - x0) - (double(z1) - z0) * double(x2 - x0)) * per_area;
    const double zorigin = z0 + (dzdx * double(px - x0) + dzdy * double(py - y0)) / kSubpixel;
    const float step_z = static_cast<float>(dzdx);

    const int64_t stride = sw;
    float* const depth = depth_.data() + miny * stride + minx;
    uint32_t* const pixel = colour_.data() + miny * stride + minx;
    // Narrow triangles gain nothing from finding spans; the far ones are drawn as explained at
    // kNearFrame.
    if (maxx - minx < kNarrow || maxy - miny < kShort ||
        std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2)}) > kNearFrame) {
      DrawBySamples(e0, e1, e2, maxx - minx, maxy - miny, zorigin, dzdy, step_z, colour, depth, pixel, stride);
      continue;
    }

    // Each edge's condition w + k * step_x >= 0 holds for k on one side of floor(w / |step_x|)
    // (all k or none where step_x is 0), so a row's inside samples are one interval, found
    // without testing a sample. The quotients follow the rows incrementally, exact.
    struct Bound {
      int64_t q, rem, dq, drem, d;
      int side;  // +1: k >= -q; -1: k <= q; 0: all k if q >= 0
    };
    auto bound = [](const Edge& e) {
      Bound b;
      b.side = e.step_x > 0 ? 1 : e.step_x < 0 ? -1 : 0;
      b.d = b.side == 0 ? 1 : std::abs(e.step_x);
      const double inverse = 1.0 / double(b.d);
      FloorDivNear(e.row + e.bias, b.d, inverse, b.q, b.rem);
      FloorDivNear(e.step_y, b.d, inverse, b.dq, b.drem);
      return b;
    };
    Bound bounds[3] = {bound(e0), bound(e1), bound(e2)};
    // Rows go in groups of four, one per vector lane: each lane adds the step once per sample
    // exactly as a row on its own would, from the first sample any of the four rows needs; four
    // columns at a time are turned into four rows of depths, which are then tested in fours.
    const int64_t last = maxx - minx, rows = maxy - miny + 1;
    const Floats4 steps = {step_z, step_z, step_z, step_z};
    depths_.resize(4 * (static_cast<size_t>(last) + 8));
    const size_t lane_stride = static_cast<size_t>(last) + 8;
    for (int64_t g = 0; g < rows; g += 4) {
      int64_t lo[4], hi[4];
      Floats4 z;
      int64_t from = last + 1, to = -1;
      for (int l = 0; l < 4; ++l) {
        lo[l] = 0;
        hi[l] = g + l < rows ? last : -1;
        for (Bound& b : bounds) {
          if (b.side > 0) lo[l] = std::max(lo[l], -b.q);
          else if (b.side < 0) hi[l] = std::min(hi[l], b.q);
          else if (b.q < 0) hi[l] = -1;
          b.q += b.dq;
          b.rem += b.drem;
          const int64_t carry = b.rem >= b.d;
          b.q += carry;
          b.rem -= b.d & -carry;
        }
        z[l] = static_cast<float>(zorigin + dzdy * double(g + l));
        if (lo[l] <= hi[l]) {
          from = std::min(from, lo[l]);
          to = std::max(to, hi[l]);
        }
      }
      if (from > to) continue;
      for (int64_t k = 0; k < from; ++k) z += steps;
      for (int64_t k = from; k <= to; k += 4) {
        const Floats4 c0 = z, c1 = c0 + steps, c2 = c1 + steps, c3 = c2 + steps;
        z = c3 + steps;
        Floats4 r[4];
        Transpose(c0, c1, c2, c3, r);
        for (int l = 0; l < 4; ++l)
          std::memcpy(depths_.data() + static_cast<size_t>(l) * lane_stride + static_cast<size_t>(k - from), &r[l],
                      sizeof r[l]);
      }
      for (int l = 0; l < 4; ++l) {
        if (lo[l] > hi[l]) continue;
        TestRow(depth + (g + l) * stride + lo[l], pixel + (g + l) * stride + lo[l],
                depths_.data() + static_cast<size_t>(l) * lane_stride + static_cast<size_t>(lo[l] - from), hi[l] - lo[l] + 1,
                colour);
      }
    }
  }

  image_.width = width;
  image_.height = height;
  image_.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  if (ss == 1) Downsample<1>(colour_.data(), sw, region, sums_, image_);
  else if (ss == 2) Downsample<2>(colour_.data(), sw, region, sums_, image_);
  else Downsample<3>(colour_.data(), sw, region, sums_, image_);
  return image_;
}

}  // namespace player
