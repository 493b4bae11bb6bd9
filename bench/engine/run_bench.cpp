// One new-producer run importing 5,000 rows against object trees of 5,000 and 80,000 files (40 a
// folder), as a user runs it: the databases as .mdb files, the object tree indexed, the built-in
// player in its pool of workers, every object a 12-triangle binary STL. Reports the run's wall time
// and how it divides between indexing the tree, finding object files, waiting for the player and
// the database.
//
//   engine_run_bench                                   # every variant
//   engine_run_bench --benchmark_filter=Real
//
// Variants: BM_Real (the built-in player; workers 0 = one per processor, as a run without
// UPDATE_DATABASE_JOBS), BM_StandIn (a player that only writes a small picture, called row by
// row: the run without the player's costs), BM_StandInPlainSearch (no index: every search walks
// the tree; 500 rows show the rate).
//
// The trees are built on first use below the system's temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/table_writer.h"
#include "player/builtin_player.h"

namespace {

constexpr int kPerFolder = 40;
constexpr int kPerGroup = 25;  // folders a group

class NullSink : public engine::ProgressSink {
 public:
  void SetStatusText(const std::string&) override {}
  void SetDescriptionText(const std::string&) override {}
  void RepaintPanel() override {}
  void ResetProgress(int) override {}
  void StepProgress() override {}
  void SetBusyCursor(bool) override {}
  void ArmCloseTimer() override {}
  void ProcessMessages() override {}
};

class NoPrompt : public engine::Prompt {
 public:
  void ShowMessage(const std::string&) override {}
  bool AskErrorYesNo(const std::string&) override { return false; }
  std::optional<std::string> ChooseSaveFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

class FastPlayer : public player::ObjectPlayer {
 public:
  explicit FastPlayer(platform::FileSystem& fs) : fs_(fs) {}
  void LoadObjectFile(const std::string&) override {}
  void RenderToBitmap(int32_t, int16_t, int32_t, int32_t, const std::string& output_path) override {
    fs_.WriteFile(output_path, std::string(64, 'B'));
  }
  void GetObjectExtents(int16_t, float& x, float& y, float& z) override {
    x = 0.5f;
    y = 1.0f;
    z = 0.0625f;
  }

