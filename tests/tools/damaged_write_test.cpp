// Writes into damaged files are refused before anything is written, and a delete refused at
// any row leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>

#include "jet/database.h"
#include "tests/jet/plant_faults.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"

namespace {

using testing_support::Mdbtool;
using testing_support::TempDir;

constexpr size_t kPage = 4096;

uint32_t TableDefPage(const std::string& path, const std::string& table) {
  auto db = jet::Database::Open(path, true);
  return db->OpenTable(table)->def().page;
}

void Zero(std::string& bytes, uint32_t page) { bytes.replace(page * kPage, kPage, kPage, '\0'); }

// Marks in Zidle's usage map a page that `page_of` picks from the file.
void MarkInZidlesMap(std::string& bytes, const std::function<uint32_t(jet::Database&)>& page_of) {
  jet::RowId map;
  uint32_t page = 0;
  testing_support::EditDatabase(bytes, [&](jet::Database& db) {
    map = db.OpenTable("Zidle")->def().usage_map;
    page = page_of(db);
  });
  testing_support::SetInMap(bytes, map, {page}, true);
}

// Both write commands on db (an insert of rows, a delete) fail with exit code 2, saying expected,
// and leave its bytes as they are.
// suggests_repair: the message points at mdbtool repair (not for a file whose length is not
// whole pages, which nothing inside the file can mend).
void ExpectWritesRefused(const std::string& db, const std::string& rows, const std::string& expected,
                         const std::string& bytes, bool suggests_repair = true) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"insert", db, "Zidle", rows},
        std::vector<std::string>{"delete", db, "Zidle", "VYROBCE", "\"Acme\""}}) {
    std::string out, err;
    EXPECT_EQ(Mdbtool(command, &out, &err), 2) << command[0] << ": " << out;
    EXPECT_NE(err.find(expected), std::string::npos) << command[0] << ": " << err;
    if (suggests_repair) {
      EXPECT_NE(err.find("mdbtool repair"), std::string::npos) << command[0] << ": " << err;
    }
    EXPECT_TRUE(testing_support::ReadFileBytes(db) == bytes) << command[0] << ": the file changed";
  }
}

// mdbtool check's ERROR lines.
std::vector<std::string> CheckErrorLines(const std::string& db) {
  std::string out;
  Mdbtool({"check", db}, &out);
  std::vector<std::string> errors;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ERROR ", 0) == 0) errors.push_back(line);
  }
  return errors;
}

TEST(DamagedWrites, WritesOnDamagedCataloguesAreRefusedByteIdentical) {
  const struct {
    const char* name;
    std::function<void(std::string& bytes, const std::string& path)> damage;
    const char* expected;  // in the message
    const char* check_says = nullptr;  // in what mdbtool check prints, when given
    // The damage lies in another table's rows, which a write into Zidle does not read: the
    // writes go ahead and check finds the same faults afterwards.
    bool elsewhere = false;
  } cases[] = {
      {"cut after its last table definition, its data pages lost",
       [](std::string& b, const std::string& path) {
         uint32_t last = 0;
         for (const char* t : {"Zidle", "Stoly", "GROUPS"}) last = std::max(last, TableDefPage(path, t));
         ASSERT_LT((last + 2) * kPage, b.size());
         b.resize((last + 1) * kPage);
       },
       "database is damaged"},
      {"a partial last page", [](std::string& b, const std::string&) { b.resize(b.size() - 100); },
       "database is damaged"},
      {"another table's definition overwritten",
       [](std::string& b, const std::string& path) { Zero(b, TableDefPage(path, "GROUPS")); }, "database is damaged"},
      {"the last page cut off, where a row of GROUPS had moved",
       [](std::string& b, const std::string&) { b.resize(b.size() - kPage); }, "", "table 'GROUPS'", true},
      // Pages a writer would place rows on that another structure holds.
      {"Zidle's usage map marks a data page of GROUPS",
       [](std::string& b, const std::string&) {
         MarkInZidlesMap(b, [](jet::Database& db) { return db.OpenTable("GROUPS")->DataPages().front(); });
       },
       "is owned twice: by the table's usage map of table 'GROUPS' and by the table's usage map of table 'Zidle'",
       "the table's usage map marks this page, but it is a data page"},
      {"Zidle's usage map marks one of its index pages",
       [](std::string& b, const std::string&) {
         MarkInZidlesMap(b, [](jet::Database& db) { return db.OpenTable("Zidle")->def().real_indexes.front().first_page; });
       },
       "is owned twice: by the usage map of index 'VYROBCE' of table 'Zidle' and by the table's usage map",
       "the table's usage map marks this page, but it is an index page"},
  };
  TempDir dir;
  const std::string rows = dir.Write("rows.jsonl", R"({"VYROBCE":"Nový","SOUBOR":"Nový.aco"})" "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = testing_support::WriteCatalogueDatabase(dir / "Veru.mdb");
    std::string bytes = testing_support::ReadFileBytes(db);
    c.damage(bytes, db);
    { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
    if (c.elsewhere) {
      const std::vector<std::string> before = CheckErrorLines(db);
      EXPECT_FALSE(before.empty()) << "check finds nothing wrong";
      EXPECT_EQ(Mdbtool({"insert", db, "Zidle", rows}), 0);
      EXPECT_EQ(Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"Nový\""}), 0);
      EXPECT_EQ(CheckErrorLines(db), before);
      continue;
    }
    ExpectWritesRefused(db, rows, c.expected, bytes, std::string(c.name) != "a partial last page");
    std::string out;
    EXPECT_NE(Mdbtool({"check", db}, &out), 0) << "check finds nothing wrong";
    if (c.check_says != nullptr) {
      EXPECT_NE(out.find(c.check_says), std::string::npos) << out;
    }
  }
}

