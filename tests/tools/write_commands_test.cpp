// mdbtool create, insert and delete, with what they wrote read back by mdbtool and by the
// independent reader (mdbtools' mdb-json).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "jet/database.h"
#include "tests/common/catalogue_tables.h"
#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"
#include "tools/mdbtool/base64.h"

namespace {

using testing_support::CompareWithIndependentReader;
using testing_support::Mdbtool;
using testing_support::TempDir;

// A macro rather than a function because GTEST_SKIP returns from the function it stands in: inside
// a helper it would leave the helper and the test would run on. It therefore belongs directly in a
// test body, ahead of any work that needs mdb-json.
#define REQUIRE_MDBTOOLS() \
  if (!testing_support::HaveMdbTools()) GTEST_SKIP() << "mdbtools (mdb-json) not installed"

// AppendJsonString adds the quotes and the escapes, so the result can be spliced into a definition
// or a row as a complete JSON value.
std::string Quoted(const std::string& s) {
  std::string out;
  mdbtool::AppendJsonString(out, s);
  return out;
}

// Counts copies of the unit, not bytes: Repeat("Ž", 255) is 255 characters but 510 bytes of UTF-8.
// Zero times gives an empty string.
std::string Repeat(const std::string& unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

// n bytes, none of them 0 (mdbtools prints BINARY columns up to their first 0 byte).
std::string B64(size_t n) {
  // n may be 0: the loop is then skipped and the result is the bare prefix "b64:", which stands
  // for empty binary data.
  std::vector<uint8_t> b(n);
  // The remainder is 0 to 254, so adding 1 keeps each byte within 1 to 255. For i = 8 it is 248,
  // giving 249; for i = 9 it is 279 % 255 = 24, giving 25. The i / 997 term shifts the sequence by
  // one every 997 bytes, so a long value is not one plain cycle of 255 bytes.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(1 + (i * 31 + i / 997) % 255);
  return Quoted("b64:" + mdbtool::Base64Encode(b));
}

// Every type, with its limits, nulls, Czech text and long values of the sizes that take each
// of the three stored forms.
std::string Definition() {
  std::string rows;
  // Puts the separator before each row but the first, so the rows can be joined into a JSON array
  // with no trailing comma.
  auto row = [&](const std::string& r) { rows += (rows.empty() ? "" : ",\n") + r; };
  // The low end of each range. MONEY is a 64-bit integer scaled by 10000, hence
  // -922337203685477.5808. P, O and BIN are empty here, not null; mdbtools prints both as null,
  // and the comparison lets an empty value pass for that reason.
  row(R"({"ID":1,"T":"Příliš žluťoučký kůň úpěl ďábelské ódy","B":0,"I":-32768,"L":-2147483648,)"
      R"("M":"-922337203685477.5808","F":-3.4028235e38,"D":-1.7976931348623157e308,"DT":"1900-01-01T00:00:00",)"
      R"("OK":false,"N":"-9999999999999999999999.999999","G":"{00000000-0000-0000-0000-000000000000}",)"
      R"("P":"","O":"b64:","BIN":"b64:"})");
  // The high end of each range. T fills its declared length of 255 counted in characters, though
  // it is 510 bytes in UTF-8, and BIN fills its 255 bytes. O is 1 MiB. The date in 9999 is outside
  // the years compared with mdbtools, so there it only has to be accepted.
  row(R"({"ID":2,"T":)" + Quoted(Repeat("Ž", 255)) + R"(,"B":255,"I":32767,"L":2147483647,)"
      R"("M":"922337203685477.5807","F":3.4028235e38,"D":1.7976931348623157e308,"DT":"9999-12-31T23:59:59",)"
      R"("OK":true,"N":"9999999999999999999999.999999","G":"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}",)"
      R"("P":)" + Quoted(Repeat("č", 100)) + R"(,"O":)" + B64(1 << 20) + R"(,"BIN":)" + B64(255) + "}");
  // A middle size for both long columns: 500 copies of a 6-character unit make 3000 characters,
  // beside 3000 bytes of binary data. The columns not named here are left for create to fill with
  // null.
  row(R"({"ID":3,"P":)" + Quoted(Repeat("Ďábel ", 500)) + R"(,"O":)" + B64(3000) + "}");
  // Within what mdbtools holds of one value (200,000 bytes of UTF-8).
  row(R"({"ID":4,"P":)" + Quoted(Repeat("Příliš žluťoučký kůň. ", 100000 / 22) + Repeat("ú", 100000 % 22)) + R"(,"D":0.1,"F":0.1,"DT":"2024-02-29T12:34:56"})");
  // Nulls written out, where the rows around it simply omit columns. BOOLEAN has no null to store,
  // so OK comes back as false.
  row(R"({"ID":5,"T":null,"B":null,"I":null,"L":null,"M":null,"F":null,"D":null,"DT":null,"OK":null,)"
      R"("N":null,"G":null,"P":null,"O":null,"BIN":null})");
  row(R"({"P":)" + Quoted(Repeat("x", 3000)) + "}");  // autonumber 6, text that Jet stores compressed
  return R"({"tables": [{"name": "Vše",
   "columns": [{"name": "ID", "type": "LONG", "autoNumber": true},
               {"name": "T", "type": "TEXT", "length": 255}, {"name": "B", "type": "BYTE"},
               {"name": "I", "type": "INT"}, {"name": "L", "type": "LONG"}, {"name": "M", "type": "MONEY"},
               {"name": "F", "type": "FLOAT"}, {"name": "D", "type": "DOUBLE"},
               {"name": "DT", "type": "SHORT_DATE_TIME"}, {"name": "OK", "type": "BOOLEAN"},
               {"name": "N", "type": "NUMERIC", "precision": 28, "scale": 6}, {"name": "G", "type": "GUID"},
               {"name": "P", "type": "MEMO"}, {"name": "O", "type": "OLE"},
               {"name": "BIN", "type": "BINARY", "length": 255}],
   "rows": [)" + rows + "]}]}";
}

