// The whole-file check (mdbtool check) of the catalogue-like table with the catalogue's three
// indexes, at 100,000 and 1,000,000 rows. Goal: the check grows linearly with the rows; 1,000,000
// rows take no more than 12 times what 100,000 take.
//
// Each size's file is written once into the temporary folder (updb_check_bench_ROWS.mdb) and
// kept for later runs and for timing `mdbtool check` on it as a whole process; the timed part
// opens the file read-only and checks it. Counters: check_s, rows_per_s.
// `jet_check_bench --make FILE ROWS` writes such a file and exits.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "bench/jet/catalogue_table.h"
#include "jet/check.h"
#include "jet/database.h"

namespace {

void MakeFile(const std::string& path, int rows) {
  auto db = jet::CreateDatabase(path);
  jet::CreateTable(*db, bench_support::IndexedCatalogueTableSpec("Zidle"));
  auto table = db->OpenTable("Zidle");
  jet::TableWriter w(*db, *table);
  for (int i = 0; i < rows; ++i) w.Append(bench_support::CatalogueRow(i));
  jet::SaveDatabase(*db, path);
}

std::string FileFor(int rows) {
  const auto path = std::filesystem::temp_directory_path() / ("updb_check_bench_" + std::to_string(rows) + ".mdb");
  if (!std::filesystem::exists(path)) MakeFile(path.string(), rows);
  return path.string();
}

void BM_Check(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string path = FileFor(rows);
  double check_s = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto db = jet::Database::Open(path, /*read_only=*/true);
    for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
      if (!t.errors.empty()) state.SkipWithError(t.errors.front().Line().c_str());
    }
    check_s += bench_support::Seconds(t0);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["check_s"] = check_s / n;
  state.counters["rows_per_s"] = rows * n / check_s;
}
BENCHMARK(BM_Check)->ArgName("rows")->Arg(100000)->Arg(1000000)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {
    MakeFile(argv[2], std::atoi(argv[3]));
    std::printf("%s: table Zidle with three indexes, %s rows\n", argv[2], argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
