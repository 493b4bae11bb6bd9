// Runs in both modes over a catalogue whose databases are .mdb files made here with the jet
// engine: an autonumber primary key, indexes on producer and file, a memo column.
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/catalogue_table.h"
#include "catalogue_db/connection_string.h"
#include "engine/update_run.h"
#include "jet/create.h"
#include "jet/table_writer.h"
#include "tests/common/catalogue_layout.h"
#include "tests/engine/run_support.h"
#include "tools/mdbtool/commands.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::FakePlayer;
using testing_support::RecordingPrompt;
using testing_support::RecordingSink;
using testing_support::TempDir;

struct Row {
  const char* producer;  // nullptr: null
  const char* file;
};

void WriteCatalogue(const std::string& path, const std::vector<Row>& rows) {
  using jet::ColumnType;
  auto db = jet::CreateDatabase(path);
  jet::TableSpec table_spec{"Zidle",
                      {{"ID", ColumnType::kLong, 0, 18, 0, true},
                       {"VYROBCE", ColumnType::kText, 50},
                       {"SOUBOR", ColumnType::kText, 100},
                       {"POPIS", ColumnType::kMemo},
                       {"SIRKA", ColumnType::kLong},
                       {"HLOUBKA", ColumnType::kLong},
                       {"VYSKA", ColumnType::kLong}},
                      {{"PrimaryKey", {{"ID"}}, true},
                       {"VYROBCE", {{"VYROBCE"}}},
                       {"SOUBOR", {{"SOUBOR"}}}}};
  jet::CreateTable(*db, table_spec);
  auto table = db->OpenTable("Zidle");
  jet::TableWriter writer(*db, *table);
  for (const Row& r : rows) {
    writer.Append({jet::Value(), r.producer ? jet::Value(std::string(r.producer)) : jet::Value(),
                   std::string(r.file), std::string(3000, 'p'), int32_t{1}, int32_t{2}, int32_t{3}});
  }
  jet::SaveDatabase(*db, path);
}

// "ID/VYROBCE/SOUBOR/SIRKA/HLOUBKA/VYSKA" of every row, in the table's order.
std::vector<std::string> Rows(const std::string& path) {
  catalogue_db::CatalogueDb db("ADOConnectionOldMDB");
  db.SetConnectionString(catalogue_db::BuildConnectionString(path));
  catalogue_db::CatalogueTable table("TableOldMDB", db);
  table.Open("Zidle");
  std::vector<std::string> out;
  for (; !table.Eof(); table.Next()) {
    std::string line;
    for (const char* c : {"ID", "VYROBCE", "SOUBOR", "SIRKA", "HLOUBKA", "VYSKA"}) {
      line += (line.empty() ? "" : "/") + table.FieldText(c);
    }
    out.push_back(line);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class JetCatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UpdateJob& job = engine.job();
    job.app_dir = layout.app_dir;
    job.data_file = layout.data_file;
    job.new_db_path = tmp / "new.mdb";
    job.object_dir = layout.object_dir;
    job.table_name = "Zidle";
    job.producer = "Acme";
    WriteCatalogue(job.data_file, {{"Acme", "old1"}, {"Other", "keep"}, {"ACME", "old2"}});
    WriteCatalogue(job.new_db_path, {{"Acme", "new1"}, {"acme", "new2"}, {"Other", "x"}, {"Acme", "nofile"}});
    tmp.Write("objects/Set/new1.aco", "object");
    tmp.Write("objects/new2.dat", "object");
    tmp.Write("objects/x.aco", "object");
    tmp.Write("app/VELORIN/bitmap/Acme/old1.bmp", "p");
  }
  void Check() {
    std::ostringstream out, err;
    EXPECT_EQ(mdbtool::Run({"check", engine.job().data_file}, out, err), 0) << out.str() << err.str();
  }

  TempDir tmp;
  const testing_support::CatalogueLayout layout = testing_support::CatalogueLayout::Make(tmp);
  UpdateEngine engine{platform::DefaultFileSystem(), platform::PathMapper()};
  FakePlayer player{platform::DefaultFileSystem()};
  RecordingSink sink;
  RecordingPrompt prompt;
};

TEST_F(JetCatalogueTest, NewProducerAddsRowsWithTheTargetsOwnNumbers) {
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  ASSERT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_TRUE(engine.error_log().empty()) << engine.error_log().lines().front();
  // The source's numbers 1 and 2 would collide with the target's primary key.
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("1/Acme/old1/1/2/3", "2/Other/keep/1/2/3", "3/ACME/old2/1/2/3", "4/Acme/new1/500/1000/62",
                          "5/acme/new2/500/1000/62"));
  Check();
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Set/new1.bmp"));
  EXPECT_TRUE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/new2.bmp"));
}

TEST_F(JetCatalogueTest, UpdateProducerReplacesItsRows) {
  engine.job().operation = kUpdateProducer;
  UpdateRun run(engine, player, sink, prompt);
  run.RunUpdate();
  ASSERT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("2/Other/keep/1/2/3", "4/Acme/new1/500/1000/62", "5/acme/new2/500/1000/62"));
  Check();
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "app/VELORIN/bitmap/Acme"));
  // A second run finds its own rows again and replaces them.
  run.RunUpdate();
  EXPECT_THAT(Rows(engine.job().data_file),
              ElementsAre("2/Other/keep/1/2/3", "6/Acme/new1/500/1000/62", "7/acme/new2/500/1000/62"));
  Check();
}

}  // namespace
}  // namespace engine
