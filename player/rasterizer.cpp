#include "player/rasterizer.h"

#include <algorithm>
#include <bit>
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
constexpr int64_t kNarrow = 8;  // samples across, below which a triangle is drawn sample by sample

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

// ---- Depth along a row ----
//
// The depth of a row's samples is a float sum: the row's first value, then the step added once per
// sample, each addition rounded. The pictures depend on exactly those floats, so they are never
// replaced by a closed formula in general; but while the sums stay inside one binade, every
// addition adds the same multiple r of the binade's spacing, so after k steps the sum is exactly
// z + k * r. ExactRun finds such runs; within one, any sample's depth is had in two exact
// operations, and samples left of the triangle are passed over in one.

constexpr float kNearZero = 8;  // in steps

double Pow2(int e) { return std::bit_cast<double>(static_cast<uint64_t>(1023 + e) << 52); }

// The step of a triangle's rows and what ExactRun last found for one sign and binade; rows of a
// triangle mostly stay in the same few binades.
struct Steps {
  explicit Steps(float step) : s(step) {}
  float s;
  uint32_t key = ~0u;  // sign and exponent bits of the binade below
  bool usable = false, tie = false;
  int64_t d = 0;       // mantissa steps per addition
  float r = 0;         // the same as a float value
};

// How many additions of steps.s, at most want, starting from z, give exactly z + k * r for k =
// 1..the result (r is set); 0 when the next addition must be done as it is.
//
// Why it holds: let z be normal, |z| in [2^e, 2^(e+1)), u = 2^(e-23) the floats' spacing there, and
// think of magnitudes, the mantissa M counting multiples of u above 2^e. The step moves the
// magnitude by d = s / u (or -s / u for negative z) spacings, d not necessarily whole. If the sum's
// magnitude lands within [2^e + u, 2^(e+1) - u] after rounding, the exact sum lay strictly inside
// the binade, where the floats are exactly the multiples of u, so it rounded to the nearest one:
// M moves by the whole number nearest d. On a tie (d = h + 1/2) it moves to the even one of M + h
// and M + h + 1; from an even M that is always M + (the even one of h and h + 1). So while M stays
// within 1 .. 2^23 - 1, from an even M in the tie case, M moves by the same whole number each time.
inline int64_t ExactRun(float z, Steps& steps, int64_t want, float& r) {
  const uint32_t bits = std::bit_cast<uint32_t>(z);
  if (bits >> 23 != steps.key) {
    steps.key = bits >> 23;
    const int biased = static_cast<int>(steps.key & 0xFF);
    steps.usable = false;
    if (biased == 0 || biased == 0xFF) return 0;  // zero, subnormal, inf, NaN
    double delta = double(steps.s) * Pow2(150 - biased);  // s / u, exact: u is a power of two
    if (bits >> 31) delta = -delta;
    if (!(std::fabs(delta) < 4194304.0)) return 0;  // also s inf or NaN
    int64_t h = static_cast<int64_t>(delta);
    h -= double(h) > delta;  // floor
    const double frac = delta - double(h);  // exact, in [0, 1)
    steps.tie = frac == 0.5;
    steps.d = steps.tie ? h + (h & 1) : h + (frac > 0.5);
    steps.r = static_cast<float>(double(bits >> 31 ? -steps.d : steps.d) * Pow2(biased - 150));  // exact: |d| < 2^22
    steps.usable = true;
  }
  if (!steps.usable) return 0;
  const int64_t mantissa = bits & 0x7FFFFF;
  if (steps.tie && (mantissa & 1)) return 0;
  r = steps.r;
  const int64_t d = steps.d, end = mantissa + want * d;
  if (end >= 1 && end <= 0x7FFFFF) return want;
  if (d > 0) return static_cast<uint32_t>(0x7FFFFF - mantissa) / static_cast<uint32_t>(d);
  if (d < 0) return mantissa >= 1 ? static_cast<uint32_t>(mantissa - 1) / static_cast<uint32_t>(-d) : 0;
  return 0;
}

typedef float Floats4 __attribute__((vector_size(16)));
typedef uint32_t Words4 __attribute__((vector_size(16)));

// Depth test and write of count samples whose depths are z + k * r, k = 0..count-1, all exact.
void FillRun(float* depth, uint32_t* pixel, int64_t count, float z, float r, uint32_t colour) {
  int64_t k = 0;
  const Floats4 lanes = {0, 1, 2, 3};
  const Words4 colours = {colour, colour, colour, colour};
  for (; k + 4 <= count; k += 4) {
    const Floats4 zs = z + (static_cast<float>(k) + lanes) * r;
    Floats4 ds;
    Words4 ps;
    std::memcpy(&ds, depth + k, sizeof ds);
    std::memcpy(&ps, pixel + k, sizeof ps);
    const auto nearer = zs < ds;
    ds = nearer ? zs : ds;
    ps = nearer ? colours : ps;
    std::memcpy(depth + k, &ds, sizeof ds);
    std::memcpy(pixel + k, &ps, sizeof ps);
  }
  for (; k < count; ++k) {
    const float zk = z + static_cast<float>(k) * r;
    if (zk < depth[k]) {
      depth[k] = zk;
      pixel[k] = colour;
    }
  }
}

