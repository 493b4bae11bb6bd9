// Pages the writer frees go back into use: a catalogue whose rows are deleted and imported again
// on every delivery stops growing, stays sound for this engine and for mdbtools, and a failure
// while free pages are being taken leaves the file byte for byte as it was.
#include "jet/page_alloc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>

#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/transaction.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

namespace {

using jet::ColumnType;
using jet::Value;
using testing_support::ReadFileBytes;
using testing_support::RunCommand;
using testing_support::TempDir;

std::vector<std::string> CheckErrors(jet::Database& db) {
  db.Reload();
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : jet::CheckDatabase(db)) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
  }
  return lines;
}

// The pages of the file the database's map of free pages marks.
std::vector<uint32_t> FreePagesInFile(jet::Database& db) {
  return jet::ReadUsageMap(db.pager(), db.format(), jet::kFreePageMapRow);
}

// Pages this engine frees are cleared, so in a file only it has written a page marked free
// that holds anything is one still in use.
std::vector<uint32_t> FreePagesInUse(jet::Database& db) {
  std::vector<uint32_t> out;
  for (uint32_t p : FreePagesInFile(db)) {
    const jet::PageRef page = db.pager().Read(p);
    if (std::any_of(page->begin(), page->end(), [](uint8_t b) { return b != 0; })) out.push_back(p);
  }
  return out;
}

// A product table as a delivery brings it: three indexes and a long description.
jet::TableSpec ProductTable(const std::string& name) {
  jet::TableSpec table_spec;
  table_spec.name = name;
  table_spec.columns = {{"ID", ColumnType::kLong, 0, 18, 0, true},
                  {"KOD", ColumnType::kText, 40},
                  {"NAZEV", ColumnType::kText, 120},
                  {"POPIS", ColumnType::kMemo}};
  table_spec.indexes = {{"PrimaryKey", {{"ID"}}, true},
                  {"KOD", {{"KOD"}}, false, true},
                  {"NAZEV", {{"NAZEV", false}}}};
  return table_spec;
}

std::string Description(std::mt19937& rng, size_t length) {
  static const std::string words[] = {"židle ", "stůl ", "dub ", "buk ", "kov ", "lak ", "noha ", "opěrka "};
  std::string s;
  while (s.size() < length) s += words[rng() % std::size(words)];
  return s;
}

std::vector<Value> ProductRow(int round, int i, std::mt19937& rng, size_t memo_length) {
  return {Value{}, std::string("K") + std::to_string(round) + "-" + std::to_string(i),
          "Výrobek " + std::to_string(rng() % 100000) + " řady " + std::to_string(i % 37),
          Description(rng, memo_length)};
}

void DeleteAll(jet::Database& db, const std::string& table) {
  auto t = db.OpenTable(table);
  std::vector<jet::RowId> ids;
  jet::Cursor c(*t);
  for (bool ok = c.First(); ok; ok = c.Next()) ids.push_back(c.row_id());
  jet::TableWriter w(db, *t);
  jet::Transaction tx(db);
  for (const jet::RowId& id : ids) w.Delete(id);
  tx.Commit();
}

void Insert(jet::Database& db, const std::string& table, int round, int rows, size_t memo_length) {
  auto t = db.OpenTable(table);
  jet::TableWriter w(db, *t);
  std::mt19937 rng(static_cast<uint32_t>(round));
  jet::Transaction tx(db);
  for (int i = 0; i < rows; ++i) w.Append(ProductRow(round, i, rng, memo_length));
  tx.Commit();
}

std::string NewDatabase(const TempDir& dir, const std::vector<std::string>& tables) {
  auto db = jet::CreateDatabase("reuse.mdb");
  for (const std::string& name : tables) jet::CreateTable(*db, ProductTable(name));
  const std::string path = dir / "reuse.mdb";
  jet::SaveDatabase(*db, path);
  return path;
}

