// Index maintenance through the table writer, on tables Access made: thousands of rows
// appended and many deleted leave every index sound (the whole-file check finds nothing), the
// entries of text values are the bytes Jet 4 stores for them, and refused rows leave the file
// byte for byte as it was.
#include "jet/index_maintenance.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>

#include "jet/bytes.h"
#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/index_tree_reader.h"
#include "jet/table_writer.h"
#include "jet/text.h"
#include "jet/value_convert.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "platform/memory_file.h"

namespace {

// An open database together with the bytes it lives in. The memory file shares the string, so a
// test can compare the contents before and after a write, or change them underneath and open them
// again.
struct OpenDb {
  std::shared_ptr<std::string> bytes;
  std::unique_ptr<jet::Database> db;
};

// Reads the whole file into memory and opens that for writing: the file on disk is never changed,
// and what the writer stores shows up in *bytes.
OpenDb OpenCopy(const std::filesystem::path& file) {
  OpenDb o;
  o.bytes = std::make_shared<std::string>(testing_support::ReadFileBytes(file));
  o.db = jet::Database::Open(std::make_unique<platform::MemoryFile>(o.bytes, file.filename().string()),
                             /*read_only=*/false);
  return o;
}

// A database made by create with the given tables, opened for writing from its saved bytes.
OpenDb OpenCreated(const std::vector<jet::TableSpec>& tables) {
  auto made = jet::CreateDatabase("made.mdb");
  for (const jet::TableSpec& t : tables) jet::CreateTable(*made, t);
  testing_support::TempDir dir;
  jet::SaveDatabase(*made, dir / "made.mdb");
  return OpenCopy(dir / "made.mdb");
}

// All faults of all tables as text lines. An empty list means the check found nothing; two lists
// can be compared to see whether writes added a fault.
std::vector<std::string> CheckErrors(jet::Database& db) {
  std::vector<std::string> lines;
  for (const jet::TableCheck& t : jet::CheckDatabase(db)) {
    for (const jet::CheckError& e : t.errors) lines.push_back(e.Line());
  }
  return lines;
}

// Columns that take part in a unique or primary-key index get values no other row has, and
// columns of required indexes are never null.
struct ColumnRoles {
  // Both run parallel to def.columns, so they are indexed by a column's position there and not by
  // its number.
  std::vector<bool> unique, required;
};

ColumnRoles Roles(const jet::TableDef& def) {
  ColumnRoles r{std::vector<bool>(def.columns.size()), std::vector<bool>(def.columns.size())};
  for (const jet::IndexDef& ix : def.indexes) {
    const uint8_t flags = def.IndexFlags(ix);
    for (const jet::IndexColumn& ic : def.IndexColumns(ix)) {
      for (size_t c = 0; c < def.columns.size(); ++c) {
        if (def.columns[c].number != ic.column_number) continue;
        // A primary key counts as unique and required whatever its flags say. Every column of a
        // unique index over several columns is marked, which is stricter than the index needs,
        // since distinct combinations would do, but it rules out accidental duplicates.
        if ((flags & jet::kIndexUnique) || ix.primary_key()) r.unique[c] = true;
        if ((flags & jet::kIndexRequired) || ix.primary_key()) r.required[c] = true;
      }
    }
  }
  return r;
}

// A JSON string literal (UTF-8 as is, \uXXXX escapes with surrogate pairs) as UTF-8.
std::string JsonStringToUtf8(const std::string& json) {
  std::string out;
  uint32_t high = 0;
  // Starts after the opening quote and stops before the closing one.
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '\\') {
      out.push_back(json[i]);
      continue;
    }
    const char e = json[++i];
    if (e != 'u') {
      out.push_back(e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e);
      continue;
    }
    const uint32_t u = static_cast<uint32_t>(std::stoul(json.substr(i + 1, 4), nullptr, 16));
    // i stands on the 'u'; four further it stands on the last hex digit, and the loop's own step
    // moves past it.
    i += 4;
    if (u >= 0xD800 && u < 0xDC00) {
      // The first half of a surrogate pair writes nothing yet; it waits here for the second half.
      high = u;
      continue;
    }
    if (u >= 0xDC00 && u < 0xE000 && high != 0) {
      jet::AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (u - 0xDC00));
      high = 0;
      continue;
    }
    jet::AppendUtf8(out, u);
  }
  return out;
}

