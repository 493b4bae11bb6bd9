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

// Opens the bytes as a read-only database in memory and flattens the result to text. Within a
// table the errors come before the warnings, and an empty list means that the check found neither.
std::vector<std::string> Check(std::string bytes) {
  auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(std::move(bytes)), /*read_only=*/true);
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : jet::CheckDatabase(*db)) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
    for (const jet::CheckError& e : t.warnings) lines.push_back(e.Line());
  }
  return lines;
}

// Ends each line with a newline, and gives an empty string for no lines, so comparing with "" both
// tests for a clean file and prints the faults when it fails.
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
        // Splits off the leaked long values, whose number is only bounded from below, so that any
        // other line still has to be accounted for exactly.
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
  // Without this the test would also pass if the folders held no .mdb files at all.
  EXPECT_GT(files, 20);
}

// Keys under a sort order this engine has no keys for are not compared, so such a file
// still passes.
TEST(CheckKeys, OtherSortOrderIsNoFault) {
  TempDir dir;
  std::string file = testing_support::ReadFileBytes(testing_support::WriteCatalogueDatabase(dir / "catalogue.mdb"));
  {
    // The database is opened on a copy and serves only to compute the offset; the patch goes into
    // file, which is checked after this block.
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(file), true);
    auto table = db->OpenTable("Zidle");
    const jet::TableDef& def = table->def();
    const jet::Format& f = db->format();
    // Walks to the sort order field of one column: the table's definition page, its fixed header,
    // one count record per real index, one record for each column before it, then the field. For a
    // column at position 2, two column records are skipped.
    const size_t off = static_cast<size_t>(def.page) * f.page_size + f.tdef_header_end +
                       def.real_indexes.size() * f.tdef_real_index_count_size +
                       static_cast<size_t>(table->FindColumn("VYROBCE")) * f.column_record_size +
                       f.column_sort_order;
    // The field is stored low byte first, so 0x0405 is written as 05 and then 04.
    file[off] = 0x05;  // 0x0405: Czech
    file[off + 1] = 0x04;
  }
  EXPECT_EQ(Joined(Check(file)), "");
}

// One fault and the lines it must cause. The expected texts are computed from the undamaged file,
// because the planted fault may have overwritten what they name.
struct Planted {
  const char* name;
  std::function<void(std::string&, const IndexedFile&)> plant;
  // Each must appear in some error line.
  std::function<std::vector<std::string>(const IndexedFile&)> expected;
};

// Found by GoogleTest through the type's namespace, so a failing case prints its name instead of
// the raw bytes of its functions.
void PrintTo(const Planted& p, std::ostream* os) { *os << p.name; }

class CheckFindsPlantedFaults : public ::testing::TestWithParam<Planted> {};

TEST_P(CheckFindsPlantedFaults, NamesTheFault) {
  const Planted& c = GetParam();
  const IndexedFile& made = IndexedDatabase();
  std::string file = made.bytes;
  // The file must be clean before the fault goes in, or a line found afterwards could not be put
  // down to it. Further lines besides the expected ones are allowed, since one fault can break
  // several rules.
  ASSERT_EQ(Joined(Check(file)), "");
  c.plant(file, made);
  const std::string all = Joined(Check(file));
  for (const std::string& want : c.expected(made)) {
    EXPECT_NE(all.find(want), std::string::npos) << "want: " << want << "\n" << all;
  }
}

// Starts with a space because it is put right after a table or index name in the report lines.
std::string PageText(uint32_t p) { return " page " + std::to_string(p); }

