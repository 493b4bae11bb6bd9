#include "app/startup.h"

#include <cstdlib>
#include <iostream>

#include "app/command_line.h"
#include "app/undo.h"
#include "engine/run_options.h"
#include "engine/update_engine.h"
#include "platform/signals.h"
#include "ui/exit_codes.h"

namespace app {

int RunUpdateDatabase(const std::vector<std::string>& args, platform::FileSystem& fs,
                      const platform::PathMapper& paths, std::ostream& err, int argc, char** argv,
                      const ui::ModeOptions& options) {
  // "--undo APP_EXE"; five arguments stay a job whatever the first one is.
  if (!args.empty() && args.size() < kBatchArgumentCount && args[0] == kUndoOption) {
    if (args.size() == 2) {
      return RunUndo(args[1], fs, paths, err, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    }
    err << kUndoUsage << '\n';
    return ui::kExitBadInput;
  }
  if (!args.empty() && args.size() < kBatchArgumentCount && args[0] == kBackupsOption) {
    if (args.size() == 2) {
      return ListBackups(args[1], fs, paths, std::cout, err,
                         [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
    }
    err << kBackupsUsage << '\n';
    return ui::kExitBadInput;
  }
  // A yes/no variable that means neither would run a job other than the one meant (a real run
  // for a dry one): refused before anything is opened.
  if (const auto bad = engine::RunOptions::SwitchError([](const char* name) {
        return static_cast<const char*>(std::getenv(name));
      })) {
    err << *bad << '\n';
    return ui::kExitBadInput;
  }
  const Mode mode = ChooseMode(args);
  if (mode == Mode::kTooManyArguments) {
    err << "Příliš mnoho argumentů: zadáno " << args.size() << ", úloha jich má " << kBatchArgumentCount << ".\n"
        << kUsage << '\n';
    return ui::kExitBadInput;
  }
  // An option this program does not know never opens the window: the user asked for something.
  if (mode == Mode::kInteractive && !args.empty() && args[0].size() > 1 && args[0][0] == '-') {
    err << "Neznámý přepínač „" << args[0] << "“; viz UpdateDatabase --help\n";
    return ui::kExitBadInput;
  }
  engine::UpdateEngine engine(fs, paths);
  if (mode == Mode::kInteractive) return ui::RunInteractive(engine, argc, argv, options);
  FillBatchJob(args, engine.job());
  // A batch job that a user, a script or the system asks to end (SIGINT, SIGTERM, SIGHUP) ends
  // between two rows, with what it did kept, instead of wherever the signal finds it.
  const platform::StopSignals stop_signals;
  // The batch runner checks the inputs itself, so that their message appears where the run's
  // would: in a message box with a display, on standard error without one.
  return ui::RunBatch(engine, argc, argv, options);
}

}  // namespace app