TEST(WriteCommands, CreatedDatabaseReadsTheSameInBothReaders) {
  REQUIRE_MDBTOOLS();
  TempDir dir;
  const std::string def = dir.Write("def.json", Definition());
  const std::string db = dir / "new.mdb";
  std::string out, err;
  ASSERT_EQ(Mdbtool({"create", def, db}, &out, &err), 0) << err;
  EXPECT_EQ(Mdbtool({"tables", db}, &out), 0);
  EXPECT_EQ(out, "Vše\n");
  // The path goes through a shell in single quotes, so it must not contain one itself. The exact
  // match also shows that mdbtools lists no other user table.
  EXPECT_EQ(testing_support::RunCommand("mdb-tables -1 '" + db + "'"), "Vše\n");
  // The comparison returns one line for each difference, and each becomes a failure of its own; an
  // empty list passes.
  for (const std::string& d : CompareWithIndependentReader(db, "Vše")) ADD_FAILURE() << d;
  ASSERT_EQ(Mdbtool({"export", db, "Vše"}, &out), 0);
  const auto rows = testing_support::JsonLines(out);
  // Fatal on a mismatch, because the checks below index up to rows[5].
  ASSERT_EQ(rows.size(), 6u);
  // The unit is 22 characters long, so 100000 / 22 = 4545 copies give 99990 and the remainder adds
  // 10 more: exactly 100000 characters. In UTF-8 that is 4545 * 31 + 20 = 140915 bytes, under the
  // mdbtools limit.
  EXPECT_EQ(rows[3].Find("P")->string(), Repeat("Příliš žluťoučký kůň. ", 100000 / 22) + Repeat("ú", 100000 % 22));
  // 4 characters of "b64:" plus 4 for each started group of 3 bytes: 1048576 bytes make 349526
  // groups, so 1398104 + 4 = 1398108.
  EXPECT_EQ(rows[1].Find("O")->string().size(), 4 + ((1u << 20) + 2) / 3 * 4);
  // The last row gives no ID, so its number has to follow on from the explicit 1 to 5.
  EXPECT_EQ(rows[5].Find("ID")->number(), 6);
  EXPECT_FALSE(rows[4].Find("OK")->boolean());
  EXPECT_EQ(Mdbtool({"check", db}, &out), 0) << out;
  // The schema pasted back recreates the table.
  EXPECT_EQ(Mdbtool({"schema", db, "Vše"}, &out), 0);
  // Searches the printed text, so it depends on the space schema puts after the colon.
  EXPECT_NE(out.find("\"autoNumber\": true"), std::string::npos);
}

