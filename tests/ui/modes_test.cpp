#include "ui/modes.h"

#include <signal.h>

#include <map>
#include <set>
#include <sstream>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "jet/create.h"
#include "jet/table_writer.h"
#include "platform/signals.h"
#include "testing/catalogue_db/memory_storage.h"
#include "tests/common/catalogue_layout.h"
#include "tests/common/files.h"
#include "tests/common/temp_dir.h"
#include "tests/ui/fake_player.h"
#include "tests/ui/modal_answerer.h"
#include "ui/filename_edit.h"

namespace ui {
namespace {

using catalogue_db::MemoryColumn;
using jet::ColumnType;
using testing_support::ModalAnswerer;

// Each case is checked through RunsHeadless for the decision and CheckDisplay for the reason
// behind it. The two part ways where UPDATE_DATABASE_HEADLESS is "1": with DISPLAY=:0 reachable
// the display counts as kUsable and the run is headless all the same.
TEST(ModesTest, HeadlessWhenAskedOrWhenNoWindowCanBeShown) {
  struct Case {
    // A name missing from the map is an unset variable, while "" is one set to nothing; the second
    // case expects both to mean that there is no display.
    std::map<std::string, std::string> env;
    std::set<std::string> opens;  // the platforms whose display a connection reaches
    bool headless;
    Display display;
  };
  // The probe knows bare platform names, so "xcb:nograb" has to be judged as xcb, and in
  // "wayland;xcb" one reachable entry is enough. The eglfs case expects kUsable although its probe
  // reaches nothing: that platform does not hang on a display connection.
  const Case cases[] = {
      {{}, {"xcb", "wayland"}, true, Display::kNone},
      {{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}, {"xcb", "wayland"}, true, Display::kNone},
      {{{"DISPLAY", ":0"}}, {"xcb"}, false, Display::kUsable},
      {{{"DISPLAY", ":7"}}, {}, true, Display::kCannotOpen},  // an ssh session whose X server is gone
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, {"wayland"}, true, Display::kNone},  // Qt picks xcb there
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}}, {"wayland"}, false, Display::kUsable},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, {"xcb"}, true, Display::kShowsNothing},
      {{{"QT_QPA_PLATFORM", "minimal"}, {"DISPLAY", ":0"}}, {"xcb"}, true, Display::kShowsNothing},
      {{{"QT_QPA_PLATFORM", "xcb:nograb"}, {"DISPLAY", ":0"}}, {"xcb"}, false, Display::kUsable},
      {{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}}, {"xcb"}, false, Display::kUsable},
      {{{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "w-1"}}, {}, true, Display::kCannotOpen},
      {{{"QT_QPA_PLATFORM", "eglfs"}}, {}, false, Display::kUsable},
      {{{"DISPLAY", ":0"}, {"UPDATE_DATABASE_HEADLESS", "1"}}, {"xcb"}, true, Display::kUsable},
      {{{"DISPLAY", ":0"}, {"UPDATE_DATABASE_HEADLESS", "0"}}, {"xcb"}, false, Display::kUsable},
      {{{"UPDATE_DATABASE_HEADLESS", "yes"}}, {}, true, Display::kNone},  // only "1" asks; no display decides here
  };
  for (const Case& c : cases) {
    // Mimics getenv, with null for an unset name. The returned pointer leads into the case's own
    // map, which outlives the calls below.
    const EnvironmentLookup env = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    const DisplayProbe probe = [&](const std::string& platform) { return c.opens.count(platform) > 0; };
    // The cases share the same expectation lines, so the environment is spelled out to tell which
    // of them failed.
    std::string described;
    for (const auto& [k, v] : c.env) described += k + "=" + v + " ";
    EXPECT_EQ(RunsHeadless(env, probe), c.headless) << described;
    const DisplayState state = CheckDisplay(env, probe);
    EXPECT_EQ(state.display, c.display) << described;
    // The reason is empty exactly when the display is usable, also in the case that is headless
    // merely because it was asked for.
    EXPECT_EQ(state.why.empty(), c.display == Display::kUsable) << described << state.why;
  }
  // Compared as a std::string, since == on two char pointers would compare addresses. The expected
  // message names the value of DISPLAY, so the user sees which display was tried.
  const auto stale = [](const char* name) -> const char* { return std::string(name) == "DISPLAY" ? ":7" : nullptr; };
  EXPECT_EQ(CheckDisplay(stale, [](const std::string&) { return false; }).why, "grafický displej :7 nelze otevřít");
}

