// Writers and check agree on what damage is: a write refused leaves the file byte-identical; a
// write that goes ahead leaves no fault check did not find before, and never changes the rows
// of a table it does not write; a write into a table check finds damage in (or into any table,
// when the damage is in what every write relies on) is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "jet/check.h"
#include "jet/pages_in_use.h"
#include "jet/table_writer.h"
#include "jet/usage_map.h"
#include "platform/memory_file.h"
#include "tests/jet/write_agreement.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/jet/patch_input.h"
#include "tests/jet/plant_faults.h"

namespace {

using testing_support::IndexedDatabase;
using testing_support::Page;

const jet::Format& Jet4() { return jet::FormatFor(jet::JetVersion::kJet4); }

using testing_support::WriteKind;

std::vector<std::string> CheckErrors(const std::string& bytes) { return testing_support::CheckVerdict(bytes).errors; }

// The write, held to the rules of write_agreement.h; whether it went ahead.
bool ExpectWriteAgreesWithCheck(std::string& bytes, const std::string& table, WriteKind kind,
                                const std::string& other_table, int count = 1) {
  const testing_support::WriteOutcome out =
      testing_support::WriteAgainstCheck(bytes, table, kind, {other_table}, count);
  EXPECT_EQ(out.violation, "");
  return out.written;
}

// One byte at a time, changed in a page of Table1's: writes into Table1 are refused whenever
// check finds a fault there, writes into Table2 go ahead unless the fault is one every write
// relies on, and nothing written adds a fault or changes Table2's rows.
TEST(WriteGate, ChangedBytesOfADefinitionOrAnIndexLeaf) {
  const testing_support::IndexedFile& made = IndexedDatabase();
  const struct {
    const char* name;
    uint32_t page;
    size_t from, to, step;
  } cases[] = {
      {"Table1's definition", made.definition, 0, 700, 5},
      {"a leaf of CD_AGENTE", made.first_leaf, 0, 4096, 37},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    size_t refused = 0, damaged = 0;
    for (size_t at = c.from; at < c.to; at += c.step) {
      SCOPED_TRACE("byte " + std::to_string(at));
      std::string bytes = made.bytes;
      Page(bytes, c.page)[at] ^= 0x5A;
      if (!CheckErrors(bytes).empty()) ++damaged;
      for (WriteKind w : {WriteKind::kInsert, WriteKind::kDelete}) {
        std::string copy = bytes;
        if (!ExpectWriteAgreesWithCheck(copy, "Table1", w, "Table2")) ++refused;
        copy = bytes;
        ExpectWriteAgreesWithCheck(copy, "Table2", w, "Table1");
      }
    }
    EXPECT_GT(damaged, 0u);
    EXPECT_GT(refused, 0u);
  }
}

// Table2's map of pages with room made the same row as Table1's usage map: the file reads
// whole, but every change to one map would rewrite the other. Check names it, and no write
// goes ahead.
TEST(WriteGate, TwoMapsSharingOneRowAreAFault) {
  const testing_support::IndexedFile& made = IndexedDatabase();
  std::string bytes = made.bytes;
  uint32_t table2 = 0;
  jet::RowId table1_map;
  {
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), /*read_only=*/true);
    table2 = db->OpenTable("Table2")->def().page;
    table1_map = db->OpenTable("Table1")->def().usage_map;
  }
  jet::StoreU32(Page(bytes, table2) + Jet4().tdef_free_map_offset, table1_map.Pack());
  const std::vector<std::string> errors = CheckErrors(bytes);
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(std::any_of(errors.begin(), errors.end(),
                          [](const std::string& e) { return e.find("shares its bytes with") != std::string::npos; }))
      << errors.front();
  for (const char* table : {"Table1", "Table2"}) {
    std::string copy = bytes;
    EXPECT_FALSE(ExpectWriteAgreesWithCheck(copy, table, WriteKind::kInsert, table == std::string("Table1") ? "Table2" : "Table1"));
  }
}

// Makes the map of free pages a map of type 1 whose every slot holds `slot`.
void FreeMapOfSlots(std::string& b, uint32_t slot) {
  const jet::RowTable rows(jet::ByteSpan(Page(b, 1), 4096), 1, Jet4());
  const jet::RowSlot s = rows.Slot(0);
  uint8_t* row = Page(b, 1) + s.start;
  row[0] = 1;
  for (size_t at = 1; at + 4 <= static_cast<size_t>(s.end - s.start); at += 4) jet::StoreU32(row + at, slot);
}

