// The whole-file check: files Access made pass it, and faults planted in copies of them are
// found and named (table, index, page, row).
#include "jet/check.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <functional>

#include "jet/bytes.h"
#include "jet/create.h"
#include "jet/data_page.h"
#include "jet/long_value_write.h"
#include "jet/table_writer.h"
#include "jet/usage_map.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/page_alloc.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "platform/memory_file.h"
#include "tests/jet/plant_faults.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

std::vector<std::string> Check(std::string bytes) {
  auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(std::move(bytes)), /*read_only=*/true);
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
    for (const jet::CheckError& e : t.warnings) lines.push_back(e.Line());
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

TEST(CheckFixtures, FilesAccessMadePass) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  int files = 0;
  for (const char* dir : {"access/V2000", "access/V1997", "catalogue"}) {
    for (const auto& entry : fs::directory_iterator(fixtures / dir)) {
      if (entry.path().extension() != ".mdb") continue;
      SCOPED_TRACE(entry.path().string());
      ++files;
      const std::vector<std::string> errors = Check(testing_support::ReadFileBytes(entry.path()));
      const std::string name = entry.path().filename().string();
      if (name == "testV2000.mdb" || name == "textIndexCodesV2000.mdb") {
        // Both hold the long values of rows deleted long ago, which Access leaves for a
        // compaction to free; textIndexCodes's Table1 also keeps a stale row count.
        std::vector<std::string> other;
        size_t leaked = 0;
        for (const std::string& e : errors) {
          if (e.find("belongs to no row") != std::string::npos) ++leaked;
          else other.push_back(e);
        }
        EXPECT_GT(leaked, 200u);
        if (name == "testV2000.mdb") {
          EXPECT_TRUE(other.empty()) << Joined(other);
        } else {
          ASSERT_EQ(other.size(), 1u) << Joined(other);
          EXPECT_EQ(other[0], "ERROR table 'Table1' page 24: stored row count is 274, the table holds 275 rows");
        }
      } else {
        EXPECT_TRUE(errors.empty()) << Joined(errors);
      }
    }
  }
  EXPECT_GT(files, 20);
}

// Keys under a sort order this engine has no keys for are not compared, so such a file
// still passes.
TEST(CheckKeys, OtherSortOrderIsNoFault) {
  TempDir dir;
  std::string file = testing_support::ReadFileBytes(testing_support::WriteCatalogueDatabase(dir / "catalogue.mdb"));
  {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(file), true);
    auto table = db->OpenTable("Zidle");
    const jet::TableDef& def = table->def();
    const jet::Format& f = db->format();
    const size_t off = static_cast<size_t>(def.page) * f.page_size + f.tdef_header_end +
                       def.real_indexes.size() * f.tdef_real_index_count_size +
                       static_cast<size_t>(table->FindColumn("VYROBCE")) * f.column_record_size +
                       f.column_sort_order;
    file[off] = 0x05;  // 0x0405: Czech
    file[off + 1] = 0x04;
  }
  EXPECT_EQ(Joined(Check(file)), "");
}

struct Planted {
  const char* name;
  const char* file;
  std::function<void(std::string&)> plant;
  std::vector<const char*> expected;  // each must appear in some error line
};

class CheckFindsPlantedFaults : public ::testing::TestWithParam<Planted> {};

TEST_P(CheckFindsPlantedFaults, NamesTheFault) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const Planted& c = GetParam();
  std::string file = testing_support::ReadFileBytes(fixtures / "access/V2000" / c.file);
  ASSERT_TRUE(Check(file).empty());
  c.plant(file);
  const std::vector<std::string> errors = Check(file);
  const std::string all = Joined(errors);
  for (const char* want : c.expected) EXPECT_NE(all.find(want), std::string::npos) << "want: " << want << "\n" << all;
}

