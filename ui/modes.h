// The two ways the windows are used, as entry functions for the program's main().
//
// RunBatch: the job in engine holds the five command-line inputs. It validates them (a job the
// caller has checked already passes again silently), then runs the update:
//   - headless (asked for, or no window can be shown: then one line on standard error says why):
//     the console sink and prompt on standard error, no Qt at all;
//   - otherwise in the progress window as the application's only window, which starts the run by
//     its timer and closes itself; after a failure that escaped the run it stays open until the
//     user closes it. Every message and error line its boxes show also goes to standard error.
// Both end with the summary line (run_summary.h) on standard error. With
// UPDATE_DATABASE_ERROR_LOG=FILE the save question is answered Yes and the log written to FILE.
// It returns the exit code: 0 the run finished without error lines, 4 with error lines, 3 it
// stopped at a setup step or at an unhandled failure, 2 the inputs failed validation, 1 the
// window or the object player could not be made (the message shown or printed).
// While stop signals are handled (platform/signals.h), one ends the job instead: the run ends at
// its next row boundary (engine/run_interruption.h), no box waits for an answer, the window
// closes, standard error says how far the run got and what to do next, and the exit code is
// 128 + the signal's number, wherever the signal came once the inputs passed their checks.
//
// RunInteractive: the main window, with the hidden progress window behind it, until the main
// window closes; 0 then. Without a display it prints why and the batch form on standard error
// and returns 1, as it does when the windows cannot be made.
//
// Both reuse a QApplication that exists already (tests make one), else make their own, which is
// given only the program's name: the arguments are the job's, not options for Qt.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "catalogue_db/storage.h"
#include "engine/update_engine.h"
#include "engine/update_run.h"
#include "ui/display_check.h"
#include "ui/progress_form.h"

namespace ui {

// True when UPDATE_DATABASE_HEADLESS is "1", or when no window can be shown (display_check.h).
bool RunsHeadless(const EnvironmentLookup& env, const DisplayProbe& probe);
bool RunsHeadless();

// The exit code of a batch run that got as far as running.
int BatchExitCode(engine::RunEnding ending, size_t error_lines);

// Seams for tests; every field left empty means the program's own choice.
struct ModeOptions {
  catalogue_db::StorageOpener opener;         // the jet engine on the engine's file system
  TProgressForm::PlayerFactory make_player;   // UPDATE_DATABASE_PLAYER's program, else the built-in player
  std::ostream* console = nullptr;            // standard error (drawn as a bar when a terminal)
  std::optional<bool> headless;               // decided from the environment, saying why when no window can be shown
  std::function<DisplayState()> display;      // CheckDisplay()
  std::optional<std::string> error_log_file;  // UPDATE_DATABASE_ERROR_LOG
};

int RunBatch(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options = {});
int RunInteractive(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options = {});

}  // namespace ui
