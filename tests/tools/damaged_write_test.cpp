// Writes into damaged files are refused before anything is written, and a delete refused at
// any row leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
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
void ExpectWritesRefused(const std::string& db, const std::string& rows, const std::string& expected,
                         const std::string& bytes) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"insert", db, "Zidle", rows},
        std::vector<std::string>{"delete", db, "Zidle", "VYROBCE", "\"Acme\""}}) {
    std::string out, err;
    EXPECT_EQ(Mdbtool(command, &out, &err), 2) << command[0] << ": " << out;
    EXPECT_NE(err.find(expected), std::string::npos) << command[0] << ": " << err;
    EXPECT_EQ(testing_support::ReadFileBytes(db), bytes) << command[0];
  }
}

TEST(DamagedWrites, WritesOnDamagedCataloguesAreRefusedByteIdentical) {
  const struct {
    const char* name;
    std::function<void(std::string& bytes, const std::string& path)> damage;
    const char* expected;  // in the message
    const char* check_says = nullptr;  // in what mdbtool check prints, when given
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
      {"the last page cut off, which a usage map marks",
       [](std::string& b, const std::string&) { b.resize(b.size() - kPage); }, "database is damaged"},
      // Pages a writer would place rows on that another structure holds.
      {"Zidle's usage map marks a data page of GROUPS",
       [](std::string& b, const std::string&) {
         MarkInZidlesMap(b, [](jet::Database& db) { return db.OpenTable("GROUPS")->DataPages().front(); });
       },
       "marks it, but it is a data page of the table defined on page",
       "the table's usage map marks this page, but it is a data page"},
      {"Zidle's usage map marks one of its index pages",
       [](std::string& b, const std::string&) {
         MarkInZidlesMap(b, [](jet::Database& db) { return db.OpenTable("Zidle")->def().real_indexes.front().first_page; });
       },
       "marks it, but it is an index page", "the table's usage map marks this page, but it is an index page"},
  };
  TempDir dir;
  const std::string rows = dir.Write("rows.jsonl", R"({"VYROBCE":"Nový","SOUBOR":"Nový.aco"})" "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string db = testing_support::WriteCatalogueDatabase(dir / "Veru.mdb");
    std::string bytes = testing_support::ReadFileBytes(db);
    c.damage(bytes, db);
    { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
    ExpectWritesRefused(db, rows, c.expected, bytes);
    std::string out;
    EXPECT_NE(Mdbtool({"check", db}, &out), 0) << "check finds nothing wrong";
    if (c.check_says != nullptr) {
      EXPECT_NE(out.find(c.check_says), std::string::npos) << out;
    }
  }
}

// Cut anywhere at a whole page, the catalogue's own pages included: every write is refused as a
// damaged file (never with the bare page error of whatever lookup first met the cut), unchanged.
TEST(DamagedWrites, AFileCutAtAnyPageIsRefusedAsDamaged) {
  TempDir dir;
  const std::string rows = dir.Write("rows.jsonl", R"({"VYROBCE":"Nový","SOUBOR":"Nový.aco"})" "\n");
  const std::string whole = testing_support::ReadFileBytes(testing_support::WriteCatalogueDatabase(dir / "whole.mdb"));
  const std::string db = dir / "Veru.mdb";
  for (size_t pages = 3; pages < whole.size() / kPage; ++pages) {
    SCOPED_TRACE("cut to " + std::to_string(pages) + " pages");
    const std::string bytes = whole.substr(0, pages * kPage);
    { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
    ExpectWritesRefused(db, rows, "database is damaged", bytes);
  }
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
  EXPECT_EQ(testing_support::ReadFileBytes(db), bytes);
}

}  // namespace
