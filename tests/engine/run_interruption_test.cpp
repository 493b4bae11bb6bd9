// A stop signal that comes while a run goes (raised by the run's own progress, at a chosen row of
// a chosen phase) ends it at the next row boundary: what was done stays, the report says so, no
// question is asked, and nothing of the run's own is left.
#include "engine/run_interruption.h"

#include <signal.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/update_run.h"
#include "platform/signals.h"
#include "tests/common/files.h"
#include "tests/engine/run_support.h"

namespace engine {
namespace {

using testing_support::RunWorld;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Raises SIGINT as the phase with the given number (1 for the first bar) steps past row `row`,
// or as the folder pass begins (row 0 of the folders).
class StoppingSink : public testing_support::RecordingSink {
 public:
  StoppingSink(int phase, int row) : phase_(phase), row_(row) {}
  // Each reset of the bar starts a new phase. An update has one bar for the removal and then one
  // for the import; a new producer has only the import's.
  void ResetProgress(int maximum) override {
    RecordingSink::ResetProgress(maximum);
    ++phases_;
    rows_ = 0;
  }
  void StepProgress() override {
    RecordingSink::StepProgress();
    // Rows are counted only in the chosen phase, and the equality holds once, so one signal is
    // raised. raise returns after the handler has run, so the request is already noted when the
    // run reaches its next row boundary.
    if (phases_ == phase_ && ++rows_ == row_) ::raise(SIGINT);
  }
  void SetDescriptionText(const std::string& text) override {
    RecordingSink::SetDescriptionText(text);
    // The folder pass has no bar of its own, so it is recognised by its text while the count of
    // bars still stands at the import. Row 0 cannot fire in StepProgress, where the count is at
    // least 1.
    if (row_ == 0 && phases_ == phase_ && text == "Zpracování adresářů...") ::raise(SIGINT);
  }

