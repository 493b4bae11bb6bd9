// mdbtool repair: files with a planted fault of each kind check names come out passing the
// check with the same rows, read the same by mdbtools; what cannot be mended is named, the file
// left byte-identical when nothing could be; exit codes 0, 1, 2.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sstream>

#include <gtest/gtest.h>

#include "jet/long_value_write.h"
#include "jet/repair.h"
#include "jet/transaction.h"
#include "jet/usage_map.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/jet/plant_faults.h"
#include "tests/tools/write_support.h"

namespace {

using namespace testing_support;
using platform::MemoryFile;

// Builds or loads a database as a string of bytes, plants faults in it, writes it to a temporary
// file and runs the repair on that file. Export and IndependentExport turn a whole database into
// one text, so that rows before and after can be compared with a single string comparison. The
// table kMendable drives the faults that can be mended; the later tests cover faults that must be
// left, rebuilt trees, torn writes, failing disks and command usage. Snapshots have to be taken
// before the repair runs, since it changes the file in place.
std::string Export(const std::string& db) {
  std::string out, tables;
  Mdbtool({"tables", db}, &tables);
  std::istringstream names(tables);
  for (std::string name; std::getline(names, name);) {
    std::string rows;
    Mdbtool({"export", db, name}, &rows);
    out += name + "\n" + rows;
  }
  return out;
}

// What mdbtools reads of every table ("" without mdbtools).
std::string IndependentExport(const std::string& db) {
  // Without mdbtools both sides of a comparison are empty, so the check still passes and the rest
  // of the test runs.
  if (!HaveMdbTools()) return "";
  std::string out, tables;
  Mdbtool({"tables", db}, &tables);
  std::istringstream names(tables);
  for (std::string name; std::getline(names, name);) {
    out += name + "\n";
    for (const mdbtool::Json& row : IndependentRows(db, name)) out += row.Dump() + "\n";
  }
  return out;
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and a tool
// started next sees all the bytes.
void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The row slot's bytes of the first user table's rows, in scan order.
std::vector<size_t> RowOffsets(std::string& file, const std::string& table, const std::string& column) {
  // Collects, for each row, the place in the file where the value of the given column starts. The
  // column must be of fixed size, since its fixed_offset is used.
  std::vector<size_t> at;
  EditDatabase(file, [&](jet::Database& db) {
    auto t = db.OpenTable(table);
    const jet::ColumnDef& c = t->columns().at(static_cast<size_t>(t->FindColumn(column)));
    jet::Cursor cursor(*t);
    for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
      const jet::RowId r = cursor.stored_at();
      const jet::DataPage page(db.pager().Read(r.page), r.page, db.format());
      // For a row starting at 4000 on page 30 and a column at fixed offset 0 this gives 30 * 4096
      // + 4000 + 2 = 126882. The page size is written out as 4096, so the helper does not suit Jet
      // 3 files with their 2048-byte pages.
      at.push_back(size_t{r.page} * 4096 + page.Slot(r.row).start + 2 + c.fixed_offset);
    }
  });
  return at;
}

// Stores value in a 32-bit field of table Popisy's definition (its row count, its counter).
void SetDefinitionField(std::string& file, uint32_t jet::Format::*offset, uint32_t value) {
  EditDatabase(file, [&](jet::Database& db) {
    const uint32_t page = db.OpenTable("Popisy")->def().page;
    jet::PageSet set(db.pager());
    // The field is named by a pointer to a member of jet::Format, so its position comes from the
    // format of the opened database. Just this field changes, which is what makes it disagree with
    // the rows.
    jet::StoreU32(set.Modify(page).data() + db.format().*offset, value);
    db.pager().Commit(set);
  });
}

// Popisy with five rows, one memo spanning pages.
std::string MemoDatabase() {
  auto db = jet::CreateDatabase();
  jet::CreateTable(*db, MemoTable());
  auto table = db->OpenTable("Popisy");
  jet::TableWriter w(*db, *table);
  for (size_t chars : {10, 200, 9000, 30, 40}) w.Append(MemoRow(chars));
  return BytesOf(*db);
}

// Zidle with two indexes, PrimaryKey on ID and NAZEV, 600 rows: each tree a node over leaves.
std::string TwoIndexDatabase() {
  static const std::string made = [] {
    auto db = jet::CreateDatabase();
    jet::TableSpec t;
    t.name = "Zidle";
    t.columns = {{"ID", jet::ColumnType::kLong, 0, 18, 0, true}, {"NAZEV", jet::ColumnType::kText, 100}};
    t.indexes = {{"PrimaryKey", {{"ID"}}, true}, {"NAZEV", {{"NAZEV"}}}};
    jet::CreateTable(*db, t);
    auto table = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *table);
    for (int i = 0; i < 600; ++i) w.Append({jet::Value{}, jet::Value{"Židle " + std::to_string(i * 7919 % 600)}});
    return BytesOf(*db);
  }();
  return made;
}

jet::TableDef DefinitionOf(std::string file, const std::string& table) {
  jet::TableDef def;
  EditDatabase(file, [&](jet::Database& db) { def = db.OpenTable(table)->def(); });
  return def;
}

// Makes the definition of `table` name `root` as the root of its physical index `real`.
void SetRoot(std::string& file, const std::string& table, size_t real, uint32_t root) {
  const jet::TableDef def = DefinitionOf(file, table);
  const size_t at = def.real_indexes.at(real).record_offset + jet::FormatFor(jet::JetVersion::kJet4).real_index_first_page;
  ASSERT_LT(at + 4, 4096u);  // on the definition's first page
  jet::StoreU32(Page(file, def.page) + at, root);
}