// Error lines matter to a finished run alone: 0 of them give 0 and 2 give 4. The other endings
// give 3 whatever the count, as kInterrupted with 1 shows. A batch run ended by a stop signal
// returns 128 plus the signal number instead, as tested further down.
TEST(ModesTest, ExitCodesTellHowTheRunEnded) {
  using engine::RunEnding;
  EXPECT_EQ(BatchExitCode(RunEnding::kFinished, 0), 0);
  EXPECT_EQ(BatchExitCode(RunEnding::kFinished, 2), 4);
  EXPECT_EQ(BatchExitCode(RunEnding::kSetupFailed, 0), 3);
  EXPECT_EQ(BatchExitCode(RunEnding::kInterrupted, 1), 3);
  EXPECT_EQ(BatchExitCode(RunEnding::kNotRun, 0), 3);
}

// A catalogue with in-memory databases and a batch job for producer Acme of table Zidle.
class BatchTest : public ::testing::Test {
 protected:
  // The new database must exist as a file, because a path that leads nowhere is refused with exit
  // code 2 before a run begins. Its text is never read as a database here: the opener taken from
  // databases_ answers for that path.
  BatchTest() : layout_(testing_support::CatalogueLayout::Make(dir_)), engine_(platform::DefaultFileSystem(), {}) {
    new_db_ = dir_.Write("nova.mdb", "placeholder");
    engine::UpdateJob& job = engine_.job();
    job.new_db_path = new_db_;
    job.app_exe_path = layout_.app_exe;
    job.table_name = "Zidle";
    job.producer = "Acme";
    options_.opener = databases_.Opener();
    options_.make_player = testing_support::MakeNullPlayer;
    options_.console = &console_;
  }

  // The producer column goes in at index 1, right after ID, which makes six columns; without it
  // there are five, and a run for a producer then fails on the missing field.
  static std::vector<jet::ColumnDef> Columns(bool with_producer = true) {
    std::vector<jet::ColumnDef> c = {MemoryColumn("ID", ColumnType::kLong, true),
                                     MemoryColumn("SOUBOR", ColumnType::kText),
                                     MemoryColumn("SIRKA", ColumnType::kLong), MemoryColumn("HLOUBKA", ColumnType::kLong),
                                     MemoryColumn("VYSKA", ColumnType::kLong)};
    if (with_producer) c.insert(c.begin() + 1, MemoryColumn("VYROBCE", ColumnType::kText));
    return c;
  }
  // Target and source tables; the source holds Acme's rows for the given object files.
  catalogue_db::MemoryTable& Prepare(const std::vector<std::string>& files, bool source_has_producer = true) {
    // The target starts without rows, so the live rows counted after a run are the ones it
    // imported.
    databases_.At(layout_.data_file).AddTable("Zidle", Columns());
    auto& source = databases_.At(new_db_).AddTable("Zidle", Columns(source_has_producer));
    for (const std::string& f : files) {
      std::map<std::string, jet::Value> row = {{"SOUBOR", f}};
      // A row names the producer just when its table has that column.
      if (source_has_producer) row["VYROBCE"] = std::string("Acme");
      source.AddRow(row);
    }
    // The first table of the target is Zidle only if nothing was added to that database earlier,
    // so a test that calls this again needs a fresh catalogue first.
    return databases_.At(layout_.data_file).tables.front();
  }
  // A row finds its object by the file name without extension, also in a subdirectory: row b is
  // served by sub/b.dat in the first headless test.
  void Object(const std::string& rel) { dir_.Write("objects/" + rel, "object"); }
  // Every object fails to load with reason.
  void FailEveryLoad(std::string reason) {
    // The reason is captured by value because the factory is called later, from within Batch, when
    // the argument of this method is long gone. Call this before Batch; it replaces the player
    // factory set so far.
    options_.make_player = [reason] {
      struct Failing : testing_support::NullPlayer {
        explicit Failing(std::string r) : reason(std::move(r)) {}
        void LoadObjectFile(const std::string&) override { throw player::PlayerError(reason); }
        std::string reason;
      };
      return std::unique_ptr<player::ObjectPlayer>(new Failing(reason));
    };
  }