// Each value form the documentation gives, read by insert and written back by export as it was.
TEST(WriteCommands, EveryDocumentedValueFormReadsAndWritesBackAsItStands) {
  // The json text serves as both input and expected output, byte for byte, so each value must be
  // spelled as export prints it: MONEY as a string with four decimals, a large exponent as e+308.
  // The form e308, which Definition() uses, is read as well but would not match here.
  struct Case {
    const char* type;
    const char* json;
  } cases[] = {
      {"TEXT", R"("Čerpadla \"A\" \\ / \u0001\b\f\n\r\t")"}, {"MEMO", R"("")"}, {"BYTE", "255"},
      {"INT", "-32768"}, {"LONG", "2147483647"}, {"FLOAT", "0.1"}, {"FLOAT", R"("NaN")"},
      {"DOUBLE", "-1.7976931348623157e+308"}, {"DOUBLE", "5e-324"}, {"DOUBLE", R"("Infinity")"},
      {"DOUBLE", R"("-Infinity")"}, {"DOUBLE", "0.30000000000000004"}, {"MONEY", R"("35000.5000")"},
      {"SHORT_DATE_TIME", R"("2024-02-29T12:34:56")"}, {"SHORT_DATE_TIME", R"("1899-12-30T00:00:00.125")"},
      {"BOOLEAN", "true"}, {"BOOLEAN", "false"}, {"OLE", R"("b64:")"}, {"BINARY", R"("b64:AP8Q")"},
      {"GUID", R"("{0123ABCD-4567-89EF-0123-456789ABCDEF}")"}, {"LONG", "null"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // Names the type and value in any failure below, since all cases share the same assertions.
    SCOPED_TRACE(std::string(c.type) + " " + c.json);
    const std::string db = dir / "forms.mdb";
    // All cases use one path, and create refuses a file that exists. On the first pass there is
    // nothing to remove, which is not an error.
    std::filesystem::remove(db);
    const std::string def = dir.Write(
        "def.json", std::string(R"({"tables": [{"name": "T", "columns": [{"name": "V", "type": ")") + c.type + "\"}]}]}");
    ASSERT_EQ(Mdbtool({"create", def, db}), 0);
    const std::string line = std::string(R"({"V":)") + c.json + "}";
    std::string out, err;
    ASSERT_EQ(Mdbtool({"insert", db, "T", dir.Write("row.jsonl", line + "\n")}, &out, &err), 0) << err;
    ASSERT_EQ(Mdbtool({"export", db, "T"}, &out), 0);
    // The null case shows that export prints a null column as null rather than leaving it out,
    // unlike mdb-json.
    EXPECT_EQ(out, line + "\n");
  }
}

// 200 columns and 20 indexes: a definition of about 12 KB, spread over continuation pages.
TEST(WriteCommands, WideTableSpansDefinitionPages) {
  REQUIRE_MDBTOOLS();
  TempDir dir;
  std::string cols, indexes, row;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "Sloupec_" + std::to_string(1000 + i);
    // Every third column is LONG, from the first: 67 LONG and 133 TEXT. The three strings are
    // built in the same pass so that column, index and value agree on name and type.
    const bool text = i % 3 != 0;
    cols += std::string(i ? "," : "") + R"({"name":")" + name + R"(","type":")" + (text ? "TEXT" : "LONG") + R"(","length":20})";
    // Indexes fall on i = 0, 10, ... 190, which makes the 20 expected at the end. The first comes
    // at i = 0, so testing i for the comma works here too. Where i is a multiple of 30 the index
    // is on a LONG column, otherwise on TEXT.
    if (i % 10 == 0) indexes += std::string(i ? "," : "") + R"({"name":"I)" + std::to_string(i) + R"(","columns":[")" + name + R"("]})";
    row += std::string(i ? "," : "") + "\"" + name + "\":" + (text ? "\"č" + std::to_string(i) + "\"" : std::to_string(i));
  }
  const std::string def = dir.Write("wide.json", R"({"tables":[{"name":"Široká","columns":[)" + cols +
                                                     R"(],"indexes":[)" + indexes + R"(],"rows":[{)" + row + "}]}]}");
  std::string out, err;
  ASSERT_EQ(Mdbtool({"create", def, dir / "wide.mdb"}, &out, &err), 0) << err;
  for (const std::string& d : CompareWithIndependentReader(dir / "wide.mdb", "Široká")) ADD_FAILURE() << d;
  EXPECT_EQ(Mdbtool({"check", dir / "wide.mdb"}, &out), 0) << out;
  ASSERT_EQ(Mdbtool({"schema", dir / "wide.mdb", "Široká"}, &out), 0);
  EXPECT_EQ(mdbtool::ParseJson(out).Find("indexes")->array().size(), 20u);
}