// Table1's index CD_AGENTE: a node page over leaves (IndexedDatabase).
INSTANTIATE_TEST_SUITE_P(
    Faults, CheckFindsPlantedFaults,
    ::testing::Values(
        Planted{"FlippedKeyByte",
                [](std::string& f, const IndexedFile& m) {
                  // Flips the lowest bit of the third key byte, so 0x4A would become 0x4B. The key
                  // must have at least three bytes.
                  EditIndexPage(f, m.first_leaf, [](jet::IndexPage& p) { p.entries[0].key[2] ^= 0x01; });
                },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // Rebuilds both keys of the message: the row's key is the one in the undamaged
                  // leaf, and the same flip gives the key the check will read from the damaged
                  // one.
                  const jet::IndexEntry e = ReadIndexPage(m.bytes, m.first_leaf).entries[0];
                  std::vector<uint8_t> flipped = e.key;
                  flipped[2] ^= 0x01;
                  return {"ERROR table 'Table1' index 'CD_AGENTE'" + PageText(m.first_leaf) + " row " + Place(e.row) +
                          ": entry key " + KeyHex(flipped) + " differs from the row's key " + KeyHex(e.key)};
                }},
        Planted{"MissingEntry",
                [](std::string& f, const IndexedFile& m) {
                  EditIndexPage(f, m.second_leaf, [](jet::IndexPage& p) { p.entries.erase(p.entries.begin()); });
                },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // The line names a row but no index page, since the row is still there and it is
                  // the entry that is gone.
                  return {"index 'CD_AGENTE' row " + Place(ReadIndexPage(m.bytes, m.second_leaf).entries.front().row) +
                          ": row has no entry"};
                }},
        Planted{"EntryForNoRow",
                [](std::string& f, const IndexedFile& m) {
                  // Keeps the page number and changes only the row number to 200, which must not
                  // be a live row there. This gives two faults: an entry that points nowhere and a
                  // row left without its entry.
                  EditIndexPage(f, m.second_leaf, [](jet::IndexPage& p) { p.entries.back().row.row = 200; });
                },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  const jet::RowId row = ReadIndexPage(m.bytes, m.second_leaf).entries.back().row;
                  return {"index 'CD_AGENTE'" + PageText(m.second_leaf) + " row " + std::to_string(row.page) +
                              ":200: entry",
                          "points at no live row", "row " + Place(row) + ": row has no entry"};
                }},
        Planted{"BrokenPageLink",
                [](std::string& f, const IndexedFile& m) { jet::StoreU32(Page(f, m.first_leaf) + 0x10, 0); },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // A link of 0 cuts the chain after the first leaf, while the node above still
                  // leads to the second one. The check compares the link with the leaf that comes
                  // next in the tree.
                  return {"index 'CD_AGENTE'" + PageText(m.first_leaf) + ": next-page link is 0, expected " +
                          std::to_string(m.second_leaf)};
                }},
        Planted{"LoopInTree",
                [](std::string& f, const IndexedFile& m) { jet::StoreU32(Page(f, m.node) + 0x14, m.node); },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // The number stored at 0x14 is followed as a child page, so the node becomes its
                  // own child. The check must notice the second visit rather than walk on without
                  // end.
                  return {"index 'CD_AGENTE'" + PageText(m.node) + ": index page reached twice"};
                }},
        Planted{"NotAnIndexPage", [](std::string& f, const IndexedFile& m) { Page(f, m.second_leaf)[0] = 0x01; },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // The page number appears twice because the place of the fault and the reason
                  // text each carry it.
                  return {"index 'CD_AGENTE'" + PageText(m.second_leaf) + ":" + PageText(m.second_leaf) +
                          ": not an index page"};
                }},
        Planted{"FreeSpaceField",
                [](std::string& f, const IndexedFile& m) { jet::StoreU16(Page(f, m.second_leaf) + 2, 100); },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  return {"page " + std::to_string(m.second_leaf) + ": free space field says 100"};
                }},
        Planted{"WrongRowCount",
                [](std::string& f, const IndexedFile& m) {
                  // Lowers only the count stored in the definition page by one; the rows stay, so
                  // the check's own count differs from the stored one.
                  jet::StoreU32(Page(f, m.definition) + 16, kIndexedRows - 1);
                },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  return {"ERROR table 'Table1'" + PageText(m.definition) + ": stored row count is " +
                          std::to_string(kIndexedRows - 1) + ", the table holds " + std::to_string(kIndexedRows) +
                          " rows"};
                }},
        Planted{"LivePagesMarkedFree",
                [](std::string& f, const IndexedFile& m) { MarkFree(f, {2, m.data_page, m.first_leaf}); },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  // Three pages in use with different roles: a definition page, a data page and an
                  // index leaf. Each line is filed under the table that owns the page and says
                  // which role it has.
                  return {"ERROR table 'MSysObjects' page 2: the database's map of free pages marks it free, but it "
                          "is a definition page",
                          "ERROR table 'Table1'" + PageText(m.data_page) +
                              ": the database's map of free pages marks it free, but it is a page of the table",
                          "ERROR table 'Table1'" + PageText(m.first_leaf) +
                              ": the database's map of free pages marks it free, but it is a page of index "
                              "'CD_AGENTE'"};
                }},
        Planted{"DuplicateInUniqueIndex",
                [](std::string& f, const IndexedFile& m) {
                  // Only the key is copied; the second entry still points at its own row. So it is
                  // both a duplicate of the first and a wrong key for its row.
                  EditIndexPage(f, m.primary_key, [](jet::IndexPage& p) { p.entries[1].key = p.entries[0].key; });
                },
                [](const IndexedFile& m) -> std::vector<std::string> {
                  const jet::IndexPage p = ReadIndexPage(m.bytes, m.primary_key);
                  return {"index 'PrimaryKey'" + PageText(m.primary_key),
                          "row " + Place(p.entries[1].row) + ": duplicate key " + KeyHex(p.entries[0].key) +
                              " in a unique index (also row " + Place(p.entries[0].row) + ")",
                          "differs from the row's key"};
                }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Random damage to the index pages never stops the check: each file gets its lines.
TEST(CheckDamage, RandomlyDamagedIndexPagesAreReported) {
  std::string original;
  {
    auto db = jet::CreateDatabase("damaged.mdb");
    jet::CreateTable(*db, CatalogueTableSpec("Zidle", true));
    AppendCatalogueRows(*db, "Zidle", 600);
    TempDir dir;
    // Saved and read back because the damage is done to the bytes of the finished file.
    jet::SaveDatabase(*db, dir / "damaged.mdb");
    original = ReadFileBytes(dir / "damaged.mdb");
  }
  ASSERT_TRUE(Check(original).empty());
  std::vector<uint32_t> index_pages;  // node (0x03) and leaf (0x04) pages
  // Starts at page 1, as page 0 is the file's header. The size_t factor keeps the product from
  // overflowing 32 bits.
  for (uint32_t p = 1; p * size_t{4096} < original.size(); ++p) {
    if (original[p * size_t{4096}] == 0x03 || original[p * size_t{4096}] == 0x04) index_pages.push_back(p);
  }
  ASSERT_GT(index_pages.size(), 3u);
  // A fixed seed gives the same damage on each platform, so a failing round can be repeated and
  // the count at the end does not vary.
  std::mt19937 rng(1);
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    std::string file = original;
    const uint32_t page = index_pages[rng() % index_pages.size()];
    // The limit is drawn again before each pass. The first pass always runs, the second in 3 of 4
    // draws, the third in 2 of 4 and the fourth in 1 of 4, so one to four bytes are hit.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) {
      const size_t at = page * 4096u + rng() % 4096;
      // The random byte can equal the one already there, so a round may leave the file unchanged
      // and rightly report nothing.
      file[at] = static_cast<char>(rng());
    }
    std::vector<std::string> errors;
    // Damage has to come back as report lines; an exception ends the test at once.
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
  // Deleted rows as such are no fault: the file passes right after the delete, so the lines below
  // come from what each case plants.
  ASSERT_EQ(Joined(Check(clean)), "");
  // With a single row the first two cases would plant the same thing and could not tell a whole
  // chain from one part.
  ASSERT_GE(deleted.size(), 2u);  // the deleted memo was a chain of rows

  struct Case {
    const char* name;
    std::function<void(std::string&)> plant;
    std::vector<std::string> expected;  // each must appear in some error line
  } cases[] = {
      {"chain left behind",
       [&](std::string& f) {
         // With all parts brought back the chain is whole again, so it is named once, with its
         // number of rows, and not once per part.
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
         // The edit changes nothing here; it only lends an open database from which the column's
         // map locations are read.
         EditDatabase(f, [&](jet::Database& db) { maps = jet::ReadLongValueMaps(db.OpenTable("Popisy")->def(), db.format()); });
         // The page has to leave both maps, because an entry in either would still tie it to the
         // table. As no table then claims it, the warning is filed under MSysObjects.
         SetInMap(f, maps.at(0).usage_map, {deleted.front().page}, false);
         SetInMap(f, maps.at(0).free_map, {deleted.front().page}, false);
       },
       {"WARNING table 'MSysObjects' page " + std::to_string(deleted.front().page) +
        ": long-value page holds no value, belongs to no table and is not marked free"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so the faults do not add up.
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
    // Shares the byte string before the memory file is handed over, so later sessions write into
    // the same bytes and the test can look at them at the end.
    const std::shared_ptr<std::string> bytes = memory->bytes();
    // The size with the first memo already stored and deleted, so its room is there to be reused.
    const size_t size = bytes->size();
    // Stored and deleted twice, then stored: room freed over and over is still reused.
    std::unique_ptr<jet::Database> db;
    std::unique_ptr<jet::Table> table;
    std::unique_ptr<jet::TableWriter> w;
    for (int round = 0; round < 3; ++round) {
      // The same-session case opens once, in round 0; the other one opens the file anew in each
      // round and so has to find the freed room from what is in the file.
      if (new_session || round == 0) {
        // The writer was made from references to the table and the database, and the table came
        // from the database, so they are closed in that order before db is replaced.
        w.reset();
        table.reset();
        db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes, "memo.mdb"), false);
        table = db->OpenTable("Popisy");
        w = std::make_unique<jet::TableWriter>(*db, *table);
      }
      const jet::RowId id = w->Append(MemoRow(7000));
      // Rounds 0 and 1 delete what they stored and round 2 keeps it, so the final check sees a
      // live memo in reused room.
      if (round < 2) w->Delete(id);
    }
    w.reset();
    table.reset();
    db.reset();
    // Three more stores without growth: if one of them had not found the freed rows, it would have
    // needed new pages at the end of the file.
    EXPECT_EQ(bytes->size(), size);
    EXPECT_EQ(Joined(Check(*bytes)), "");
  }
}

}  // namespace