  // Runs the job with the options as they stand now and returns the exit code, so a test may
  // change either between two calls. The argument array is writable and ends with null, as the one
  // passed to main does.
  int Batch() {
    char name[] = "UpdateDatabase";
    char* argv[] = {name, nullptr};
    return RunBatch(engine_, 1, argv, options_);
  }

  // The order of these members counts: the constructor builds layout_ inside dir_, so dir_ has to
  // come first. console_ and databases_ precede options_, which holds a pointer to the one and an
  // opener from the other, and are therefore destroyed after it.
  testing_support::TempDir dir_;
  testing_support::CatalogueLayout layout_;
  std::string new_db_;
  catalogue_db::MemoryCatalogue databases_;
  engine::UpdateEngine engine_;
  std::ostringstream console_;
  ModeOptions options_;
};

TEST_F(BatchTest, HeadlessRunFinishesWithZeroAndPrintsItsPhases) {
  options_.headless = true;
  auto& target = Prepare({"a", "b"});
  Object("a.aco");
  Object("sub/b.dat");
  EXPECT_EQ(Batch(), 0) << console_.str();
  EXPECT_EQ(target.LiveRows().size(), 2u);
  // MatchesRegex must match the whole output, so an extra line or an intermediate count such as
  // 1/2 would fail. Literal parentheses are escaped, and the elapsed time is the one part left
  // open.
  EXPECT_THAT(console_.str(),
              ::testing::MatchesRegex("Probíhá update katalogu VELORIN\n"
                                      "  2/2\n"
                                      "  Zpracování adresářů...\n"
                                      "Souhrn: záznamů 2 \\(importováno 2, bez souboru objektu 0, s chybou 0\\); "
                                      "náhledů zapsáno 2, obrázků adresářů zkopírováno 0; "
                                      "odstraněno záznamů 0, náhledů 0, adresářů 0; čas [0-9]+,[0-9] s\n"));
}

TEST_F(BatchTest, HeadlessRunWithErrorLinesPrintsThemAnswersNoAndEndsWithFour) {
  options_.headless = true;
  // Not FailEveryLoad, as the message here carries the path: the printed line then proves which
  // file the row was matched to.
  options_.make_player = [] {
    struct Failing : testing_support::NullPlayer {
      void LoadObjectFile(const std::string& path) override { throw player::PlayerError("nelze načíst " + path); }
    };
    return std::unique_ptr<player::ObjectPlayer>(new Failing);
  };
  Prepare({"a"});
  Object("a.aco");
  EXPECT_EQ(Batch(), 4);
  const std::string out = console_.str();
  const std::string line = "Při zpracování záznamu a došlo k chybě: nelze načíst " + (dir_ / "objects/a.aco") + "\n";
  const size_t at = out.find(line);
  ASSERT_NE(at, std::string::npos) << out;
  // The search starts behind the error line, at + line.size(), so it succeeds only if the question
  // and its automatic No are printed after the errors they refer to.
  EXPECT_NE(out.find("Při provádění došlo k chybám, chcete výpis uložit do souboru? Ne\n", at + line.size()),
            std::string::npos)
      << out;
}

// Three failures in turn, each with its own code: 3 for a table that cannot be opened, 2 for a job
// that does not validate, 1 for a player that cannot start. The target lacks its table throughout,
// which shows that the later two are noticed before the tables are opened.
TEST_F(BatchTest, HeadlessSetupFailureValidationAndStartupFailuresHaveTheirCodes) {
  options_.headless = true;
  databases_.At(layout_.data_file).AddTable("Stoly", Columns());  // the target lacks Zidle
  EXPECT_EQ(Batch(), 3);
  // rfind from position 0 is a prefix test; the cause after the colon is left open here.
  EXPECT_EQ(console_.str().rfind("Nelze otevřít tabulku Zidle: ", 0), 0u) << console_.str();

  console_.str("");
  // The whole output is compared below, so the console was emptied first and nothing but the path
  // message may follow.
  engine_.job().new_db_path = dir_ / "chybi.mdb";
  EXPECT_EQ(Batch(), 2);
  EXPECT_EQ(console_.str(), "Cesta k souboru s novou databází není platná: " + (dir_ / "chybi.mdb") + "\n");

  console_.str("");
  // Put back so that the job validates again and the player's failure is what ends this run.
  engine_.job().new_db_path = new_db_;
  options_.make_player = []() -> std::unique_ptr<player::ObjectPlayer> {
    throw player::PlayerError("Přehrávač nelze spustit");
  };
  EXPECT_EQ(Batch(), 1);
  EXPECT_EQ(console_.str(), "Přehrávač nelze spustit\n");
}