// The map of free pages made a map of usage-map pages whose unused slots hold 0xFFFFFF80, as
// Access writes them.
void FreeMapOfMapPagesAsAccessWritesIt(std::string& file) {
  EditDatabase(file, [&](jet::Database& db) {
    jet::PageAllocator& alloc = db.allocator();
    const uint32_t end = db.pager().page_count();
    for (uint32_t page : {end + 1, end + 40000}) {  // the second is out of an inline map's reach
      jet::PageSet set(db.pager());
      alloc.SetInMap(set, jet::kFreePageMapRow, page, true);
      db.pager().Commit(set);
    }
  });
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  const jet::RowTable rows(jet::ByteSpan(Page(file, 1), 4096), 1, f);
  const jet::RowSlot slot = rows.Slot(0);
  uint8_t* row = Page(file, 1) + slot.start;
  ASSERT_EQ(row[0], 1);
  for (size_t k = 0; 1 + 4 * (k + 1) <= static_cast<size_t>(slot.end - slot.start); ++k) {
    if (jet::LoadU32(row + 1 + 4 * k) == 0) jet::StoreU32(row + 1 + 4 * k, 0xFFFFFF80);
  }
}

// The map of free pages made an inline map from page `first` on, marking only pages past the
// end of the file (those it may grow into), as another writer leaves a large file.
void InlineFreeMapFrom(std::string& file, uint32_t first) {
  const jet::Format& f = jet::FormatFor(jet::JetVersion::kJet4);
  const jet::RowTable rows(jet::ByteSpan(Page(file, 1), 4096), 1, f);
  const jet::RowSlot slot = rows.Slot(0);
  uint8_t* row = Page(file, 1) + slot.start;
  const uint32_t end = static_cast<uint32_t>(file.size() / 4096);
  row[0] = 0;
  jet::StoreU32(row + 1, first);
  const size_t bits = (static_cast<size_t>(slot.end - slot.start) - f.usage_map_inline_header) * 8;
  for (size_t b = 0; b < bits; ++b) {
    uint8_t& byte = row[f.usage_map_inline_header + b / 8];
    if (first + b >= end) byte = static_cast<uint8_t>(byte | (1u << (b % 8)));
    else byte = static_cast<uint8_t>(byte & ~(1u << (b % 8)));
  }
}

std::string Fixture(const std::filesystem::path& fixtures, const char* name) {
  return ReadFileBytes((fixtures / "access/V2000" / name).string());
}

enum class Source { kIndexed, kDeletedMemo, kTwoIndexes, kFixture };

struct Mendable {
  const char* name;
  Source source;  // IndexedDatabase(), WithDeletedMemo(), TwoIndexDatabase(), or a file under access/V2000
  std::function<void(std::string&)> plant;
  std::function<std::vector<std::string>()> mended;  // each must appear in some MENDED line
  const char* fixture = nullptr;  // with Source::kFixture
};
// Named by its case, never printed as bytes.
void PrintTo(const Mendable& m, std::ostream* os) { *os << m.name; }

// Shared by the cases where it is enough that the index is named as rebuilt. The text is matched
// as a part of the output, so the entry count after it does not matter.
std::vector<std::string> Rebuilt() { return {"index 'CD_AGENTE': rebuilt"}; }

