// Appending and deleting rows on copies of real databases, read back through the engine.
#include <gtest/gtest.h>

#include <filesystem>

#include "jet/database.h"
#include "jet/table_writer.h"
#include "jet/value_convert.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"

namespace {

using jet::Value;
using testing_support::TempDir;

std::string WritableCopy(const std::filesystem::path& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace);
  return to;
}

std::vector<std::vector<Value>> ReadRows(jet::Database& db, const std::string& table) {
  auto t = db.OpenTable(table);
  std::vector<std::vector<Value>> rows;
  jet::Cursor c(*t);
  for (bool ok = c.First(); ok; ok = c.Next()) rows.push_back(c.values());
  return rows;
}

// A row for the catalogue tables' columns (VYROBCE, SOUBOR, NAZEV, POPIS, CENA, SIRKA, HLOUBKA,
// VYSKA, BARVA, DATUM, SKLADEM, KOEF), by name.
std::vector<Value> CatalogueRow(const jet::Table& t, const std::string& producer, const std::string& memo) {
  std::vector<Value> v(t.columns().size());
  auto set = [&](const char* name, Value x) {
    const int i = t.FindColumn(name);
    ASSERT_GE(i, 0) << name;
    v[static_cast<size_t>(i)] = jet::ConvertForColumn(t.columns()[static_cast<size_t>(i)], x);
  };
  set("VYROBCE", producer);
  set("SOUBOR", std::string("žluťoučký kůň.aco"));
  set("POPIS", memo);
  set("CENA", jet::Money{123456789});
  set("SIRKA", int32_t{1200});
  set("DATUM", jet::DateTime{45000.5});
  set("SKLADEM", true);
  set("KOEF", 0.125);
  return v;
}

TEST(WriteTable, AppendedRowsReadBackWithMemoSizes) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  const std::string path = WritableCopy(fixtures / "catalogue/new.mdb", dir / "new.mdb");
  std::vector<std::vector<Value>> before;
  std::vector<std::vector<Value>> appended;
  {
    auto db = jet::Database::Open(path, false);
    before = ReadRows(*db, "Stoly");
    auto t = db->OpenTable("Stoly");
    jet::TableWriter w(*db, *t);
    for (size_t n : {0u, 1u, 100u, 3000u, 100000u}) {
      std::string memo;
      while (memo.size() < 2 * n) memo += "ř";  // two bytes of UTF-8, one character
      memo = memo.substr(0, 2 * n);
      appended.push_back(CatalogueRow(*t, "Čerpadla", memo));
      w.Append(appended.back());
    }
    // A null in every nullable column.
    appended.push_back(std::vector<Value>(t->columns().size()));
    const int b = t->FindColumn("SKLADEM");
    appended.back()[static_cast<size_t>(b)] = false;
    w.Append(appended.back());
    EXPECT_EQ(t->stored_row_count(), before.size() + appended.size());
    // The same Table sees its new rows.
    jet::Cursor c(*t);
    size_t seen = 0;
    for (bool ok = c.First(); ok; ok = c.Next()) ++seen;
    EXPECT_EQ(seen, before.size() + appended.size());
  }
  auto db = jet::Database::Open(path, true);
  const auto after = ReadRows(*db, "Stoly");
  ASSERT_EQ(after.size(), before.size() + appended.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "old row " << i;
  for (size_t i = 0; i < appended.size(); ++i) {
    EXPECT_EQ(after[before.size() + i], appended[i]) << "new row " << i;
  }
  EXPECT_EQ(db->OpenTable("Stoly")->stored_row_count(), after.size());
}

TEST(WriteTable, DeletedRowsAndTheirLongValuesAreGone) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  const std::string path = WritableCopy(fixtures / "catalogue/new.mdb", dir / "new.mdb");
  auto db = jet::Database::Open(path, false);
  auto t = db->OpenTable("Stoly");
  jet::TableWriter w(*db, *t);
  const jet::RowId big = w.Append(CatalogueRow(*t, "Velký", std::string(20000, 'x')));
  w.Delete(big);
  EXPECT_THROW(w.Delete(big), jet::JetError);
  const auto rows = ReadRows(*db, "Stoly");
  // Delete every second row through a cursor, the next row becoming current.
  std::vector<std::vector<Value>> kept;
  {
    jet::Cursor c(*t);
    size_t i = 0;
    for (bool ok = c.First(); ok; ok = c.Next(), ++i) {
      if (i % 2 == 0) w.Delete(c.row_id());
      else kept.push_back(c.values());
    }
  }
  EXPECT_EQ(ReadRows(*db, "Stoly"), kept);
  EXPECT_EQ(t->stored_row_count(), kept.size());
  // What was freed is used again: the same rows appended again take no new page.
  const uint32_t pages = db->pager().page_count();
  for (size_t i = 0; i + 1 < rows.size() / 2; ++i) w.Append(CatalogueRow(*t, "Znovu", "krátký"));
  EXPECT_EQ(db->pager().page_count(), pages);
}

}  // namespace
