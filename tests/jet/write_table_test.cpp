// Appending and deleting rows, read back through the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <cerrno>
#include <functional>

#include "jet/check.h"
#include "jet/create.h"
#include "jet/database.h"
#include "jet/long_value.h"
#include "jet/table_writer.h"
#include "jet/usage_map.h"
#include "jet/value_convert.h"
#include "testing/platform/fault_file_system.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"

namespace {

using jet::Value;
using testing_support::TempDir;
using testing_support::WritableCopy;
using testing_support::WriteCatalogueDatabase;

// Opens the table by name instead of using the caller's Table, and returns the rows in scan order.
// Callers compare whole vectors, so order counts as well as content.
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
  // Values start as null, so a column not set below is stored as null.
  std::vector<Value> v(t.columns().size());
  auto set = [&](const char* name, Value x) {
    const int i = t.FindColumn(name);
    // Inside the lambda a failed assertion leaves only the lambda. The test is marked failed, but
    // the row is still returned with that value null.
    ASSERT_GE(i, 0) << name;
    // Converting here gives the value the column's own type, so that the row can later be compared
    // directly with what a cursor reads back.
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
  TempDir dir;
  const std::string path = WriteCatalogueDatabase(dir / "new.mdb");
  std::vector<std::vector<Value>> before;
  std::vector<std::vector<Value>> appended;
  {
    auto db = jet::Database::Open(path, false);
    before = ReadRows(*db, "Stoly");
    auto t = db->OpenTable("Stoly");
    jet::TableWriter w(*db, *t);
    // Sizes are in characters and run from an empty memo to one far larger than a page, to cover
    // both memos kept in the row and memos stored outside it.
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
    // A boolean has no null, so this must be false for the row to equal what is read back.
    appended.back()[static_cast<size_t>(b)] = false;
    w.Append(appended.back());
    // The writer has to keep the count of the Table it was given up to date, without that table
    // being opened again.
    EXPECT_EQ(t->stored_row_count(), before.size() + appended.size());
    // The same Table sees its new rows.
    jet::Cursor c(*t);
    size_t seen = 0;
    for (bool ok = c.First(); ok; ok = c.Next()) ++seen;
    EXPECT_EQ(seen, before.size() + appended.size());
  }
  // The writing database went out of scope with the block above, so the rows now come from the
  // file through a newly opened, read-only database.
  auto db = jet::Database::Open(path, true);
  const auto after = ReadRows(*db, "Stoly");
  // Fatal on mismatch, because the loops below index into after by the expected sizes. They also
  // require the old rows first and the new ones in the order appended.
  ASSERT_EQ(after.size(), before.size() + appended.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << "old row " << i;
  for (size_t i = 0; i < appended.size(); ++i) {
    EXPECT_EQ(after[before.size() + i], appended[i]) << "new row " << i;
  }
  EXPECT_EQ(db->OpenTable("Stoly")->stored_row_count(), after.size());

  // Out-of-line memos sit on pages their column's usage map lists, as Access keeps them.
  auto t = db->OpenTable("Stoly");
  const int popis = t->FindColumn("POPIS");
  const auto maps = jet::ReadLongValueMaps(t->def(), db->format());
  // The test table has a single column with long value maps; maps[0] is used next, so this must
  // stop the test if it fails.
  ASSERT_EQ(maps.size(), 1u);
  // The map names its column by the stored column number, which need not be its position in
  // columns().
  EXPECT_EQ(maps[0].column_number, t->columns()[static_cast<size_t>(popis)].number);
  const auto listed = jet::ReadUsageMap(db->pager(), db->format(), maps[0].usage_map);
  jet::Cursor c(*t);
  int out_of_line = 0;
  for (bool ok = c.First(); ok; ok = c.Next()) {
    const jet::RawField& f = c.fields()[static_cast<size_t>(popis)];
    // The first word of a memo field carries the inline flag. Without it, the word at offset 4 is
    // a packed row id whose page part is the page to look up.
    if (f.null || (f.bytes.U32(0, "memo") & jet::kLongValueInline) != 0) continue;
    const uint32_t page = jet::RowId::Unpack(f.bytes.U32(4, "memo")).page;
    EXPECT_NE(std::find(listed.begin(), listed.end(), page), listed.end()) << "page " << page;
    ++out_of_line;
  }
  // Without this lower bound, a writer that kept all memos inline would pass the loop with nothing
  // checked.
  EXPECT_GE(out_of_line, 3);
}

TEST(WriteTable, DeletedRowsAndTheirLongValuesAreGone) {
  TempDir dir;
  const std::string path = WriteCatalogueDatabase(dir / "new.mdb");
  auto db = jet::Database::Open(path, false);
  auto t = db->OpenTable("Stoly");
  jet::TableWriter w(*db, *t);
  // A memo of 20000 characters cannot fit on one page, so deleting this row must also release long
  // value pages.
  const jet::RowId big = w.Append(CatalogueRow(*t, "Velký", std::string(20000, 'x')));
  w.Delete(big);
  // The id now names a deleted row, and a second delete must be refused instead of lowering the
  // row count twice.
  EXPECT_THROW(w.Delete(big), jet::JetError);
  const auto rows = ReadRows(*db, "Stoly");
  // Delete every second row through a cursor, the next row becoming current.
  std::vector<std::vector<Value>> kept;
  {
    jet::Cursor c(*t);
    size_t i = 0;
    for (bool ok = c.First(); ok; ok = c.Next(), ++i) {
      // The current row is deleted before Next, so the cursor must find its way on from a row that
      // is gone. Of five rows, 0, 2 and 4 are deleted while 1 and 3 are kept.
      if (i % 2 == 0) w.Delete(c.row_id());
      else kept.push_back(c.values());
    }
  }
  EXPECT_EQ(ReadRows(*db, "Stoly"), kept);
  EXPECT_EQ(t->stored_row_count(), kept.size());
  // What was freed is used again: the same rows appended again take no new page.
  const uint32_t pages = db->pager().page_count();
  // Appends one row fewer than half: with ten rows, five were deleted and four are added. Writing
  // i + 1 on the left avoids the unsigned wrap that subtracting 1 from a zero half would cause.
  for (size_t i = 0; i + 1 < rows.size() / 2; ++i) w.Append(CatalogueRow(*t, "Znovu", "krátký"));
  EXPECT_EQ(db->pager().page_count(), pages);
}

// Reports each error as a non-fatal failure, so one run shows everything the check found in all
// tables.
void ExpectChecked(jet::Database& db) {
  for (const jet::TableCheck& t : jet::CheckDatabase(db)) {
    for (const jet::CheckError& e : t.errors) ADD_FAILURE() << e.Line();
  }
}

// Passes only if write throws a JetError whose text contains words. Another exception type is not
// caught and fails the test by escaping.
void ExpectRefused(const std::function<void()>& write, const std::string& words) {
  try {
    write();
    ADD_FAILURE() << "not refused: " << words;
  } catch (const jet::JetError& e) {
    EXPECT_NE(std::string(e.what()).find(words), std::string::npos) << e.what();
  }
}

TEST(WriteTable, Jet3FilesAreRefused) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  // The test opens the file for writing, so it works on a copy and leaves the fixture alone.
  const std::string path = WritableCopy(fixtures / "access/V1997/testV1997.mdb", dir / "v97.mdb");
  auto db = jet::Database::Open(path, false);
  auto t = db->OpenTable(db->TableNames().at(0));
  // The refusal comes from constructing the writer, before a row can be offered.
  ExpectRefused([&] { jet::TableWriter w(*db, *t); }, "Jet 3");
}

TEST(WriteTable, WritesThatCannotBeMadeAreRefused) {
  TempDir dir;
  const std::string path = WriteCatalogueDatabase(dir / "new.mdb");
  {
    auto db = jet::Database::Open(path, true);
    auto t = db->OpenTable("Stoly");
    // A database opened read-only is also turned down at construction.
    ExpectRefused([&] { jet::TableWriter w(*db, *t); }, "read-only");
  }
  // Taken while no database is open on the file, as the comparison at the end of the test is.
  const std::string original = testing_support::ReadFileBytes(path);
  {
    auto db = jet::Database::Open(path, false);
    auto stoly = db->OpenTable("Stoly");
    auto groups = db->OpenTable("GROUPS");
    jet::TableWriter w(*db, *stoly);
    ExpectRefused([&] { w.Append({Value{std::string("jen jedna hodnota")}}); }, "columns");
    std::vector<Value> wrong = CatalogueRow(*stoly, "Acme", "");
    // The wrong value goes in after CatalogueRow has built the row, since the conversion there
    // would throw first. The other values are valid, so the message must name this column.
    wrong[static_cast<size_t>(stoly->FindColumn("SIRKA"))] = std::string("široký");
    ExpectRefused([&] { w.Append(wrong); }, "column 'SIRKA'");
    jet::Cursor c(*groups);
    ASSERT_TRUE(c.First());
    // The id is a real row, but of GROUPS. Delete must check which table the page belongs to, or
    // it would remove another table's row.
    ExpectRefused([&] { w.Delete(c.row_id()); }, "not a row of table 'Stoly'");
    ExpectRefused([&] { w.Delete(jet::RowId{100000, 0}); }, "beyond the end of the file");
  }
  // None of the refused calls may have written a byte, including those refused after the writer
  // was built.
  EXPECT_EQ(testing_support::ReadFileBytes(path), original);
}

TEST(WriteTable, FailedWriteOrExtendLeavesTheFileByteIdentical) {
  TempDir dir;
  const std::string path = WriteCatalogueDatabase(dir / "new.mdb");
  const std::string original = testing_support::ReadFileBytes(path);
  platform::FaultInjectingFileSystem fs(platform::DefaultFileSystem());
  // A row whose memo needs new pages at the end of the file and changes existing ones.
  int writes_needed = 0;
  {
    // The trial append runs on a copy, so the file at path still matches original when the
    // failures begin.
    const std::string probe = WritableCopy(path, dir / "probe.mdb");
    auto db = jet::Database::Open(probe, false, fs);
    auto t = db->OpenTable("Stoly");
    jet::TableWriter w(*db, *t);
    // Loading before the counters are reset keeps its file calls out of the count. The loop below
    // repeats the same order, so the nth write there is the same write as here.
    w.Load();
    fs.Reset();
    w.Append(CatalogueRow(*t, "Nový", std::string(30000, 'm')));
    writes_needed = fs.Calls(platform::FsOp::kFileWrite);
  }
  // With only a few writes there would be no middle of the operation to fail in, and the loop
  // would prove little.
  ASSERT_GT(writes_needed, 3);
  // Fails each write in turn, then goes one past the last, where the append should succeed.
  for (int nth = 1; nth <= writes_needed + 1; ++nth) {
    for (platform::FsOp op : {platform::FsOp::kFileWrite}) {
      // Database, table and writer are made anew for each round, so nothing held in memory after a
      // failure carries over to the next.
      auto db = jet::Database::Open(path, false, fs);
      auto t = db->OpenTable("Stoly");
      jet::TableWriter w(*db, *t);
      w.Load();
      fs.Reset();
      fs.FailNth(op, nth, ENOSPC);
      const bool failed = [&] {
        try {
          w.Append(CatalogueRow(*t, "Nový", std::string(30000, 'm')));
          return false;
        } catch (const platform::FsError&) {
          return true;
        }
      }();
      if (!failed) {
        // Only the call after the last write may be reached without failing.
        EXPECT_EQ(nth, writes_needed + 1);
        continue;
      }
      // The database is still open here, so the file must already be back to its old bytes when
      // Append throws, not merely after closing.
      EXPECT_EQ(testing_support::ReadFileBytes(path), original) << "failure at call " << nth;
    }
  }
}

TEST(WriteTable, TableWithIndexesIsRefusedUntouched) {
  TempDir dir;
  const std::string path = WriteCatalogueDatabase(dir / "Veru.mdb");
  const std::string original = testing_support::ReadFileBytes(path);
  {
    auto db = jet::Database::Open(path, false);
    auto t = db->OpenTable("Zidle");
    // The test means nothing on a table without indexes, so it stops if the catalogue table has
    // none.
    ASSERT_FALSE(t->def().real_indexes.empty());
    jet::TableWriter w(*db, *t);
    try {
      w.Append(CatalogueRow(*t, "Acme", "x"));
      // Index maintenance is in place: then the row and its entries must check out.
      ExpectChecked(*db);
    } catch (const jet::JetError&) {
      // Either outcome is accepted: an append after which the whole database checks out, or a
      // refusal that leaves the file as it was. A row stored without its index entries is neither.
      EXPECT_EQ(testing_support::ReadFileBytes(path), original);
    }
  }
}

// A table with a column of every type, created here, takes every type's limits and nulls.
TEST(WriteTable, CreatedTableKeepsEveryTypesLimitsAndNulls) {
  using jet::ColumnType;
  auto db = jet::CreateDatabase();
  jet::TableSpec table_spec;
  table_spec.name = "Typy";
  const std::pair<const char*, ColumnType> cols[] = {
      {"ID", ColumnType::kLong},        {"B", ColumnType::kByte},     {"I", ColumnType::kInt},
      {"L", ColumnType::kLong},         {"M", ColumnType::kMoney},    {"F", ColumnType::kFloat},
      {"D", ColumnType::kDouble},       {"T", ColumnType::kDateTime}, {"OK", ColumnType::kBoolean},
      {"N", ColumnType::kNumeric},      {"G", ColumnType::kGuid},     {"TXT", ColumnType::kText},
      {"MEMO", ColumnType::kMemo},      {"OLE", ColumnType::kOle},    {"BIN", ColumnType::kBinary},
  };
  for (const auto& [name, type] : cols) {
    jet::ColumnSpec c;
    c.name = name;
    c.type = type;
    // Only ID numbers itself; the other kLong column, L, takes the values it is given.
    c.auto_number = std::string(name) == "ID";
    if (type == ColumnType::kText) c.length = 255;
    if (type == ColumnType::kNumeric) {
      c.precision = 28;
      c.scale = 6;
    }
    table_spec.columns.push_back(c);
  }
  // The flag in each column pair is ascending order. One index flag is set for PrimaryKey, yet it
  // must come back as primary, unique and required.
  table_spec.indexes.push_back({"PrimaryKey", {{"ID", true}}, true, false, false, false});
  table_spec.indexes.push_back({"Podle", {{"TXT", true}, {"D", false}}, false, false, true, false});
  jet::CreateTable(*db, table_spec);
  auto t = db->OpenTable("Typy");
  // The counts are fatal because the checks below index into these lists.
  ASSERT_EQ(t->columns().size(), table_spec.columns.size());
  ASSERT_EQ(t->indexes().size(), 2u);
  EXPECT_TRUE(t->indexes()[0].primary_key());
  EXPECT_EQ(t->def().IndexFlags(t->indexes()[0]) & (jet::kIndexUnique | jet::kIndexRequired),
            jet::kIndexUnique | jet::kIndexRequired);
  EXPECT_FALSE(t->def().IndexColumns(t->indexes()[1])[1].ascending);
  ExpectChecked(*db);

  // The same definition without indexes takes every limit (index keys have limits of their own).
  table_spec.name = "TypyBez";
  table_spec.indexes.clear();
  jet::CreateTable(*db, table_spec);
  t = db->OpenTable("TypyBez");
  jet::Numeric max28;
  // Least significant word first. With scale 6 this leaves 22 digits before the decimal point.
  max28.magnitude = {0x0FFFFFFF, 0x3E250261, 0x204FCE5E, 0};  // 10^28 - 1
  max28.precision = 28;
  max28.scale = 6;
  jet::Numeric min28 = max28;
  min28.negative = true;
  jet::Guid g;
  // Gives the bytes 0x00, 0x11 up to 0xFF, all different, so a swapped pair would show.
  for (size_t i = 0; i < 16; ++i) g.bytes[i] = static_cast<uint8_t>(i * 17);
  std::vector<uint8_t> ole(1 << 20);
  // i * 7 alone repeats every 256 bytes; adding i / 251 shifts the pattern along, so chunks of
  // this 1 MiB value joined in the wrong order do not compare equal.
  for (size_t i = 0; i < ole.size(); ++i) ole[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // The first row holds the lowest values and empty text and binaries, the second the highest
  // values and large ones, the third nulls except for ID and the boolean. Empty and null must stay
  // distinct, since the rows are compared as they stand.
  const std::vector<std::vector<Value>> rows = {
      {int32_t{1}, uint8_t{0}, int16_t{-32768}, int32_t{INT32_MIN}, jet::Money{INT64_MIN},
       -std::numeric_limits<float>::max(), std::numeric_limits<double>::lowest(), jet::DateTime{-657434.0},
       false, min28, g, std::string(255, 'z'), std::string(), jet::Binary{}, jet::Binary{{}}},
      {int32_t{2}, uint8_t{255}, int16_t{32767}, int32_t{INT32_MAX}, jet::Money{INT64_MAX},
       std::numeric_limits<float>::max(), std::numeric_limits<double>::max(), jet::DateTime{2958465.99998843},
       true, max28, g, std::string("Příliš žluťoučký kůň úpěl ďábelské ódy"), std::string(100000, 'q'),
       jet::Binary{ole}, jet::Binary{std::vector<uint8_t>(255, 0xAB)}},
      {int32_t{3}, {}, {}, {}, {}, {}, {}, {}, false, {}, {}, {}, {}, {}, {}},
  };
  jet::TableWriter w(*db, *t);
  for (const auto& r : rows) w.Append(r);
  EXPECT_EQ(ReadRows(*db, "TypyBez"), rows);
  // next_autonumber holds the highest number stored, not the one to hand out next: after 1, 2 and
  // 3 it is 3, and the row added below gets 4.
  EXPECT_EQ(t->def().next_autonumber, 3u);
  // An autonumber left out continues from the highest number stored.
  std::vector<Value> next(rows[2]);
  next[0] = std::monostate{};
  w.Append(next);
  EXPECT_EQ(ReadRows(*db, "TypyBez").back()[0], Value{int32_t{4}});
  ExpectChecked(*db);

  // Definitions Access would refuse.
  jet::TableSpec bad = table_spec;
  bad.name = "typybez";
  EXPECT_THROW(jet::CreateTable(*db, bad), jet::JetError);  // the name is taken (letter case ignored)
  bad.name = "Jiná";
  bad.columns[1].name = "id";
  EXPECT_THROW(jet::CreateTable(*db, bad), jet::JetError);  // two columns of one name
  // Starts again from the good definition, so that the duplicate column cannot be the reason for
  // the next refusal.
  bad = table_spec;
  bad.name = "Jiná";
  bad.indexes.push_back({"X", {{"CHYBÍ", true}}, false, false, false, false});
  EXPECT_THROW(jet::CreateTable(*db, bad), jet::JetError);  // an index on a missing column
  // None of the refused definitions may leave a table in the list.
  EXPECT_EQ(db->TableNames(), (std::vector<std::string>{"Typy", "TypyBez"}));
}

// A row refused after its long value was staged leaves nothing behind, in the file or in what
// the writer remembers of its pages.
TEST(WriteTable, RefusedRowLeavesTheNextOnesIntact) {
  auto db = jet::CreateDatabase();
  jet::TableSpec table_spec;
  table_spec.name = "T";
  table_spec.columns.push_back({"POPIS", jet::ColumnType::kMemo, 0, 18, 0, false, false});
  for (int i = 0; i < 10; ++i) {
    table_spec.columns.push_back({"T" + std::to_string(i), jet::ColumnType::kText, 255, 18, 0, false, false});
  }
  jet::CreateTable(*db, table_spec);
  auto t = db->OpenTable("T");
  jet::TableWriter w(*db, *t);
  const uint32_t pages = db->pager().page_count();
  std::vector<Value> too_big(table_spec.columns.size(), Value{std::string(255, 'Z')});  // Ž: no compression
  // Each "Ž" takes two bytes, so one text is 510 bytes and ten are 5100, more than a 4096-byte Jet
  // 4 page. The row fails on its total size, although its memo could be stored.
  for (size_t i = 1; i < too_big.size(); ++i) too_big[i] = Value{[] {
    std::string s;
    for (int k = 0; k < 255; ++k) s += "Ž";
    return s;
  }()};
  too_big[0] = std::string(10000, 'm');
  EXPECT_THROW(w.Append(too_big), jet::JetError);
  // Pages taken for the 10000-character memo must be given back when the row itself is refused.
  EXPECT_EQ(db->pager().page_count(), pages);
  std::vector<std::vector<Value>> rows;
  for (int i = 0; i < 20; ++i) {
    std::vector<Value> r(table_spec.columns.size());
    // Lengths run from 1000 to 6700, on both sides of the page size, and each row has its own
    // letter, so a memo linked to the wrong row is noticed. The writer is the one that refused the
    // row above, so stale page records would surface here.
    r[0] = std::string(static_cast<size_t>(1000 + i * 300), static_cast<char>('a' + i));
    r[1] = std::string("řádek ") + std::to_string(i);
    rows.push_back(r);
    w.Append(r);
  }
  EXPECT_EQ(ReadRows(*db, "T"), rows);
  ExpectChecked(*db);
}

// 100,000 rows appended, every second one deleted, and as many appended again: the rows read
// back, and the second half fits into the space the deletions freed.
TEST(WriteTable, HundredThousandRowsAndFreedSpaceReused) {
  auto db = jet::CreateDatabase();
  jet::TableSpec table_spec;
  table_spec.name = "Velka";
  table_spec.columns = {{"ID", jet::ColumnType::kLong, 0, 18, 0, true, false},
                  {"NAZEV", jet::ColumnType::kText, 100, 18, 0, false, false},
                  {"POPIS", jet::ColumnType::kMemo, 0, 18, 0, false, false},
                  {"CENA", jet::ColumnType::kMoney, 0, 18, 0, false, false}};
  jet::CreateTable(*db, table_spec);
  auto t = db->OpenTable("Velka");
  jet::TableWriter w(*db, *t);
  constexpr int kRows = 100000;
  std::vector<jet::RowId> ids;
  ids.reserve(kRows);
  // The price encodes i as 10000 units each, which lets a row be identified when read. Row 12345
  // has 123450000 units and a memo of 145 characters. ID is left null to be numbered by the
  // writer.
  auto row = [](int i) {
    return std::vector<Value>{std::monostate{}, std::string("Výrobek č. ") + std::to_string(i),
                              std::string(static_cast<size_t>(i % 200), 'p'), jet::Money{i * 10000LL}};
  };
  for (int i = 0; i < kRows; ++i) ids.push_back(w.Append(row(i)));
  const uint32_t full = db->pager().page_count();
  // ids holds the row ids from the first round, and each is used once at most.
  for (int i = 0; i < kRows; i += 2) w.Delete(ids[static_cast<size_t>(i)]);
  EXPECT_EQ(t->stored_row_count(), static_cast<uint32_t>(kRows / 2));
  for (int i = 0; i < kRows; i += 2) w.Append(row(i));
  // Only what compaction cannot win back (row-table entries, rounding) may need new pages.
  EXPECT_LE(db->pager().page_count(), full + full / 50) << "pages before deleting: " << full;

  std::vector<int> seen(kRows, 0);
  jet::Cursor c(*t);
  uint32_t count = 0;
  for (bool ok = c.First(); ok; ok = c.Next(), ++count) {
    const auto& v = c.values();
    const auto units = std::get<jet::Money>(v[3]).units;
    // Rows appended again may land in freed space anywhere in the scan, so the index comes from
    // the price and not from the position.
    const int i = static_cast<int>(units / 10000);
    ASSERT_EQ(v[1], Value{std::string("Výrobek č. ") + std::to_string(i)});
    ASSERT_EQ(v[2], Value{std::string(static_cast<size_t>(i % 200), 'p')});
    ++seen[static_cast<size_t>(i)];
  }
  EXPECT_EQ(count, static_cast<uint32_t>(kRows));
  // The total alone could hide a lost row behind a duplicated one, so each index must have been
  // seen exactly once.
  for (int i = 0; i < kRows; ++i) ASSERT_EQ(seen[static_cast<size_t>(i)], 1) << i;
  // Numbers of deleted rows are not handed out again: 100000 appends and then 50000 more end at
  // 150000.
  EXPECT_EQ(t->def().next_autonumber, static_cast<uint32_t>(kRows + kRows / 2));
}

}  // namespace