TEST_F(BatchTest, InTheProgressWindowTheRunStartsAndTheWindowClosesItself) {
  options_.headless = false;
  auto& target = Prepare({"a"});
  Object("a.aco");
  // With an empty script an unexpected box is still closed and recorded, so it turns up in seen()
  // below instead of blocking Batch.
  ModalAnswerer answerer;  // nothing may be asked
  EXPECT_EQ(Batch(), 0);
  EXPECT_EQ(target.LiveRows().size(), 1u);
  EXPECT_TRUE(answerer.seen().empty());
  // The output begins with the summary: the phase lines of a headless run are not printed when a
  // window shows them.
  EXPECT_THAT(console_.str(), ::testing::StartsWith("Souhrn: záznamů 1 (importováno 1,"));
}

// A script running the job with a display reads on standard error what the boxes showed.
TEST_F(BatchTest, InTheProgressWindowMessagesAlsoGoToStandardError) {
  options_.headless = false;
  databases_.At(layout_.data_file).AddTable("Stoly", Columns());  // the target lacks Zidle
  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  // Returns once the box has been answered and the window has closed; Ok is the one answer
  // scripted, and a second box would show in the count below.
  EXPECT_EQ(Batch(), 3);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].text, "Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje");
  // The line on the console equals the text of the box, and a summary follows even though the run
  // failed in its setup.
  EXPECT_THAT(console_.str(), ::testing::StartsWith("Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje\nSouhrn: "));
}

// UPDATE_DATABASE_ERROR_LOG: the question is answered Yes without a box, headless and in the window.
TEST_F(BatchTest, AnErrorLogFileIsWrittenWithoutAQuestion) {
  FailEveryLoad("soubor je poškozený");
  Prepare({"a"});
  Object("a.aco");
  // The row fails in both passes, so the first leaves no imported row behind that could change the
  // second.
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    console_.str("");
    // Separate names, so the second pass cannot succeed by reading the file the first one wrote.
    const std::string log = dir_ / (headless ? "headless.txt" : "window.txt");
    options_.headless = headless;
    options_.error_log_file = log;
    ModalAnswerer answerer;  // nothing may be asked
    EXPECT_EQ(Batch(), 4);
    EXPECT_TRUE(answerer.seen().empty());
    const std::string written = testing_support::ReadFileBytes(log);
    // Lines in the file end with CR LF, those on the console with LF alone.
    EXPECT_EQ(written, "Při zpracování záznamu a došlo k chybě: soubor je poškozený\r\n");
    // The question is still printed together with its answer, here Yes and the path; the headless
    // run without a log file prints No in that place.
    EXPECT_NE(console_.str().find("chcete výpis uložit do souboru? Ano: " + log + "\n"), std::string::npos)
        << console_.str();
  }
}