// Words that differ only in case or accents, and some with a hyphen, an apostrophe or leading
// spaces, so that many keys are equal or nearly so.
const char* const kWords[] = {"Čerpadla", "ČERPADLA", "čerpadla", "Škoda", "škoda", "Acme", "ACME",
                              "acme", "Židle", "stůl", "Ďábel", "ňadra", "Řeka", "ťuk", "Ůdolí",
                              "žirafa", "Office", "kancelář", "Kuchyně", "a-b", "o'neil", "  mezera"};

// Makes a value that fits the column. With unique set it is built from i, so the caller must pass
// a different i for each row; otherwise it comes from a small range, to give the indexes many
// duplicates.
jet::Value MakeValue(const jet::ColumnDef& c, bool unique, bool required, int i, std::mt19937& rng) {
  using jet::ColumnType;
  // About one value in ten is null where that is allowed. A Boolean is never made null here, and a
  // unique column that is not required may be.
  if (!required && c.type != ColumnType::kBoolean && rng() % 10 == 0) return std::monostate{};
  const int64_t n = unique ? i : static_cast<int64_t>(rng() % 50);
  switch (c.type) {
    case ColumnType::kText:
    case ColumnType::kMemo: {
      std::string s = kWords[rng() % std::size(kWords)];
      const uint32_t cap = c.type == ColumnType::kText ? jet::TextColumnCapacity(c) : 200;
      // Long values repeat words up to near the column's size, so keys fill pages quickly.
      if (rng() % 3 == 0) {
        while (s.size() + 12 < cap) s += std::string(" ") + kWords[rng() % std::size(kWords)];
      }
      // The number goes in front, so the shortening below, which cuts from the end, leaves it in
      // place and the text stays distinct.
      if (unique) s = std::to_string(i) + " " + s;
      // The capacity is in UTF-16 units, two bytes each, while s is UTF-8. Each pass removes one
      // whole character: its continuation bytes first, then its lead byte. For "ž", bytes C5 BE,
      // the inner loop drops BE and the next line C5; cutting between them would leave broken
      // text.
      while (jet::Utf8ToUcs2(s).size() / 2 > cap) {
        while ((static_cast<unsigned char>(s.back()) & 0xC0) == 0x80) s.pop_back();
        s.pop_back();
      }
      return s;
    }
    case ColumnType::kBoolean: return rng() % 2 == 0;
    case ColumnType::kByte: return static_cast<uint8_t>(n % 256);
    case ColumnType::kInt: return static_cast<int16_t>(n - 20);
    case ColumnType::kLong: return static_cast<int32_t>(unique ? n : n - 25);
    // The offsets here and in the other numeric types put values on both sides of zero, because
    // negative keys must sort too. With n from 0 to 49 this one is -300000 at n = 0, -3720 at n =
    // 24 and 8625 at n = 25.
    case ColumnType::kMoney: return jet::Money{n * 12345 - 300000};
    case ColumnType::kFloat: return static_cast<float>(n) / 4 - 3;
    case ColumnType::kDouble: return static_cast<double>(n) / 8 - 3;
    case ColumnType::kDateTime: return jet::DateTime{static_cast<double>(n) * 1.5 - 10};
    case ColumnType::kNumeric: {
      jet::Numeric v;
      v.precision = c.precision;
      v.scale = c.scale;
      // Unique values stay positive, so n * 7 alone tells them apart. Among the others n = 0 gives
      // a zero with the negative sign set.
      v.negative = !unique && n % 3 == 0;
      v.magnitude[0] = static_cast<uint32_t>(n * 7);
      return v;
    }
    case ColumnType::kGuid: {
      jet::Guid g;
      // A unique GUID repeats the four bytes of i through the array. The last byte is then
      // overwritten at random, but bytes 0 to 3 still hold i whole, so two rows cannot collide.
      for (size_t k = 0; k < 16; ++k) g.bytes[k] = static_cast<uint8_t>(unique ? (i >> (8 * (k % 4))) : rng());
      g.bytes[15] = static_cast<uint8_t>(rng());
      return g;
    }
    default: return std::monostate{};
  }
}

struct TableCase {
  const char* file;
  const char* table;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.file << " " << c.table; }

class IndexMaintenance : public ::testing::TestWithParam<TableCase> {};

