/*
 * Tests the table cursor CatalogueTable and its connection CatalogueDb, first over tables in
 * memory, then over real database files. A table opens on its first row, connecting if needed, and
 * moves with Next() until Eof(); new rows go through Append(), field values and Post(). The memory
 * tests look at the stored rows behind the cursor as well, so that what the cursor shows and what
 * was written are checked apart. The file tests compare with text read by an independent reader,
 * or reopen the file through a new connection.
 */
#include "catalogue_db/catalogue_table.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/connection_string.h"
#include "catalogue_db/db_error.h"
#include "catalogue_db/field_value.h"
#include "catalogue_db/jet_storage.h"
#include "jet/error.h"
#include "testing/catalogue_db/memory_storage.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tools/mdbtool/commands.h"
#include "tools/mdbtool/json.h"

namespace catalogue_db {
namespace {

using jet::ColumnType;

// Three rows cover the usual cases: the second has a null producer, and SIRKA is not given in any
// of them.
class MemoryTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MemoryTable& t = catalogue_.At("/db/Veru.mdb")
                         .AddTable("Zidle", {MemoryColumn("ID", ColumnType::kLong, true),
                                             MemoryColumn("VYROBCE", ColumnType::kText),
                                             MemoryColumn("SOUBOR", ColumnType::kText),
                                             MemoryColumn("SIRKA", ColumnType::kLong)});
    t.AddRow({{"ID", int32_t{1}}, {"VYROBCE", std::string("Acme")}, {"SOUBOR", std::string("a")}});
    t.AddRow({{"ID", int32_t{2}}, {"VYROBCE", jet::Value()}, {"SOUBOR", std::string("b")}});
    t.AddRow({{"ID", int32_t{3}}, {"VYROBCE", std::string("Acme")}, {"SOUBOR", std::string("c")}});
    // The rows carry their own IDs 1 to 3, so the counter is set by hand to the number after them.
    t.next_autonumber = 4;
    db_.SetConnectionString(BuildConnectionString("/db/Veru.mdb"));
  }

  // The SOUBOR values of the walk from the first row.
  std::string Walk() {
    std::string out;
    // Starts over with First() wherever the table stood and leaves it past the last row, so a test
    // that goes on to read or delete has to move back first.
    for (table_.First(); !table_.Eof(); table_.Next()) out += table_.FieldText("soubor");
    return out;
  }
  MemoryTable& Stored() { return *catalogue_.At("/db/Veru.mdb").FindTable("Zidle"); }

  // The order of these three members matters: each one's initializer uses the one above it, and
  // destruction runs backwards, so the table goes before its connection and the connection before
  // the storage.
  MemoryCatalogue catalogue_;
  CatalogueDb db_{"ADOConnectionOldMDB", catalogue_.Opener(), platform::PathMapper()};
  CatalogueTable table_{"TableOldMDB", db_};
};

TEST_F(MemoryTableTest, OpensAtFirstRowAndWalksForward) {
  EXPECT_FALSE(db_.connected());
  table_.Open("ZIDLE");  // connects implicitly; the name's letter case does not matter
  EXPECT_TRUE(db_.connected());
  EXPECT_FALSE(table_.Eof());
  EXPECT_EQ(table_.FieldText("SOUBOR"), "a");
  EXPECT_EQ(Walk(), "abc");
  EXPECT_TRUE(table_.Eof());
  table_.Next();  // past the end stays there
  EXPECT_TRUE(table_.Eof());
  // Names come back in table order and in the stored letter case, whatever case the callers used.
  EXPECT_EQ(table_.ColumnNames(), (std::vector<std::string>{"ID", "VYROBCE", "SOUBOR", "SIRKA"}));
}

TEST_F(MemoryTableTest, FieldsByNameKeepTypeAndNull) {
  table_.Open("Zidle");
  table_.Next();
  EXPECT_EQ(table_.FieldValue("id"), jet::Value(int32_t{2}));
  // FieldValue keeps a null apart from other values, while FieldText turns it into empty text.
  // Code that has to tell a null from an empty string cannot use FieldText.
  EXPECT_TRUE(jet::IsNull(table_.FieldValue("Vyrobce")));
  EXPECT_EQ(table_.FieldText("VYROBCE"), "");
  EXPECT_EQ(table_.FieldText("SIRKA"), "");
  try {
    table_.FieldText("BARVA");
    FAIL();
  } catch (const DbError& e) {
    // The message begins with the name given to the table object, not with that of the stored
    // table Zidle.
    EXPECT_STREQ(e.what(), "TableOldMDB: Pole 'BARVA' nebylo nalezeno");
  }
}