 private:
  int phase_, row_;
  int phases_ = 0, rows_ = 0;
};

// Collects files and folders at any depth whose names mark them as the run's temporary entries:
// those starting with .updb- or containing .tmp-.
std::vector<std::string> OwnEntries(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".updb-", 0) == 0 || name.find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST(InterruptedRunTest, EachPhaseEndsAtItsNextRowBoundary) {
  struct Case {
    const char* name;
    uint8_t operation;
    int phase, row;  // where the signal comes (StoppingSink)
    RunStop::Phase stopped;
    int done, total;
    std::vector<std::string> rows;  // the target's rows afterwards, "VYROBCE/SOUBOR"
  };
  // The done count includes rows that failed. A stop after three import rows has handled n0, n1
  // and n2, but n1 cannot be loaded, so only n0 and n2 are in the target. A signal at the
  // removal's last row is noticed at the import's first boundary, which gives 0 of 4.
  const Case cases[] = {
      {"removing the old rows", kUpdateProducer, 1, 1, RunStop::Phase::kRemoval, 1, 2,
       {"Beta/x", "Acme/s2"}},
      {"importing", kNewProducer, 1, 2, RunStop::Phase::kImport, 2, 4,
       {"Beta/x", "Acme/s1", "Acme/s2", "Acme/n0"}},
      {"importing after the removal", kUpdateProducer, 2, 3, RunStop::Phase::kImport, 3, 4,
       {"Beta/x", "Acme/n0", "Acme/n2"}},
      {"copying the folder pictures", kNewProducer, 1, 0, RunStop::Phase::kFolders, 4, 4,
       {"Beta/x", "Acme/s1", "Acme/s2", "Acme/n0", "Acme/n2", "Acme/n3"}},
      {"the removal's last row: the import's first boundary", kUpdateProducer, 1, 2, RunStop::Phase::kImport, 0, 4,
       {"Beta/x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunWorld w;
    w.engine.job().operation = c.operation;
    auto& target = w.Target();
    RunWorld::AddRow(target, std::string("Beta"), std::string("x"));
    RunWorld::AddRow(target, std::string("Acme"), std::string("s1"));
    RunWorld::AddRow(target, std::string("Acme"), std::string("s2"));
    // s1's preview is alone in its folder: a removal stopped after it still removes the folder.
    w.tmp.Write("app/VELORIN/bitmap/Acme/Jedna/s1.bmp", "old");
    w.tmp.Write("app/VELORIN/bitmap/Acme/Jedna.bmp", "old folder picture");
    w.tmp.Write("app/VELORIN/bitmap/Acme/Dva/s2.bmp", "old");
    auto& source = w.Source();
    for (const char* name : {"n0", "n1", "n2", "n3"}) {
      RunWorld::AddRow(source, std::string("Acme"), std::string(name));
      w.Object(std::string("Acme/Nove/") + name + ".aco");
    }
    // The folder pass would copy this to Acme/Nove.bmp, which makes a pass that ignored the stop
    // visible.
    w.tmp.Write("obj/Acme/Nove.dir", "folder picture");
    w.player.fail = {"n1.aco"};  // an error line: a finished run would ask about it
    RunOptions options;
    options.report_file = w.tmp / "report.json";

    // Must exist before the run starts: with no handler in place, SIGINT would end the whole test
    // process. It lives for one case only.
    const platform::StopSignals handled;
    StoppingSink sink(c.phase, c.row);
    // Built by hand instead of through the world's Run, because the run has to report to the sink
    // that raises the signal.
    UpdateRun run(w.engine, w.player, sink, w.prompt, w.catalogue.Opener());
    run.set_options(options);
    run.RunUpdate();

    // Both checks are ASSERTs because the lines after them dereference the stop.
    ASSERT_EQ(run.ending(), RunEnding::kStopped) << ::testing::PrintToString(w.prompt.messages);
    ASSERT_TRUE(run.stop());
    EXPECT_EQ(run.stop()->phase, c.stopped);
    EXPECT_EQ(run.stop()->done, c.done);
    EXPECT_EQ(run.stop()->total, c.total);
    // 128 plus SIGINT's number 2. The error line for n1 does not change the code in the cases that
    // reach that row.
    EXPECT_EQ(RunExitCode(run.ending(), run.error_lines()), 130);
    std::vector<std::string> producer_and_file;
    for (const std::string& row : RunWorld::Rows(target)) {
      // Finds the first three slashes and keeps what lies between the first and the third:
      // 4/Acme/n0/500/1000/62 gives Acme/n0. The row's number and sizes are left out of the
      // comparison.
      const size_t a = row.find('/'), b = row.find('/', a + 1), e = row.find('/', b + 1);
      producer_and_file.push_back(row.substr(a + 1, e - a - 1));
    }
    EXPECT_EQ(producer_and_file, c.rows);
    EXPECT_THAT(w.prompt.questions, IsEmpty());
    EXPECT_TRUE(sink.Has("close timer"));
    const std::string report = testing_support::ReadFileBytes(w.tmp / "report.json");
    EXPECT_THAT(report, HasSubstr("\"interrupted\": true"));
    EXPECT_THAT(report, HasSubstr("\"exit_code\": 130"));
    // Only s1 was removed before the stop, so its folder is gone while s2 still has its preview.
    if (c.stopped == RunStop::Phase::kRemoval) {
      EXPECT_FALSE(std::filesystem::exists(w.Bitmap("Acme/Jedna"))) << "emptied, so removed";
      EXPECT_TRUE(std::filesystem::exists(w.Bitmap("Acme/Dva/s2.bmp")));
    }
    if (c.stopped == RunStop::Phase::kFolders) {
      EXPECT_FALSE(std::filesystem::exists(w.Bitmap("Acme/Nove.bmp"))) << "no picture copied past the stop";
    }
    EXPECT_THAT(OwnEntries(w.tmp.path()), IsEmpty());
  }
}

// The import is the plain case and gets no phase of its own in the text. The undo hint needs a
// backup folder and a run that had begun, a dry run says that nothing changed, and a run stopped
// before its start mentions no counts.
TEST(InterruptedRunTest, TheMessageSaysHowFarItGotAndWhatToDoNext) {
  UpdateJob job;
  job.app_exe_path = "C:\\Kubra\\VELORIN.exe";
  RunOptions real, dry, backed_up;
  dry.dry_run = true;
  backed_up.backup_dir = "/zalohy";
  // Each stop has 3 of 40 rows done, including the one that never started, whose message must
  // leave these numbers out.
  const auto stop = [](RunStop::Phase phase) { return RunStop{SIGTERM, phase, 3, 40}; };
  struct Case {
    RunStop stop;
    const RunOptions* options;
    std::string message;
  } cases[] = {
      {stop(RunStop::Phase::kImport), &real,
       "Přerušeno po 3 z 40 záznamů. Hotové změny jsou uloženy; úlohu dokončí nové spuštění s operací u."},
      {stop(RunStop::Phase::kRemoval), &backed_up,
       "Přerušeno po 3 z 40 záznamů při odstraňování starých záznamů výrobce. Hotové změny jsou uloženy; úlohu "
       "dokončí nové spuštění s operací u. Změny tohoto běhu vrátí UpdateDatabase --undo C:\\Kubra\\VELORIN.exe."},
      {stop(RunStop::Phase::kFolders), &dry,
       "Přerušeno po 3 z 40 záznamů při kopírování obrázků adresářů; zkušební běh nic nezměnil."},
      {stop(RunStop::Phase::kNotStarted), &backed_up, "Přerušeno před začátkem běhu; katalog se nezměnil."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StopMessage(c.stop, job, *c.options), c.message);
    // 128 plus SIGTERM's number 15, whatever the phase or the options.
    EXPECT_EQ(StopExitCode(c.stop), 143);
  }
}

}  // namespace
}  // namespace engine