// Appends 3000 rows, checks, deletes, checks again, and finally lets a separate program read the
// result. The same table and writer are used on both sides of Reload, so they have to keep working
// across it.
TEST_P(IndexMaintenance, ManyAppendsAndDeletesLeaveEveryIndexSound) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  const TableCase c = GetParam();
  OpenDb o = OpenCopy(fixtures / c.file);
  // The files come from elsewhere and may already have faults the check reports, so later results
  // are compared with this list and not with an empty one.
  const std::vector<std::string> before = CheckErrors(*o.db);
  auto table = o.db->OpenTable(c.table);
  const ColumnRoles roles = Roles(table->def());
  jet::TableWriter writer(*o.db, *table);
  // A fixed seed makes a failing run repeat exactly. Adding or removing a draw changes every value
  // after it.
  std::mt19937 rng(7);
  std::vector<jet::RowId> appended;
  for (int i = 0; i < 3000; ++i) {
    std::vector<jet::Value> values;
    for (size_t k = 0; k < table->columns().size(); ++k) {
      const jet::ColumnDef& col = table->columns()[k];
      // An auto-number column is left null for the writer to fill. The others get numbers from
      // 100000 to 102999 as the source of unique values.
      values.push_back(col.auto_number() ? jet::Value{} : MakeValue(col, roles.unique[k], roles.required[k], 100000 + i, rng));
    }
    appended.push_back(writer.Append(values));
  }
  o.db->Reload();
  EXPECT_EQ(CheckErrors(*o.db), before) << "after appending";
  // Delete two thirds of what was added and some of the table's own rows.
  for (size_t i = 0; i < appended.size(); ++i) {
    // Keeps indexes 0, 3, 6 and so on: 1000 of the 3000 rows stay and 2000 go, spread over all the
    // pages the appends filled.
    if (i % 3 != 0) writer.Delete(appended[i]);
  }
  {
    jet::Cursor cursor(*table);
    // The row ids are gathered first and deleted afterwards, so the cursor never walks a table
    // that is changing under it.
    std::vector<jet::RowId> own;
    for (bool ok = cursor.First(); ok && own.size() < 5; ok = cursor.Next()) own.push_back(cursor.row_id());
    for (jet::RowId r : own) writer.Delete(r);
  }
  o.db->Reload();
  EXPECT_EQ(CheckErrors(*o.db), before);

  // A second, unrelated reader sees the rows too.
  testing_support::TempDir dir;
  const std::string path = dir / "out.mdb";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before mdb-export opens it.
  std::ofstream(path, std::ios::binary) << *o.bytes;
  // If mdb-export is missing or fails without output, wc still prints 0, and the comparison at the
  // end fails because it wants at least the header line.
  const std::string cmd = "mdb-export '" + path + "' '" + c.table + "' 2>/dev/null | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {0};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  auto reopened = o.db->OpenTable(c.table);
  uint64_t rows = 0;
  jet::Cursor cursor(*reopened);
  for (bool ok = cursor.First(); ok; ok = cursor.Next()) ++rows;
  // mdb-export prints a header line; multi-line memo values would add lines, so at least.
  EXPECT_GE(std::stoull(buf), rows + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, IndexMaintenance,
    ::testing::Values(TableCase{"access/V2000/compIndexTestV2000.mdb", "Table1"},
                      TableCase{"access/V2000/indexTestV2000.mdb", "Table1"},
                      TableCase{"catalogue/Veru.mdb", "Zidle"},
                      TableCase{"catalogue/Veru.mdb", "GROUPS"},
                      TableCase{"access/V2000/textIndexCodesV2000.mdb", "Table12_asc_desc"},
                      TableCase{"access/V2000/textIndexCodesV2000.mdb", "Table13_desc"},
                      TableCase{"access/V2000/textIndexCodesV2000.mdb", "Table7_desc"},
                      TableCase{"access/V2000/testIndexPropertiesV2000.mdb", "TableIgnoreNulls2"}),
    [](const auto& param_info) {
      std::string name = std::string(param_info.param.file) + "_" + param_info.param.table;
      // GoogleTest allows only letters, digits and underscores in a name, so
      // "access/V2000/indexTestV2000.mdb" with "Table1" becomes
      // "access_V2000_indexTestV2000_mdb_Table1". The cast matters because isalnum is undefined
      // for negative char values.
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Rows appended to and deleted from every index shape a new table can have: several columns,
// descending columns, unique, ignoring nulls, required, text keys long enough to split pages
// many times.
TEST(IndexMaintenanceCreated, EveryIndexShapeOfANewTableStaysSound) {
  using jet::ColumnType;
  auto db = jet::CreateDatabase("created.mdb");
  jet::TableSpec table_spec;
  table_spec.name = "Zidle";
  table_spec.columns = {{"ID", ColumnType::kLong, 0, 18, 0, true},   {"VYROBCE", ColumnType::kText, 255},
                  {"SOUBOR", ColumnType::kText, 100},           {"CENA", ColumnType::kMoney},
                  {"DATUM", ColumnType::kDateTime},             {"SKLADEM", ColumnType::kBoolean},
                  {"N", ColumnType::kNumeric, 0, 18, 4},        {"KOEF", ColumnType::kDouble},
                  {"KOD", ColumnType::kGuid},                   {"POPIS", ColumnType::kMemo}};
  // The flags after the column list are positional, primary key first and unique second; false
  // beside a column makes it descending. VYROBCE thus mixes both directions in one key, and SOUBOR
  // is unique and descending.
  table_spec.indexes = {{"PrimaryKey", {{"ID"}}, true},
                  {"VYROBCE", {{"VYROBCE"}, {"CENA", false}}},
                  {"SOUBOR", {{"SOUBOR", false}}, false, true, true},
                  {"DATUM", {{"DATUM"}, {"SKLADEM"}, {"N", false}}, false, false, false, true},
                  {"KOEF", {{"KOEF", false}, {"KOD"}}},
                  {"POPIS", {{"POPIS"}}}};
  jet::CreateTable(*db, table_spec);
  db->Reload();
  auto table = db->OpenTable("Zidle");
  const ColumnRoles roles = Roles(table->def());
  jet::TableWriter writer(*db, *table);
  std::mt19937 rng(11);
  std::vector<jet::RowId> ids;
  for (int i = 0; i < 4000; ++i) {
    std::vector<jet::Value> values;
    for (size_t k = 0; k < table->columns().size(); ++k) {
      const jet::ColumnDef& col = table->columns()[k];
      values.push_back(col.auto_number() ? jet::Value{} : MakeValue(col, roles.unique[k], roles.required[k], i, rng));
    }
    ids.push_back(writer.Append(values));
    // One deletion after every five appends, 800 draws in all. The victim is drawn from all rows
    // so far, the newest included, so it may be one that has already gone.
    if (i % 5 == 4) {
      // Delete as we go, so pages empty and fill again.
      const size_t victim = rng() % ids.size();
      if (ids[victim].page != 0) writer.Delete(ids[victim]);
      // A default RowId, with page 0, marks a deleted row. The tests for page != 0 here and in the
      // loop below rely on it to avoid deleting a row twice.
      ids[victim] = jet::RowId{};
    }
  }
  for (size_t i = 0; i < ids.size(); i += 2) {
    if (ids[i].page != 0) writer.Delete(ids[i]);
  }
  db->Reload();
  EXPECT_EQ(CheckErrors(*db), std::vector<std::string>{});

  testing_support::TempDir dir;
  const std::string path = dir / "created.mdb";
  jet::SaveDatabase(*db, path);
  // Checks again from the saved file, so a fault that arises only in saving or opening is caught
  // as well.
  auto reread = jet::Database::Open(path, true);
  EXPECT_EQ(CheckErrors(*reread), std::vector<std::string>{});
  const std::string cmd = "mdb-export -Q -d '|' '" + path + "' Zidle 2>/dev/null | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[64] = {0};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  pclose(p);
  // Here the count must be exact: none of the words used has a line break, so each row is one
  // line, plus the header. It also holds the table's stored row count against what another reader
  // finds.
  EXPECT_EQ(std::stoull(buf), reread->OpenTable("Zidle")->stored_row_count() + 1);
}

// The text values of the reference list, appended through the writer, get exactly the entry
// bytes Jet 4 stores for them, in ascending and in descending indexes.
TEST(IndexMaintenanceKeys, AppendedTextEntriesMatchTheReferenceKeys) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  struct Ref {
    std::string asc, desc;
  };
  std::vector<std::pair<std::string, Ref>> refs;
  {
    std::ifstream in(fixtures / "jet4-text-keys" / "strings.tsv");
    std::string line;
    // The first line holds the column headings.
    std::getline(in, line);
    while (std::getline(in, line)) {
      // A line is the JSON text, the ascending key and the descending key, split by tabs. With
      // tabs at 5 and 9 the ascending key is the three characters from 6, and the descending one
      // starts at 10.
      const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1);
      const std::string json = line.substr(0, t1);
      if (json == "null") continue;
      refs.push_back({JsonStringToUtf8(json), Ref{line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)}});
    }
  }
  // A list that could not be read, or was cut short, stops the test here; otherwise it would pass
  // with little or nothing compared.
  ASSERT_GT(refs.size(), 2000u);

  for (const auto& [table_name, descending] : {std::pair{"Table1", false}, std::pair{"Table1_desc", true}}) {
    // Access left Table1's row count one behind, which refuses writes into it: put right first.
    std::string file = testing_support::ReadFileBytes(fixtures / "access/V2000/textIndexCodesV2000.mdb");
    {
      // Opened only to count the rows and find where the count is stored. The correction goes into
      // file, a separate copy of the bytes, and the writer later opens that one.
      OpenDb probe = OpenCopy(fixtures / "access/V2000/textIndexCodesV2000.mdb");
      auto t = probe.db->OpenTable(table_name);
      uint32_t rows = 0;
      jet::Cursor c(*t);
      for (bool ok = c.First(); ok; ok = c.Next()) ++rows;
      jet::StoreU32(reinterpret_cast<uint8_t*>(file.data()) + t->def().page * 4096u +
                        probe.db->format().tdef_row_count_offset, rows);
    }
    testing_support::TempDir dir;
    { std::ofstream(dir / "codes.mdb", std::ios::binary) << file; }
    OpenDb o = OpenCopy(dir / "codes.mdb");
    auto table = o.db->OpenTable(table_name);
    const jet::TableDef& def = table->def();
    const int data = table->FindColumn("data");
    const int name = table->FindColumn("name");
    ASSERT_GE(data, 0);
    const uint32_t cap = jet::TextColumnCapacity(def.columns[static_cast<size_t>(data)]);
    jet::TableWriter writer(*o.db, *table);
    std::map<uint64_t, const Ref*> expected;  // row -> reference
    int n = 0;
    for (const auto& [text, ref] : refs) {
      // A text too long for the column is left out of expected too, so the final count still has
      // to match.
      if (jet::Utf8ToUcs2(text).size() / 2 > cap) continue;
      std::vector<jet::Value> values(def.columns.size());
      values[static_cast<size_t>(name)] = "k" + std::to_string(n++);
      values[static_cast<size_t>(data)] = text;
      const jet::RowId id = writer.Append(values);
      // Points into refs, which outlives the map and is not changed after loading.
      expected[static_cast<uint64_t>(id.Pack())] = &ref;
    }
    // The index on "data" is the one that is not the primary key.
    size_t data_index = 0;
    for (const jet::IndexDef& ix : def.indexes) {
      if (!ix.primary_key()) data_index = ix.real_index;
    }
    const jet::RealIndex& ri = def.real_indexes[data_index];
    // Reads the entries straight from the index pages, so the raw key bytes are compared and not
    // values decoded from them.
    const jet::IndexContents tree = jet::ReadIndexTree(o.db->pager(), o.db->format(), def.page, ri.first_page);
    EXPECT_TRUE(tree.faults.empty());
    size_t compared = 0;
    for (const jet::IndexEntry& e : tree.entries) {
      auto it = expected.find(e.row.Pack());
      // The table's own earlier rows are in the tree as well and have no reference key here.
      if (it == expected.end()) continue;
      std::string hex;
      char b[3];
      for (uint8_t x : e.key) {
        std::snprintf(b, sizeof b, "%02x", x);
        hex += b;
      }
      EXPECT_EQ(hex, descending ? it->second->desc : it->second->asc) << table_name << " row " << e.row.page << ":" << int(e.row.row);
      ++compared;
    }
    // Without this an entry missing from the tree would go unnoticed, since the loop only looks at
    // entries it finds.
    EXPECT_EQ(compared, expected.size());
  }
}

