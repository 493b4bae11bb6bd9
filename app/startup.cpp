#include "app/startup.h"

#include "app/command_line.h"
#include "app/exit_codes.h"
#include "engine/update_engine.h"

namespace app {

int RunUpdateDatabase(const std::vector<std::string>& args, platform::FileSystem& fs,
                      const platform::PathMapper& paths, std::ostream& err, int argc, char** argv,
                      const ui::ModeOptions& options) {
  const Mode mode = ChooseMode(args);
  if (mode == Mode::kTooManyArguments) {
    err << kUsage << '\n';
    return kExitBadInput;
  }
  engine::UpdateEngine engine(fs, paths);
  if (mode == Mode::kInteractive) return ui::RunInteractive(engine, argc, argv, options);
  FillBatchJob(args, engine.job());
  // The batch runner checks the inputs itself, so that their message appears where the run's
  // would: in a message box with a display, on standard error without one.
  return ui::RunBatch(engine, argc, argv, options);
}

}  // namespace app