// A stop signal while the progress window waits (for its run to start, or in a box nobody will
// answer now) rejects the box and closes the window; the exit code is the signal's, and standard
// error says how far the run got. The run itself ends at a row boundary (engine and program tests).
TEST_F(BatchTest, InTheProgressWindowAStopSignalClosesTheBoxesAndTheWindow) {
  struct Case {
    const char* name;
    int signal;
    bool before_the_run;  // else the signal comes while the box is shown
    // Decides how the case is prepared: true leaves out Zidle so that the setup fails, false makes
    // both tables with one row.
    bool target_lacks_the_table;
    bool failing_player;
    std::string box;  // the box shown, "" for none
    std::string said;
  };
  const Case cases[] = {
      {"a setup failure's message", SIGTERM, false, true, false,
       "Nelze otevřít tabulku Zidle: tabulka 'Zidle' neexistuje", "Přerušeno před začátkem běhu; katalog se nezměnil.\n"},
      {"the question about the error lines", SIGINT, false, false, true,
       "Při provádění došlo k chybám, chcete výpis uložit do souboru?",
       "Přerušeno po 1 z 1 záznamů. Hotové změny jsou uloženy; úlohu dokončí nové spuštění s operací u.\n"},
      {"before the run begins", SIGHUP, true, false, false, "", "Přerušeno před začátkem běhu; katalog se nezměnil.\n"},
  };
  Object("a.aco");
  options_.headless = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Prepare expects a target without tables, so each case starts from a new catalogue. Assigning
    // keeps the member at its address, and the opener taken from it in the constructor goes on
    // serving it.
    databases_ = catalogue_db::MemoryCatalogue();
    console_.str("");
    // Reset before the choice below, or the failing player of the second case would carry over
    // into the third.
    options_.make_player = testing_support::MakeNullPlayer;
    if (c.failing_player) FailEveryLoad("soubor je poškozený");
    if (c.target_lacks_the_table) {
      databases_.At(layout_.data_file).AddTable("Stoly", Columns());
    } else {
      Prepare({"a"});
    }
    // Has to exist before the first raise: the default action of these signals would end the test
    // process. Its scope is one case, so a signal from one does not count in the next.
    const platform::StopSignals handled;
    // This answer presses nothing. The box goes away only if the signal makes the program reject
    // it; otherwise the answerer's deadline fails the test.
    ModalAnswerer answerer({[&](QWidget*) { ::raise(c.signal); }});
    // Here the signal is already pending when Batch starts, so the run has to notice it before its
    // first row.
    if (c.before_the_run) ::raise(c.signal);
    // By the usual numbers that is 143 for SIGTERM (15), 130 for SIGINT (2) and 129 for SIGHUP
    // (1).
    EXPECT_EQ(Batch(), 128 + c.signal);
    // Exactly one box where one is expected: after the signal no further question may come up.
    ASSERT_EQ(answerer.seen().size(), c.box.empty() ? 0u : 1u);
    if (!c.box.empty()) {
      EXPECT_EQ(answerer.seen()[0].text, c.box);
    }
    EXPECT_THAT(console_.str(), ::testing::HasSubstr(c.said)) << console_.str();
    // Null in the case whose target lacks the table; there is nothing to count then.
    if (auto* target = databases_.At(layout_.data_file).FindTable("Zidle")) {
      EXPECT_EQ(target->LiveRows().size(), 0u) << "the row failed, or the run never began";
    }
  }
}