// IndexedDatabase: Table1 has index CD_AGENTE, a node page over leaves.
const Mendable kMendable[] = {
    {"FlippedKeyByte", Source::kIndexed,
     [](std::string& f) {
       // Flipping one bit of a stored key leaves the entry in place but makes it differ from the
       // key its row gives.
       EditIndexPage(f, IndexedDatabase().first_leaf, [](jet::IndexPage& p) { p.entries[0].key[2] ^= 0x01; });
     },
     [] {
       return std::vector<std::string>{"table 'Table1' index 'CD_AGENTE': rebuilt from the rows (" +
                                       std::to_string(kIndexedRows) + " entries"};
     }},
    {"MissingEntry", Source::kIndexed,
     [](std::string& f) {
       // The row stays in the table while its first entry on this leaf goes, so the index no
       // longer leads to it.
       EditIndexPage(f, IndexedDatabase().second_leaf, [](jet::IndexPage& p) { p.entries.erase(p.entries.begin()); });
     },
     Rebuilt},
    {"EntryForNoRow", Source::kIndexed,
     [](std::string& f) {
       // The entry keeps its key but now points to row number 200 of its page, where no row is.
       EditIndexPage(f, IndexedDatabase().second_leaf, [](jet::IndexPage& p) { p.entries.back().row.row = 200; });
     },
     Rebuilt},
    {"BrokenPageLink", Source::kIndexed,
     [](std::string& f) { jet::StoreU32(Page(f, IndexedDatabase().first_leaf) + 0x10, 0); },
     [] { return std::vector<std::string>{"index 'CD_AGENTE': rebuilt", "1 faults in the old tree"}; }},
    {"LoopInTree", Source::kIndexed,
     [](std::string& f) { jet::StoreU32(Page(f, IndexedDatabase().node) + 0x14, IndexedDatabase().node); }, Rebuilt},
    {"NotAnIndexPage", Source::kIndexed, [](std::string& f) { Page(f, IndexedDatabase().second_leaf)[0] = 0x01; },
     Rebuilt},
    {"FreeSpaceField", Source::kIndexed,
     [](std::string& f) { jet::StoreU16(Page(f, IndexedDatabase().second_leaf) + 2, 100); }, Rebuilt},
    {"WrongRowCount", Source::kIndexed,
     [](std::string& f) { jet::StoreU32(Page(f, IndexedDatabase().definition) + 16, kIndexedRows - 1); },
     [] {
       return std::vector<std::string>{"table 'Table1': stored row count " + std::to_string(kIndexedRows - 1) +
                                       " set to " + std::to_string(kIndexedRows)};
     }},
    {"LivePagesMarkedFree", Source::kIndexed,
     [](std::string& f) { MarkFree(f, {2, IndexedDatabase().data_page, IndexedDatabase().first_leaf}); },
     [] {
       std::vector<uint32_t> pages = {2, IndexedDatabase().data_page, IndexedDatabase().first_leaf};
       std::sort(pages.begin(), pages.end());
       return std::vector<std::string>{"the map of free pages: 3 pages in use no longer marked free (" +
                                       std::to_string(pages[0]) + ", " + std::to_string(pages[1]) + ", " +
                                       std::to_string(pages[2]) + ")"};
     }},
    {"DuplicateEntriesInUniqueIndex", Source::kIndexed,
     [](std::string& f) {
       EditIndexPage(f, IndexedDatabase().primary_key, [](jet::IndexPage& p) { p.entries[1].key = p.entries[0].key; });
     },
     [] { return std::vector<std::string>{"table 'Table2' index 'PrimaryKey", "rebuilt"}; }},
    // Access left these: a stale row count and the long values of rows deleted long ago.
    {"AccessMadeStaleCountAndLeakedValues", Source::kFixture, [](std::string&) {},
     [] {
       return std::vector<std::string>{"table 'Table1': stored row count 274 set to 275", "long values no row refers to: ",
                                       "long-value pages that hold nothing and belong to no table: "};
     },
     "textIndexCodesV2000.mdb"},
    {"AutonumberBelowHighest", Source::kDeletedMemo,
     [](std::string& f) {
       SetDefinitionField(f, &jet::Format::tdef_autonumber_offset, 1);
     },
     [] { return std::vector<std::string>{"table 'Popisy': autonumber counter 1 raised to 2"}; }},
    {"IndexPageNotInItsUsageMap", Source::kIndexed,
     [](std::string& f) {
       jet::RowId map;
       EditDatabase(f, [&](jet::Database& db) { map = db.OpenTable("Table1")->def().real_indexes.at(0).usage_map; });
       SetInMap(f, map, {IndexedDatabase().second_leaf}, false);
     },
     Rebuilt},
    {"LostLongValuePage", Source::kDeletedMemo,
     [](std::string& f) {
       std::vector<jet::RowId> parts;
       f = WithDeletedMemo(&parts);
       std::vector<jet::LongValueMaps> maps;
       EditDatabase(f, [&](jet::Database& db) { maps = jet::ReadLongValueMaps(db.OpenTable("Popisy")->def(), db.format()); });
       SetInMap(f, maps.at(0).usage_map, {parts.front().page}, false);
       SetInMap(f, maps.at(0).free_map, {parts.front().page}, false);
     },
     [] { return std::vector<std::string>{"long-value pages that hold nothing and belong to no table: 1 marked free"}; }},
    // Two indexes naming one root page: each gets a tree of its own.
    {"RootSharedWithAnIndexOfTheTable", Source::kTwoIndexes,
     [](std::string& f) { SetRoot(f, "Zidle", 1, DefinitionOf(f, "Zidle").real_indexes.at(0).first_page); },
     [] { return std::vector<std::string>{"index 'NAZEV': rebuilt from the rows (600 entries", "is the root of another index"}; }},
    {"RootSharedWithAnotherTablesIndex", Source::kIndexed,
     [](std::string& f) { SetRoot(f, "Table2", 0, IndexedDatabase().node); },
     [] { return std::vector<std::string>{"table 'Table2' index 'PrimaryKey': rebuilt", "on a new root page"}; }},
    {"RootOnADataPage", Source::kIndexed,
     [](std::string& f) { SetRoot(f, "Table1", 0, IndexedDatabase().data_page); },
     [] { return std::vector<std::string>{"index 'CD_AGENTE': rebuilt", "is not an index page of the table"}; }},
    // The old tree's pages lie before the map's first page: giving them back makes it a map
    // of usage-map pages, the new one at the end of the file.
    {"InlineFreeMapStartingNearTheEnd", Source::kIndexed,
     [](std::string& f) {
       InlineFreeMapFrom(f, static_cast<uint32_t>(f.size() / 4096) - 2);
       EditIndexPage(f, IndexedDatabase().first_leaf, [](jet::IndexPage& p) { p.entries[0].key[2] ^= 0x01; });
     },
     Rebuilt},
    {"FreeMapSlotsAsAccessWritesThem", Source::kDeletedMemo,
     [](std::string& f) {
       std::vector<jet::RowId> parts;
       f = WithDeletedMemo(&parts);
       FreeMapOfMapPagesAsAccessWritesIt(f);
       for (jet::RowId r : parts) Undelete(f, r);
     },
     [] {
       return std::vector<std::string>{"unused slots naming pages past the end of the file set to zero",
                                       "long values no row refers to: "};
     }},
    {"LeakedLongValue", Source::kDeletedMemo,
     [](std::string& f) {
       std::vector<jet::RowId> parts;
       f = WithDeletedMemo(&parts);
       for (jet::RowId r : parts) Undelete(f, r);
     },
     [] { return std::vector<std::string>{"long values no row refers to: "}; }},
};