// Refused rows: a clear message, and the file exactly as it was.
TEST(IndexMaintenanceRefusals, RefusedRowsLeaveTheFileUnchanged) {
  using jet::ColumnType;
  const std::vector<jet::TableSpec> tables = {
      {"Table1",
       {{"name", ColumnType::kText}, {"data", ColumnType::kText}},
       {{"DataIndex", {{"data", true}}}}},
      {"Table2", {{"name", ColumnType::kText}}, {{"PrimaryKey", {{"name", true}}, /*primary_key=*/true}}},
      {"Table13",
       {{"name", ColumnType::kText}, {"data", ColumnType::kGuid}},
       {{"data", {{"data", true}}, /*primary_key=*/false, /*unique=*/true}}},
  };
  // fill receives a row of nulls and sets what the case needs; message is a part of the error text
  // that must appear.
  struct Refusal {
    const char* what;
    const char* table;
    std::function<void(std::vector<jet::Value>&, jet::Table&)> fill;
    const char* message;
  };
  const std::vector<Refusal> cases = {
      {"duplicate primary key", "Table2",
       [](std::vector<jet::Value>& v, jet::Table& t) { v[static_cast<size_t>(t.FindColumn("name"))] = "ZZZ"; },
       "duplicate key in index PrimaryKey"},
      {"null primary key", "Table2", [](std::vector<jet::Value>&, jet::Table&) {}, "null in index PrimaryKey"},
      {"duplicate in a unique index", "Table13",
       [](std::vector<jet::Value>& v, jet::Table& t) {
         v[static_cast<size_t>(t.FindColumn("name"))] = "fresh";
         // The same GUID as in the row stored first, while the name differs, so only the index on
         // data can refuse it.
         v[static_cast<size_t>(t.FindColumn("data"))] = jet::Guid{};
       },
       "duplicate key in index data"},
      {"text without a known key", "Table1",
       [](std::vector<jet::Value>& v, jet::Table& t) {
         v[static_cast<size_t>(t.FindColumn("name"))] = "fresh";
         v[static_cast<size_t>(t.FindColumn("data"))] = "a\u02DFb";
       },
       "index DataIndex: column 'data': cannot build the index key of the text \"a\u02DFb\": character U+02DF"},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.what);
    // Each case starts from a new database, so no row of an earlier case can cause the refusal.
    OpenDb o = OpenCreated(tables);
    auto table = o.db->OpenTable(r.table);
    jet::TableWriter writer(*o.db, *table);
    // First a row that goes in, so the refused one meets it.
    std::vector<jet::Value> values(table->columns().size());
    values[static_cast<size_t>(table->FindColumn("name"))] = "ZZZ";
    if (std::string(r.table) == "Table13") values[static_cast<size_t>(table->FindColumn("data"))] = jet::Guid{};
    writer.Append(values);
    // Taken after the accepted row, so the comparison covers the refused append alone.
    const std::string snapshot = *o.bytes;
    std::vector<jet::Value> refused(table->columns().size());
    r.fill(refused, *table);
    try {
      writer.Append(refused);
      // Unlike FAIL this does not return, so the bytes are still compared below.
      ADD_FAILURE() << "the row was stored";
    } catch (const jet::JetError& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files on a failure.
    EXPECT_TRUE(*o.bytes == snapshot);
  }
}

