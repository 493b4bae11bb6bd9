// Appending 100,000 catalogue-like rows (the columns of the catalogue's Zidle table) and
// deleting every second one, without indexes.
//
// BM_AppendAndDelete works on a database held in memory: the engine's own cost. BM_AppendToFile
// appends to a file and deletes every second row there, each row written as its own operation
// and the file synced when it closes (total_s: open to close). Counters:
// appended_per_s and deleted_per_s; pages, the file's size in pages after the run.
// `jet_insert_bench --make-export-table OUT.mdb [ROWS]` writes a 100,000-row table "Zidle" for
// read benchmarks and exits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/jet/catalogue_table.h"

namespace {

constexpr int kRows = 100000;

void BM_AppendAndDelete(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  double append_s = 0, delete_s = 0;
  uint32_t pages = 0;
  for (auto _ : state) {
    auto db = jet::CreateDatabase();
    jet::CreateTable(*db, bench_support::CatalogueTableSpec("Zidle"));
    auto table = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *table);
    bench_support::AppendThenDeleteHalf(w, rows, append_s, delete_s);
    pages = db->pager().page_count();
  }
  state.counters["appended_per_s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / append_s;
  state.counters["deleted_per_s"] = static_cast<double>(rows / 2) * static_cast<double>(state.iterations()) / delete_s;
  state.counters["pages"] = pages;
}
BENCHMARK(BM_AppendAndDelete)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AppendToFile(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string path = (std::filesystem::temp_directory_path() / "updb_insert_bench.mdb").string();
  double append_s = 0, delete_s = 0, total_s = 0;
  for (auto _ : state) {
    {
      auto db = jet::CreateDatabase(path);
      jet::CreateTable(*db, bench_support::CatalogueTableSpec("Zidle"));
      jet::SaveDatabase(*db, path);
    }
    const auto start = std::chrono::steady_clock::now();
    {
      auto db = jet::Database::Open(path, false);
      auto table = db->OpenTable("Zidle");
      jet::TableWriter w(*db, *table);
      bench_support::AppendThenDeleteHalf(w, rows, append_s, delete_s);
    }  // closing syncs the file
    total_s += bench_support::Seconds(start);
  }
  std::filesystem::remove(path);
  const double n = static_cast<double>(state.iterations());
  state.counters["appended_per_s"] = static_cast<double>(rows) * n / append_s;
  state.counters["deleted_per_s"] = static_cast<double>(rows / 2) * n / delete_s;
  state.counters["total_s"] = total_s / n;
}
BENCHMARK(BM_AppendToFile)->Arg(kRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--make-export-table") == 0) {
    const int rows = argc >= 4 ? std::atoi(argv[3]) : kRows;
    bench_support::MakeCatalogueDatabase(argv[2], "Zidle", rows);
    std::printf("%s: table Zidle, %d rows\n", argv[2], rows);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
