#include "player/rasterizer.h"

#include <algorithm>
#include <cmath>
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

// Nearest integer, halves away from zero; inline, unlike the library's lround.
int32_t Round(double x) { return static_cast<int32_t>(x >= 0 ? x + 0.5 : x - 0.5); }

uint32_t Pack(Colour c, float intensity) {
  auto channel = [intensity](float v) {
    const float x = std::clamp(v * intensity, 0.0f, 1.0f);
    return static_cast<uint32_t>(x * 255.0f + 0.5f);
  };
  return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

}  // namespace

const Image& Rasterizer::Render(const Mesh& mesh, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
    throw std::invalid_argument("picture size out of range");
  static const Camera cam = MakeCamera();
  const int ss = Supersampling(width, height);
  const int sw = width * ss, sh = height * ss;
  const size_t samples = static_cast<size_t>(sw) * static_cast<size_t>(sh);
  depth_.assign(samples, std::numeric_limits<float>::infinity());
  colour_.assign(samples, 0xFFFFFFu);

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

    // Depth as a plane over sample positions.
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

  // Box filter down to the picture's size.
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

}  // namespace player