class RepairMends : public ::testing::TestWithParam<Mendable> {};

TEST_P(RepairMends, CheckPassesAfterwardsWithTheSameRows) {
  const Mendable& c = GetParam();
  std::string file;
  if (c.source == Source::kFixture) {
    UPDB_REQUIRE_FIXTURES(fixtures);
    file = Fixture(fixtures, c.fixture);
  } else {
    file = c.source == Source::kIndexed      ? IndexedDatabase().bytes
           : c.source == Source::kTwoIndexes ? TwoIndexDatabase()
                                             : WithDeletedMemo();
  }
  const std::vector<std::string> mended = c.mended();
  TempDir dir;
  const std::string db = dir / "db.mdb";
  WriteBytes(db, file);
  const std::string rows = Export(db);
  c.plant(file);
  WriteBytes(db, file);
  {
    // Left-behind long values are warnings: check passes the file but names them.
    const MdbtoolResult before = RunMdbtool({"check", db});
    ASSERT_TRUE(before.rc == 1 || before.out.find("\nWARNING ") != std::string::npos) << before.out;
  }
  const std::string independent = IndependentExport(db);

  // A dry run says the same and changes nothing.
  const MdbtoolResult dry = RunMdbtool({"repair", db, "--dry-run"});
  EXPECT_EQ(dry.rc, 1) << dry.out << dry.err;
  EXPECT_EQ(ReadFileBytes(db), file);
  EXPECT_TRUE(dry.out.starts_with("WOULD MEND ")) << dry.out;
  for (const std::string& want : mended) EXPECT_NE(dry.out.find(want), std::string::npos) << "want: " << want << "\n" << dry.out;

  const MdbtoolResult r = RunMdbtool({"repair", db});
  EXPECT_EQ(r.rc, 1) << r.out << r.err;
  EXPECT_TRUE(r.out.ends_with("): CHECK PASSED\n")) << r.out;
  EXPECT_TRUE(r.out.starts_with("MENDED ")) << r.out;
  for (const std::string& want : mended) EXPECT_NE(r.out.find(want), std::string::npos) << "want: " << want << "\n" << r.out;
  std::string check;
  EXPECT_EQ(Mdbtool({"check", db}, &check), 0) << check;
  // Pages that belong to nothing are space lost, not data: Access leaves such pages in files it
  // made, and repair does not take pages it cannot prove its own. Every other warning is mended.
  std::string other_warnings;
  std::istringstream check_lines(check);
  for (std::string line; std::getline(check_lines, line);) {
    if (line.starts_with("WARNING ") && line.find("pages belong to nothing") == std::string::npos) other_warnings += line + "\n";
  }
  EXPECT_EQ(other_warnings, "") << check;
  if (c.source != Source::kFixture) {
    EXPECT_EQ(check.find("WARNING "), std::string::npos) << check;
  }
  EXPECT_EQ(Export(db), rows);
  EXPECT_EQ(IndependentExport(db), independent);
  // Mended once, there is nothing left to mend.
  const std::string mended_file = ReadFileBytes(db);
  const MdbtoolResult again = RunMdbtool({"repair", db});
  EXPECT_EQ(again.rc, 0) << again.out;
  EXPECT_EQ(again.out, "NOTHING TO REPAIR: CHECK PASSED\n");
  EXPECT_TRUE(ReadFileBytes(db) == mended_file);
}

