// What UpdateDatabase does from its counted arguments to its exit code, without main()'s
// process set-up, so tests can drive it with their own file system, drive map, streams and
// window seams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_map.h"
#include "ui/modes.h"

namespace app {

// args: the counted arguments (CountedArguments); argc/argv: the process's own, of which the
// windows take only the program name. The usage line goes to err.
//   fewer than five arguments: the main window (exit 1 without a display);
//   five: the batch job, validated and run, headless or in the progress window, with the stop
//         signals handled meanwhile (platform/signals.h);
//   more: the usage line, exit 2.
int RunUpdateDatabase(const std::vector<std::string>& args, platform::FileSystem& fs,
                      const platform::PathMapper& paths, std::ostream& err, int argc, char** argv,
                      const ui::ModeOptions& options = {});

}  // namespace app
