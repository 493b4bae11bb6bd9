// The whole-file check: files Access made pass it, and faults planted in copies of them are
// found and named (table, index, page, row).
#include "jet/check.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <functional>
#include <sstream>

#include "jet/bytes.h"
#include "jet/database.h"
#include "jet/index_page.h"
#include "jet/page_alloc.h"
#include "tests/common/fixtures.h"
#include "tests/jet/memory_file.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> Check(std::string bytes) {
  auto db = jet::Database::Open(testing_support::MakeMemoryFile(std::move(bytes)), /*read_only=*/true);
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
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
      const std::vector<std::string> errors = Check(ReadFile(entry.path()));
      if (entry.path().filename() == "textIndexCodesV2000.mdb") {
        // Its Table1 keeps a stale row count: a real discrepancy, and the only one.
        ASSERT_EQ(errors.size(), 1u) << Joined(errors);
        EXPECT_EQ(errors[0], "ERROR table 'Table1' page 24: stored row count is 274, the table holds 275 rows");
      } else {
        EXPECT_TRUE(errors.empty()) << Joined(errors);
      }
    }
  }
  EXPECT_GT(files, 20);
}

// Keys under a sort order this engine has no keys for are not compared, so such a file
// still passes.
TEST(CheckFixtures, OtherSortOrderIsNoFault) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  std::string file = ReadFile(fixtures / "catalogue/Veru.mdb");
  {
    auto db = jet::Database::Open(testing_support::MakeMemoryFile(file), true);
    auto table = db->OpenTable("GROUPS");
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

// Page p of a Jet 4 file, as bytes that can be changed in place.
uint8_t* Page(std::string& file, uint32_t p) { return reinterpret_cast<uint8_t*>(file.data()) + p * 4096u; }

// Rewrites index page p after `change` edited its decoded form.
void EditIndexPage(std::string& file, uint32_t p, const std::function<void(jet::IndexPage&)>& change) {
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  jet::IndexPage page = jet::DecodeIndexPage(jet::Bytes(jet::ByteSpan(Page(file, p), 4096), p), f);
  change(page);
  jet::EncodeIndexPage(page, f, std::span<uint8_t>(Page(file, p), 4096));
}

// Marks the pages in the database's map of free pages, as a damaged file might.
void MarkFree(std::string& file, std::initializer_list<uint32_t> pages) {
  auto memory = testing_support::MakeMemoryFile(std::move(file));
  const std::shared_ptr<std::string> bytes = memory->bytes();
  {
    auto db = jet::Database::Open(std::move(memory), /*read_only=*/false);
    jet::PageSet set(db->pager());
    jet::PageAllocator alloc(db->pager(), db->format());
    for (uint32_t p : pages) alloc.SetInMap(set, jet::RowId{1, 0}, p, true);
    db->pager().Commit(set);
  }
  file = *bytes;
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
  std::string file = ReadFile(fixtures / "access/V2000" / c.file);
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
  UPDB_REQUIRE_FIXTURES(fixtures);
  const std::string original = ReadFile(fixtures / "access/V2000/compIndexTestV2000.mdb");
  std::mt19937 rng(1);
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string file = original;
    const uint32_t page = std::array<uint32_t, 3>{29, 32, 33}[rng() % 3];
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

}  // namespace