 private:
  platform::FileSystem& fs_;
};

// A binary STL box of 12 triangles.
std::string StlBox(float x, float y, float z) {
  const float v[8][3] = {{0, 0, 0}, {x, 0, 0}, {0, y, 0}, {x, y, 0}, {0, 0, z}, {x, 0, z}, {0, y, z}, {x, y, z}};
  const int quads[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  std::string out(80, ' ');
  const uint32_t count = 12;
  out.append(reinterpret_cast<const char*>(&count), 4);
  for (const auto& q : quads) {
    const int tris[2][3] = {{q[0], q[1], q[2]}, {q[0], q[2], q[3]}};
    for (const auto& t : tris) {
      out.append(12, '\0');
      for (int k : t) out.append(reinterpret_cast<const char*>(v[k]), 12);
      out.append(2, '\0');
    }
  }
  return out;
}

std::string Folder(int n) {
  const int f = n / kPerFolder;
  return "Skupina " + std::to_string(f / kPerGroup) + "/Sada " + std::to_string(f % kPerGroup);
}

// One tree of `files` objects with a folder picture next to every folder; every tenth object
// only as ".dat".
struct World {
  std::filesystem::path root;
  int files;

  explicit World(int n) : files(n) {
    root = std::filesystem::temp_directory_path() /
           ("updb-run-bench-" + std::to_string(getpid()) + "-" + std::to_string(n));
    std::filesystem::remove_all(root);
    for (int i = 0; i < files; ++i) {
      const auto dir = root / "obj" / Folder(i);
      if (i % kPerFolder == 0) {
        std::filesystem::create_directories(dir);
        std::ofstream(root / "obj" / (Folder(i) + ".dir")) << "BM picture";
      }
      std::ofstream(dir / ("Objekt " + std::to_string(i) + (i % 10 == 9 ? ".dat" : ".aco")), std::ios::binary)
          << StlBox(0.5f + static_cast<float>(i % 7) * 0.1f, 0.4f + static_cast<float>(i % 5) * 0.1f, 0.8f);
    }
    std::filesystem::create_directories(root / "app/VELORIN/Data");
  }
  ~World() { std::filesystem::remove_all(root); }

  // SOUBOR of `rows` rows spread evenly over the objects; one in twenty names none.
  std::vector<std::string> Names(int rows) const {
    std::vector<std::string> names;
    for (int i = 0; i < rows; ++i) {
      const long n = static_cast<long>(i) * files / rows;
      names.push_back(i % 20 == 19 ? "Chybí " + std::to_string(i) : "Objekt " + std::to_string(n));
    }
    return names;
  }
};

World& TheWorld(int files) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[files];
  if (!w) w = std::make_unique<World>(files);
  return *w;
}

// The catalogue's table as the fixtures have it: producer and file indexed.
jet::TableSpec ZidleSpec() {
  jet::TableSpec table_spec;
  table_spec.name = "Zidle";
  for (const char* c : {"VYROBCE", "SOUBOR", "NAZEV"}) table_spec.columns.push_back({c, jet::ColumnType::kText, 100});
  for (const char* c : {"SIRKA", "HLOUBKA", "VYSKA"}) table_spec.columns.push_back({c, jet::ColumnType::kLong});
  table_spec.indexes.push_back({"VYROBCE", {{"VYROBCE"}}});
  table_spec.indexes.push_back({"SOUBOR", {{"SOUBOR"}}});
  return table_spec;
}

// Writes an empty target and a source with a row for each name as .mdb files.
void WriteJetDatabases(const std::vector<std::string>& names, const engine::UpdateJob& job) {
  auto target = jet::CreateDatabase(job.data_file);
  jet::CreateTable(*target, ZidleSpec());
  jet::SaveDatabase(*target, job.data_file);
  auto source = jet::CreateDatabase(job.new_db_path);
  jet::CreateTable(*source, ZidleSpec());
  jet::SaveDatabase(*source, job.new_db_path);
  auto db = jet::Database::Open(job.new_db_path, false);
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (size_t i = 0; i < names.size(); ++i) {
    writer.Append({std::string("Acme"), names[i], "Židle " + std::to_string(i), {}, {}, {}});
  }
}

enum class Player { kReal, kStandIn };

// state.range: rows, object files, workers (0: one per processor).
void Run(benchmark::State& state, Player kind, bool indexed) {
  const int rows = static_cast<int>(state.range(0));
  World& world = TheWorld(static_cast<int>(state.range(1)));
  const auto workers = static_cast<unsigned>(state.range(2));
  const std::vector<std::string> names = world.Names(rows);
  platform::FileSystem& fs = platform::DefaultFileSystem();
  engine::ImportTimings total;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(world.root / "app/VELORIN/bitmap");
    std::filesystem::create_directories(world.root / "app/VELORIN/bitmap");
    engine::UpdateEngine eng(fs, platform::PathMapper());
    engine::UpdateJob& job = eng.job();
    job.app_dir = (world.root / "app").string() + "/";
    job.object_dir = (world.root / "obj").string() + "/";
    job.data_file = (world.root / "app/VELORIN/Data/Veru.mdb").string();
    job.new_db_path = (world.root / "new.mdb").string();
    job.table_name = "Zidle";
    job.producer = "Acme";
    WriteJetDatabases(names, job);
    FastPlayer stand_in(fs);
    player::BuiltinPlayer real(fs);
    player::ObjectPlayer& player = kind == Player::kReal ? static_cast<player::ObjectPlayer&>(real) : stand_in;
    NullSink sink;
    NoPrompt prompt;
    engine::UpdateRun run(eng, player, sink, prompt);
    run.set_object_index(indexed);
    run.set_workers(workers);
    engine::ImportTimings timings;
    run.set_timings(&timings);
    state.ResumeTiming();

    run.RunUpdate();

    state.PauseTiming();
    if (run.ending() != engine::RunEnding::kFinished) state.SkipWithError("the run did not finish");
    if (!eng.error_log().empty()) state.SkipWithError(eng.error_log().lines().front().c_str());
    total.index_seconds += timings.index_seconds;
    total.search_seconds += timings.search_seconds;
    total.render_seconds += timings.render_seconds;
    total.database_seconds += timings.database_seconds;
    state.counters["imported"] =
        static_cast<double>(jet::Database::Open(job.data_file, true)->OpenTable("Zidle")->stored_row_count());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["index_s"] = total.index_seconds / n;
  state.counters["search_s"] = total.search_seconds / n;
  state.counters["player_s"] = total.render_seconds / n;
  state.counters["database_s"] = total.database_seconds / n;
}

void BM_Real(benchmark::State& state) { Run(state, Player::kReal, true); }
void BM_StandIn(benchmark::State& state) { Run(state, Player::kStandIn, true); }
void BM_StandInPlainSearch(benchmark::State& state) { Run(state, Player::kStandIn, false); }

}  // namespace

BENCHMARK(BM_Real)
    ->ArgNames({"rows", "files", "workers"})
    ->Args({5000, 5000, 0})
    ->Args({5000, 80000, 0})
    ->Args({5000, 5000, 1})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StandIn)
    ->ArgNames({"rows", "files", "workers"})
    ->Args({5000, 5000, 0})
    ->Args({5000, 80000, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
// Without the index every search reads the tree again.
BENCHMARK(BM_StandInPlainSearch)
    ->ArgNames({"rows", "files", "workers"})
    ->Args({500, 5000, 0})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
