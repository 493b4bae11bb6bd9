// The insert benchmark's catalogue-like rows (bench/jet/catalogue_table.h) appended to a table
// with the catalogue's three indexes, VYROBCE, SOUBOR and NAZEV with CENA descending, then
// every second row deleted: every index entry is added and removed through the writer.
// Goal: 100,000 rows appended in under 4 s.
//
// indexes:1 is the indexed table, indexes:0 the same table without indexes (what the indexes
// cost). Counters: rows_per_s for the appends, deletes_per_s for the deletes, check_s for the
// whole-file check of the result (not part of the timed run). BENCH_ROWS overrides the rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/jet/catalogue_table.h"
#include "jet/check.h"
#include "jet/database.h"
#include "jet/table_writer.h"

namespace {

jet::TableSpec IndexedCatalogueTable(bool indexed) {
  jet::TableSpec t = bench_support::CatalogueTableSpec("Zidle");
  if (indexed) {
    t.indexes = {{"VYROBCE", {{"VYROBCE", true}}},
                 {"SOUBOR", {{"SOUBOR", true}}},
                 {"NAZEV", {{"NAZEV", true}, {"CENA", false}}}};
  }
  return t;
}

void BM_AppendAndDelete(benchmark::State& state) {
  const char* env = std::getenv("BENCH_ROWS");
  const int rows = env != nullptr ? std::atoi(env) : 100000;
  double append_s = 0, delete_s = 0, check_s = 0;
  for (auto _ : state) {
    auto db = jet::CreateDatabase("bench.mdb");
    jet::CreateTable(*db, IndexedCatalogueTable(state.range(0) != 0));
    auto table = db->OpenTable("Zidle");
    jet::TableWriter writer(*db, *table);
    bench_support::AppendThenDeleteHalf(writer, rows, append_s, delete_s);
    state.PauseTiming();
    db->Reload();
    const auto t0 = std::chrono::steady_clock::now();
    for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
      if (!t.errors.empty()) state.SkipWithError(t.errors.front().Line().c_str());
    }
    check_s += bench_support::Seconds(t0);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["rows"] = rows;
  state.counters["append_s"] = append_s / n;
  state.counters["rows_per_s"] = rows * n / append_s;
  state.counters["deletes_per_s"] = (rows / 2) * n / delete_s;
  state.counters["check_s"] = check_s / n;
}
BENCHMARK(BM_AppendAndDelete)->ArgName("indexes")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
