// Whole runs over the shared catalogue fixtures: Veru.mdb as the application's database and
// new.mdb as the delivered one, written through the jet engine and read back by our reader,
// by mdb-export (an independent reader) and by mdbtool's consistency check.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/catalogue_table.h"
#include "catalogue_db/connection_string.h"
#include "engine/update_run.h"
#include "platform/text.h"
#include "tests/common/files.h"
#include "tests/common/fixtures.h"
#include "tests/engine/run_support.h"
#include "tools/mdbtool/commands.h"
#include "tools/mdbtool/json.h"

namespace engine {
namespace {

using testing_support::FakePlayer;
using testing_support::RecordingPrompt;
using testing_support::RecordingSink;
using testing_support::TempDir;

// Sets the order of the fields in every row text below, so rows from the three readers can be
// compared as strings. The loops take their pointers from this array, which is why comparing with
// kColumns[0] finds the first column.
constexpr const char* kColumns[] = {"VYROBCE", "SOUBOR", "SIRKA", "HLOUBKA", "VYSKA"};

// "VYROBCE|SOUBOR|SIRKA|HLOUBKA|VYSKA" of every row of an expected-rows file.
std::vector<std::pair<std::string, std::string>> ExpectedRows(const std::filesystem::path& jsonl) {
  std::vector<std::pair<std::string, std::string>> out;  // producer, row text
  std::ifstream in(jsonl);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const mdbtool::Json row = mdbtool::ParseJson(line);
    std::string text;
    for (const char* c : kColumns) {
      // A column that is absent or null leaves its field empty but keeps its separator, so the
      // later fields do not shift.
      const mdbtool::Json* v = row.Find(c);
      if (c != kColumns[0]) text += '|';
      if (v && v->kind() == mdbtool::Json::Kind::kString) text += v->string();
      if (v && v->kind() == mdbtool::Json::Kind::kNumber) text += v->number_text();
    }
    const mdbtool::Json* producer = row.Find("VYROBCE");
    // The producer is kept beside the text so that callers can filter by it and know where the
    // next field starts. A null or absent one becomes an empty string.
    out.emplace_back(producer && !producer->is_null() ? producer->string() : "", text);
  }
  return out;
}

// Reads through the same catalogue_db classes that serve as the application's reader. The rows are
// sorted, so a comparison does not depend on where the run stored them.
std::vector<std::string> OurRows(const std::string& path, const std::string& table_name) {
  catalogue_db::CatalogueDb db("ADOConnectionOldMDB");
  db.SetConnectionString(catalogue_db::BuildConnectionString(path));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open(table_name);
  std::vector<std::string> rows;
  for (; !table.Eof(); table.Next()) {
    std::string text;
    for (const char* c : kColumns) text += (c == kColumns[0] ? "" : "|") + table.FieldText(c);
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Splits mdb-export's CSV: a header line, then quoted texts and bare numbers.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one: "a""b" is read as a"b. The second one is
      // skipped here, or it would end the text. Commas and line breaks inside quotes are kept as
      // they are.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(field);
      field.clear();
      // Opens the next row at once, so a text that ends with a line break leaves an empty last
      // row, which is dropped at the end.
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  // Stores the last field when the text does not end with a line break.
  if (!rows.back().empty() || !field.empty()) rows.back().push_back(field);
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The rows as mdb-export reads them, or nullopt when mdb-export is not installed. Whatever it
// says on standard error (a page it finds out of place, say) is put in `complaints`.
std::optional<std::vector<std::string>> ExportedRows(const std::string& path, const std::string& table,
                                                     std::string& complaints) {
  if (std::system("command -v mdb-export >/dev/null 2>&1") != 0) return std::nullopt;
  // The pipe carries standard output only, so the complaints go through a file beside the
  // database, removed once it has been read.
  const std::string err_file = path + ".export-errors";
  const std::string command = "mdb-export '" + path + "' '" + table + "' 2>'" + err_file + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // Waits for the command to end, so the file of complaints is complete when it is read next.
  const int status = pclose(pipe);
  complaints = testing_support::ReadFileBytes(err_file);
  std::filesystem::remove(err_file);
  // A failure comes back as a row and not as nullopt: the caller skips its check on nullopt,
  // whereas this text makes the comparison fail and says why.
  if (status != 0) return std::vector<std::string>{"mdb-export failed"};
  const auto csv = ParseCsv(out);
  std::vector<size_t> positions;
  for (const char* c : kColumns) {
    // Columns are found by their names in the header line, so the order in which mdb-export writes
    // them does not matter.
    const auto it = std::find(csv[0].begin(), csv[0].end(), c);
    if (it == csv[0].end()) return std::vector<std::string>{std::string("no column ") + c};
    positions.push_back(static_cast<size_t>(it - csv[0].begin()));
  }
  std::vector<std::string> rows;
  for (size_t r = 1; r < csv.size(); ++r) {
    std::string text;
    // at() throws on a row with too few fields instead of reading past its end.
    for (size_t k = 0; k < positions.size(); ++k) text += (k ? "|" : "") + csv[r].at(positions[k]);
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

class FixtureRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so without the fixtures these tests
    // are skipped and do not fail.
    auto fixtures = testing_support::FixturesDir();
    if (!fixtures) GTEST_SKIP() << "../shared/fixtures not present";
    dir_ = *fixtures / "catalogue";
    std::filesystem::create_directories(tmp.path() / "app/VELORIN/Data");
    std::filesystem::create_directories(tmp.path() / "app/VELORIN/bitmap");
    std::filesystem::create_directories(tmp.path() / "obj");
    // The runs work on copies, so the shared fixtures stay as they are for other tests.
    Copy(dir_ / "Veru.mdb", tmp.path() / "app/VELORIN/Data/Veru.mdb");
    Copy(dir_ / "new.mdb", tmp.path() / "new.mdb");
    UpdateJob& job = engine.job();
    job.app_exe_path = tmp / "app/VELORIN.exe";
    job.app_dir = tmp / "app/";
    job.data_file = tmp / "app/VELORIN/Data/Veru.mdb";
    job.new_db_path = tmp / "new.mdb";
    job.object_dir = tmp / "obj/";
    job.table_name = "Zidle";
    job.producer = "Acme";
  }
  static void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to);
    // The copy may take over a read-only mode from the fixture, and the run has to write to the
    // database.
    std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  }
  void RunZidle(uint8_t operation, const std::string& producer);
  // Asks for both the exit code and the printed verdict, and shows the tool's output when either
  // is wrong.
  void CheckDatabase(const std::string& path) {
    std::ostringstream out, err;
    EXPECT_EQ(mdbtool::Run({"check", path}, out, err), 0) << out.str() << err.str();
    EXPECT_NE(out.str().find("CHECK PASSED"), std::string::npos) << out.str();
  }

  std::filesystem::path dir_;
  TempDir tmp;
  UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
  FakePlayer player{platform::DefaultFileSystem()};
  RecordingSink sink;
  RecordingPrompt prompt;
};

// Runs Zidle for producer and checks the rows afterwards: in update mode the producer's old
// rows are gone; the delivered rows with an object file are added with the measured sizes.
void FixtureRunTest::RunZidle(uint8_t operation, const std::string& producer) {
  engine.job().operation = operation;
  engine.job().producer = producer;
  std::vector<std::string> expected;
  // Starts from the rows known to be in the database. Update mode leaves out the producer's own,
  // whatever the case of their ASCII letters; the other mode keeps them all.
  for (const auto& [p, row] : ExpectedRows(dir_ / "Veru.expected/Zidle.jsonl")) {
    if (operation != kUpdateProducer || !platform::EqualsIgnoreAsciiCase(p, producer)) expected.push_back(row);
  }
  // Objects for the delivered rows: most as ".aco", one only as ".dat", one missing.
  int n = 0;
  for (const auto& [p, row] : ExpectedRows(dir_ / "new.expected/Zidle.jsonl")) {
    if (!platform::EqualsIgnoreAsciiCase(p, producer)) continue;
    // The text between the first and second separator. For "Acme|Model 1|..." it starts at 5, the
    // next separator is at 12, and 12 - 4 - 1 gives the 7 characters of "Model 1".
    const std::string file = row.substr(p.size() + 1, row.find('|', p.size() + 1) - p.size() - 1);
    ++n;
    // The third row gets no object and is not expected in the table. It counts in n all the same,
    // so the fourth becomes the ".dat" one.
    if (n == 3) continue;
    tmp.Write("obj/Chairs/" + file + (n == 4 ? ".dat" : ".aco"), "object");
    // The three sizes are those measured through the player, in place of the ones the delivered
    // row carries.
    expected.push_back(p + "|" + file + "|500|1000|62");
  }
  // With fewer than four delivered rows the missing object or the ".dat" one would go untested.
  ASSERT_GT(n, 3);
  std::sort(expected.begin(), expected.end());
  tmp.Write("obj/Chairs.dir", "chairs");

  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();

  ASSERT_EQ(run.ending(), RunEnding::kFinished);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // log.
  EXPECT_TRUE(engine.error_log().empty()) << engine.error_log().lines().front();
  const std::string target = engine.job().data_file;
  EXPECT_EQ(OurRows(target, "Zidle"), expected);
  std::string complaints;
  // Left out where mdb-export is not installed; the rows have then been checked by our reader
  // alone.
  if (auto exported = ExportedRows(target, "Zidle", complaints)) {
    EXPECT_EQ(*exported, expected) << "as mdb-export reads it";
    EXPECT_EQ(complaints, "") << "mdb-export's complaints";
  }
  CheckDatabase(target);
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Chairs.bmp"));
}

TEST_F(FixtureRunTest, NewProducerAddsItsRows) { RunZidle(kNewProducer, "Nový výrobce"); }

TEST_F(FixtureRunTest, UpdateModeReplacesTheProducersRows) {
  // Old previews of Acme, one folder of them to be emptied.
  tmp.Write("app/VELORIN/bitmap/Acme/Set1/Model 1.bmp", "p");
  tmp.Write("app/VELORIN/bitmap/Acme/Set1.bmp", "p");
  tmp.Write("app/VELORIN/bitmap/Acme/Židle Á.bmp", "p");
  // The delivered objects lie in Chairs, so the new previews go there and cannot be mistaken for
  // the old ones in Acme.
  RunZidle(kUpdateProducer, "Acme");
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme/Set1"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme/Set1.bmp"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme/Židle Á.bmp"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Chairs/Model 1.bmp"));
}