// A dry run asks nothing, yet a script reads its error lines on standard error as it would
// those of the real run, before the summary.
TEST_F(BatchTest, ADryRunPrintsItsErrorLinesWithoutAQuestion) {
  // Sets the variable for the length of this test and removes it on every way out, a failed
  // assertion included, because later tests in the same process would otherwise be dry runs too.
  struct DryRun {
    DryRun() { setenv("UPDATE_DATABASE_DRY_RUN", "1", 1); }
    ~DryRun() { unsetenv("UPDATE_DATABASE_DRY_RUN"); }
  } dry_run;
  FailEveryLoad("soubor je poškozený");
  // A dry run needs databases that can take back their changes: .mdb files.
  options_.opener = nullptr;
  for (const std::string& path : {layout_.data_file, new_db_}) {
    auto db = jet::CreateDatabase(path);
    jet::CreateTable(*db, {"Zidle",
                           {{"VYROBCE", ColumnType::kText, 50},
                            {"SOUBOR", ColumnType::kText, 100},
                            {"SIRKA", ColumnType::kLong},
                            {"HLOUBKA", ColumnType::kLong},
                            {"VYSKA", ColumnType::kLong}},
                           {}});
    // Only the source gets a row. Its values follow the column order above: producer, file name,
    // then three sizes left at their default.
    if (path == new_db_) {
      auto table = db->OpenTable("Zidle");
      jet::TableWriter(*db, *table).Append({std::string("Acme"), std::string("a"), jet::Value(), jet::Value(), jet::Value()});
    }
    // Saved last, so that the file holds the table and, for the source, the row.
    jet::SaveDatabase(*db, path);
  }
  // The window's panel says it is a dry run while the run loads the object.
  const auto failing = options_.make_player;
  int marked = 0;
  options_.make_player = [&] {
    // Wraps the failing player. On a load it counts the visible progress windows whose dry-run
    // label is visible too, then hands the load on, which throws. The factory inside is a copy
    // taken before make_player is replaced; calling through options_ would call this lambda again
    // without end.
    struct Looking : testing_support::NullPlayer {
      Looking(std::unique_ptr<player::ObjectPlayer> f, int& m) : failing(std::move(f)), marked(m) {}
      void LoadObjectFile(const std::string& path) override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
          auto* label = w->objectName() == "ProgressForm" ? w->findChild<QLabel*>("LabelDryRun") : nullptr;
          if (label != nullptr && w->isVisible() && label->isVisible()) ++marked;
        }
        failing->LoadObjectFile(path);
      }
      std::unique_ptr<player::ObjectPlayer> failing;
      int& marked;
    };
    return std::unique_ptr<player::ObjectPlayer>(new Looking(failing(), marked));
  };
  // Taken after the tables are saved and before the first run, so a byte comparison shows whether
  // a run touched the target.
  const std::string before = testing_support::ReadFileBytes(layout_.data_file);
  Object("a.aco");
  for (const bool headless : {true, false}) {
    SCOPED_TRACE(headless ? "headless" : "window");
    console_.str("");
    options_.headless = headless;
    ModalAnswerer answerer;  // nothing may be asked
    EXPECT_EQ(Batch(), 4) << console_.str();
    // The counter runs on over both passes: headless has no window and leaves it at 0, then one
    // load in the window makes it 1. With the passes swapped the headless expectation would not
    // hold.
    EXPECT_EQ(marked, headless ? 0 : 1);
    EXPECT_TRUE(answerer.seen().empty());
    EXPECT_EQ(testing_support::ReadFileBytes(layout_.data_file), before);
    EXPECT_THAT(console_.str(), ::testing::StartsWith("ZKUŠEBNÍ BĚH: "));
    // The error line and the summary are one substring, so a question printed between them would
    // fail the test.
    EXPECT_THAT(console_.str(), ::testing::HasSubstr("Při zpracování záznamu a došlo k chybě: soubor je poškozený\n"
                                                     "ZKUŠEBNÍ BĚH (nic nebylo změněno). Souhrn: záznamů 1 "));
  }
}

TEST_F(BatchTest, AFailureThatEscapesTheRunLeavesTheWindowOpenUntilClosed) {
  options_.headless = false;
  Prepare({"a"}, /*source_has_producer=*/false);
  ModalAnswerer answerer({ModalAnswerer::Press(QMessageBox::Ok)});
  // Set by the timer below when it closes the window, and true only if the box had been recorded
  // by then.
  bool open_after_box = false;
  QElapsedTimer since;
  since.start();
  QTimer closer;
  closer.setInterval(400);
  QObject::connect(&closer, &QTimer::timeout, [&] {
    // Without the box in good time the window is closed all the same, and the test fails on it.
    if (answerer.seen().empty() && since.elapsed() < ModalAnswerer::kDeadlineMs) return;
    // Batch is still blocked in the window's event loop, so the window has to be found among the
    // application's top-level widgets by its name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "ProgressForm" && w->isVisible()) {
        // When the deadline passes without a box, seen() is still empty and this stays false, so
        // the last expectation fails as well.
        open_after_box = !answerer.seen().empty();
        w->close();  // the user's close command
      }
    }
  });
  closer.start();
  EXPECT_EQ(Batch(), 3);
  ASSERT_EQ(answerer.seen().size(), 1u);
  EXPECT_EQ(answerer.seen()[0].title, "Update databáze");
  // The text of the escaped exception reaches the box unchanged; the source made without its
  // producer column caused it.
  EXPECT_EQ(answerer.seen()[0].text, "TableNewMDB: Pole 'VYROBCE' nebylo nalezeno");
  EXPECT_TRUE(open_after_box);
}