// The case names become parts of test names, so they must be unique and hold letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, RepairMends, ::testing::ValuesIn(kMendable),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Rows that break their own unique index are named with their values and the index is left;
// the rest of the file is still mended, and the exit code says faults are left.
TEST(RepairLeaves, RowsBreakingAUniqueIndexAreNamedAndTheRestMended) {
  std::string file = MemoDatabase();
  // The offsets are looked up before anything is damaged, while the table can still be read
  // normally.
  const std::vector<size_t> ids = RowOffsets(file, "Popisy", "ID");
  ASSERT_EQ(ids.size(), 5u);
  // The row's bytes change but the index is not told. Its entry for row 4 is now wrong, and an
  // index built afresh from the rows would hold the key 2 twice.
  jet::StoreU32(reinterpret_cast<uint8_t*>(file.data()) + ids[3], 2);  // row 4 takes row 2's ID
  // A second fault that can be mended shows that one unmendable index does not hold up the rest.
  SetDefinitionField(file, &jet::Format::tdef_row_count_offset, 9);
  TempDir dir;
  const std::string db = dir / "db.mdb";
  WriteBytes(db, file);
  const std::string rows = Export(db);

  const MdbtoolResult r = RunMdbtool({"repair", db});
  // One fault left is enough for exit code 2, even though another was mended.
  EXPECT_EQ(r.rc, 2) << r.out << r.err;
  EXPECT_NE(r.out.find("MENDED table 'Popisy': stored row count 9 set to 5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("LEFT table 'Popisy' index 'PrimaryKey': the rows themselves break the unique index: rows "),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(ID=2) share a key; not rebuilt"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ERROR table 'Popisy' index 'PrimaryKey'"), std::string::npos) << r.out;
  // The check at the end of the repair lists the faults that remain, and the mended row count must
  // not be among them.
  EXPECT_EQ(r.out.find("stored row count is"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with(" faults left\n")) << r.out;
  // The repair may not settle the clash by dropping or renumbering a row: both rows with ID 2 are
  // still exported.
  EXPECT_EQ(Export(db), rows);
}

// Nothing it can mend: the file stays byte-identical, every fault named, exit code 2.
TEST(RepairLeaves, AFileItCannotMendIsLeftByteIdentical) {
  struct Case {
    const char* name;
    std::function<std::string()> make;
    std::string left;  // in the output
  };
  const Case cases[] = {
      {"UnreadableRows",
       [] {
         std::string f = MemoDatabase();
         const std::vector<size_t> ids = RowOffsets(f, "Popisy", "ID");
         const uint32_t page = static_cast<uint32_t>(ids[0] / 4096);
         // Row 0's offset points past the page.
         jet::StoreU16(Page(f, page) + jet::FormatFor(jet::JetVersion::kJet4).data_row_table_offset, 0x1FFF);
         return f;
       },
       "LEFT table 'Popisy': rows cannot be read"},
      // No table can be found, so no long value is known to belong to none: every memo stays.
      {"CataloguePageOfUnknownType",
       [] {
         std::string f = MemoDatabase();
         std::vector<uint32_t> pages;
         std::string copy = f;
         EditDatabase(copy, [&](jet::Database& db) { pages = db.OpenCatalogue()->DataPages(); });
         EXPECT_EQ(pages.size(), 1u);
         Page(f, pages.at(0))[0] = 0x07;
         return f;
       },
       "LEFT table 'MSysObjects': faults of the system catalogue are not mended"},
      {"Jet3File",
       [] {
         const auto fixtures = FixturesDir();
         if (!fixtures) return std::string();
         std::string f = ReadFileBytes((*fixtures / "access/V1997/compIndexTestV1997.mdb").string());
         std::string copy = f;
         uint32_t page = 0;
         EditDatabase(copy, [&](jet::Database& db) { page = db.OpenTable(db.TableNames().front())->def().page; });
         f[size_t{page} * 2048 + 12] ^= 0x01;
         return f;
       },
       "repairing Access 97 (Jet 3) databases is not supported; nothing was changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.make();
    if (file.empty()) continue;  // no fixtures
    TempDir dir;
    const std::string db = dir / "db.mdb";
    WriteBytes(db, file);
    std::string check;
    ASSERT_EQ(Mdbtool({"check", db}, &check), 1);
    const MdbtoolResult r = RunMdbtool({"repair", db});
    EXPECT_EQ(r.rc, 2);
    EXPECT_NE((r.out + r.err).find(c.left), std::string::npos) << r.out << r.err;
    // What is left is always named on a LEFT line, also when the repair stopped.
    EXPECT_TRUE(r.out.starts_with("LEFT ") || r.out.find("\nLEFT ") != std::string::npos) << r.out;
    EXPECT_EQ(ReadFileBytes(db), file);
  }
}

// The pages the usage map at `map` marks.
std::vector<uint32_t> Marked(std::string file, jet::RowId map) {
  std::vector<uint32_t> pages;
  EditDatabase(file, [&](jet::Database& db) { pages = jet::WalkUsageMap(db.pager(), db.format(), map).pages; });
  return pages;
}

// Pages change hands in a rebuild only from the rebuilt index to the map of free pages: the
// pages of another table's index are neither given away nor written over, whatever the damaged
// index's map or definition says, and each page of the old tree that the new one does not use
// is marked free, as many as the report says.
TEST(RepairRebuilds, OnlyTheRebuiltIndexsOwnPagesChangeHands) {
  const IndexedFile& made = IndexedDatabase();
  const jet::TableDef table1 = DefinitionOf(made.bytes, "Table1");
  const jet::TableDef table2 = DefinitionOf(made.bytes, "Table2");
  struct Case {
    const char* name;
    std::function<void(std::string&)> plant;
    const char* rebuilt;    // the index rebuilt, in the report
    jet::RowId rebuilt_map;
    jet::RowId kept_map;    // the other table's index, whose pages stay as they are
  };
  const Case cases[] = {
      {"AnotherTablesLeafInTheMap",
       [&](std::string& f) {
         SetInMap(f, table2.real_indexes[0].usage_map, {made.first_leaf}, true);
         EditIndexPage(f, made.primary_key, [](jet::IndexPage& p) { p.entries[1].key = p.entries[0].key; });
       },
       "table 'Table2' index 'PrimaryKey': rebuilt", table2.real_indexes[0].usage_map, table1.real_indexes[0].usage_map},
      {"RootOnAnotherTablesLeaf", [&](std::string& f) { SetRoot(f, "Table2", 0, made.second_leaf); },
       "table 'Table2' index 'PrimaryKey': rebuilt", table2.real_indexes[0].usage_map, table1.real_indexes[0].usage_map},
      {"KeyFlippedInATreeOfManyPages",
       [&](std::string& f) { EditIndexPage(f, made.first_leaf, [](jet::IndexPage& p) { p.entries[0].key[2] ^= 0x01; }); },
       "table 'Table1' index 'CD_AGENTE': rebuilt", table1.real_indexes[0].usage_map, table2.real_indexes[0].usage_map},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = made.bytes;
    c.plant(file);
    const std::vector<uint32_t> old_tree = Marked(made.bytes, c.rebuilt_map);
    const std::vector<uint32_t> kept = Marked(file, c.kept_map);
    std::vector<std::string> kept_bytes;
    for (uint32_t p : kept) kept_bytes.emplace_back(reinterpret_cast<const char*>(Page(file, p)), 4096);
    TempDir dir;
    const std::string path = dir / "db.mdb";
    WriteBytes(path, file);
    const MdbtoolResult r = RunMdbtool({"repair", path});
    ASSERT_EQ(r.rc, 1) << r.out << r.err;
    const size_t line = r.out.find(c.rebuilt);
    ASSERT_NE(line, std::string::npos) << r.out;
    const size_t given = r.out.find(" faults in the old tree; ", line);
    ASSERT_NE(given, std::string::npos) << r.out;
    const unsigned long released = std::stoul(r.out.substr(given + std::strlen(" faults in the old tree; ")));

    std::string after = ReadFileBytes(path);
    const std::vector<uint32_t> free = Marked(after, jet::kFreePageMapRow);
    const std::vector<uint32_t> new_tree = Marked(after, c.rebuilt_map);
    auto in = [](const std::vector<uint32_t>& v, uint32_t p) { return std::binary_search(v.begin(), v.end(), p); };
    EXPECT_TRUE(Marked(after, c.kept_map) == kept);
    for (size_t k = 0; k < kept.size(); ++k) {
      EXPECT_FALSE(in(free, kept[k])) << "page " << kept[k] << " marked free";
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(Page(after, kept[k])), 4096) == kept_bytes[k])
          << "page " << kept[k] << " written over";
    }
    const char* table = c.rebuilt_map == table1.real_indexes[0].usage_map ? "Table1" : "Table2";
    const uint32_t old_root = DefinitionOf(file, table).real_indexes[0].first_page;
    const uint32_t new_root = DefinitionOf(after, table).real_indexes[0].first_page;
    unsigned long given_back = 0;
    for (uint32_t p : old_tree) {
      if (p == old_root && p == new_root) continue;  // the root keeps its place
      EXPECT_TRUE(in(free, p) || in(new_tree, p)) << "page " << p << " of the old tree belongs to nothing";
      ++given_back;
    }
    EXPECT_EQ(released, given_back) << r.out;
    std::string check;
    EXPECT_EQ(Mdbtool({"check", path}, &check), 0) << check;
  }
}

// A rebuilt tree of several levels reads as the rows say and takes the writer's changes.
TEST(RepairRebuilds, ALargeTreeIsSoundAndWritableAfterwards) {
  auto db = jet::CreateDatabase();
  jet::TableSpec table_spec;
  table_spec.name = "Zidle";
  table_spec.columns = {{"ID", jet::ColumnType::kLong, 0, 18, 0, true}, {"NAZEV", jet::ColumnType::kText, 200}};
  table_spec.indexes = {{"PrimaryKey", {{"ID"}}, true}, {"NAZEV", {{"NAZEV"}}}};
  jet::CreateTable(*db, table_spec);
  {
    auto table = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *table);
    for (int i = 0; i < 6000; ++i) {
      // 7919 and 6000 have no common factor, so the 6000 numbers are all different and come in
      // scattered order: 0, 1919, 3838, 5757, 1676 and so on. Together with the 60 repeated
      // letters this gives long, distinct keys that need many index pages.
      w.Append({jet::Value{}, jet::Value{"Židle " + std::string(60, static_cast<char>('a' + i % 26)) + std::to_string(i * 7919 % 6000)}});
    }
  }
  std::string file = BytesOf(*db);
  // Both roots emptied: every entry is missing and every other page of the trees orphaned.
  const jet::TableDef def = db->OpenTable("Zidle")->def();
  // Each index keeps its root page, still owned by this table, but the page is overwritten as one
  // without entries. The old child pages stay in the file with nothing leading to them.
  for (const jet::RealIndex& ri : def.real_indexes) {
    jet::IndexPage empty;
    empty.owner = def.page;
    empty.root = true;
    jet::EncodeIndexPage(empty, db->format(), std::span<uint8_t>(Page(file, ri.first_page), 4096));
  }
  TempDir dir;
  const std::string path = dir / "db.mdb";
  WriteBytes(path, file);
  // The trees are already empty at this point, so the comparison after the repair needs an export
  // that finds the rows without them.
  const std::string rows = Export(path);
  const MdbtoolResult r = RunMdbtool({"repair", path});
  // The rest of the test writes into the repaired trees, so it makes no sense to go on after a
  // failure here.
  ASSERT_EQ(r.rc, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("index 'NAZEV': rebuilt from the rows (6000 entries"), std::string::npos) << r.out;
  EXPECT_EQ(Export(path), rows);
  {
    auto opened = jet::Database::Open(path, /*read_only=*/false);
    jet::Transaction tx(*opened);
    auto table = opened->OpenTable("Zidle");
    jet::TableWriter w(*opened, *table);
    std::vector<jet::RowId> ids;
    jet::Cursor c(*table);
    // The row ids are collected before the first delete, so that the cursor never walks a table
    // that is changing under it.
    for (bool ok = c.First(); ok; ok = c.Next()) ids.push_back(c.row_id());
    // Removes 2000 of the 6000 rows, spread over the whole table. With the 500 added below, the
    // rebuilt trees have to take both removals and insertions.
    for (size_t i = 0; i < ids.size(); i += 3) w.Delete(ids[i]);
    for (int i = 0; i < 500; ++i) w.Append({jet::Value{}, jet::Value{"Nová " + std::to_string(i)}});
    // The deletes and inserts are committed as one transaction. The block then ends and closes the
    // database before mdbtool opens the file.
    tx.Commit();
  }
  std::string check;
  EXPECT_EQ(Mdbtool({"check", path}, &check), 0) << check;
}

// The disk under a crash: writes after the first `survive` never reach `disk`, while the
// process reads what it wrote. Counts every write.
class TornFile : public MemoryFile {
 public:
  // Both strings are shared, so the caller can still read the disk copy after the file object is
  // gone. The counter is held by reference and must outlive this object.
  TornFile(std::shared_ptr<std::string> live, std::shared_ptr<std::string> disk, int survive, int& writes)
      : MemoryFile(std::move(live), "torn.mdb"), disk_(std::move(disk)), survive_(survive), writes_(writes) {}
  void WriteAt(uint64_t offset, const void* buf, size_t n) override {
    MemoryFile::WriteAt(offset, buf, n);
    // The counter goes up before the comparison: with survive at 3, writes 1 to 3 reach the disk
    // and the fourth does not. It keeps counting after that, so a run always reports its full
    // number of writes.
    if (++writes_ > survive_) return;
    if (offset + n > disk_->size()) disk_->resize(offset + n);
    std::memcpy(disk_->data() + offset, buf, n);
  }
  void Truncate(uint64_t size) override {
    MemoryFile::Truncate(size);
    // Changing the size counts as a write too, so the crash can also fall just before or after it.
    if (++writes_ <= survive_) disk_->resize(size);
  }

 private:
  std::shared_ptr<std::string> disk_;
  int survive_;
  int& writes_;
};

// Files torn at the writes of an insert and of a delete of 20 rows (three indexes and memos,
// no journal): repair leaves a file the check passes, with every row the torn file holds.
TEST(RepairRebuilds, FilesTornAtEveryWriteComeOutSound) {
  jet::TableSpec table_spec;
  table_spec.name = "Zidle";
  table_spec.columns = {{"ID", jet::ColumnType::kLong, 0, 18, 0, true},
                  {"VYROBCE", jet::ColumnType::kText, 50},
                  {"NAZEV", jet::ColumnType::kText, 100},
                  {"POPIS", jet::ColumnType::kMemo}};
  table_spec.indexes = {{"PrimaryKey", {{"ID"}}, true}, {"VYROBCE", {{"VYROBCE"}}}, {"NAZEV", {{"NAZEV"}, {"ID", false}}}};
  // Gives rows that put strain on different parts: two makers shared by all rows, so one index
  // holds many equal keys, and a memo of 6000 characters in every fifth row, with 40 in the
  // others.
  auto row = [](int i) {
    return std::vector<jet::Value>{jet::Value{}, jet::Value{std::string(i % 2 ? "Acme" : "Škoda")},
                                   jet::Value{"Židle " + std::to_string(i)}, jet::Value{Memo(i % 5 == 0 ? 6000 : 40)}};
  };
  // Every run starts from these same 40 rows, so the number of writes counted once holds for the
  // later runs too.
  std::string base;
  {
    auto db = jet::CreateDatabase();
    jet::CreateTable(*db, table_spec);
    auto table = db->OpenTable("Zidle");
    jet::TableWriter w(*db, *table);
    for (int i = 0; i < 40; ++i) w.Append(row(i));
    base = BytesOf(*db);
  }
  const std::function<void(jet::Database&)> operations[] = {
      [&](jet::Database& db) {
        auto table = db.OpenTable("Zidle");
        jet::TableWriter w(db, *table);
        for (int i = 100; i < 120; ++i) w.Append(row(i));
      },
      [&](jet::Database& db) {
        auto table = db.OpenTable("Zidle");
        jet::TableWriter w(db, *table);
        std::vector<jet::RowId> ids;
        jet::Cursor c(*table);
        for (bool ok = c.First(); ok; ok = c.Next()) ids.push_back(c.row_id());
        // Deletes rows 0, 2, 4 and so on up to 38, every other one of the 40, so the gaps are
        // spread over the pages.
        for (size_t i = 0; i < 20; ++i) w.Delete(ids[2 * i]);
      },
  };
  // Runs one operation on a fresh copy of the base and returns what the disk would hold after a
  // crash following `survive` writes. The number of writes attempted comes back through `writes`.
  auto run = [&](const std::function<void(jet::Database&)>& op, int survive, int& writes) {
    auto live = std::make_shared<std::string>(base);
    auto disk = std::make_shared<std::string>(base);
    writes = 0;
    auto db = jet::Database::Open(std::make_unique<TornFile>(live, disk, survive, writes), /*read_only=*/false);
    op(*db);
    // The database is closed before the disk copy is read, so writes made on closing are part of
    // the result.
    db.reset();
    return *disk;
  };
  TempDir dir;
  const std::string path = dir / "torn.mdb";
  for (size_t k = 0; k < std::size(operations); ++k) {
    SCOPED_TRACE(k == 0 ? "insert" : "delete");
    int total = 0;
    // With no limit on the writes, this run serves to count how many the whole operation makes.
    run(operations[k], INT32_MAX, total);
    int torn = 0;
    // Every third point: each repair ends in a sync of the disk, which is what takes the time.
    for (int survive = 1; survive < total; survive += 3) {
      SCOPED_TRACE("writes that reached the disk: " + std::to_string(survive));
      int writes = 0;
      WriteBytes(path, run(operations[k], survive, writes));
      std::string check;
      // Some cuts leave a file that already passes, for instance before anything visible has
      // changed. They give the repair nothing to do and are not counted as torn.
      if (Mdbtool({"check", path}, &check) == 0) continue;
      ++torn;
      // Taken from the torn file itself, since how many rows got through depends on the cut. The
      // repair must keep exactly these.
      const std::string rows = Export(path);
      const MdbtoolResult r = RunMdbtool({"repair", path});
      ASSERT_EQ(r.rc, 1) << r.out << r.err << check;
      ASSERT_EQ(Mdbtool({"check", path}, &check), 0) << check;
      ASSERT_EQ(Export(path), rows);
    }
    // Guards against a loop that passes because hardly any file was damaged. About a third of the
    // writes are tried, and more than a quarter of those must be torn: of 120 writes 40 are tried
    // and more than 10 must fail the check.
    EXPECT_GT(torn, total / 12) << total << " writes";
  }
}

// A repair that fails at any write or sync (a full disk, a failing disk) leaves the file as it was.
TEST(RepairRebuilds, AFailureAtAnyWriteLeavesTheFileAsItWas) {
  std::string file = MemoDatabase();
  SetDefinitionField(file, &jet::Format::tdef_row_count_offset, 9);
  // With the row count and the map of free pages both wrong, the repair has more than one page to
  // write, so it can fail partway through.
  MarkFree(file, {2});
  TempDir dir;
  const std::string path = dir / "db.mdb";
  for (platform::FsOp op : {platform::FsOp::kFileWrite, platform::FsOp::kFileSync}) {
    bool repaired = false;
    int failed = 0;
    // Moves the failure one operation further each time, until the repair makes fewer than n of
    // them and gets through. The limit of 200 keeps a repair that never succeeds from looping for
    // ever.
    for (int n = 1; n < 200 && !repaired; ++n) {
      SCOPED_TRACE((op == platform::FsOp::kFileWrite ? "failing write " : "failing sync ") + std::to_string(n));
      WriteBytes(path, file);
      // A new wrapper for each attempt makes the counting of operations start again.
      platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
      fs.FailNth(op, n, op == platform::FsOp::kFileWrite ? ENOSPC : EIO);
      try {
        // Called directly and not through the tool, because the failing file system has to be
        // passed in.
        const jet::RepairOutcome r = jet::RepairFile(path, /*dry_run=*/false, fs);
        repaired = true;
        EXPECT_TRUE(r.written);
        EXPECT_EQ(jet::ErrorCount(r.after), 0u);
      } catch (const std::exception& e) {
        ++failed;
        // This must come before the bytes are compared, as an unfinished change is undone by
        // opening the file. Exit code 1 shows that the planted faults are all that is wrong.
        EXPECT_EQ(Mdbtool({"check", path}), 1);  // opening it rolls back whatever a journal holds
        EXPECT_EQ(ReadFileBytes(path), file) << e.what();
      }
    }
    EXPECT_TRUE(repaired);
    // At least the first two operations of each kind must have failed, otherwise the loop would
    // hardly have tested a failure.
    EXPECT_GE(failed, 2);
    EXPECT_EQ(Mdbtool({"check", path}), 0);
  }
}

TEST(RepairCommand, AReadOnlyFileIsRefusedUntouched) {
  std::string file = MemoDatabase();
  SetDefinitionField(file, &jet::Format::tdef_row_count_offset, 9);
  TempDir dir;
  const std::string db = dir / "db.mdb";
  WriteBytes(db, file);
  // Replacing the permissions leaves read access for owner and group and no write access for
  // anyone.
  std::filesystem::permissions(db, std::filesystem::perms::owner_read | std::filesystem::perms::group_read,
                               std::filesystem::perm_options::replace);
  const MdbtoolResult dry = RunMdbtool({"repair", db, "--dry-run"});
  EXPECT_EQ(dry.rc, 1) << dry.err;  // looking is allowed
  const MdbtoolResult r = RunMdbtool({"repair", db});
  EXPECT_EQ(r.rc, 2);
  EXPECT_NE(r.err.find("read-only; nothing was changed"), std::string::npos) << r.err;
  // The refusal has to come before the first write, so the planted fault must still be there byte
  // for byte.
  EXPECT_EQ(ReadFileBytes(db), file);
}

TEST(RepairCommand, UsageAndCleanFiles) {
  TempDir dir;
  const std::string db = dir / "db.mdb";
  WriteBytes(db, MemoDatabase());
  const std::string before = ReadFileBytes(db);
  const MdbtoolResult clean = RunMdbtool({"repair", db});
  EXPECT_EQ(clean.rc, 0);
  EXPECT_EQ(clean.out, "NOTHING TO REPAIR: CHECK PASSED\n");
  EXPECT_EQ(ReadFileBytes(db), before);
  // The four calls lack a file, use an unknown option, name two files, and name a file that does
  // not exist. The first list spells out its type because the loop takes the element type from it;
  // the bare braces after it could not supply one.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"repair"}, {"repair", db, "--force"}, {"repair", db, db}, {"repair", dir / "none.mdb"}}) {
    const MdbtoolResult r = RunMdbtool(args);
    EXPECT_EQ(r.rc, 2);
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
