/*
 * Runs whole catalogue updates against a test world with two in-memory databases and a temporary
 * folder, and checks what each run leaves behind. The tests fill the world and set the job before
 * calling Run. They then compare the run's ending with its traces: the target's rows, the preview
 * files, the prompts shown and the ordered events of the sink. Messages are compared word for
 * word, so a changed text fails here even when the behaviour is the same. A setup failure is an
 * ending that Run returns, while a failure outside the guard around single rows leaves Run as an
 * exception.
 */
#include "engine/update_run.h"

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalogue_db/db_error.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using ::testing::ElementsAre;
using testing_support::RunWorld;
using testing_support::Snapshot;

// Each case builds a world that could run, then breaks one piece of it through prepare, so the
// message can come from that piece alone.
TEST(UpdateRunTest, SetupFailuresShowTheirMessageAndTouchNothing) {
  struct Case {
    const char* what;
    uint8_t operation;
    std::function<void(RunWorld&)> prepare;
    // A function and not a fixed text, because a message can hold the path of the temporary
    // folder, which is known only once the world exists.
    std::function<std::string(RunWorld&)> message;
  };
  const Case cases[] = {
      {"target without the table", kNewProducer,
       [](RunWorld& w) {
         w.catalogue.At(w.engine.job().data_file).tables.clear();
         w.Target("Stoly");
       },
       [](RunWorld&) { return std::string("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje"); }},
      {"target that is not a database", kUpdateProducer,
       [](RunWorld& w) { w.catalogue.At(w.engine.job().data_file).not_a_database = true; },
       [](RunWorld& w) { return "Nelze otevřít tabulku Zidle: " + w.engine.job().data_file + ": soubor není databáze Jet"; }},
      {"no target path", kNewProducer, [](RunWorld& w) { w.engine.job().data_file = ""; },
       [](RunWorld&) { return std::string("Nelze vytvořit připojení: Připojovací řetězec: chybí Data Source"); }},
      {"source without the table", kNewProducer,
       [](RunWorld& w) {
         // The target opens here and the source fails, yet the expected text equals that of the
         // first case: the message names the table, not the database.
         w.catalogue.At(w.engine.job().new_db_path).tables.clear();
         w.Source("Stoly");
       },
       [](RunWorld&) { return std::string("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunWorld w;
    w.engine.job().operation = c.operation;
    auto& target = w.Target("Zidle");
    // An old row with its preview gives the run something to lose, so a removal made too early
    // would show in the comparisons below.
    RunWorld::AddRow(target, std::string("Acme"), std::string("old"));
    w.tmp.Write("app/VELORIN/bitmap/Acme/old.bmp", "old preview");
    auto& source = w.Source("Zidle");
    RunWorld::AddRow(source, std::string("Acme"), std::string("a"));
    w.Object("a.aco");
    c.prepare(w);
    // Taken after prepare, so only changes made by the run itself can make the folders differ.
    const auto before = Snapshot(w.tmp.path());
    const auto rows_before = RunWorld::Rows(target);

    auto& run = w.Run();

    EXPECT_EQ(run.ending(), RunEnding::kSetupFailed);
    EXPECT_THAT(w.prompt.messages, ElementsAre(c.message(w)));
    EXPECT_TRUE(w.prompt.questions.empty());
    // A failed setup still restores the cursor and starts closing, as its last two steps. A run
    // that throws skips both, see AnUnhandledFailurePropagatesAndTheNextRunStartsClean.
    EXPECT_THAT(std::vector<std::string>(w.sink.events.end() - 2, w.sink.events.end()),
                ElementsAre("default cursor", "close timer"));
    EXPECT_EQ(Snapshot(w.tmp.path()), before);
    EXPECT_EQ(RunWorld::Rows(target), rows_before);
    EXPECT_TRUE(w.player.calls.empty());
  }
}

// A catalogue with old entries of Acme: "old1" in bitmap/Acme/Set1/, "old2" in bitmap/Acme/.
void OldEntries(RunWorld& w) {
  auto& target = w.Target();
  RunWorld::AddRow(target, std::string("Acme"), std::string("old1"), 1);
  RunWorld::AddRow(target, std::string("Other"), std::string("keep"), 2);
  // The producer in other letter case. The update removes this row together with "Acme", so
  // producers are matched without regard to case.
  RunWorld::AddRow(target, std::string("ACME"), std::string("old2"), 3);
  // The rows above carry fixed ids 1 to 3, so the counter is moved past them by hand. The first
  // imported row then gets 4.
  target.next_autonumber = 4;
  w.tmp.Write("app/VELORIN/bitmap/Acme/Set1/old1.bmp", "p");
  w.tmp.Write("app/VELORIN/bitmap/Acme/Set1.bmp", "folder picture");
  w.tmp.Write("app/VELORIN/bitmap/Acme/old2.bmp", "p");
  w.tmp.Write("app/VELORIN/bitmap/Other/keep.bmp", "p");
}

TEST(UpdateRunTest, UpdateModeReplacesTheProducersEntries) {
  RunWorld w;
  w.engine.job().operation = kUpdateProducer;
  OldEntries(w);
  auto& source = w.Source();
  RunWorld::AddRow(source, std::string("Acme"), std::string("new1"), 1);
  // The object lies in a subfolder with a picture of its own, so the run has to carry over both
  // the folder level and the Stoves.dir picture.
  w.Object("Stoves/new1.aco");
  w.tmp.Write("obj/Stoves.dir", "stoves picture");

  auto& run = w.Run();

  EXPECT_EQ(run.ending(), RunEnding::kFinished);
  EXPECT_EQ(run.bitmap_root(), w.tmp / "app/VELORIN/bitmap/Acme/");
  // Rows 1 and 3 are gone and row 2 is untouched, with its last three fields still null. The new
  // row has id 4, and the run filled those fields.
  EXPECT_THAT(RunWorld::Rows(w.Target()), ElementsAre("2/Other/keep/null/null/null", "4/Acme/new1/500/1000/62"));
  const auto bitmaps = Snapshot(w.tmp.path() / "app/VELORIN/bitmap");
  // Set1 lost its last preview: removed with its picture. Acme still held Set1 when it was
  // examined, so it stays.
  EXPECT_FALSE(bitmaps.count("Acme/Set1/"));
  EXPECT_FALSE(bitmaps.count("Acme/Set1.bmp"));
  EXPECT_FALSE(bitmaps.count("Acme/old2.bmp"));
  EXPECT_TRUE(bitmaps.count("Acme/"));
  EXPECT_TRUE(bitmaps.count("Other/keep.bmp"));
  // The new previews follow the object's folder directly below bitmap/, not below bitmap/Acme/,
  // which is the root the run reports and where the old previews lay.
  EXPECT_EQ(bitmaps.at("Stoves.bmp"), "stoves picture");
  EXPECT_TRUE(bitmaps.count("Stoves/new1.bmp"));
  EXPECT_TRUE(w.engine.error_log().empty());
  EXPECT_TRUE(w.prompt.questions.empty());
  EXPECT_TRUE(w.sink.Has("status Probíhá update tabulky Zidle"));
  EXPECT_TRUE(w.sink.Has("status Probíhá update katalogu VELORIN"));
  EXPECT_TRUE(w.sink.Has("reset 2"));  // two old rows, then
  EXPECT_TRUE(w.sink.Has("reset 1"));  // one new
  EXPECT_EQ(w.sink.events.front(), "busy");
  // The order matters: the folder step comes after the rows, its description is cleared before the
  // last process call, and the close timer is the very last event.
  EXPECT_THAT(std::vector<std::string>(w.sink.events.end() - 6, w.sink.events.end()),
              ElementsAre("desc Zpracování adresářů...", "repaint", "desc ", "process", "default cursor",
                          "close timer"));
  EXPECT_FALSE(w.run->old_connection().connected());
  EXPECT_FALSE(w.run->new_connection().connected());
}

// Both databases are opened before anything changes: a delivery without the table removes none
// of the producer's rows or previews.
TEST(UpdateRunTest, UpdateModeWithoutTheSourceTableStopsBeforeRemovingAnything) {
  RunWorld w;
  w.engine.job().operation = kUpdateProducer;
  OldEntries(w);
  // The delivered database exists and opens but holds another table only, so the run fails at the
  // source with the target in good order.
  w.Source("Stoly");

  EXPECT_EQ(w.Run().ending(), RunEnding::kSetupFailed);

  EXPECT_THAT(RunWorld::Rows(w.Target()),
              ElementsAre("1/Acme/old1/null/null/null", "2/Other/keep/null/null/null", "3/ACME/old2/null/null/null"));
  EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Acme/old2.bmp")));
  EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Acme/Set1/old1.bmp")));
  EXPECT_THAT(w.prompt.messages, ElementsAre("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje"));
  EXPECT_TRUE(w.engine.error_log().empty());
  EXPECT_TRUE(w.prompt.questions.empty());
}

// For this table the preview root is the VELORIN folder, whatever the producer. The job says
// "groups" and the table is "GROUPS", so letter case must not matter.
TEST(UpdateRunTest, GroupsTableKeepsItsPreviewsBelowTheVelorinFolder) {
  RunWorld w;
  w.engine.job().operation = kUpdateProducer;
  w.engine.job().table_name = "groups";
  auto& target = w.Target("GROUPS");
  RunWorld::AddRow(target, std::string("Acme"), std::string("g1"));
  w.Source("GROUPS");
  w.tmp.Write("app/VELORIN/bitmap/VELORIN/g1.bmp", "p");
  w.tmp.Write("app/VELORIN/bitmap/VELORIN/other.bmp", "p");
  // The same file name under the producer's folder. It must survive, which shows that the removal
  // looks below the VELORIN root only.
  w.tmp.Write("app/VELORIN/bitmap/Acme/g1.bmp", "p");

  auto& run = w.Run();

  EXPECT_EQ(run.bitmap_root(), w.tmp / "app/VELORIN/bitmap/VELORIN/");
  EXPECT_FALSE(std::filesystem::exists(w.Bitmap("VELORIN/g1.bmp")));
  EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Acme/g1.bmp")));
  EXPECT_TRUE(target.LiveRows().empty());
}

// One failing row, so that the run ends with an error line.
void OneFailingRow(RunWorld& w) {
  w.Target();
  RunWorld::AddRow(w.Source(), std::string("Acme"), std::string("broken"));
  w.Object("broken.aco");
  // The load of this object fails inside the handling of its row, so the run notes one error line
  // and still finishes.
  w.player.fail.insert("broken.aco");
}

TEST(UpdateRunTest, ErrorLinesAreSavedOnlyOnYesAndAChosenFile) {
  // Default file name, extension, then the filter's label and pattern. Only the first part changes
  // once a file has been chosen.
  const std::string kFilter = "ErrorLog.txt|txt|Textový soubor (*.txt)|*.txt";
  {
    RunWorld w;
    OneFailingRow(w);
    w.prompt.answer_yes = false;
    EXPECT_EQ(w.Run().ending(), RunEnding::kFinished);
    EXPECT_THAT(w.prompt.questions, ElementsAre("Při provádění došlo k chybám, chcete výpis uložit do souboru?"));
    EXPECT_TRUE(w.prompt.save_requests.empty());
  }
  {
    RunWorld w;
    OneFailingRow(w);
    w.prompt.answer_yes = true;
    const auto before = Snapshot(w.tmp.path());
    w.Run();
    // The user agrees but save_choice is not set, which stands for closing the file dialog without
    // a choice.
    EXPECT_THAT(w.prompt.save_requests, ElementsAre(kFilter));
    EXPECT_EQ(Snapshot(w.tmp.path()), before);  // cancelled: no file
  }
  {
    RunWorld w;
    OneFailingRow(w);
    // The slash makes this name invalid, so the row gives a second error line although no object
    // file was made for it.
    RunWorld::AddRow(w.Source(), std::string("Acme"), std::string("Čerpadlo/1"));
    w.prompt.answer_yes = true;
    const std::string log = w.tmp / "log.txt";
    w.prompt.save_choice = log;
    w.tmp.Write("log.txt", "older content that is replaced");
    auto& run = w.Run();
    EXPECT_EQ(run.error_lines(), 2u);
    // The log replaces the older content instead of following it, and each line, the last one too,
    // ends in CR LF.
    EXPECT_EQ(Snapshot(w.tmp.path()).at("log.txt"),
              "Při zpracování záznamu broken došlo k chybě: objekt nelze načíst: " + w.tmp / "obj/broken.aco" +
                  "\r\nPři zpracování záznamu Čerpadlo/1 došlo k chybě: název souboru nesmí obsahovat znaky / \\ : * ? "
                  "ani znak NUL\r\n");
    // The next run of the same window offers the file chosen last.
    w.Run();
    EXPECT_THAT(w.prompt.save_requests, ElementsAre(kFilter, log + "|txt|Textový soubor (*.txt)|*.txt"));
  }
  {
    // A read-only file is not replaced, as on Windows: a log file that cannot be written ends
    // the run there, and the file stays as it was.
    RunWorld w;
    OneFailingRow(w);
    w.prompt.answer_yes = true;
    w.prompt.save_choice = w.tmp / "log.txt";
    const std::string log = w.tmp.Write("log.txt", "the owner's own notes");
    std::filesystem::permissions(log, std::filesystem::perms::owner_read);
    EXPECT_THROW(w.Run(), platform::FsError);
    // Run threw and so returned no reference; the run is reached through the world, which still
    // holds it.
    EXPECT_EQ(w.run->ending(), RunEnding::kInterrupted);
    EXPECT_EQ(Snapshot(w.tmp.path()).at("log.txt"), "the owner's own notes");
  }
}

TEST(UpdateRunTest, AnUnhandledFailurePropagatesAndTheNextRunStartsClean) {
  RunWorld w;
  w.Target();
  // A source table without "SOUBOR": reading it is outside the row guard.
  auto& db = w.catalogue.At(w.engine.job().new_db_path);
  auto& broken = db.AddTable("Zidle", {catalogue_db::MemoryColumn("VYROBCE", jet::ColumnType::kText)});
  broken.AddRow({{"VYROBCE", std::string("Acme")}});
  // A catch block instead of EXPECT_THROW, so that the text can be compared as well. An exception
  // of another type leaves the test and fails it.
  try {
    w.Run();
    FAIL() << "the run ended normally";
  } catch (const catalogue_db::DbError& e) {
    EXPECT_STREQ(e.what(), "TableNewMDB: Pole 'SOUBOR' nebylo nalezeno");
  }
  EXPECT_EQ(w.run->ending(), RunEnding::kInterrupted);
  // The exception skips the closing steps, so neither the cursor nor the close timer is touched.
  EXPECT_FALSE(w.sink.Has("close timer"));
  EXPECT_FALSE(w.sink.Has("default cursor"));
  EXPECT_TRUE(w.run->old_table().active());  // left as it was

  db.tables.clear();
  RunWorld::AddRow(w.Source(), std::string("Acme"), std::string("a"));
  w.Object("a.aco");
  // Called on the same run object, which still has the old table open from the interrupted run, so
  // this run has to cope with that state.
  w.run->RunUpdate();
  EXPECT_EQ(w.run->ending(), RunEnding::kFinished);
  // Id 1 shows that the interrupted run had used up no autonumber in the target.
  EXPECT_THAT(RunWorld::Rows(w.Target()), ElementsAre("1/Acme/a/500/1000/62"));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Runs that do as asked but most likely not as meant say so, and end as they always did.
TEST(UpdateRunTest, SurprisingRunsWarnAndEndAsBefore) {
  struct Case {
    const char* name;
    uint8_t operation;
    // The first flag puts two rows in the target, "Acme" and "ACME", which is the 2 in the
    // notices. The second puts one row and its object in the delivery.
    bool producer_in_catalogue, producer_in_delivery;
    std::vector<std::string> notices;
  };
  const Case cases[] = {
      {"a producer the delivery lacks", kNewProducer, false, false,
       {"Upozornění: dodaná databáze nemá v tabulce Zidle žádný záznam výrobce „Acme“."}},
      {"n for a producer the catalogue holds", kNewProducer, true, true,
       {"Upozornění: katalog už má 2 záznamů výrobce „Acme“; operace n přidá jeho záznamy podruhé, operace u by je "
        "nahradila."}},
      {"u that removes rows and imports none", kUpdateProducer, true, false,
       {"Upozornění: dodaná databáze nemá v tabulce Zidle žádný záznam výrobce „Acme“.",
        "Upozornění: odstraněno 2 záznamů výrobce „Acme“ a žádný nebyl importován."}},
      {"an ordinary update", kUpdateProducer, true, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld w;
    w.engine.job().operation = c.operation;
    auto& target = w.Target();
    RunWorld::AddRow(target, std::string("Other"), std::string("keep"));
    if (c.producer_in_catalogue) {
      RunWorld::AddRow(target, std::string("Acme"), std::string("old1"));
      RunWorld::AddRow(target, std::string("ACME"), std::string("old2"));
    }
    auto& source = w.Source();
    // Another producer's row keeps the delivery from being empty, so the notice has to come from a
    // count for this producer.
    RunWorld::AddRow(source, std::string("Beta"), std::string("b"));
    if (c.producer_in_delivery) {
      RunWorld::AddRow(source, std::string("Acme"), std::string("new1"));
      w.Object("new1.aco");
    }
    EXPECT_EQ(w.Run().ending(), RunEnding::kFinished);
    // Compares the whole list in order, so an extra notice fails too; the ordinary update must
    // give none.
    EXPECT_EQ(w.prompt.notices, c.notices);
  }
}

}  // namespace
}  // namespace engine
