// What UpdateDatabase does from its counted arguments to its exit code, without main()'s
// process set-up, so tests can drive it with their own file system, drive map and streams.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_map.h"

namespace app {

inline constexpr char kApplicationTitle[] = "Update databáze";
inline constexpr char kRunNotAvailable[] = "update run not available yet";

// args: the counted arguments (CountedArguments). Messages and the usage line go to err.
int RunUpdateDatabase(const std::vector<std::string>& args, platform::FileSystem& fs,
                      const platform::PathMapper& paths, std::ostream& err);

}  // namespace app
