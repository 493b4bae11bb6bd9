/*
 * Turns environment variables into a run's settings, reading them through a lookup function so
 * that a caller can supply values other than the process's own.
 */
#include "engine/run_options.h"

#include <cstdlib>

#include "engine/catalogue_backup_keep.h"
#include "platform/switch_value.h"

namespace engine {

RunOptions RunOptions::FromEnvironment(const std::function<const char*(const char*)>& env) {
  auto value = [&env](const char* name) {
    // A std::string must not be built from a null pointer, so an unset variable becomes empty text
    // here.
    const char* v = env(name);
    return std::string(v != nullptr ? v : "");
  };
  RunOptions options;
  // A value that is no switch value is refused at start-up (SwitchError); should one reach here,
  // the run that changes nothing is the safe reading.
  options.dry_run = platform::ParseSwitch(value(kDryRunVariable)).value_or(true);
  options.report_file = value(kReportVariable);
  const std::string backup = value(kBackupVariable);
  const std::string default_root = DefaultBackupRoot(env);
  const bool blank = backup.find_first_not_of(" \t") == std::string::npos;
  const bool off = !blank && platform::ParseSwitch(backup) == false;
  // A path such as /b serves both folders; off leaves backup_dir empty while undo_dir still names
  // the default; blank gives both the default.
  options.backup_dir = blank ? default_root : off ? std::string() : backup;
  options.undo_dir = blank || off ? default_root : backup;
  return options;
}

std::optional<std::string> RunOptions::SwitchError(const std::function<const char*(const char*)>& env) {
  for (const char* name : {kDryRunVariable, kHeadlessVariable}) {
    const char* v = env(name);
    if (v != nullptr && !platform::ParseSwitch(v)) return platform::BadSwitchMessage(name, v);
  }
  return std::nullopt;
}

RunOptions RunOptions::FromEnvironment() {
  return FromEnvironment([](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace engine