// `schema` with the rows of `export` pasted into a definition recreates the catalogue's tables,
// indexes included: the same rows, and a file that checks out.
TEST(WriteCommands, SchemaAndExportRecreateTheTables) {
  REQUIRE_MDBTOOLS();
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  const std::string source = (fixtures / "catalogue/Veru.mdb").string();
  std::string out;
  ASSERT_EQ(Mdbtool({"tables", source}, &out), 0);
  std::vector<std::string> names;
  std::istringstream lines(out);
  for (std::string name; std::getline(lines, name);) names.push_back(name);
  mdbtool::Json tables = mdbtool::Json::Array();
  std::map<std::string, std::string> exports;
  for (const std::string& name : names) {
    ASSERT_EQ(Mdbtool({"schema", source, name}, &out), 0);
    // schema prints one table object in the form create takes, so adding "rows" to it is all that
    // is needed to make it an entry of "tables".
    mdbtool::Json table = mdbtool::ParseJson(out);
    // The export text is kept as well as parsed: the rows go into the definition, the text is what
    // the copy must reproduce.
    ASSERT_EQ(Mdbtool({"export", source, name}, &exports[name]), 0);
    mdbtool::Json rows = mdbtool::Json::Array();
    // The loop keeps the returned vector alive until it ends, so its rows can be moved out instead
    // of copied.
    for (mdbtool::Json& row : testing_support::JsonLines(exports[name])) rows.Push(std::move(row));
    table.Add("rows", std::move(rows));
    tables.Push(std::move(table));
  }
  mdbtool::Json def = mdbtool::Json::Object();
  def.Add("tables", std::move(tables));
  const std::string db = dir / "copy.mdb";
  std::string err;
  ASSERT_EQ(Mdbtool({"create", dir.Write("def.json", def.Dump()), db}, &out, &err), 0) << err;
  for (const std::string& name : names) {
    EXPECT_EQ(Mdbtool({"export", db, name}, &out), 0);
    // Compares text, so the order of rows and columns and the spelling of values must match, not
    // just the data.
    EXPECT_EQ(out, exports[name]) << name;
    for (const std::string& d : CompareWithIndependentReader(db, name)) ADD_FAILURE() << d;
  }
  EXPECT_EQ(Mdbtool({"check", db}, &out), 0) << out;
}

TEST(WriteCommands, CreateRefusesAnExistingFileUnlessForced) {
  TempDir dir;
  const std::string def = dir.Write("def.json", R"({"tables":[{"name":"A","columns":[{"name":"X","type":"LONG"}]}]})");
  // The content is not a database, so the test shows that create refuses on the file's existence
  // alone and that --force replaces whatever is there.
  const std::string db = dir.Write("a.mdb", "keep me");
  std::string err;
  EXPECT_EQ(Mdbtool({"create", def, db}, nullptr, &err), 2);
  EXPECT_NE(err.find("already exists"), std::string::npos) << err;
  EXPECT_EQ(testing_support::ReadFileBytes(db), "keep me");
  EXPECT_EQ(Mdbtool({"create", def, db, "--force"}, nullptr, &err), 0) << err;
  // A definition that cannot be built leaves no file behind.
  const std::string bad = dir.Write("bad.json", R"({"tables":[{"name":"A","columns":[{"name":"X","type":"LONG"}],)"
                                                R"("rows":[{"X":"text"}]}]})");
  EXPECT_EQ(Mdbtool({"create", bad, dir / "b.mdb"}, nullptr, &err), 2);
  // Rows are numbered from 1 in messages. The table itself is valid; it is text in a LONG column
  // that makes the build fail.
  EXPECT_NE(err.find("row 1"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "b.mdb"));
}

