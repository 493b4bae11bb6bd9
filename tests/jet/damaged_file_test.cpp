// Damaged and foreign files: each must give a JetError naming the damage, never a crash, a hang
// or a read outside the file.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "jet/data_page.h"
#include "jet/database.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/jet/read_all.h"

namespace {

using testing_support::ReadAllTables;

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Put16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v);
  b[at + 1] = static_cast<char>(v >> 8);
}

// The first data page of the first user table, found through the engine itself.
uint32_t FirstDataPage(const std::string& bytes) {
  auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(bytes), true);
  auto table = db->OpenTable(db->TableNames().at(0));
  for (uint32_t p : table->DataPages()) {
    jet::DataPage page(db->pager().Read(p), p, db->format());
    if (page.owner() == table->def().page && page.row_count() > 0) return p;
  }
  return 0;
}

TEST(JetDamagedFiles, ForeignFilesAreRefusedByName) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::string ace(4096 * 4, '\0');
  ace.replace(4, 15, "Standard ACE DB");
  ace[0x14] = 2;
  std::string jet_header_only = ace.substr(0, 0x20).replace(4, 15, "Standard Jet DB");
  jet_header_only[0x14] = 1;
  const Case cases[] = {
      {"empty file", "", "not a Jet database"},
      {"text file", std::string(10000, 'x') + "\nnot a database\n", "not a Jet database"},
      {".accdb header", ace, "Access 2007 or later"},
      {"Jet header without pages", jet_header_only, "not a Jet database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(ReadAllTables(c.bytes).find(c.message), std::string::npos) << ReadAllTables(c.bytes);
  }
}

TEST(JetDamagedFiles, DamageInsideARealFileIsNamed) {
  UPDB_REQUIRE_FIXTURES(dir);
  const std::string good = testing_support::ReadFileBytes(dir / "access/V2000/testV2000.mdb");
  ASSERT_EQ(ReadAllTables(good), "");
  const size_t ps = 4096;
  const uint32_t data_page = FirstDataPage(good);
  ASSERT_NE(data_page, 0u);

  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"Jet 4 header marked as a later version", [](std::string& b) { b[0x14] = 3; },
       "Access 2007 or later"},
      {"truncated to two pages", [&](std::string& b) { b.resize(2 * ps); }, "not a Jet database"},
      {"truncated to half", [&](std::string& b) { b.resize(b.size() / ps / 2 * ps); },
       "beyond the end of the file"},
      {"catalogue definition zeroed",
       [&](std::string& b) { b.replace(2 * ps, ps, std::string(ps, '\0')); },
       "page 2: not a table definition page"},
      {"catalogue definition chained to itself", [&](std::string& b) { Put32(b, 2 * ps + 4, 2); },
       "loop in the table definition's page chain"},
      {"catalogue column count beyond its maximum",
       [&](std::string& b) { Put16(b, 2 * ps + 45, 0xFFFF); }, "column count"},
      {"row offset inside the page header",
       [&](std::string& b) { Put16(b, data_page * ps + 14, 4); }, "offset out of range"},
      {"row count beyond the page", [&](std::string& b) { Put16(b, data_page * ps + 12, 3000); },
       "row count 3000 out of range"},
      // A page the usage map lists that is no longer a data page of the table is passed over,
      // as after a page was freed: its rows are gone, the rest reads.
      {"data page zeroed",
       [&](std::string& b) { b.replace(data_page * ps, ps, std::string(ps, '\0')); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    const std::string error = ReadAllTables(bytes);
    if (c.message == nullptr) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
  }
}

// Any byte of a real file flipped: the reader either reads or names the damage (ReadAllTables
// lets anything but JetError escape and fail the test).
TEST(JetDamagedFiles, EveryByteOfTheCataloguePagesFlippedIsSurvived) {
  UPDB_REQUIRE_FIXTURES(dir);
  const std::string good = testing_support::ReadFileBytes(dir / "access/V1997/testV1997.mdb");
  const size_t ps = 2048;
  for (size_t at = 2 * ps; at < 3 * ps; ++at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(~bytes[at]);
    ReadAllTables(bytes);
  }
}

}  // namespace
