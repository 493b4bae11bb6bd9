/*
 * Turns environment variables into a RunOptions through a lookup the caller can supply; the
 * parameterless form passes std::getenv.
 */
#include "engine/run_options.h"

#include <cstdlib>

namespace engine {

RunOptions RunOptions::FromEnvironment(const std::function<const char*(const char*)>& env) {
  auto value = [&env](const char* name) {
    const char* v = env(name);
    return std::string(v != nullptr ? v : "");
  };
  RunOptions options;
  // Just the exact text "1" turns it on; "true" leaves the run real.
  options.dry_run = value(kDryRunVariable) == "1";
  options.report_file = value(kReportVariable);
  options.backup_dir = value(kBackupVariable);
  return options;
}

RunOptions RunOptions::FromEnvironment() {
  return FromEnvironment([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace engine
