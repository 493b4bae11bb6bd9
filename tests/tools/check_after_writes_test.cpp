// The command line end to end: rows inserted and deleted with mdbtool on the catalogue's
// indexed tables and on a table mdbtool create made leave a file that mdbtool check passes
// and that Debian's mdb-export reads row for row.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/common/fixtures.h"
#include "tests/common/temp_dir.h"
#include "tools/mdbtool/commands.h"

namespace {

std::string Mdbtool(const std::vector<std::string>& args, int expected_rc = 0) {
  std::ostringstream out, err;
  const int rc = mdbtool::Run(args, out, err);
  EXPECT_EQ(rc, expected_rc) << args[0] << ": " << err.str() << out.str();
  return out.str();
}

size_t CountLines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

size_t MdbExportLines(const std::string& db, const std::string& table) {
  const std::string cmd = "mdb-export '" + db + "' '" + table + "' 2>/dev/null | wc -l";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return 0;
  char buf[64] = {0};
  const bool read = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  return read ? std::stoul(buf) : 0;
}

// Rows for a catalogue table: Czech producers in several casings, empty and null ones,
// duplicates, file names long enough that index pages split many times.
std::string CatalogueRows(int count, unsigned seed) {
  const char* producers[] = {"\"Čerpadla\"", "\"ČERPADLA\"", "\"čerpadla\"", "\"Škoda\"", "\"škoda\"",
                             "\"Acme\"",     "\"ACME\"",     "\"acme\"",     "null",       "\"\""};
  std::mt19937 rng(seed);
  std::string rows;
  for (int i = 0; i < count; ++i) {
    std::string file = "Sedačky\\\\Kancelářské\\\\";
    for (unsigned k = rng() % 6; k > 0; --k) file += "dlouhý_název_";
    file += std::to_string(i) + ".aco";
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
    const size_t ours = CountLines(Mdbtool({"export", db, t}));
    EXPECT_EQ(MdbExportLines(db, t), ours + 1) << t;  // mdb-export adds a header line
  }
}

TEST(CheckAfterWrites, CatalogueTablesStaySoundThroughInsertAndDelete) {
  UPDB_REQUIRE_FIXTURES(fixtures);
  testing_support::TempDir dir;
  const std::string db = dir / "Veru.mdb";
  std::filesystem::copy_file(fixtures / "catalogue/Veru.mdb", db);
  std::filesystem::permissions(db, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  for (const char* table : {"Zidle", "Stoly"}) {
    const std::string rows = dir.Write(std::string(table) + ".jsonl", CatalogueRows(1200, 5));
    Mdbtool({"insert", db, table, rows});
  }
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "\"Acme\""});
  Mdbtool({"delete", db, "Zidle", "VYROBCE", "null"});
  Mdbtool({"delete", db, "Stoly", "VYROBCE", "\"škoda\""});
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
  const std::string out = Mdbtool({"insert", db, "Zidle", dup}, 1);
  ExpectSoundAndReadable(db, {"Zidle"});
}

}  // namespace