// compIndexTestV2000: Table1 (definition page 15) has index CD_AGENTE, descending LONG keys: a
// node page 29 over leaves 32 and 33 (the tail, two null keys for rows 20:57 and 20:58).
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFindsPlantedFaults,
    ::testing::Values(
        Planted{"FlippedKeyByte", "compIndexTestV2000.mdb",
                [](std::string& f) {
                  EditIndexPage(f, 32, [](jet::IndexPage& p) { p.entries[0].key[2] ^= 0x01; });
                },
                {"ERROR table 'Table1' index 'CD_AGENTE' page 32 row 20:56: entry key 807ffeed32 differs "
                 "from the row's key 807fffed32"}},
        Planted{"MissingEntry", "compIndexTestV2000.mdb",
                [](std::string& f) {
                  EditIndexPage(f, 33, [](jet::IndexPage& p) { p.entries.erase(p.entries.begin()); });
                },
                {"index 'CD_AGENTE' row 20:57: row has no entry"}},
        Planted{"EntryForNoRow", "compIndexTestV2000.mdb",
                [](std::string& f) {
                  EditIndexPage(f, 33, [](jet::IndexPage& p) { p.entries.back().row.row = 200; });
                },
                {"index 'CD_AGENTE' page 33 row 20:200: entry", "points at no live row",
                 "row 20:58: row has no entry"}},
        Planted{"BrokenPageLink", "compIndexTestV2000.mdb",
                [](std::string& f) { jet::StoreU32(Page(f, 32) + 0x10, 0); },
                {"index 'CD_AGENTE' page 32: next-page link is 0, expected 33"}},
        Planted{"LoopInTree", "compIndexTestV2000.mdb",
                [](std::string& f) { jet::StoreU32(Page(f, 29) + 0x14, 29); },
                {"index 'CD_AGENTE' page 29: index page reached twice"}},
        Planted{"NotAnIndexPage", "compIndexTestV2000.mdb",
                [](std::string& f) { Page(f, 33)[0] = 0x01; },
                {"index 'CD_AGENTE' page 33: page 33: not an index page"}},
        Planted{"FreeSpaceField", "compIndexTestV2000.mdb",
                [](std::string& f) { jet::StoreU16(Page(f, 33) + 2, 100); },
                {"page 33: free space field says 100"}},
        Planted{"WrongRowCount", "compIndexTestV2000.mdb",
                [](std::string& f) { jet::StoreU32(Page(f, 15) + 16, 511); },
                {"ERROR table 'Table1' page 15: stored row count is 511, the table holds 512 rows"}},
        Planted{"LivePagesMarkedFree", "compIndexTestV2000.mdb",
                [](std::string& f) { MarkFree(f, {2, 20, 32}); },
                {"ERROR table 'MSysObjects' page 2: the database's map of free pages marks it free, but it is "
                 "a definition page",
                 "ERROR table 'Table1' page 20: the database's map of free pages marks it free, but it is a "
                 "page of the table",
                 "ERROR table 'Table1' page 32: the database's map of free pages marks it free, but it is a "
                 "page of index 'CD_AGENTE'"}},
        Planted{"DuplicateInUniqueIndex", "indexTestV2000.mdb",
                [](std::string& f) {
                  // Leaves 26 and 28 hold Table1's two indexes on id (one the primary key); give
                  // the second entry the first one's key.
                  for (uint32_t page : {26u, 28u}) {
                    EditIndexPage(f, page, [](jet::IndexPage& p) { p.entries[1].key = p.entries[0].key; });
                  }
                },
                {"index 'PrimaryKey' page 2", "row 62:1: duplicate key 7f80000000 in a unique index (also row 62:0)",
                 "differs from the row's key"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Random damage to the index pages never stops the check: each file gets its lines.
TEST(CheckDamage, RandomlyDamagedIndexPagesAreReported) {
  std::string original;
  {
    auto db = jet::CreateDatabase("damaged.mdb");
    jet::CreateTable(*db, CatalogueTableSpec("Zidle", true));
    AppendCatalogueRows(*db, "Zidle", 600);
    TempDir dir;
    jet::SaveDatabase(*db, dir / "damaged.mdb");
    original = ReadFileBytes(dir / "damaged.mdb");
  }
  ASSERT_TRUE(Check(original).empty());
  std::vector<uint32_t> index_pages;  // node (0x03) and leaf (0x04) pages
  for (uint32_t p = 1; p * size_t{4096} < original.size(); ++p) {
    if (original[p * size_t{4096}] == 0x03 || original[p * size_t{4096}] == 0x04) index_pages.push_back(p);
  }
  ASSERT_GT(index_pages.size(), 3u);
  std::mt19937 rng(1);
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string file = original;
    const uint32_t page = index_pages[rng() % index_pages.size()];
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
      const size_t at = page * 4096u + rng() % 4096;
      file[at] = static_cast<char>(rng());
    }
    std::vector<std::string> errors;
    ASSERT_NO_THROW(errors = Check(file));
    failed += errors.empty() ? 0 : 1;
  }
  EXPECT_GT(failed, 100);  // most damage is seen (some lands in unused bytes)
}

// Long values: a delete frees a value's rows, so the next insert takes their room; rows or
// pages a delete left behind are named.

TEST(CheckLongValues, ValuesNoRowRefersToAreNamed) {
  std::vector<jet::RowId> deleted;
  const std::string clean = WithDeletedMemo(&deleted);
  ASSERT_EQ(Joined(Check(clean)), "");
  ASSERT_GE(deleted.size(), 2u);  // the deleted memo was a chain of rows

  struct Case {
    const char* name;
    std::function<void(std::string&)> plant;
    std::vector<std::string> expected;  // each must appear in some error line
  } cases[] = {
      {"chain left behind",
       [&](std::string& f) {
         for (jet::RowId r : deleted) Undelete(f, r);
       },
       {"WARNING table 'Popisy' page ", "long value of " + std::to_string(deleted.size()) + " rows (",
        "bytes) belongs to no row"}},
      {"one part left behind",
       [&](std::string& f) { Undelete(f, deleted.back()); },
       {"WARNING table 'Popisy' page " + std::to_string(deleted.back().page) + " row " +
            std::to_string(deleted.back().page) + ":" + std::to_string(deleted.back().row) + ": long value (",
        "bytes) belongs to no row"}},
      {"emptied page in no map and not free",
       [&](std::string& f) {
         // The page of the deleted value's first part left out of the column's maps.
         std::vector<jet::LongValueMaps> maps;
         EditDatabase(f, [&](jet::Database& db) { maps = jet::ReadLongValueMaps(db.OpenTable("Popisy")->def(), db.format()); });
         SetInMap(f, maps.at(0).usage_map, {deleted.front().page}, false);
         SetInMap(f, maps.at(0).free_map, {deleted.front().page}, false);
       },
       {"WARNING table 'MSysObjects' page " + std::to_string(deleted.front().page) +
        ": long-value page holds no value, belongs to no table and is not marked free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = clean;
    c.plant(file);
    const std::string all = Joined(Check(file));
    for (const std::string& want : c.expected) EXPECT_NE(all.find(want), std::string::npos) << "want: " << want << "\n" << all;
  }
}

// The rows of a deleted multi-page memo are free again: inserting it anew takes their room,
// in the same writing session and in the next one, and the file does not grow.
TEST(CheckLongValues, DeletedMemoRoomIsReused) {
  for (bool new_session : {false, true}) {
    SCOPED_TRACE(new_session ? "next session" : "same session");
    auto memory = std::make_unique<platform::MemoryFile>(WithDeletedMemo());
    const std::shared_ptr<std::string> bytes = memory->bytes();
    const size_t size = bytes->size();
    // Stored and deleted twice, then stored: room freed over and over is still reused.
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<jet::Table> table;
    std::unique_ptr<jet::TableWriter> w;
    for (int round = 0; round < 3; ++round) {
      if (new_session || round == 0) {
        w.reset();
        table.reset();
        db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes, "memo.mdb"), false);
        table = db->OpenTable("Popisy");
        w = std::make_unique<jet::TableWriter>(*db, *table);
      }
      const jet::RowId id = w->Append(MemoRow(7000));
      if (round < 2) w->Delete(id);
    }
    w.reset();
    table.reset();
    db.reset();
    EXPECT_EQ(bytes->size(), size);
    EXPECT_EQ(Joined(Check(*bytes)), "");
  }
}

}  // namespace