TEST_F(FixtureRunTest, NewProducerIntoATableTheSourceLacksAColumnOf) {
  // The delivered Stoly has no "BARVA": each Acme row with an object is logged, none stored.
  engine.job().table_name = "Stoly";
  int objects = 0;
  for (const auto& [producer, row] : ExpectedRows(dir_ / "new.expected/Stoly.jsonl")) {
    if (!platform::EqualsIgnoreAsciiCase(producer, "Acme")) continue;
    const std::string file = row.substr(producer.size() + 1, row.find('|', producer.size() + 1) - producer.size() - 1);
    // Each Acme row needs its object: a row without one would be skipped before the missing column
    // is met, and the number of logged lines would not equal objects.
    tmp.Write("obj/" + file + ".aco", "object");
    ++objects;
  }
  const auto before = OurRows(engine.job().data_file, "Stoly");
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  EXPECT_EQ(run.ending(), RunEnding::kFinished);
  ASSERT_EQ(engine.error_log().size(), static_cast<size_t>(objects));
  EXPECT_THAT(engine.error_log().lines()[0], ::testing::EndsWith("TableNewMDB: Pole 'BARVA' nebylo nalezeno"));
  // A row that fails part of the way must leave nothing behind, not even an incomplete record.
  EXPECT_EQ(OurRows(engine.job().data_file, "Stoly"), before);
  CheckDatabase(engine.job().data_file);
}

