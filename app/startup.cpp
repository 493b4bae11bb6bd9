#include "app/startup.h"

#include "app/command_line.h"
#include "app/console_prompt.h"
#include "app/exit_codes.h"
#include "engine/update_engine.h"

namespace app {

int RunUpdateDatabase(const std::vector<std::string>& args, platform::FileSystem& fs,
                      const platform::PathMapper& paths, std::ostream& err) {
  switch (ChooseMode(args)) {
    case Mode::kTooManyArguments:
      err << kUsage << '\n';
      return kExitBadInput;
    case Mode::kInteractive:
      // The main window arrives with the user interface; until then nothing pretends to run.
      err << kRunNotAvailable << '\n';
      return kExitRunFailed;
    case Mode::kBatch:
      break;
  }
  engine::UpdateEngine engine(fs, paths);
  FillBatchJob(args, engine.job());
  ConsolePrompt prompt(err);
  if (!engine.CheckInputs(prompt)) return kExitBadInput;
  err << kRunNotAvailable << '\n';
  return kExitRunFailed;
}

}  // namespace app