// Cut anywhere at a whole page, the catalogue's own pages included, a file fails the check, and
// the writes into Zidle agree with it: refused as a damaged file (never with the bare page error
// of whatever lookup first met the cut), unchanged, unless every fault lies in another table's
// rows; then they go ahead and the check finds the same faults afterwards.
TEST(DamagedWrites, AFileCutAtAnyPageIsRefusedAsDamaged) {
  TempDir dir;
  const std::string rows = dir.Write("rows.jsonl", R"({"VYROBCE":"Nový","SOUBOR":"Nový.aco"})" "\n");
  const std::string whole = testing_support::ReadFileBytes(testing_support::WriteCatalogueDatabase(dir / "whole.mdb"));
  const std::string db = dir / "Veru.mdb";
  size_t written = 0;
  for (size_t pages = 3; pages < whole.size() / kPage; ++pages) {
    SCOPED_TRACE("cut to " + std::to_string(pages) + " pages");
    const std::string bytes = whole.substr(0, pages * kPage);
    { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
    const std::vector<std::string> before = CheckErrorLines(db);
    ASSERT_FALSE(before.empty()) << "check finds nothing wrong";
    // Rows of another table: its definition and maps are what every write relies on.
    const bool elsewhere = std::all_of(before.begin(), before.end(), [](const std::string& line) {
      return (line.rfind("ERROR table 'Stoly'", 0) == 0 || line.rfind("ERROR table 'GROUPS'", 0) == 0) &&
             line.find(" row ") != std::string::npos;
    });
    if (!elsewhere) {
      ExpectWritesRefused(db, rows, "database is damaged", bytes);
      continue;
    }
    ++written;
    EXPECT_EQ(Mdbtool({"insert", db, "Zidle", rows}), 0);
    EXPECT_EQ(Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"Nový\""}), 0);
    EXPECT_EQ(CheckErrorLines(db), before);
  }
  EXPECT_LT(written, 4u) << "most cuts reach what every write relies on";
}

TEST(DamagedWrites, ADeleteRefusedPartWayLeavesTheFileByteIdentical) {
  TempDir dir;
  const std::string def = dir.Write(
      "def.json",
      R"({"tables": [{"name": "Zidle", "columns": [{"name": "VYROBCE", "type": "TEXT"},
          {"name": "SOUBOR", "type": "TEXT", "length": 100}],
          "indexes": [{"name": "SOUBOR", "columns": ["SOUBOR"]}]}]})");
  std::string lines;
  for (int i = 0; i < 512; ++i) {
    lines += R"({"VYROBCE":"Acme","SOUBOR":"Model )" + std::to_string(100000 + i) + R"(.aco"})" "\n";
  }
  const std::string rows = dir.Write("rows.jsonl", lines);
  const std::string db = dir / "z.mdb";
  ASSERT_EQ(Mdbtool({"create", def, db}), 0);
  ASSERT_EQ(Mdbtool({"insert", db, "Zidle", rows}), 0);
  // The index's last leaf page loses its entries: rows stored there can no longer be found in
  // it, so the delete fails when it reaches them, after earlier rows were already deleted.
  std::string bytes = testing_support::ReadFileBytes(db);
  size_t leaf = 0;
  for (size_t p = 3; p * kPage < bytes.size(); ++p) {
    if (bytes[p * kPage] == 0x04) leaf = p;
  }
  ASSERT_GT(leaf, 0u);
  bytes.replace(leaf * kPage + 0x1E0, kPage - 0x1E0, kPage - 0x1E0, '\x55');
  { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
  std::string out, err;
  EXPECT_EQ(Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"Acme\""}, &out, &err), 2) << out;
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(testing_support::ReadFileBytes(db) == bytes) << "the file changed";
}

}  // namespace