TEST_F(MemoryTableTest, MissingTableRaisesTheEnginesMessage) {
  try {
    table_.Open("Stoly");
    FAIL();
  } catch (const jet::JetError& e) {
    // The engine's exception passes through with its own type and text and is not wrapped in a
    // DbError, so callers have to expect both types.
    EXPECT_STREQ(e.what(), "table 'Stoly' not found");
  }
  EXPECT_FALSE(table_.active());
  // After a failed Open the table is inactive, and even asking for the end throws.
  EXPECT_THROW(table_.Eof(), DbError);
}

TEST_F(MemoryTableTest, DeleteMakesTheNextRowCurrent) {
  table_.Open("Zidle");
  // Deleting "a" makes "b" current; Next() moves to "c", and deleting that leaves the table at its
  // end. One more Delete() has no row to act on and throws, so "b" remains.
  table_.Delete();
  EXPECT_EQ(table_.FieldText("SOUBOR"), "b");
  table_.Next();
  table_.Delete();  // the last row: nothing follows
  EXPECT_TRUE(table_.Eof());
  EXPECT_THROW(table_.Delete(), DbError);
  EXPECT_EQ(Walk(), "b");
  ASSERT_EQ(Stored().LiveRows().size(), 1u);  // written at once
  EXPECT_EQ(Stored().LiveRows()[0][2], jet::Value(std::string("b")));
}

// Walks that delete, move on and store rows in any order: the rows left keep their order, the
// count follows, and the current row is the one the walk stands on (past the end, the last row).
// Ops: D delete, N next, F first, P store a row named by the next letter.
TEST_F(MemoryTableTest, DeletingWalksKeepOrderCountAndCurrentRow) {
  struct Case {
    const char* ops;
    const char* current;  // SOUBOR of the current row afterwards
    bool eof;
    const char* walk;  // the rows then, from the first
  };
  // Take "NDPxN": N moves to b, D removes it and stands on c, Px stores x behind e and makes it
  // current, and the last N runs past the end. The rows are then acdex, and the current row stays
  // x although Eof() is true. In "DDDDD" no row is left, and the field reads as empty text.
  for (const Case& c : {Case{"DD", "c", false, "cde"},
                        Case{"NDNDN", "e", true, "ace"},
                        Case{"NNDDD", "b", true, "ab"},
                        Case{"DDDDD", "", true, ""},
                        Case{"NDPxN", "x", true, "acdex"},
                        Case{"NDNFDN", "d", false, "cde"},
                        Case{"NDNNNN", "e", true, "acde"},
                        Case{"NDNNNNPxPyFDD", "d", false, "dexy"},
                        Case{"DNDPzD", "e", true, "bde"}}) {
    SCOPED_TRACE(c.ops);
    MemoryTable& stored = Stored();
    // The rows are replaced in the storage directly, and Open() below makes the cursor start
    // afresh, so no case depends on the one before.
    stored.rows.clear();
    for (const char* name : {"a", "b", "c", "d", "e"}) stored.AddRow({{"SOUBOR", std::string(name)}});
    table_.Open("Zidle");
    for (const char* op = c.ops; *op; ++op) {
      switch (*op) {
        case 'D': table_.Delete(); break;
        case 'N': table_.Next(); break;
        case 'F': table_.First(); break;
        case 'P':
          table_.Append();
          // Steps over the letter after P so that the loop does not take it for an operation. A P
          // at the end of ops would step onto the terminator and then past it, so each P needs its
          // letter.
          table_.SetFieldValue("SOUBOR", std::string(1, *++op));
          table_.Post();
          break;
      }
    }
    EXPECT_EQ(table_.Eof(), c.eof);
    EXPECT_EQ(table_.FieldText("SOUBOR"), c.current);
    // Each row's name is one letter, so the length of walk is the number of rows expected.
    EXPECT_EQ(table_.RecordCount(), std::string(c.walk).size());
    EXPECT_EQ(Walk(), c.walk);
    // The same rows read from the storage without the cursor, where column 2 is SOUBOR; this
    // catches a cursor that shows a delete it never stored.
    std::string kept;
    for (const auto& row : Stored().LiveRows()) kept += ValueText(row[2]);
    EXPECT_EQ(kept, c.walk);
  }
}