// Damaged index pages: appending and deleting either work or fail with the engine's error,
// leaving the file as it was; never a crash.
TEST(IndexMaintenanceDamage, DamagedIndexPagesFailCleanly) {
  using jet::ColumnType;
  // A table whose two indexes span several pages each.
  testing_support::TempDir dir;
  const std::string source = dir / "indexed.mdb";
  std::vector<uint32_t> index_pages;
  {
    auto made = jet::CreateDatabase(source);
    jet::CreateTable(*made, {"Table1",
                             {{"id", ColumnType::kLong}, {"name", ColumnType::kText, 120}},
                             {{"PrimaryKey", {{"id", true}}, /*primary_key=*/true},
                              {"Both", {{"name", true}, {"id", false}}}}});
    auto table = made->OpenTable("Table1");
    jet::TableWriter writer(*made, *table);
    for (int32_t id = -300; id < 300; ++id) {
      // The remainder keeps the sign of id, so the length runs from 11 characters at id = -299 to
      // 109 at id = 299, within the column's 120. Adding 300 keeps the letter's remainder from
      // going negative.
      writer.Append({jet::Value{id * 3}, jet::Value{std::string(60 + id % 50, 'a' + static_cast<char>((id + 300) % 26))}});
    }
    jet::SaveDatabase(*made, source);
    const std::string bytes = testing_support::ReadFileBytes(source);
    const uint32_t tdef = table->def().page;
    for (uint32_t page = 1; page * 4096u < bytes.size(); ++page) {
      const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + page * 4096u;
      const uint32_t owner = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
      // Collects the pages whose type byte marks an index page and whose owner, little-endian in
      // bytes 4 to 7, is this table, so the damage below never lands in other structures.
      if ((p[0] == 3 || p[0] == 4) && owner == tdef) index_pages.push_back(page);
    }
  }
  ASSERT_GE(index_pages.size(), 4u);
  std::mt19937 rng(3);
  int refused = 0;
  for (int round = 0; round < 200; ++round) {
    OpenDb o = OpenCopy(source);
    const uint32_t page = index_pages[rng() % index_pages.size()];
    // The limit is drawn anew on every pass, so one to three bytes are overwritten. A random byte
    // may equal the one it replaces.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 3); ++k) {
      (*o.bytes)[page * 4096u + rng() % 4096] = static_cast<char>(rng());
    }
    // Opened again so that the engine starts from the damaged bytes. The snapshot is taken after
    // the damage, so a refused write must leave the damaged file as it is, not mend it.
    o.db = jet::Database::Open(std::make_unique<platform::MemoryFile>(o.bytes, "damaged.mdb"), false);
    const std::string before = *o.bytes;
    try {
      auto table = o.db->OpenTable("Table1");
      jet::TableWriter writer(*o.db, *table);
      // Ids run from -1000 to 999 and the stored ones are multiples of 3 from -900 to 897, so some
      // appends are refused as duplicates even where the damage does no harm.
      const int32_t id = static_cast<int32_t>(rng() % 2000) - 1000;
      std::vector<jet::Value> values{jet::Value{id}};
      values.resize(table->columns().size());
      if (rng() % 2 == 0) {
        writer.Append(values);
      } else {
        jet::Cursor c(*table);
        if (c.First()) writer.Delete(c.row_id());
      }
    } catch (const jet::JetError&) {
      ++refused;
      EXPECT_TRUE(*o.bytes == before);
    }
  }
  // Shows that the failing path really ran; if every write got through, the comparison in the
  // handler would have proved nothing.
  EXPECT_GT(refused, 20);
}