// The catalogue and Access's other system tables are the file's structure: deleting a row of
// MSysObjects would drop a table unseen, so neither command writes them.
TEST(WriteCommands, SystemTablesAreNotWritten) {
  TempDir dir;
  const std::string def = dir.Write("def.json", R"({"tables":[{"name":"GROUPS","columns":[{"name":"X","type":"LONG"}]}]})");
  const std::string db = dir / "a.mdb";
  ASSERT_EQ(Mdbtool({"create", def, db}), 0);
  const std::string before = testing_support::ReadFileBytes(db);
  // The line end is a separate ordinary literal because \n is not an escape inside a raw string.
  const std::string rows = dir.Write("rows.jsonl", R"({"Name":"X"})" "\n");
  // The vector type is spelled out because the loop deduces its element type from the list. The
  // lower-case name checks that the refusal ignores case.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"delete", db, "MSysObjects", "Name", "\"GROUPS\""},
        std::vector<std::string>{"delete", db, "msysobjects", "Name", "\"GROUPS\""},
        std::vector<std::string>{"insert", db, "MSysObjects", rows}}) {
    std::string err;
    EXPECT_EQ(Mdbtool(command, nullptr, &err), 2) << command[0];
    EXPECT_NE(err.find("system table"), std::string::npos) << err;
    // Compared inside EXPECT_TRUE, so a failure does not print two whole database files.
    EXPECT_TRUE(testing_support::ReadFileBytes(db) == before);
  }
  std::string out;
  EXPECT_EQ(Mdbtool({"tables", db}, &out), 0);
  EXPECT_EQ(out, "GROUPS\n");
}

TEST(WriteCommands, InsertAndDeleteOnARealDatabase) {
  REQUIRE_MDBTOOLS();
  UPDB_REQUIRE_FIXTURES(fixtures);
  TempDir dir;
  // Works on a copy, so the fixture stays as delivered for other tests.
  const std::string db = testing_support::WritableCopy(fixtures / "catalogue/new.mdb", dir / "new.mdb");
  std::string rows;
  // The three VYROBCE spellings get 100 rows each, which the deletes below count on. POPIS varies
  // from empty at i = 0 to 399 copies at i = 57 (57 * 7 = 399). The day is 1 + i % 9, a single
  // digit, so the fixed "0" before it keeps the date valid. BARVA is left out on purpose of the
  // counts below.
  for (int i = 0; i < 300; ++i) {
    rows += R"({"VYROBCE":")" + std::string(i % 3 == 0 ? "Čerpadla" : i % 3 == 1 ? "ČERPADLA" : "Škoda") +
            R"(","SOUBOR":"soubor)" + std::to_string(i) + R"(.aco","NAZEV":"Židle č. )" + std::to_string(i) +
            R"(","POPIS":)" + Quoted(Repeat("Popis výrobku. ", static_cast<size_t>(i * 7 % 400))) +
            R"(,"CENA":")" + std::to_string(i) + R"(.5000","SIRKA":)" + std::to_string(i) +
            R"(,"DATUM":"2020-01-0)" + std::to_string(1 + i % 9) + R"(T08:30:00","SKLADEM":true,"KOEF":0.)" +
            std::to_string(i) + "}\n";
  }
  rows += R"({"VYROBCE":"Zlý","SIRKA":"široký"})" "\n";
  rows += R"({"NEEXISTUJE":1})" "\n";
  const std::string file = dir.Write("rows.jsonl", rows);
  std::string out, err;
  // Exit code 1 means that some rows were refused and the rest stored; 2, as below, means the
  // command as a whole was refused.
  EXPECT_EQ(Mdbtool({"insert", db, "GROUPS", file}, &out, &err), 1);
  EXPECT_EQ(out, "300 rows inserted, 2 refused\n");
  EXPECT_NE(err.find("line 301: column 'SIRKA' (LONG)"), std::string::npos) << err;
  EXPECT_NE(err.find("line 302: table 'GROUPS' has no column 'NEEXISTUJE'"), std::string::npos) << err;
  for (const std::string& d : CompareWithIndependentReader(db, "GROUPS")) ADD_FAILURE() << d;

  // Exactly 100 shows that the match distinguishes case: the rows spelled "Čerpadla" stay.
  ASSERT_EQ(Mdbtool({"delete", db, "GROUPS", "VYROBCE", R"("ČERPADLA")"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "100\n");
  // A JSON null selects rows where the column is null.
  ASSERT_EQ(Mdbtool({"delete", db, "GROUPS", "BARVA", "null"}, &out, &err), 0) << err;
  EXPECT_EQ(out, "201\n");  // the 200 rows of ours still there, and one delivered row
  for (const std::string& d : CompareWithIndependentReader(db, "GROUPS")) ADD_FAILURE() << d;
  EXPECT_EQ(Mdbtool({"check", db}, &out), 0) << out;
  EXPECT_EQ(Mdbtool({"delete", db, "GROUPS", "NIC", "1"}, nullptr, &err), 2);
  EXPECT_EQ(Mdbtool({"delete", db, "GROUPS", "SIRKA", "not json"}, nullptr, &err), 2);
}

TEST(WriteCommands, InsertRefusesDuplicateKeysAndStoresTheOtherRows) {
  TempDir dir;
  const std::string def = dir.Write("def.json", R"({"tables":[{"name":"T",
    "columns":[{"name":"ID","type":"LONG","autoNumber":true},{"name":"KOD","type":"TEXT","length":10},
               {"name":"POPIS","type":"MEMO"}],
    "indexes":[{"name":"PrimaryKey","columns":["ID"],"primaryKey":true},
               {"name":"KOD","columns":["KOD"],"unique":true}]}]})");
  const std::string db = dir / "t.mdb";
  std::string out, err;
  ASSERT_EQ(Mdbtool({"create", def, db}, &out, &err), 0) << err;
  std::string rows;
  for (int i = 0; i < 50; ++i) {
    // Every tenth row repeats a code; its long description is staged before the key is refused.
    const int code = i % 10 == 9 ? i - 1 : i;
    rows += R"({"KOD":"k)" + std::to_string(code) + R"(","POPIS":")" + std::string(5000, 'p') + "\"}\n";
  }
  ASSERT_EQ(Mdbtool({"insert", db, "T", dir.Write("rows.jsonl", rows)}, &out, &err), 1);
  EXPECT_EQ(out, "45 rows inserted, 5 refused\n");
  EXPECT_NE(err.find("line 10: "), std::string::npos) << err;
  // Shows that the refused rows, whose long text had already been staged, leave the file
  // consistent.
  EXPECT_EQ(Mdbtool({"check", db}, &out), 0) << out;
  ASSERT_EQ(Mdbtool({"export", db, "T"}, &out), 0);
  EXPECT_EQ(testing_support::JsonLines(out).size(), 45u);
}

