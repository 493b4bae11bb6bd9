// The command line end to end: rows inserted and deleted with mdbtool on the catalogue's
// indexed tables and on a table mdbtool create made leave a file that mdbtool check passes
// and in which Debian's mdb-export reads the same rows (their indexed text columns compared).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tests/tools/write_support.h"
#include "tools/mdbtool/json.h"

namespace {

// Drives mdbtool's create, insert and delete commands on scratch databases and holds each result
// to two judges: the closing line of mdbtool check and the rows mdb-export prints. The tests feed
// CatalogueRows text to the insert command, then call ExpectSoundAndReadable, which reduces both
// tools' exports to sorted VYROBCE|SOUBOR strings, so neither row order nor the other columns
// affect the comparison. An unexpected exit code is recorded here without stopping the test, so
// the steps after it still run.
std::string Mdbtool(const std::vector<std::string>& args, int expected_rc = 0) {
  const testing_support::MdbtoolResult r = testing_support::RunMdbtool(args);
  EXPECT_EQ(r.rc, expected_rc) << args[0] << ": " << r.err << r.out;
  return r.out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(line);
  while (std::getline(in, part, sep)) parts.push_back(part);
  // getline yields no empty part after a final separator: "A\t" gives just "A", and this adds the
  // "" so that a row ending in an empty column keeps its field count. An empty line still gives no
  // parts.
  if (!line.empty() && line.back() == sep) parts.emplace_back();
  return parts;
}

// The indexed text columns of every row, as "VYROBCE|SOUBOR" (null and empty alike, as
// mdb-export prints both as nothing), sorted.
std::vector<std::string> KeyColumnsFromMdbExport(const std::string& db, const std::string& table) {
  // With -Q the text fields come unquoted, so cutting at newlines and tabs works as long as no
  // value holds either. The names sit in single quotes for the shell and must not contain one.
  std::istringstream in(testing_support::RunCommand("mdb-export -Q -d '\t' '" + db + "' '" + table + "' 2>/dev/null"));
  std::string line;
  std::getline(in, line);
  const std::vector<std::string> header = Split(line, '\t');
  // For a column the table lacks, find returns end() and the index equals header.size(). The
  // bounds test below then yields "", matching what KeyColumnsFromExport makes of an absent
  // member.
  const size_t v = std::find(header.begin(), header.end(), "VYROBCE") - header.begin();
  const size_t s = std::find(header.begin(), header.end(), "SOUBOR") - header.begin();
  std::vector<std::string> rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Split(line, '\t');
    rows.push_back((v < f.size() ? f[v] : "") + "|" + (s < f.size() ? f[s] : ""));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> KeyColumnsFromExport(const std::string& jsonl) {
  std::vector<std::string> rows;
  std::istringstream in(jsonl);
  std::string line;
  // An absent member, a null and an empty string all become "", because mdb-export's text cannot
  // tell them apart.
  auto text = [](const mdbtool::Json* j) { return j == nullptr || j->is_null() ? std::string() : j->string(); };
  while (std::getline(in, line)) {
    const mdbtool::Json row = mdbtool::ParseJson(line);
    rows.push_back(text(row.Find("VYROBCE")) + "|" + text(row.Find("SOUBOR")));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Rows for a catalogue table: Czech producers in several casings, empty and null ones,
// duplicates, file names long enough that index pages split many times.
std::string CatalogueRows(int count, unsigned seed) {
  // These are pieces of JSON text, quotes included, so that null can go in bare beside the empty
  // string.
  const char* producers[] = {"\"Čerpadla\"", "\"ČERPADLA\"", "\"čerpadla\"", "\"Škoda\"", "\"škoda\"",
                             "\"Acme\"",     "\"ACME\"",     "\"acme\"",     "null",       "\"\""};
  // The standard fixes mt19937's sequence for a given seed, so a failing run can be repeated with
  // the same rows.
  std::mt19937 rng(seed);
  std::string rows;
  for (int i = 0; i < count; ++i) {
    std::string file = "Sedačky\\\\Kancelářské\\\\";
    // Zero to five repeats of 13 characters. The longest value for i = 1499 has 20 + 65 + 4 + 4 =
    // 93 characters, within the length of 100 that the created table declares for SOUBOR.
    for (unsigned k = rng() % 6; k > 0; --k) file += "dlouhý_název_";
    // The row number makes each non-null SOUBOR distinct, which the created table's unique index
    // requires.
    file += std::to_string(i) + ".aco";
    // Rows 0, 17, 34 and so on have no SOUBOR. Among 1500 rows that makes 89 nulls, which the
    // unique index has to accept because it ignores nulls.
    rows += std::string("{\"VYROBCE\":") + producers[rng() % 10] + ",\"SOUBOR\":" +
            (i % 17 == 0 ? std::string("null") : "\"" + file + "\"") + ",\"NAZEV\":\"Židle č. " +
            std::to_string(i % 300) + "\",\"CENA\":\"" + std::to_string(i % 1000) + ".5000\"}\n";
  }
  return rows;
}

void ExpectSoundAndReadable(const std::string& db, const std::vector<std::string>& tables) {
  const std::string check = Mdbtool({"check", db});
  EXPECT_TRUE(check.ends_with("CHECK PASSED\n")) << check;
  for (const std::string& t : tables) {
    const std::vector<std::string> ours = KeyColumnsFromExport(Mdbtool({"export", db, t}));
    // Two empty lists would compare equal, so an export without rows must fail here on its own.
    EXPECT_GT(ours.size(), 0u) << t;
    EXPECT_EQ(KeyColumnsFromMdbExport(db, t), ours) << t;
  }
}

TEST(CheckAfterWrites, CatalogueTablesStaySoundThroughInsertAndDelete) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir dir;
  const std::string db = dir / "Veru.mdb";
  std::filesystem::copy_file(fixtures / "catalogue/Veru.mdb", db);
  // On POSIX systems copy_file carries the source's permissions over, so the copy of a read-only
  // fixture could not be written without this.
  std::filesystem::permissions(db, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  for (const char* table : {"Zidle", "Stoly"}) {
    const std::string rows = dir.Write(std::string(table) + ".jsonl", CatalogueRows(1200, 5));
    Mdbtool({"insert", db, table, rows});
  }
  // The value to match is given as JSON: "\"Acme\"" is a string, while the bare null below selects
  // rows without a producer.
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"Acme\""});
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "null"});
  Mdbtool({"delete", db, "Stoly", "VYROBCE", "\"škoda\""});
  // GROUPS was not written to; it is read as well to show that changes to its neighbours left it
  // intact.
  ExpectSoundAndReadable(db, {"Zidle", "Stoly", "GROUPS"});
}