TEST_F(BatchTest, InteractiveModeShowsTheMainWindowUntilItIsClosed) {
  ModalAnswerer answerer;  // nothing may be asked
  bool shown = false;
  QElapsedTimer since;
  since.start();
  QTimer closer;
  closer.setInterval(50);
  // RunInteractive does not return while the main window is open, so this timer does the checking
  // and the closing from inside its event loop.
  QObject::connect(&closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "MainForm" || !w->isVisible()) continue;
      // The fallback past the deadline closes the window directly, so a button without effect ends
      // in a failure and not in a hang.
      if (since.elapsed() > ModalAnswerer::kDeadlineMs) {
        ADD_FAILURE() << "'Zavřít' did not close the main window; closing it";
        w->close();
      } else {
        shown = true;
        EXPECT_EQ(w->windowTitle().toStdString(), "Update databáze VELORIN");
        // The progress window already exists as a child of the main window but stays hidden until
        // a run.
        EXPECT_EQ(w->findChild<QWidget*>("ProgressForm")->isVisible(), false);
        QMetaObject::invokeMethod(w->findChild<QPushButton*>("ButtonClose"), "click");
      }
    }
  });
  closer.start();
  char name[] = "UpdateDatabase";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunInteractive(engine_, 1, argv, options_), 0);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(answerer.seen().empty());
}

// After a run from the main window its status line below the form holds the run's summary; every
// window carries the program's icon, and the desktop knows the program by its menu entry.
TEST_F(BatchTest, AfterAnInteractiveRunTheMainWindowShowsItsSummary) {
  Prepare({"a"});
  Object("a.aco");
  ModalAnswerer answerer;  // nothing may be asked
  // The timer below moves through these states: the first tick with a visible window fills the
  // form and starts the run, later ones wait for the summary, and the tick that finds it also
  // closes the window.
  enum { kFilling, kRunning, kDone } state = kFilling;
  std::string summary;
  QElapsedTimer since;
  since.start();
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "MainForm" || !w->isVisible()) continue;
      auto* status = w->findChild<QLabel*>("LabelRunSummary");
      ASSERT_NE(status, nullptr);
      if (state == kFilling) {
        // Empty before the run; that is what lets a non-empty text stand for the end of the run
        // below.
        EXPECT_TRUE(status->text().isEmpty());
        for (QWidget* window : {w, w->findChild<QWidget*>("ProgressForm")}) {
          EXPECT_FALSE(window->windowIcon().pixmap(32, 32).isNull()) << window->objectName().toStdString();
          // Equal cache keys mean that the window uses the application's own icon, not merely one
          // that is present.
          EXPECT_EQ(window->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        }
        w->findChild<TFilenameEdit*>("EditNewDB")->SetText(new_db_);
        w->findChild<TFilenameEdit*>("EditVelorinPath")->SetText(layout_.app_exe);
        // Changed before the click is queued: ticks that arrive during the run must wait for the
        // summary and not fill the form and start again.
        state = kRunning;
        // Queued so that this slot returns first. The timer does not fire inside its own slot, and
        // it is needed to see the run end.
        QMetaObject::invokeMethod(w->findChild<QPushButton*>("ButtonProceed"), "click", Qt::QueuedConnection);
      } else if (state == kRunning && !status->text().isEmpty()) {
        summary = status->text().toStdString();
        state = kDone;
      }
      // Past the deadline the window is closed even without a summary; the string then stays empty
      // and the check of its start fails.
      if (state == kDone || since.elapsed() > ModalAnswerer::kDeadlineMs) {
        QMetaObject::invokeMethod(w->findChild<QPushButton*>("ButtonClose"), "click", Qt::QueuedConnection);
      }
    }
  });
  driver.start();
  char name[] = "UpdateDatabase";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(RunInteractive(engine_, 1, argv, options_), 0);
  EXPECT_TRUE(answerer.seen().empty());
  // Copied while the window was open, because its label can no longer be relied on after
  // RunInteractive has returned.
  EXPECT_THAT(summary, ::testing::StartsWith("Souhrn: záznamů 1 (importováno 1,"));
  EXPECT_EQ(QGuiApplication::desktopFileName(), "updatedatabase");
}

}  // namespace
}  // namespace ui