// The table's rows as mdb-export prints them, and as `mdbtool export` reads them, in one form.
std::vector<std::string> IndependentRows(const std::string& path, const std::string& table) {
  bool ok = false;
  const std::string text = RunCommand("mdb-export -H -Q -d '|' '" + path + "' '" + table + "' 2>/dev/null", &ok);
  EXPECT_TRUE(ok) << "mdb-export failed";
  std::vector<std::string> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> OurRows(const std::string& path, const std::string& table) {
  std::string out;
  EXPECT_EQ(testing_support::Mdbtool({"export", path, table}, &out), 0);
  std::vector<std::string> rows;
  for (const mdbtool::Json& row : testing_support::JsonLines(out)) {
    const mdbtool::Json *id = row.Find("ID"), *kod = row.Find("KOD"), *nazev = row.Find("NAZEV"),
                        *popis = row.Find("POPIS");
    if (id == nullptr || kod == nullptr || nazev == nullptr || popis == nullptr) {
      ADD_FAILURE() << "not a product row: " << row.Dump();
      break;
    }
    rows.push_back(id->number_text() + "|" + kod->string() + "|" + nazev->string() + "|" + popis->string());
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Each delivery deletes the previous one's rows and imports its own, in a new session; after
// the first rounds the file keeps its size, and the rows of the last one read the same here
// and in mdbtools.
TEST(PageReuse, RepeatedDeliveriesStopGrowingTheFile) {
  TempDir dir;
  const std::string path = NewDatabase(dir, {"Vyrobky"});
  constexpr int kRounds = 10, kRows = 2000;
  std::vector<uintmax_t> sizes;
  size_t reused_rounds = 0;
  for (int round = 1; round <= kRounds; ++round) {
    auto db = jet::Database::Open(path, false);
    DeleteAll(*db, "Vyrobky");
    const size_t free_before = FreePagesInFile(*db).size();
    Insert(*db, "Vyrobky", round, kRows, 2000 + 200 * static_cast<size_t>(round % 4));
    if (free_before > 0 && FreePagesInFile(*db).size() < free_before) ++reused_rounds;
    EXPECT_EQ(CheckErrors(*db), std::vector<std::string>{}) << "round " << round;
    EXPECT_EQ(FreePagesInUse(*db), std::vector<uint32_t>{}) << "round " << round;
    db.reset();
    sizes.push_back(std::filesystem::file_size(path));
  }
  EXPECT_EQ(reused_rounds, static_cast<size_t>(kRounds - 1));
  // The second delivery may need a little more than the first (its pages come free only as it
  // deletes); from then on the freed pages are enough.
  for (int r = 2; r < kRounds; ++r) {
    EXPECT_LE(sizes[r], sizes[1] + sizes[1] / 50) << "round " << r + 1;
  }
  EXPECT_EQ(sizes[kRounds - 1], sizes[kRounds - 2]);

  const std::vector<std::string> ours = OurRows(path, "Vyrobky");
  EXPECT_EQ(ours.size(), static_cast<size_t>(kRows));
  EXPECT_EQ(IndependentRows(path, "Vyrobky"), ours);
}

// Pages Access left free still hold what their last use put there: taken for a new table, its
// rows, long values and indexes, they carry none of it, and the file stays sound.
TEST(PageReuse, PagesAccessFreedAreClearedWhenTaken) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  const std::string path =
      testing_support::WritableCopy(fixtures / "access/V2000/test2V2000.mdb", dir / "test2.mdb");
  auto db = jet::Database::Open(path, false);
  const std::vector<uint32_t> free_pages = FreePagesInFile(*db);
  const uint32_t pages_before = db->pager().page_count();
  ASSERT_GE(free_pages.size(), 10u);
  size_t dirty = 0;
  for (uint32_t p : free_pages) {
    const jet::PageRef page = db->pager().Read(p);
    dirty += std::any_of(page->begin(), page->end(), [](uint8_t b) { return b != 0; });
  }
  ASSERT_GT(dirty, 0u) << "the fixture's free pages should hold old bytes";

  jet::CreateTable(*db, ProductTable("Vyrobky"));
  db->Reload();
  Insert(*db, "Vyrobky", 1, 60, 1500);
  EXPECT_EQ(FreePagesInFile(*db), std::vector<uint32_t>{});
  EXPECT_GT(db->pager().page_count(), pages_before) << "more pages were needed than were free";

  // Every free page taken for rows or long values has zeros between its row table and its rows.
  const jet::Format& f = db->format();
  for (uint32_t p : free_pages) {
    const jet::PageRef page = db->pager().Read(p);
    if ((*page)[0] != static_cast<uint8_t>(jet::PageType::kData)) continue;
    const auto get16 = [&](size_t off) { return static_cast<uint32_t>((*page)[off] | (*page)[off + 1] << 8); };
    const uint32_t table_end = f.data_row_table_offset + 2 * get16(f.data_row_count_offset);
    const uint32_t gap = get16(f.data_free_space_offset);
    ASSERT_LE(table_end + gap, f.page_size);
    EXPECT_TRUE(std::all_of(page->begin() + table_end, page->begin() + table_end + gap, [](uint8_t b) { return b == 0; }))
        << "page " << p << " keeps old bytes in its free space";
  }
  EXPECT_EQ(CheckErrors(*db), std::vector<std::string>{});
  db.reset();
  EXPECT_EQ(IndependentRows(path, "Vyrobky"), OurRows(path, "Vyrobky"));
  // The table that was there before reads as it did.
  std::string theirs, ours;
  EXPECT_EQ(testing_support::Mdbtool({"export", fixtures / "access/V2000/test2V2000.mdb", "MSP_PROJECTS"}, &theirs), 0);
  EXPECT_EQ(testing_support::Mdbtool({"export", path, "MSP_PROJECTS"}, &ours), 0);
  EXPECT_EQ(ours, theirs);
}

// A write that fails while the row's long value and its page are being taken from the free
// pages of another table's emptied index leaves the file as it was, and the writer can go on.
TEST(PageReuse, FailedWriteWhileReusingPagesLeavesTheFileByteIdentical) {
  TempDir dir;
  const std::string path = NewDatabase(dir, {"Stare", "Nove"});
  {
    auto db = jet::Database::Open(path, false);
    Insert(*db, "Stare", 1, 800, 0);
    DeleteAll(*db, "Stare");
  }
  const std::string original = ReadFileBytes(path);
  const std::vector<Value> row = {Value{}, std::string("N-1"), std::string("Nový"), std::string(40000, 'm')};
  platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
  int writes_needed = 0;
  {
    const std::string probe = testing_support::WritableCopy(path, dir / "probe.mdb");
    auto db = jet::Database::Open(probe, false, fs);
    const size_t free_before = FreePagesInFile(*db).size();
    auto t = db->OpenTable("Nove");
    jet::TableWriter w(*db, *t);
    w.Load();
    fs.Reset();
    w.Append(row);
    writes_needed = fs.Calls(platform::FsOp::kFileWrite);
    ASSERT_GE(free_before, FreePagesInFile(*db).size() + 5) << "the row should take free pages";
    EXPECT_EQ(std::filesystem::file_size(probe), original.size());
  }
  ASSERT_GT(writes_needed, 5);
  for (int nth = 1; nth <= writes_needed; ++nth) {
    auto db = jet::Database::Open(path, false, fs);
    auto t = db->OpenTable("Nove");
    jet::TableWriter w(*db, *t);
    w.Load();
    fs.Reset();
    fs.FailNth(platform::FsOp::kFileWrite, nth, ENOSPC);
    EXPECT_THROW(w.Append(row), platform::FsError) << "write " << nth;
    EXPECT_EQ(ReadFileBytes(path), original) << "failure at write " << nth;
    if (nth == writes_needed) {
      // What the writer noted of the pages it was taking is undone with the failed write.
      w.Append(row);
      EXPECT_EQ(CheckErrors(*db), std::vector<std::string>{});
      EXPECT_EQ(std::filesystem::file_size(path), original.size());
    }
  }
}

// A damaged map of free pages marks a data page and an index page of one table free. A write
// into another table relies on that map, so it is refused before anything is written, naming
// the first of the two; the allocator on its own never hands them out either (it takes new pages
// elsewhere and leaves the wrong marks for the check to name); both tables read as they should.
TEST(PageReuse, LivePagesTheFreeMapMarksAreNotTaken) {
  TempDir dir;
  const std::string path = NewDatabase(dir, {"Stare", "Nove"});
  uint32_t data_page = 0, index_page = 0;
  {
    auto db = jet::Database::Open(path, false);
    Insert(*db, "Stare", 1, 300, 300);
    auto t = db->OpenTable("Stare");
    data_page = t->DataPages().front();
    index_page = t->def().real_indexes[1].first_page;
    jet::PageSet pages(db->pager());
    jet::PageAllocator& alloc = db->allocator();
    for (uint32_t p : {data_page, index_page}) alloc.FreePage(pages, p);
    db->pager().Commit(pages);
  }
  const std::vector<std::string> old_rows = OurRows(path, "Stare");
  const std::string before = ReadFileBytes(path);

  auto db = jet::Database::Open(path, false);
  ASSERT_EQ(FreePagesInFile(*db), (std::vector<uint32_t>{std::min(data_page, index_page), std::max(data_page, index_page)}));
  try {
    Insert(*db, "Nove", 2, 200, 1500);
    ADD_FAILURE() << "a write relying on a damaged map of free pages went ahead";
  } catch (const jet::JetError& e) {
    EXPECT_EQ(e.kind(), jet::ErrorKind::kDamaged);
    EXPECT_NE(std::string(e.what()).find("map of free pages marks it free"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(ReadFileBytes(path) == before);
  {
    jet::PageSet pages(db->pager());
    for (int i = 0; i < 8; ++i) {
      const uint32_t p = db->allocator().NewPage(pages);
      EXPECT_NE(p, data_page);
      EXPECT_NE(p, index_page);
    }
  }
  EXPECT_EQ(FreePagesInFile(*db).size(), 2u) << "the wrong marks are left for the check to name";
  // The check names the two pages, and nothing else.
  std::vector<std::string> errors = CheckErrors(*db);
  std::sort(errors.begin(), errors.end());
  std::vector<std::string> expected = {
      "ERROR table 'Stare' page " + std::to_string(data_page) +
          ": the database's map of free pages marks it free, but it is a page of the table",
      "ERROR table 'Stare' page " + std::to_string(index_page) +
          ": the database's map of free pages marks it free, but it is a page of index 'KOD'"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(errors, expected);
  db.reset();
  EXPECT_EQ(OurRows(path, "Stare"), old_rows);
  EXPECT_TRUE(OurRows(path, "Nove").empty());
}

}  // namespace
