// mdbtool repair of the catalogue-like table with the catalogue's three indexes, 100,000 rows,
// against appending those rows. Goal: repairing takes no longer than inserting the rows.
//
// BM_Insert appends the rows to a new file through the writer in one transaction, open to close
// (what `mdbtool insert` does); BM_Repair damages a copy of the result (each index's root emptied, so every
// entry is missing and every other index page is marked where no tree reaches it, and the
// stored row count off by one) and times RepairFile on it: the check before, every index
// rebuilt, the check after and the file replaced. Counters: total_s; for the repair, indexes
// rebuilt. BENCH_ROWS overrides the rows. `jet_repair_bench --damage FROM TO` writes such a damaged
// copy of FROM (for timing `mdbtool repair` as a whole process) and exits; `--damage-one-key FROM
// TO` one with a single key byte of one index changed (one fault, one index rebuilt).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/jet/catalogue_table.h"
#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/repair.h"
#include "jet/transaction.h"

namespace {

int Rows() {
  const char* env = std::getenv("BENCH_ROWS");
  return env != nullptr ? std::atoi(env) : 100000;
}

std::string PathFor(const char* what) {
  return (std::filesystem::temp_directory_path() / (std::string("updb_repair_bench_") + what + ".mdb")).string();
}

void BM_Insert(benchmark::State& state) {
  const std::string path = PathFor("inserted");
  const int rows = Rows();
  double total_s = 0;
  for (auto _ : state) {
    {
      auto db = jet::CreateDatabase(path);
      jet::CreateTable(*db, bench_support::IndexedCatalogueTableSpec("Zidle"));
      jet::SaveDatabase(*db, path);
    }
    const auto t0 = std::chrono::steady_clock::now();
    {
      auto db = jet::Database::Open(path, /*read_only=*/false);
      jet::Transaction tx(*db);  // one batch, as mdbtool insert stores its rows
      auto table = db->OpenTable("Zidle");
      jet::TableWriter w(*db, *table);
      for (int i = 0; i < rows; ++i) w.Append(bench_support::CatalogueRow(i));
      tx.Commit();
    }
    total_s += bench_support::Seconds(t0);
  }
  state.counters["total_s"] = total_s / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Insert)->Unit(benchmark::kSecond)->Iterations(1);

// Each index's root emptied and the row count off by one, in a copy of the inserted file.
void Damage(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::vector<std::pair<uint32_t, uint32_t>> roots;  // page, owner
  uint32_t def_page = 0;
  {
    auto db = jet::Database::Open(to, /*read_only=*/true);
    const jet::TableDef& def = db->OpenTable("Zidle")->def();
    def_page = def.page;
    for (const jet::RealIndex& ri : def.real_indexes) roots.emplace_back(ri.first_page, def.page);
  }
  std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
  const jet::Format& format = jet::FormatFor(jet::JetVersion::kJet4);
  std::vector<uint8_t> page(format.page_size);
  for (auto [root, owner] : roots) {
    jet::IndexPage empty;
    empty.owner = owner;
    empty.root = true;
    std::fill(page.begin(), page.end(), uint8_t{0});
    jet::EncodeIndexPage(empty, format, page);
    f.seekp(static_cast<std::streamoff>(root) * format.page_size);
    f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
  }
  f.seekg(static_cast<std::streamoff>(def_page) * format.page_size + format.tdef_row_count_offset);
  uint8_t count[4];
  f.read(reinterpret_cast<char*>(count), 4);
  jet::StoreU32(count, jet::LoadU32(count) + 1);
  f.seekp(static_cast<std::streamoff>(def_page) * format.page_size + format.tdef_row_count_offset);
  f.write(reinterpret_cast<const char*>(count), 4);
}

// One key byte of the first leaf of the last index (NAZEV, the longest keys) changed, in a copy:
// the check finds one fault, and that index is rebuilt whole.
void DamageOneKey(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  const jet::Format& format = jet::FormatFor(jet::JetVersion::kJet4);
  uint32_t page_number = 0;
  std::vector<uint8_t> page(format.page_size);
  {
    auto db = jet::Database::Open(to, /*read_only=*/true);
    page_number = db->OpenTable("Zidle")->def().real_indexes.back().first_page;
    for (;;) {
      const jet::PageRef ref = db->pager().Read(page_number);
      const jet::IndexPage decoded = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(*ref), page_number), format);
      if (decoded.leaf) break;
      page_number = decoded.entries.empty() ? decoded.tail : decoded.entries.front().child;
    }
    const jet::PageRef ref = db->pager().Read(page_number);
    page.assign(ref->begin(), ref->end());
  }
  jet::IndexPage leaf = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(page), page_number), format);
  leaf.entries.at(0).key.at(2) ^= 0x01;
  jet::EncodeIndexPage(leaf, format, page);
  std::fstream f(to, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(page_number) * format.page_size);
  f.write(reinterpret_cast<const char*>(page.data()), static_cast<std::streamsize>(page.size()));
}

void BM_Repair(benchmark::State& state) {
  const std::string inserted = PathFor("inserted");
  if (!std::filesystem::exists(inserted)) {
    state.SkipWithError("run BM_Insert first (it writes the file to repair)");
    return;
  }
  const std::string path = PathFor("damaged");
  double total_s = 0;
  size_t rebuilt = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Damage(inserted, path);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    const jet::RepairOutcome r = jet::RepairFile(path, /*dry_run=*/false);
    total_s += bench_support::Seconds(t0);
    if (jet::ErrorCount(r.after) != 0 || !r.written) state.SkipWithError("the repair left faults");
    rebuilt = 0;
    for (const std::string& line : r.report.mended) rebuilt += line.find("rebuilt") != std::string::npos ? 1 : 0;
  }
  state.counters["total_s"] = total_s / static_cast<double>(state.iterations());
  state.counters["indexes_rebuilt"] = static_cast<double>(rebuilt);
}
BENCHMARK(BM_Repair)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--damage") {
    Damage(argv[2], argv[3]);
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--damage-one-key") {
    DamageOneKey(argv[2], argv[3]);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