TEST_F(FixtureRunTest, SetupFailuresOnRealFiles) {
  {
    engine.job().table_name = "Neexistuje";
    UpdateRun run(engine, player, sink, prompt);
    run.RunUpdate();
    EXPECT_EQ(run.ending(), RunEnding::kSetupFailed);
    EXPECT_THAT(prompt.messages, ::testing::ElementsAre("Nelze otevřít tabulku Neexistuje: tabulka 'Neexistuje' neexistuje"));
  }
  {
    // The prompt is shared by both runs, and the count below must cover the second alone.
    prompt.messages.clear();
    engine.job().table_name = "Zidle";
    // Overwrites the database with 12288 bytes that are no database, so the file exists and has
    // some length but cannot be opened as one.
    tmp.Write("app/VELORIN/Data/Veru.mdb", std::string(3 * 4096, 'x'));
    UpdateRun run(engine, player, sink, prompt);
    run.RunUpdate();
    EXPECT_EQ(run.ending(), RunEnding::kSetupFailed);
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_THAT(prompt.messages[0], ::testing::StartsWith("Nelze otevřít tabulku Zidle: "));
    EXPECT_THAT(prompt.messages[0], ::testing::HasSubstr("soubor není databáze Jet"));
  }
  // Covers both runs: each failed before the first object was handed to the player.
  EXPECT_TRUE(player.calls.empty());
}

}  // namespace
}  // namespace engine