// Depth test and write of samples lo..hi of a row whose sample k lies at depth z after k
// additions of s.
void FillRow(float* depth, uint32_t* pixel, int64_t lo, int64_t hi, float z, Steps& steps, uint32_t colour) {
  // Near zero the binades are narrow and runs short: there, and in short rows, add one by one.
  const float s = steps.s, near_zero = kNearZero * std::fabs(s);
  int64_t k = 0;
  while (k <= hi) {
    float r;
    const int64_t run = hi < 8 || std::fabs(z) < near_zero ? 0 : ExactRun(z, steps, hi + 1 - k, r);
    if (run == 0) {
      if (k >= lo && z < depth[k]) {
        depth[k] = z;
        pixel[k] = colour;
      }
      z += s;
      ++k;
    } else {
      const int64_t from = std::max(k, lo);
      if (from < k + run)
        FillRun(depth + from, pixel + from, k + run - from, z + static_cast<float>(from - k) * r, r, colour);
      z = z + static_cast<float>(run) * r;
      k += run;
    }
  }
}

void Fill(float* to, size_t count, float value) {
  const Floats4 values = {value, value, value, value};
  size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(to + i, &values, sizeof values);
  for (; i < count; ++i) to[i] = value;
}

// ---- Covered extents ----
//
// Only the samples of row j from first[j] to last[j] hold meaningful values; the others count as
// background and are cleared when a triangle or the box filter first reaches them. Objects rarely
// fill the frame, so this clears far less than the whole buffers.

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr int64_t kCoverSlack = 16;  // the box filter reads only the low three bytes

void Background(float* depth, uint32_t* colour, int64_t from, int64_t to) {
  if (from > to) return;
  Fill(depth + from, static_cast<size_t>(to - from + 1), std::numeric_limits<float>::infinity());
  std::memset(colour + from, 0xFF, static_cast<size_t>(to - from + 1) * sizeof(uint32_t));
}

// Makes samples from..to of a row meaningful; a little more where the extent grows, so that a
// mesh of small triangles does not grow it a few samples at a time.
inline void Cover(float* depth, uint32_t* colour, int32_t& first, int32_t& last, int64_t from, int64_t to, int64_t width) {
  if (from >= first && to <= last) return;
  from = std::max<int64_t>(0, std::min(from, int64_t{first} - kCoverSlack));
  to = std::min(width - 1, std::max(to, int64_t{last} + kCoverSlack));
  if (first > last) {
    Background(depth, colour, from, to);
    first = static_cast<int32_t>(from);
    last = static_cast<int32_t>(to);
    return;
  }
  if (from < first) {
    Background(depth, colour, from, first - 1);
    first = static_cast<int32_t>(from);
  }
  if (to > last) {
    Background(depth, colour, last + 1, to);
    last = static_cast<int32_t>(to);
  }
}

// ---- Box filter ----