// A text index under another sort order than General is refused before anything is written,
// naming the sort order; reading the table still works.
TEST(IndexMaintenanceRefusals, OtherSortOrderIsRefusedByName) {
  testing_support::TempDir dir;
  OpenDb o = OpenCopy(testing_support::WriteCatalogueDatabase(dir / "catalogue.mdb"));
  uint32_t tdef_page = 0;
  {
    // The table is closed at the end of this block, before the database it came from is replaced.
    auto table = o.db->OpenTable("Zidle");
    const jet::TableDef& def = table->def();
    tdef_page = def.page;
    const jet::Format& f = o.db->format();
    const int col = table->FindColumn("VYROBCE");
    // The column records follow the per-index counts on the definition's first page.
    const size_t off = static_cast<size_t>(tdef_page) * f.page_size + f.tdef_header_end +
                       def.real_indexes.size() * f.tdef_real_index_count_size +
                       static_cast<size_t>(col) * f.column_record_size + f.column_sort_order;
    (*o.bytes)[off] = 0x05;  // 0x0405: Czech
    (*o.bytes)[off + 1] = 0x04;
  }
  // Opened again so that the definition is read with the changed sort order.
  o.db = jet::Database::Open(std::make_unique<platform::MemoryFile>(o.bytes, "catalogue.mdb"), false);
  auto table = o.db->OpenTable("Zidle");
  jet::Cursor cursor(*table);
  // Reading does not need to build keys, so the unsupported order must not stop it.
  EXPECT_TRUE(cursor.First());
  jet::TableWriter writer(*o.db, *table);
  const std::string snapshot = *o.bytes;
  std::vector<jet::Value> values(table->columns().size());
  values[static_cast<size_t>(table->FindColumn("VYROBCE"))] = "Acme";
  try {
    writer.Append(values);
    ADD_FAILURE() << "the row was stored";
  } catch (const jet::JetError& e) {
    EXPECT_NE(std::string(e.what()).find("Czech"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(*o.bytes == snapshot);
}

}  // namespace
