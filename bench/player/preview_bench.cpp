// Previews of a 10,000-triangle model: the built-in player's RenderToBitmap (picture drawn and
// written), the drawing alone (also of a 12-triangle box, the usual catalogue object, at several
// sizes), the loading of the file, and f3d making a 64 x 64 picture of the
// same model headless (`LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a f3d ...`), and objpreview as a whole
// process. The f3d figure carries a
// counter "times_builtin": how many built-in previews take as long as one f3d picture.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "platform/file_system.h"
#include "player/builtin_player.h"
#include "player/mesh.h"
#include "player/rasterizer.h"
#include "player/scene_loader.h"

namespace {

namespace fs = std::filesystem;

// A torus of 100 x 50 quads, 10,000 triangles, as a binary STL.
std::string TorusStl() {
  const int rings = 100, sides = 50;
  auto point = [&](int i, int j) {
    const double u = 2 * M_PI * (i % rings) / rings, v = 2 * M_PI * (j % sides) / sides;
    const double r = 1.0 + 0.35 * std::cos(v);
    return std::array<float, 3>{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                                static_cast<float>(0.35 * std::sin(v))};
  };
  std::string out(80, ' ');
  const uint32_t count = 2u * rings * sides;
  out.append(reinterpret_cast<const char*>(&count), 4);
  auto facet = [&](std::array<float, 3> a, std::array<float, 3> b, std::array<float, 3> c) {
    const float normal[3] = {0, 0, 0};
    out.append(reinterpret_cast<const char*>(normal), 12);
    for (const auto& p : {a, b, c}) out.append(reinterpret_cast<const char*>(p.data()), 12);
    out.append(2, '\0');
  };
  for (int i = 0; i < rings; ++i)
    for (int j = 0; j < sides; ++j) {
      facet(point(i, j), point(i + 1, j), point(i + 1, j + 1));
      facet(point(i, j), point(i + 1, j + 1), point(i, j + 1));
    }
  return out;
}

// A box 1 x 2 x 3 of twelve triangles as a binary STL, the object the scale benchmarks fill
// their catalogues with.
std::string BoxStl() {
  std::array<std::array<float, 3>, 8> v;
  for (int i = 0; i < 8; ++i)
    v[static_cast<size_t>(i)] = {static_cast<float>(i >> 2 & 1), 2.0f * static_cast<float>(i >> 1 & 1),
                                 3.0f * static_cast<float>(i & 1)};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::string out(80, ' ');
  const uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& q : quads)
    for (const auto& tri : {std::array<int, 3>{q[0], q[1], q[2]}, std::array<int, 3>{q[0], q[2], q[3]}}) {
      const float normal[3] = {0, 0, 0};
      out.append(reinterpret_cast<const char*>(normal), 12);
      for (int i : tri) out.append(reinterpret_cast<const char*>(v[static_cast<size_t>(i)].data()), 12);
      out.append(2, '\0');
    }
  return out;
}

struct Workspace {
  fs::path dir;
  std::string aco, stl, box;
  Workspace() {
    dir = fs::temp_directory_path() / ("updb-player-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string model = TorusStl();
    aco = (dir / "torus.aco").string();
    stl = (dir / "torus.stl").string();
    std::ofstream(aco, std::ios::binary) << model;
    std::ofstream(stl, std::ios::binary) << model;
    box = (dir / "box.stl").string();
    std::ofstream(box, std::ios::binary) << BoxStl();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Workspace& Files() {
  static Workspace w;
  return w;
}

double g_builtin_seconds = 0;  // per preview, from BM_BuiltinPreview

// The picture is written into the temporary folder (on disk here) or, for the second figure, into
// /dev/shm, which shows how much of the time the file system's replace-by-rename takes.
void BM_BuiltinPreview(benchmark::State& state) {
  const bool in_memory = state.range(0) == 1;
  if (in_memory && !fs::is_directory("/dev/shm")) {
    state.SkipWithError("no /dev/shm");
    return;
  }
  player::BuiltinPlayer p(platform::DefaultFileSystem());
  p.LoadObjectFile(Files().aco);
  const std::string out = in_memory ? "/dev/shm/updb-player-bench-" + std::to_string(::getpid()) + ".bmp"
                                    : (Files().dir / "preview.bmp").string();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) p.RenderToBitmap(2, 0, 64, 64, out);
  const double per_preview = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                             static_cast<double>(state.iterations());
  if (!in_memory) g_builtin_seconds = per_preview;
  if (in_memory) fs::remove(out);
}
BENCHMARK(BM_BuiltinPreview)->ArgName("dev_shm")->Arg(0)->Arg(1)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_DrawingOnly(benchmark::State& state) {
  // The same mesh the player holds, drawn without encoding or writing the file.
  player::Mesh mesh;
  player::SceneLoader loader(platform::DefaultFileSystem());
  loader.Load(Files().aco, mesh);
  player::Rasterizer r;
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(mesh, 64, 64).rgb.data());
  state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
}
BENCHMARK(BM_DrawingOnly)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// The box drawn at size x size: at 64 the preview's own size, where the cost is per sample.
void BM_DrawingBox(benchmark::State& state) {
  player::Mesh mesh;
  player::SceneLoader loader(platform::DefaultFileSystem());
  loader.Load(Files().box, mesh);
  player::Rasterizer r;
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(mesh, size, size).rgb.data());
  state.counters["triangles"] = static_cast<double>(mesh.triangle_count());
}
BENCHMARK(BM_DrawingBox)->ArgName("size")->Arg(64)->Arg(256)->Arg(1024)->Arg(2048)->Unit(benchmark::kMicrosecond);

void BM_LoadObjectFile(benchmark::State& state) {
  player::BuiltinPlayer p(platform::DefaultFileSystem());
  for (auto _ : state) p.LoadObjectFile(Files().aco);
}
BENCHMARK(BM_LoadObjectFile)->Iterations(100)->Unit(benchmark::kMillisecond);

// The whole process a maintainer runs: objpreview loading, drawing and writing the same model.
void BM_ObjpreviewProcess(benchmark::State& state) {
  const std::string command =
      std::string("'") + OBJPREVIEW + "' '" + Files().aco + "' '" + (Files().dir / "objpreview.bmp").string() + "' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("objpreview failed");
      return;
    }
  }
}
BENCHMARK(BM_ObjpreviewProcess)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_F3dPreview(benchmark::State& state) {
  if (std::system("command -v f3d >/dev/null 2>&1 && command -v xvfb-run >/dev/null 2>&1") != 0) {
    state.SkipWithError("f3d or xvfb-run not installed");
    return;
  }
  const std::string png = (Files().dir / "f3d.png").string();
  const std::string command = "LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a f3d --output='" + png +
                              "' --resolution=64,64 '" + Files().stl + "' >/dev/null 2>&1";
  double total = 0;
  for (auto _ : state) {
    fs::remove(png);
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0 || !fs::exists(png)) {
      state.SkipWithError("f3d did not write its picture");
      return;
    }
  }
  if (g_builtin_seconds > 0)
    state.counters["times_builtin"] = total / static_cast<double>(state.iterations()) / g_builtin_seconds;
}
BENCHMARK(BM_F3dPreview)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