TEST(CheckAfterWrites, CreatedTableStaysSoundThroughInsertAndDelete) {
  testing_support::TempDir dir;
  const std::string definition = dir.Write("def.json", R"({"tables": [
    {"name": "Zidle",
     "columns": [{"name": "ID", "type": "LONG", "autoNumber": true},
                 {"name": "VYROBCE", "type": "TEXT", "length": 50},
                 {"name": "SOUBOR", "type": "TEXT", "length": 100},
                 {"name": "NAZEV", "type": "TEXT", "length": 100},
                 {"name": "CENA", "type": "MONEY"}],
     "indexes": [{"name": "PrimaryKey", "columns": ["ID"], "primaryKey": true},
                 {"name": "VYROBCE", "columns": ["VYROBCE", {"name": "CENA", "ascending": false}]},
                 {"name": "SOUBOR", "columns": [{"name": "SOUBOR", "ascending": false}], "unique": true,
                  "ignoreNulls": true}],
     "rows": [{"VYROBCE": "Čerpadla", "SOUBOR": "a.aco", "NAZEV": "první", "CENA": "1.0000"}]}]})");
  const std::string db = dir / "new.mdb";
  Mdbtool({"create", definition, db});
  Mdbtool({"insert", db, "Zidle", dir.Write("rows.jsonl", CatalogueRows(1500, 9))});
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"ACME\""});
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"\""});
  ExpectSoundAndReadable(db, {"Zidle"});
  // A file name already there is refused by the unique index, the others go in.
  const std::string dup = dir.Write("dup.jsonl", "{\"SOUBOR\": \"a.aco\"}\n{\"SOUBOR\": \"b.aco\"}\n");
  // The row with a.aco came from the definition file and has the producer Čerpadla, so neither
  // delete above named it. One refused row is enough for exit code 1.
  const std::string out = Mdbtool({"insert", db, "Zidle", dup}, 1);
  ExpectSoundAndReadable(db, {"Zidle"});
}

}  // namespace