TEST_F(MemoryTableTest, AppendPostStoresARowWithTheNextAutonumber) {
  table_.Open("Zidle");
  table_.Append();
  EXPECT_TRUE(table_.appending());
  // ID 1 exists already and is accepted again, and it does not use up a number: the next row gets
  // 4, and the counter ends at 5.
  table_.SetFieldValue("ID", int32_t{1});  // an autonumber the caller fills is kept as given
  table_.SetFieldValue("SOUBOR", std::string("d"));
  table_.SetFieldInteger("SIRKA", 188);
  EXPECT_EQ(table_.FieldText("SOUBOR"), "d");  // reads see the pending row
  table_.Post();
  table_.Append();
  table_.SetFieldValue("SOUBOR", std::string("e"));
  table_.Post();
  EXPECT_EQ(table_.FieldValue("ID"), jet::Value(int32_t{4}));  // the stored row is current
  EXPECT_EQ(Walk(), "abcde");
  const auto rows = Stored().LiveRows();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3][3], jet::Value(int32_t{188}));
  EXPECT_EQ(Stored().next_autonumber, 5);
}

TEST_F(MemoryTableTest, UnpostedRowsAreNeverStored) {
  table_.Open("Zidle");
  // Cancel, a second Append, moving, a refused value and a refused post each drop the row.
  table_.Append();
  table_.SetFieldValue("SOUBOR", std::string("x1"));
  table_.Cancel();
  table_.Append();
  table_.SetFieldValue("SOUBOR", std::string("x2"));
  // Moving away gives up the pending row without an error, so a forgotten Post() loses data
  // silently.
  table_.Next();
  table_.Append();
  // 2 to the power of 40 does not fit the 32-bit column. The refusal comes when the value is set,
  // not later at Post().
  EXPECT_THROW(table_.SetFieldInteger("SIRKA", int64_t{1} << 40), DbError);
  table_.Cancel();
  // Makes the storage refuse each insert from here on, as an engine does on a duplicate key. The
  // table has to leave append mode after such a Post(), or the next write would continue the
  // refused row.
  Stored().check_insert = [](const std::vector<jet::Value>&) { throw jet::JetError("duplicate key in index 'SOUBOR'"); };
  table_.Append();
  table_.SetFieldValue("SOUBOR", std::string("x3"));
  EXPECT_THROW(table_.Post(), jet::JetError);
  EXPECT_FALSE(table_.appending());
  table_.Append();
  table_.Close();
  EXPECT_EQ(Stored().LiveRows().size(), 3u);
  // Dropped and refused rows use up no autonumber either.
  EXPECT_EQ(Stored().next_autonumber, 4);
}

// Fields can be set only between Append() and Post(); a stored row cannot be changed in place this
// way.
TEST_F(MemoryTableTest, WritesOutsideANewRowAreRefused) {
  table_.Open("Zidle");
  EXPECT_THROW(table_.SetFieldValue("SOUBOR", std::string("z")), DbError);
}

TEST_F(MemoryTableTest, ConnectionStringChangesOnlyWhileDisconnected) {
  db_.Connect();
  EXPECT_THROW(db_.SetConnectionString(BuildConnectionString("/db/new.mdb")), DbError);
  db_.Disconnect();
  // Setting the string does not look for the file. A missing database shows up at Connect(), which
  // leaves the connection closed, so another string can still be set.
  db_.SetConnectionString(BuildConnectionString("/db/new.mdb"));
  EXPECT_EQ(db_.path(), "/db/new.mdb");
  EXPECT_THROW(db_.Connect(), platform::FsError);  // no such database
  EXPECT_FALSE(db_.connected());
  EXPECT_THROW(db_.SetConnectionString("Provider=SQLOLEDB;Data Source=x"), DbError);
  EXPECT_EQ(db_.path(), "/db/new.mdb");  // a refused string changes nothing
}