// Each output channel is the rounded mean of its SS x SS samples. Red and blue are summed in one
// word (16 bits apart: a sum of at most 9 * 255 cannot reach the other), green in another; first
// down the SS rows, four columns at a time, then across. Pixels beyond every sample row's covered
// extent are background, which the mean keeps white.
template <int SS>
void Downsample(uint32_t* colour, int sw, const int32_t* first, const int32_t* last, std::vector<uint32_t>& sums,
                Image& image) {
  constexpr uint32_t kCount = SS * SS;
  const size_t stride = static_cast<size_t>(sw);
  sums.resize(2 * stride + 8);
  uint32_t* const rb_sums = sums.data();
  uint32_t* const g_sums = sums.data() + stride + 4;
  uint8_t* out = image.rgb.data();
  for (int y = 0; y < image.height; ++y, out += static_cast<size_t>(image.width) * 3) {
    int64_t from = sw, to = -1;
    for (int j = 0; j < SS; ++j) {
      if (first[y * SS + j] > last[y * SS + j]) continue;
      from = std::min<int64_t>(from, first[y * SS + j]);
      to = std::max<int64_t>(to, last[y * SS + j]);
    }
    if (from > to) {
      std::memset(out, 0xFF, static_cast<size_t>(image.width) * 3);
      continue;
    }
    const int64_t x0 = from / SS, x1 = to / SS;
    const int64_t c0 = x0 * SS, c1 = x1 * SS + SS - 1;  // the samples of pixels x0..x1
    std::memset(out, 0xFF, static_cast<size_t>(x0) * 3);
    std::memset(out + (x1 + 1) * 3, 0xFF, static_cast<size_t>(image.width - 1 - x1) * 3);

    uint32_t* rows[SS];
    for (int j = 0; j < SS; ++j) {
      rows[j] = colour + static_cast<size_t>(y * SS + j) * stride;
      const int64_t f = first[y * SS + j], l = last[y * SS + j];
      if (f > l) {
        std::fill(rows[j] + c0, rows[j] + c1 + 1, kWhite);
      } else {
        if (c0 < f) std::fill(rows[j] + c0, rows[j] + f, kWhite);
        if (l < c1) std::fill(rows[j] + l + 1, rows[j] + c1 + 1, kWhite);
      }
    }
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
    for (int64_t x = x0; x <= x1; ++x) {
      uint32_t rb = 0, g = 0;
      for (int k = 0; k < SS; ++k) {
        rb += rb_sums[x * SS + k];
        g += g_sums[x * SS + k];
      }
      out[x * 3] = static_cast<uint8_t>(((rb >> 16) + kCount / 2) / kCount);
      out[x * 3 + 1] = static_cast<uint8_t>(((g >> 8) + kCount / 2) / kCount);
      out[x * 3 + 2] = static_cast<uint8_t>(((rb & 0xFFFFu) + kCount / 2) / kCount);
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
  first_.assign(static_cast<size_t>(sh), sw);
  last_.assign(static_cast<size_t>(sh), -1);

  // Project every vertex, then fit the projected bounds of the triangles' corners into the frame
  // less the margins. Vertices no triangle uses are left out of the fit, so a stray point cannot
  // shrink the picture.
  const size_t n = mesh.positions.size();
  su_.resize(n);
  sv_.resize(n);
  sz_.resize(n);
  sx_.resize(n);
  sy_.resize(n);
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

    // Samples whose centres (i * 16 + 8) lie in the triangle's bounds.
    const int64_t half = kSubpixel / 2;
    const int64_t minx = std::max<int64_t>(0, FloorDiv(std::min({x0, x1, x2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxx = std::min<int64_t>(sw - 1, FloorDiv(std::max({x0, x1, x2}) - half, kSubpixel));
    const int64_t miny = std::max<int64_t>(0, FloorDiv(std::min({y0, y1, y2}) - half + kSubpixel - 1, kSubpixel));
    const int64_t maxy = std::min<int64_t>(sh - 1, FloorDiv(std::max({y0, y1, y2}) - half, kSubpixel));
    if (minx > maxx || miny > maxy) continue;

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
    if (maxx - minx < kNarrow ||
        std::max({std::abs(x0), std::abs(y0), std::abs(x1), std::abs(y1), std::abs(x2), std::abs(y2)}) > kNearFrame) {
      for (int64_t j = miny; j <= maxy; ++j)
        Cover(depth_.data() + j * stride, colour_.data() + j * stride, first_[static_cast<size_t>(j)],
              last_[static_cast<size_t>(j)], minx, maxx, sw);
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
    const int64_t last = maxx - minx;
    Steps steps(step_z);
    for (int64_t j = 0; j <= maxy - miny; ++j) {
      int64_t lo = 0, hi = last;
      for (Bound& b : bounds) {
        if (b.side > 0) lo = std::max(lo, -b.q);
        else if (b.side < 0) hi = std::min(hi, b.q);
        else if (b.q < 0) hi = -1;
        b.q += b.dq;
        b.rem += b.drem;
        const int64_t carry = b.rem >= b.d;
        b.q += carry;
        b.rem -= b.d & -carry;
      }
      if (lo > hi) continue;
      const size_t row = static_cast<size_t>(miny + j);
      Cover(depth_.data() + row * stride, colour_.data() + row * stride, first_[row], last_[row], minx + lo, minx + hi, sw);
      FillRow(depth + j * stride, pixel + j * stride, lo, hi, static_cast<float>(zorigin + dzdy * double(j)), steps,
              colour);
    }
  }

  image_.width = width;
  image_.height = height;
  image_.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  if (ss == 1) Downsample<1>(colour_.data(), sw, first_.data(), last_.data(), sums_, image_);
  else if (ss == 2) Downsample<2>(colour_.data(), sw, first_.data(), last_.data(), sums_, image_);
  else Downsample<3>(colour_.data(), sw, first_.data(), last_.data(), sums_, image_);
  return image_;
}

}  // namespace player
