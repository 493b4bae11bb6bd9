// What a write checks before it starts (jet::CheckForWriting of the table it writes) against a
// whole-file check (jet::CheckDatabase), on the same file in the same run: the catalogue-like
// table with its three indexes, 100,000 rows. Goal: the writer's check takes at most half of
// what the whole check takes (counter gate_share at most 0.5).
//
// The file is the one jet_check_bench writes (updb_check_bench_100000.mdb in the temporary
// folder), written here when it is missing. Each iteration times both on a freshly opened
// database, alternating which goes first, so a loaded machine slows both alike.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "bench/jet/catalogue_table.h"
#include "jet/check.h"
#include "jet/database.h"

namespace {

std::string FileFor(int rows) {
  const auto path = std::filesystem::temp_directory_path() / ("updb_check_bench_" + std::to_string(rows) + ".mdb");
  if (!std::filesystem::exists(path)) {
    auto db = jet::CreateDatabase(path.string());
    jet::CreateTable(*db, bench_support::IndexedCatalogueTableSpec("Zidle"));
    auto table = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *table);
    for (int i = 0; i < rows; ++i) w.Append(bench_support::CatalogueRow(i));
    jet::SaveDatabase(*db, path.string());
  }
  return path.string();
}

void BM_WriteGateAgainstCheck(benchmark::State& state) {
  const std::string path = FileFor(static_cast<int>(state.range(0)));
  double check_s = 0, gate_s = 0;
  int round = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool gate = (round + k) % 2 == 0;
      auto db = jet::Database::Open(path, /*read_only=*/true);
      const auto t0 = std::chrono::steady_clock::now();
      if (gate) {
        if (!jet::CheckForWriting(*db, "Zidle").empty()) state.SkipWithError("the file is damaged");
        gate_s += bench_support::Seconds(t0);
      } else {
        for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
          if (!t.errors.empty()) state.SkipWithError(t.errors.front().Line().c_str());
        }
        check_s += bench_support::Seconds(t0);
      }
    }
    ++round;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_s"] = check_s / n;
  state.counters["gate_s"] = gate_s / n;
  state.counters["gate_share"] = gate_s / check_s;
}
BENCHMARK(BM_WriteGateAgainstCheck)->ArgName("rows")->Arg(100000)->Unit(benchmark::kSecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