TEST_F(MemoryTableTest, ReadOnlyModeRefusesChanges) {
  db_.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/db/Veru.mdb;Mode=Read");
  table_.Open("Zidle");
  // Delete() writes at once and so fails at once, while Append() only prepares a row and is let
  // through; the refusal then comes at Post().
  EXPECT_THROW(table_.Delete(), jet::JetError);
  table_.Append();
  EXPECT_THROW(table_.Post(), jet::JetError);
  EXPECT_EQ(Stored().LiveRows().size(), 3u);
}

TEST_F(MemoryTableTest, AnOpenTableOutlivesADisconnect) {
  table_.Open("Zidle");
  // The open table keeps working without the connection: it can still be walked, and its deletes
  // still reach the storage.
  db_.Disconnect();
  EXPECT_EQ(Walk(), "abc");
  // Needed because Walk() has left the table at its end, where Delete() would throw.
  table_.First();
  table_.Delete();
  EXPECT_EQ(Stored().LiveRows().size(), 2u);
}

// Lookups start where the last one ended and where a name's length and end letters place it;
// whatever the order of the lookups, a name finds the first column it equals ignoring case.
TEST_F(MemoryTableTest, FieldLookupsInAnyOrderFindTheFirstMatchingColumn) {
  MemoryDatabase& file = catalogue_.At("/db/Veru.mdb");
  // SIRKA and SOUKA have the same length and end letters; Name and NAME are equal ignoring case.
  file.AddTable("Alike", {MemoryColumn("SIRKA", ColumnType::kLong), MemoryColumn("SOUKA", ColumnType::kLong)})
      .AddRow({{"SIRKA", int32_t{1}}, {"SOUKA", int32_t{2}}});
  file.AddTable("Twice", {MemoryColumn("Name", ColumnType::kLong), MemoryColumn("X", ColumnType::kLong),
                          MemoryColumn("NAME", ColumnType::kLong)})
      .AddRow({{"Name", int32_t{1}}, {"X", int32_t{2}}});  // NAME stays null
  struct Case {
    const char* table;
    std::vector<std::pair<const char*, int32_t>> lookups;
  };
  // The lookups alternate to catch wrong shortcuts. In Alike, "souka" and "SIRKA" look the same by
  // length and end letters, so the whole name has to be compared. In Twice, a search going on from
  // X would meet the third column, NAME, which is null; the expected 1 shows that the first
  // column, Name, wins.
  for (const Case& c : {Case{"Alike", {{"souka", 2}, {"SIRKA", 1}, {"SOUKA", 2}, {"sirka", 1}}},
                        Case{"Twice", {{"X", 2}, {"NAME", 1}, {"name", 1}, {"x", 2}, {"Name", 1}}}}) {
    table_.Open(c.table);
    for (const auto& [field, value] : c.lookups) {
      EXPECT_EQ(table_.FieldValue(field), jet::Value(value)) << c.table << "." << field;
    }
    // Shares its length and first letters with SIRKA, but a near match must not be returned.
    EXPECT_THROW(table_.FieldValue("SIRKB"), DbError);
  }
}

// The catalogue fixtures through the jet engine: what an independent reader read.
class FixtureTableTest : public ::testing::Test {
 protected:
  static std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Empty lines are dropped, so a blank line at the end of a file does not count as a row. A
      // file that cannot be read gives no lines, which then fails the comparison.
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
};

