// Exporting a large table: `mdbtool export` against `mdb-export` (Debian's mdbtools), both run
// as processes on the same file in the same run, output to /dev/null.
//
// The file: JET_BENCH_MDB and JET_BENCH_TABLE name one; by default the catalogue fixture's
// table Zidle (text, memo, money, doubles, dates) is grown to JET_BENCH_ROWS rows (100,000) by
// appending data pages that repeat its rows, with the table's usage map rewritten to list them.
// Counters: ours_s and mdb_export_s per export, ratio = ours / mdb-export (below 1: faster).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "jet/database.h"
#include "jet/usage_map.h"

namespace fs = std::filesystem;

namespace {

void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies src to dst with `rows` rows in all in `table_name`: new pages repeat the table's rows
// (long values shared with the originals), and the usage map becomes an indirect map.
void GrowTable(const fs::path& src, const std::string& table_name, size_t rows, const fs::path& dst) {
  std::string file = Slurp(src);
  auto db = jet::Database::Open(src.string(), true);
  const jet::Format& f = db->format();
  if (f.version != jet::JetVersion::kJet4) throw std::runtime_error("growing needs a Jet 4 file");
  auto table = db->OpenTable(table_name);
  std::vector<std::string> originals;
  std::vector<uint32_t> pages = table->DataPages();
  jet::Cursor c(*table);
  for (bool ok = c.First(); ok; ok = c.Next()) {
    const jet::RowId at = c.stored_at();
    jet::DataPage page(db->pager().Read(at.page), at.page, f);
    const jet::Bytes b = page.RowBytes(page.Slot(at.row));
    originals.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
  }
  if (originals.empty()) throw std::runtime_error("table has no rows to repeat");

  const size_t ps = f.page_size;
  uint32_t next_page = static_cast<uint32_t>(file.size() / ps);
  file.resize(size_t{next_page} * ps);
  const uint32_t map_page = next_page++;
  file.append(ps, '\0');
  size_t written = originals.size();
  while (written < rows) {
    std::string p(ps, '\0');
    p[0] = static_cast<char>(jet::PageType::kData);
    p[1] = 1;
    Put32(p, f.data_owner_offset, table->def().page);
    size_t end = ps;
    uint16_t n = 0;
    while (written < rows && n < 255) {
      const std::string& r = originals[written % originals.size()];
      const size_t table_end = f.data_row_table_offset + 2u * (n + 1);
      if (end < r.size() || end - r.size() < table_end) break;
      end -= r.size();
      p.replace(end, r.size(), r);
      Put16(p, f.data_row_table_offset + 2u * n, static_cast<uint16_t>(end));
      ++n;
      ++written;
    }
    Put16(p, f.data_row_count_offset, n);
    Put16(p, f.data_free_space_offset, static_cast<uint16_t>(end - (f.data_row_table_offset + 2u * n)));
    file += p;
    pages.push_back(next_page++);
  }
  if (next_page >= (ps - f.usage_map_page_header) * 8) throw std::runtime_error("too many pages");
  // One usage-map page marks the table's old and new pages.
  std::string& out = file;
  const size_t m = size_t{map_page} * ps;
  out[m] = static_cast<char>(jet::PageType::kUsageMap);
  out[m + 1] = 1;
  for (uint32_t pg : pages) out[m + f.usage_map_page_header + pg / 8] |= static_cast<char>(1 << (pg % 8));
  const jet::RowId map = table->def().usage_map;
  jet::DataPage map_row_page(db->pager().Read(map.page), map.page, f);
  const jet::RowSlot slot = map_row_page.Slot(map.row);
  const size_t row_at = size_t{map.page} * ps + slot.start;
  out.replace(row_at, slot.end - slot.start, std::string(slot.end - slot.start, '\0'));
  out[row_at] = 1;
  Put32(out, row_at + 1, map_page);
  Put32(out, size_t{table->def().page} * ps + f.tdef_row_count_offset,
        static_cast<uint32_t>(std::max(rows, originals.size())));
  std::ofstream(dst, std::ios::binary) << out;
}

struct Input {
  std::string path;
  std::string table;
};

const Input& BenchInput() {
  static const Input input = [] {
    if (const char* p = std::getenv("JET_BENCH_MDB")) {
      const char* t = std::getenv("JET_BENCH_TABLE");
      return Input{p, t ? t : ""};
    }
    const char* r = std::getenv("JET_BENCH_ROWS");
    const size_t rows = r ? std::stoul(r) : 100000;
    const fs::path dst = fs::temp_directory_path() / "jet_export_bench.mdb";
    GrowTable(fs::path(UPDB_SHARED_DIR) / "fixtures/catalogue/Veru.mdb", "Zidle", rows, dst);
    return Input{dst.string(), "Zidle"};
  }();
  return input;
}

double RunSeconds(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const auto stop = std::chrono::steady_clock::now();
  if (rc != 0) throw std::runtime_error("failed: " + command);
  return std::chrono::duration<double>(stop - start).count();
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

void BM_ExportAgainstMdbExport(benchmark::State& state) {
  const Input& in = BenchInput();
  const std::string ours = std::string(MDBTOOL_PATH) + " export " + Quote(in.path) + " " + Quote(in.table) + " > /dev/null";
  const std::string theirs = "mdb-export " + Quote(in.path) + " " + Quote(in.table) + " > /dev/null";
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    const double a = RunSeconds(ours);
    const double b = RunSeconds(theirs);
    ours_total += a;
    theirs_total += b;
    state.SetIterationTime(a);
  }
  auto db = jet::Database::Open(in.path, true);
  state.counters["rows"] = db->OpenTable(in.table)->stored_row_count();
  state.counters["ours_s"] = ours_total / static_cast<double>(state.iterations());
  state.counters["mdb_export_s"] = theirs_total / static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_total / theirs_total;
}
BENCHMARK(BM_ExportAgainstMdbExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
