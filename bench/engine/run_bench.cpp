// One new-producer run importing 5,000 rows against an object tree of 20,000 files in 500
// folders, with a player that only writes a small picture. Reports the run's wall time and how
// much of it went to finding object files, to the player and to the database.
//
//   engine_run_bench                      # every variant
//   engine_run_bench --benchmark_filter=Jet
//
// Variants: the databases as .mdb files written through the jet engine (as a real run), or held
// in memory (the run without database costs); the listing cache on (as a real run) or off.
//
// The tree is built once below the system's temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalogue_db/memory_storage.h"
#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/table_writer.h"

namespace {

constexpr int kGroups = 20;
constexpr int kSetsPerGroup = 25;  // 500 folders of files
constexpr int kFilesPerFolder = 40;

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

std::string Folder(int g, int s) { return "Group " + std::to_string(g) + "/Set " + std::to_string(s) + "/"; }

// The tree, built on first use: the object tree, the application folder, and the rows.
struct World {
  std::filesystem::path root;
  std::vector<std::string> names;  // SOUBOR of the 5,000 rows

  World() {
    root = std::filesystem::temp_directory_path() / ("updb-run-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    for (int g = 0; g < kGroups; ++g) {
      for (int s = 0; s < kSetsPerGroup; ++s) {
        const auto dir = root / "obj" / Folder(g, s);
        std::filesystem::create_directories(dir);
        for (int k = 0; k < kFilesPerFolder; ++k) {
          const std::string base = "Item " + std::to_string(g) + "-" + std::to_string(s) + "-" + std::to_string(k);
          // Every tenth object exists only as ".dat".
          std::ofstream(dir / (base + (k % 10 == 9 ? ".dat" : ".aco"))) << "object";
        }
        std::ofstream(root / "obj" / ("Group " + std::to_string(g)) / ("Set " + std::to_string(s) + ".dir")) << "p";
      }
    }
    // Ten rows per folder; one row in twenty names an object that is not there.
    for (int i = 0; i < 5000; ++i) {
      const int folder = i % (kGroups * kSetsPerGroup);
      const int k = (i / (kGroups * kSetsPerGroup)) * 4 + 1;
      const int g = folder / kSetsPerGroup, s = folder % kSetsPerGroup;
      names.push_back(i % 20 == 19 ? "Missing " + std::to_string(i)
                                   : "Item " + std::to_string(g) + "-" + std::to_string(s) + "-" + std::to_string(k));
    }
    std::filesystem::create_directories(root / "app/VELORIN/Data");
  }
  ~World() { std::filesystem::remove_all(root); }
};

World& TheWorld() {
  static World world;
  return world;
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

// Writes an empty target and a source with the first `rows` rows as .mdb files.
void WriteJetDatabases(const World& world, const engine::UpdateJob& job, int rows) {
  auto target = jet::CreateDatabase(job.data_file);
  jet::CreateTable(*target, ZidleSpec());
  jet::SaveDatabase(*target, job.data_file);
  auto source = jet::CreateDatabase(job.new_db_path);
  jet::CreateTable(*source, ZidleSpec());
  jet::SaveDatabase(*source, job.new_db_path);
  auto db = jet::Database::Open(job.new_db_path, false);
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (int i = 0; i < rows; ++i) {
    writer.Append({std::string("Acme"), world.names[static_cast<size_t>(i)], "Židle " + std::to_string(i), {}, {}, {}});
  }
}

void Run(benchmark::State& state, bool cached, bool jet_files) {
  World& world = TheWorld();
  platform::FileSystem& fs = platform::DefaultFileSystem();
  const int rows = static_cast<int>(state.range(0));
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
    catalogue_db::MemoryCatalogue catalogue;
    if (jet_files) {
      WriteJetDatabases(world, job, rows);
    } else {
      std::vector<jet::ColumnDef> columns;
      for (const char* c : {"VYROBCE", "SOUBOR", "NAZEV"}) {
        columns.push_back(catalogue_db::MemoryColumn(c, jet::ColumnType::kText));
      }
      for (const char* c : {"SIRKA", "HLOUBKA", "VYSKA"}) {
        columns.push_back(catalogue_db::MemoryColumn(c, jet::ColumnType::kLong));
      }
      catalogue.At(job.data_file).AddTable("Zidle", columns);
      auto& source = catalogue.At(job.new_db_path).AddTable("Zidle", columns);
      for (int i = 0; i < rows; ++i) {
        source.AddRow({{"VYROBCE", std::string("Acme")},
                       {"SOUBOR", world.names[static_cast<size_t>(i)]},
                       {"NAZEV", "Židle " + std::to_string(i)}});
      }
    }
    FastPlayer player(fs);
    NullSink sink;
    NoPrompt prompt;
    engine::UpdateRun run(eng, player, sink, prompt, jet_files ? catalogue_db::StorageOpener() : catalogue.Opener());
    run.set_cache_listings(cached);
    engine::ImportTimings timings;
    run.set_timings(&timings);
    state.ResumeTiming();

    run.RunUpdate();

    state.PauseTiming();
    if (run.ending() != engine::RunEnding::kFinished) state.SkipWithError("the run did not finish");
    total.search_seconds += timings.search_seconds;
    total.render_seconds += timings.render_seconds;
    total.database_seconds += timings.database_seconds;
    state.counters["imported"] = static_cast<double>(
        jet_files ? jet::Database::Open(job.data_file, true)->OpenTable("Zidle")->stored_row_count()
                  : catalogue.At(job.data_file).tables[0].LiveRows().size());
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["search_s"] = total.search_seconds / n;
  state.counters["render_s"] = total.render_seconds / n;
  state.counters["database_s"] = total.database_seconds / n;
}

void BM_ImportJet(benchmark::State& state) { Run(state, true, true); }
void BM_ImportMemory(benchmark::State& state) { Run(state, true, false); }
void BM_ImportMemoryUncached(benchmark::State& state) { Run(state, false, false); }

}  // namespace

BENCHMARK(BM_ImportJet)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportMemory)->Arg(5000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
// Without the cache every search reads the folders again; 500 rows show the rate.
BENCHMARK(BM_ImportMemoryUncached)->Arg(500)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

BENCHMARK_MAIN();