TEST_F(FixtureTableTest, ReadsTheCatalogueAsTheIndependentReaderDoes) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir dir;
  const auto copy = dir.path() / "Data";
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(fixtures / "catalogue" / "Veru.mdb", copy / "Veru.mdb");
  // The copy may take over read-only permissions from the fixture, so write permission for the
  // owner is added.
  std::filesystem::permissions(copy / "Veru.mdb", std::filesystem::perms::owner_write, std::filesystem::perm_options::add);

  // A Windows-form path on a mapped drive.
  CatalogueDb db("ADOConnectionOldMDB", JetStorageOpener(platform::DefaultFileSystem()),
                 platform::PathMapper({{'X', dir.path().string()}}));
  // Letter case differs from the file on disk, so this path needs both the drive map and a
  // case-blind search to be found.
  db.SetConnectionString(BuildConnectionString("X:\\Data\\VERU.MDB"));
  const auto expected_dir = fixtures / "catalogue" / "Veru.expected";
  const std::vector<std::string> names = db.TableNames();
  EXPECT_EQ(names, Lines(expected_dir / "tables.txt"));

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    CatalogueTable table("TableOldMDB", db);
    table.Open(name);
    const std::vector<std::string> rows = Lines(expected_dir / (name + ".jsonl"));
    // Counts rows in step with the expected lines. The check inside the loop stops before reading
    // past them when the table has too many rows; the one after the loop catches too few.
    size_t i = 0;
    for (; !table.Eof(); table.Next(), ++i) {
      ASSERT_LT(i, rows.size());
      const mdbtool::Json row = mdbtool::ParseJson(rows[i]);
      for (const char* column : {"VYROBCE", "SOUBOR"}) {
        const mdbtool::Json* v = row.Find(column);
        ASSERT_NE(v, nullptr);
        // A JSON null is matched with empty text, because FieldText does not keep the two apart.
        EXPECT_EQ(table.FieldText(column), v->is_null() ? "" : v->string()) << "row " << i;
      }
      // Sizes compare as numbers whatever their stored type.
      const mdbtool::Json* width = row.Find("SIRKA");
      ASSERT_NE(width, nullptr);
      if (!width->is_null()) {
        EXPECT_EQ(std::stod(table.FieldText("SIRKA")), width->number()) << "row " << i;
      }
    }
    EXPECT_EQ(i, rows.size());
  }
}

TEST(CatalogueDbFiles, ChangesAreStoredAndARefusedRowLeavesNothing) {
  testing_support::TempDir dir;
  const std::string path = testing_support::WriteCatalogueDatabase(dir / "Veru.mdb");
  // Opens its own connection each time, so it counts what is stored in the file and not what the
  // table under test holds in memory.
  const auto count = [&path] {
    CatalogueDb db("ADOConnectionNewMDB");
    db.SetConnectionString(BuildConnectionString(path));
    CatalogueTable t("TableNewMDB", db);
    t.Open("Zidle");
    return t.RecordCount();
  };
  const size_t before = count();

  CatalogueDb db("ADOConnectionOldMDB");
  db.SetConnectionString(BuildConnectionString(path));
  CatalogueTable table("TableOldMDB", db);
  table.Open("Zidle");
  const std::string first = table.FieldText("SOUBOR");
  table.Delete();
  // Relies on the first two rows of the written catalogue having different SOUBOR values.
  EXPECT_NE(table.FieldText("SOUBOR"), first);
  table.Append();
  table.SetFieldValue("VYROBCE", std::string("Nový"));
  table.SetFieldValue("SOUBOR", std::string("Křeslo"));
  table.SetFieldValue("POPIS", std::string(5000, 'm'));  // a long value
  table.SetFieldInteger("SIRKA", 188);
  table.Post();
  table.Append();
  // The value is accepted when set; the length of 51 against 50 is checked at Post().
  table.SetFieldValue("VYROBCE", std::string(51, 'x'));  // the column holds 50 characters
  EXPECT_THROW(table.Post(), jet::JetError);
  table.Close();
  db.Disconnect();

  // One row was deleted, one stored and one refused, so the count is back where it began.
  EXPECT_EQ(count(), before);
  std::ostringstream out, err;
  // An equal count does not show whether the file is still well formed, so the tool's own check
  // has to pass too.
  EXPECT_EQ(mdbtool::Run({"check", path}, out, err), 0) << out.str() << err.str();
}

TEST(CatalogueDbFiles, AFileThatIsNotADatabaseFailsToConnect) {
  testing_support::TempDir dir;
  // The file exists and has content, so Connect() gets as far as reading it. The error is
  // therefore the engine's JetError, unlike the FsError for a missing file.
  const std::string path = dir.Write("Veru.mdb", std::string(8192, 'x'));
  CatalogueDb db("ADOConnectionOldMDB", JetStorageOpener(platform::DefaultFileSystem()), platform::PathMapper());
  db.SetConnectionString(BuildConnectionString(path));
  try {
    db.Connect();
    FAIL();
  } catch (const jet::JetError& e) {
    EXPECT_NE(std::string(e.what()).find("not a Jet database"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(db.connected());
}

}  // namespace
}  // namespace catalogue_db
