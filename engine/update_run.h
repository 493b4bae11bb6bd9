// One whole update run of the engine's job, and the components it works with: the two database
// connections with a table each (target "Old": the application's database; source "New": the
// delivered one) and the object player.
//
// RunUpdate connects to both databases, removes the producer's old entries in update mode,
// imports the producer's rows, copies the folder pictures, offers to save the error lines and
// ends with FinishRun (default cursor, close timer). Three setup steps are caught and shown:
// assigning the connection strings ("Nelze vytvořit připojení: %s"), opening the target table
// and opening the source table ("Nelze otevřít tabulku %s: %s"); each then calls FinishRun and
// ends the run, leaving connections and tables for the next run to close. Every other failure
// propagates out of RunUpdate unchanged, for the application's error box: the busy cursor stays,
// the close timer is not armed, and what was written stays written. A stop signal ends the run
// at its next row boundary instead (run_interruption.h): RunUpdate returns with ending kStopped,
// what was done committed, the report written, no question asked and the close timer armed.
//
// The object owns its connections and lives as long as the window that runs it, so a later run
// closes what an earlier one left open.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_db/catalogue_db.h"
#include "catalogue_db/catalogue_table.h"
#include "catalogue_db/storage.h"
#include "engine/catalogue_import.h"
#include "engine/progress_sink.h"
#include "engine/prompt.h"
#include "engine/run_interruption.h"
#include "engine/run_options.h"
#include "engine/run_session.h"
#include "engine/update_engine.h"
#include "player/object_player.h"

namespace engine {

enum class RunEnding {
  kNotRun,       // no run has started yet
  kInterrupted,  // a failure propagated out of the run (or it is still going)
  kSetupFailed,  // stopped at one of the three setup steps
  kFinished,     // ran to its end
  kStopped,      // a stop signal ended it at a row boundary (UpdateRun::stop() says where)
};

// The exit code a batch run ends with: 0 finished without error lines, 4 with error lines, 3 it
// stopped at a setup step or an unhandled failure, 128 + the signal's number a stop signal ended it.
int RunExitCode(RunEnding ending, size_t error_lines);

class UpdateRun {
 public:
  // opener: how the databases are opened (the jet engine on the engine's file system unless given).
  // The run options (dry run, report, backup) come from the environment (run_options.h).
  UpdateRun(UpdateEngine& engine, player::ObjectPlayer& player, ProgressSink& sink, Prompt& prompt,
            catalogue_db::StorageOpener opener = {});

  void RunUpdate();
  void FinishRun();

  RunEnding ending() const { return ending_; }
  // Where a stop signal ended the last run (ending kStopped).
  const std::optional<RunStop>& stop() const { return stop_; }
  // Error lines of the last run.
  size_t error_lines() const { return engine_.error_log().size(); }

  catalogue_db::CatalogueDb& old_connection() { return old_db_; }
  catalogue_db::CatalogueDb& new_connection() { return new_db_; }
  catalogue_db::CatalogueTable& old_table() { return old_table_; }
  const std::string& bitmap_root() const { return bitmap_root_; }

  // Whether the import indexes the object tree once (object_index.h) instead of walking it for
  // each search, and the removal the bitmap tree; on by default. The import's index is used only
  // when the bitmap tree and the object tree do not overlap.
  void set_object_index(bool on) { index_objects_ = on; }
  // How many player workers make previews side by side when the player can use them
  // (ObjectPlayer::MakePool); 0, the default, takes player::WorkerCount().
  void set_workers(unsigned n) { workers_ = n; }
  void set_options(const RunOptions& options) { options_ = options; }
  const RunOptions& options() const { return options_; }

  // Filled with the import's timings when set.
  void set_timings(ImportTimings* timings) { timings_ = timings; }

 private:
  // Each warning on standard error (the prompt's notice) and in the report.
  void Warn(const std::vector<std::string>& warnings);
  // Takes the changes a failed commit lost back out of the counts and the report; the message
  // the run ends with.
  std::string ForgetLostChanges(const catalogue_db::CommitFailed& failure);

  bool TreesOverlap() const;
  void ImportWithSearch();
  void RunSteps();
  bool SetupFailed(const std::string& message);
  // The end of a run a stop signal ended at a row boundary: the report and the run's own files
  // as at any end, no question, then the close timer.
  void EndInterrupted(const RunStop& stop);

  UpdateEngine& engine_;
  player::ObjectPlayer& player_;
  ProgressSink& sink_;
  Prompt& prompt_;
  catalogue_db::CatalogueDb old_db_;
  catalogue_db::CatalogueDb new_db_;
  catalogue_db::CatalogueTable old_table_;
  catalogue_db::CatalogueTable new_table_;
  std::string bitmap_root_;
  // The file the save dialog offers: "ErrorLog.txt" until one is chosen, then the last chosen.
  std::string log_file_name_ = "ErrorLog.txt";
  RunEnding ending_ = RunEnding::kNotRun;
  std::optional<RunStop> stop_;
  bool index_objects_ = true;
  unsigned workers_ = 0;
  ImportTimings* timings_ = nullptr;
  RunOptions options_;
  std::unique_ptr<RunSession> session_;
  std::jthread index_teardown_;  // lets the object index go while the run goes on
};

}  // namespace engine