// Maps as Access writes them: a map of free pages of type 1 whose unused slots hold 0xFFFFFF80,
// and a system table's map marking pages past the end of the file (a file cut short by a page
// nothing used). Check passes; rows written until the file grows over those pages keep it
// passing, and the marks past the end no longer name the pages grown over.
TEST(WriteGate, MapsMarkingPagesPastTheEndAreNoDamage) {
  const testing_support::IndexedFile& made = IndexedDatabase();
  const struct {
    const char* name;
    std::function<void(std::string&)> shape;
  } cases[] = {
      {"free map of type 1, unused slots 0xFFFFFF80", [](std::string& b) { FreeMapOfSlots(b, 0xFFFFFF80u); }},
      {"free map of type 1, its slots naming a page the file grows over",
       [](std::string& b) { FreeMapOfSlots(b, static_cast<uint32_t>(b.size() / 4096 + 3)); }},
      {"a system table's map marks the next pages",
       [](std::string& b) {
         const uint32_t end = static_cast<uint32_t>(b.size() / 4096);
         jet::RowId map;
         testing_support::EditDatabase(b, [&](jet::Database& db) {
           map = jet::ReadTableDef(db.pager(), db.format(), 3, 1252, true).usage_map;  // MSysACEs
         });
         testing_support::EditDatabase(b, [&](jet::Database& db) {
           jet::PageSet pages(db.pager());
           for (uint32_t p : {end, end + 1, end + 5}) {
             jet::SetInUsageMap(pages, db.format(), map, p, true, [] { return 0u; });
           }
           db.pager().Commit(pages);
         });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = made.bytes;
    c.shape(bytes);
    ASSERT_EQ(CheckErrors(bytes), std::vector<std::string>{});
    const size_t pages_before = bytes.size() / 4096;
    for (int i = 0; i < 10 && bytes.size() / 4096 < pages_before + 8; ++i) {
      ASSERT_TRUE(ExpectWriteAgreesWithCheck(bytes, "Table1", WriteKind::kInsert, "Table2", 400));
    }
    ASSERT_GE(bytes.size() / 4096, pages_before + 8) << "the rows should have needed new pages";
    ASSERT_TRUE(ExpectWriteAgreesWithCheck(bytes, "Table1", WriteKind::kDelete, "Table2", 2000));
    EXPECT_EQ(CheckErrors(bytes), std::vector<std::string>{});
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), /*read_only=*/true);
    for (const jet::PastEndMark& m : jet::FindFreePagesInUse(db->pager(), db->format(), 1252).past_end) {
      EXPECT_GE(m.page, db->pager().page_count()) << "a mark left on a page grown over";
    }
  }
}

// The inputs the writers' fuzz target found trouble with, or that reach deep into the seed
// (write_corpus/, patch_input.h): NAME.N.patch patches WriteSeedDatabase(); BASE.NAME.N.patch
// patches the shared fixture BASE.mdb (skipped without the fixtures) and writes into its first
// two user tables. Every write agrees with check.
TEST(WriteGate, KeptFuzzInputsAgreeWithCheck) {
  const std::filesystem::path corpus = UPDB_WRITE_CORPUS;
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  const std::string seed = testing_support::WriteSeedDatabase();
  const auto fixtures = testing_support::FixturesDir();
  size_t replayed = 0;
  for (const auto& e : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(e.path().filename().string());
    const std::string name = e.path().filename().string();
    const size_t dots = static_cast<size_t>(std::count(name.begin(), name.end(), '.'));
    std::string base = seed;
    std::vector<std::string> tables{"Table1", "Table2"};
    if (dots > 2) {
      if (!fixtures) continue;
      std::filesystem::path found;
      for (const auto& f : std::filesystem::recursive_directory_iterator(*fixtures)) {
        if (f.path().filename() == name.substr(0, name.find('.')) + ".mdb") found = f.path();
      }
      ASSERT_FALSE(found.empty()) << "no fixture for " << name;
      base = testing_support::ReadFileBytes(found);
      auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(base), /*read_only=*/true);
      tables = db->TableNames();
    }
    const std::string patched = testing_support::ApplyPatches(base, testing_support::ReadFileBytes(e.path()));
    for (size_t t = 0; t < 2 && t < tables.size(); ++t) {
      std::vector<std::string> others = tables;
      others.erase(others.begin() + static_cast<std::ptrdiff_t>(t));
      for (WriteKind kind : {WriteKind::kInsert, WriteKind::kDelete}) {
        std::string bytes = patched;
        EXPECT_EQ(testing_support::WriteAgainstCheck(bytes, tables[t], kind, others).violation, "");
      }
    }
    ++replayed;
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
