// The two ways the windows are used, as entry functions for the program's main().
//
// RunBatch: the job in engine holds the five command-line inputs. It validates them (messages on
// standard error when headless, in a message box otherwise; a job the caller has checked already
// passes again silently), then runs the update:
//   - headless (RunsHeadless()): the console sink and prompt on standard error, no Qt at all;
//   - otherwise in the progress window as the application's only window, which starts the run by
//     its timer and closes itself; after a failure that escaped the run it stays open until the
//     user closes it.
// It returns the exit code: 0 the run finished without error lines, 4 with error lines, 3 it
// stopped at a setup step or at an unhandled failure, 2 the inputs failed validation, 1 the
// window or the object player could not be made (the message shown or printed).
//
// RunInteractive: the main window, with the hidden progress window behind it, until the main
// window closes; 0 then. Without a display it prints why on standard error and returns 1, as it
// does when the windows cannot be made.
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
#include "ui/progress_form.h"

namespace ui {

// Names an environment variable's value, nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// True when UPDATE_DATABASE_HEADLESS is "1", or when none of DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM is set to anything.
bool RunsHeadless(const EnvironmentLookup& env);
bool RunsHeadless();
// True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set: a window can be tried.
bool HasDisplay(const EnvironmentLookup& env);

// The exit code of a batch run that got as far as running.
int BatchExitCode(engine::RunEnding ending, size_t error_lines);

// Seams for tests; every field left empty means the program's own choice.
struct ModeOptions {
  catalogue_db::StorageOpener opener;         // the jet engine on the engine's file system
  TProgressForm::PlayerFactory make_player;   // UPDATE_DATABASE_PLAYER's program, else the built-in player
  std::ostream* console = nullptr;            // standard error (drawn as a bar when a terminal)
  std::optional<bool> headless;               // RunsHeadless()
};

int RunBatch(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options = {});
int RunInteractive(engine::UpdateEngine& engine, int argc, char** argv, const ModeOptions& options = {});

}  // namespace ui
