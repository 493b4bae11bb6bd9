// UpdateDatabase: brings the VELORIN catalogue up to date from a delivered database.
#include <csignal>
#include <exception>
#include <iostream>

#include "app/command_line.h"
#include "app/info.h"
#include "app/startup.h"
#include "platform/path_map.h"
#include "ui/app_error.h"
#include "ui/exit_codes.h"

int main(int argc, char** argv) {
  // A file-size limit then fails a write with EFBIG, which the database rolls back and reports,
  // instead of ending the program halfway through a page.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    if (const auto answered = app::AnswerInfoArguments(app::CountedArguments(argc, argv), std::cout)) return *answered;
    const platform::PathMapper paths = platform::PathMapper::FromEnvironment(platform::ExecutableDir());
    return app::RunUpdateDatabase(app::CountedArguments(argc, argv), platform::DefaultFileSystem(), paths, std::cerr,
                                  argc, argv);
  } catch (const std::exception& e) {
    std::cerr << ui::kApplicationTitle << ": " << e.what() << '\n';
    return ui::kExitStartupFailed;
  }
}