TEST(WriteCommands, InsertIntoADamagedFileWritesNothing) {
  TempDir dir;
  const std::string db = testing_support::WriteCatalogueDatabase(dir / "new.mdb");
  // Takes just the number of the table's definition page, by which its data pages name their
  // owner.
  const uint32_t stoly = jet::Database::Open(db, true)->OpenTable("Stoly")->def().page;
  std::string bytes = testing_support::ReadFileBytes(db);
  // Every data page of Stoly gets a row offset pointing into its own header.
  std::string out;
  int damaged = 0;
  // Walks the raw file in Jet 4 pages of 4096 bytes.
  for (size_t page = 3; page * 4096 < bytes.size(); ++page) {
    const size_t at = page * 4096;
    // Little-endian, low 16 bits, enough for page numbers below 65536. The casts matter where char
    // is signed: a byte of 0x90 would otherwise widen to 0xFFFFFF90 and spoil the result.
    const uint32_t owner = static_cast<uint8_t>(bytes[at + 4]) | static_cast<uint8_t>(bytes[at + 5]) << 8;
    // Type 1 marks a data page, bytes 4 onwards hold its owner and byte 12 is the low byte of its
    // row count. Pages without rows have no offset to damage.
    if (bytes[at] == 1 && owner == stoly && bytes[at + 12] != 0) {
      // Bytes 14 and 15 hold the first row's offset; 2 lies inside the page header, where no row
      // can start.
      bytes[at + 14] = 2;
      bytes[at + 15] = 0;
      ++damaged;
    }
  }
  // Without this the test could pass over an undamaged file, should the page layout or the table's
  // contents change.
  ASSERT_GT(damaged, 0);
  { std::ofstream(db, std::ios::binary | std::ios::trunc) << bytes; }
  const std::string file = dir.Write("rows.jsonl", R"({"VYROBCE":"Nový"})" "\n");
  std::string err;
  EXPECT_EQ(Mdbtool({"insert", db, "Stoly", file}, &out, &err), 2);
  EXPECT_NE(err.find("offset out of range"), std::string::npos) << err;
  // The reference is the damaged image, so even a partly written page or a changed counter would
  // show.
  EXPECT_EQ(testing_support::ReadFileBytes(db), bytes);
}

}  // namespace
