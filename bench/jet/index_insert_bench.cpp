// Appending catalogue-like rows to a table with three indexes (an autonumber primary key and
// the text columns VYROBCE and SOUBOR), then deleting every second one: every index entry is
// added and removed through the writer. Goal: 100,000 rows appended in under 4 s.
// Counters: rows_per_s for the appends, deletes_per_s for the deletes, check_s for the
// whole-file check of the result (not timed as part of the run); BENCH_ROWS overrides the row
// count.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/table_writer.h"

namespace {

const char* const kProducers[] = {"Čerpadla", "ČERPADLA", "čerpadla", "Škoda", "škoda", "Acme",
                                  "ACME", "acme", "Office Pro", "Kancelář a syn"};

jet::TableSpec CatalogueTable(bool indexed) {
  using jet::ColumnType;
  jet::TableSpec t;
  t.name = "Zidle";
  t.columns = {{"ID", ColumnType::kLong, 0, 18, 0, true, false},
               {"VYROBCE", ColumnType::kText, 50},
               {"SOUBOR", ColumnType::kText, 100},
               {"NAZEV", ColumnType::kText, 100},
               {"POPIS", ColumnType::kMemo},
               {"CENA", ColumnType::kMoney},
               {"SIRKA", ColumnType::kLong},
               {"HLOUBKA", ColumnType::kLong},
               {"VYSKA", ColumnType::kLong}};
  if (indexed) {
    t.indexes = {{"PrimaryKey", {{"ID", true}}, true},
                 {"VYROBCE", {{"VYROBCE", true}}},
                 {"SOUBOR", {{"SOUBOR", true}}}};
  }
  return t;
}

std::vector<jet::Value> Row(size_t i) {
  std::vector<jet::Value> v(9);
  v[1] = std::string(kProducers[i % std::size(kProducers)]);
  v[2] = "Sedacky\\Kancelarske\\zidle_" + std::to_string((i * 7919) % 1000003) + ".aco";
  v[3] = "Židle kancelářská " + std::to_string(i % 500);
  v[4] = std::string("Popis výrobku s dostatkem textu pro řádek");
  v[5] = jet::Money{static_cast<int64_t>(i % 100000) * 10000};
  v[6] = static_cast<int32_t>(450 + i % 100);
  v[7] = static_cast<int32_t>(500 + i % 80);
  v[8] = static_cast<int32_t>(900 + i % 300);
  return v;
}

// state.range(0): 1 with the three indexes, 0 without (what the indexes cost).
void BM_AppendAndDelete(benchmark::State& state) {
  const char* env = std::getenv("BENCH_ROWS");
  const size_t rows = env != nullptr ? std::strtoull(env, nullptr, 10) : 100000;
  double append_s = 0, delete_s = 0, check_s = 0;
  for (auto _ : state) {
    auto db = jet::CreateDatabase("bench.mdb");
    jet::CreateTable(*db, CatalogueTable(state.range(0) != 0));
    db->Reload();
    auto table = db->OpenTable("Zidle");
    jet::TableWriter writer(*db, *table);
    std::vector<jet::RowId> ids;
    ids.reserve(rows);
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rows; ++i) ids.push_back(writer.Append(Row(i)));
    auto t1 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < rows; i += 2) writer.Delete(ids[i]);
    auto t2 = std::chrono::steady_clock::now();
    append_s += std::chrono::duration<double>(t1 - t0).count();
    delete_s += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    db->Reload();
    auto t3 = std::chrono::steady_clock::now();
    for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
      if (!t.errors.empty()) state.SkipWithError(t.errors.front().Line().c_str());
    }
    check_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t3).count();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["append_s"] = append_s / static_cast<double>(state.iterations());
  state.counters["rows_per_s"] = static_cast<double>(rows) * static_cast<double>(state.iterations()) / append_s;
  state.counters["check_s"] = check_s / static_cast<double>(state.iterations());
  state.counters["deletes_per_s"] = static_cast<double>(rows / 2) * static_cast<double>(state.iterations()) / delete_s;
}
BENCHMARK(BM_AppendAndDelete)->ArgName("indexes")->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
