// What the environment asks of a run besides its job:
//   UPDATE_DATABASE_DRY_RUN=1       the run changes nothing and records what it would change
//                                   (1, true, yes, on; 0, false, no, off or empty: a real run);
//   UPDATE_DATABASE_REPORT=FILE     a JSON report of what the run did, or with FILE.html a page
//                                   to look at (run_report.h);
//   UPDATE_DATABASE_BACKUP=DIR      where the backups go that UpdateDatabase --undo restores
//                                   (catalogue_backup_keep.h): unset or empty, the default
//                                   folder below the XDG state folder; off, 0, no or false, none.
// Empty variables count as unset. Paths may be in Windows form; the run maps them.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace engine {

inline constexpr char kDryRunVariable[] = "UPDATE_DATABASE_DRY_RUN";
inline constexpr char kReportVariable[] = "UPDATE_DATABASE_REPORT";
inline constexpr char kBackupVariable[] = "UPDATE_DATABASE_BACKUP";
// Read by the user interface; checked here with the run's own switch.
inline constexpr char kHeadlessVariable[] = "UPDATE_DATABASE_HEADLESS";

struct RunOptions {
  bool dry_run = false;
  std::string report_file;
  std::string backup_dir;  // the backups' root; "" when the run keeps none
  std::string undo_dir;    // where --undo and --backups look: the named folder, else the default

  // env names a variable's value, nullptr when unset.
  static RunOptions FromEnvironment(const std::function<const char*(const char*)>& env);
  static RunOptions FromEnvironment();
  // The message for a yes/no variable (dry run, headless) whose value means neither, checked
  // before anything is opened; nullopt when every one is usable.
  static std::optional<std::string> SwitchError(const std::function<const char*(const char*)>& env);
};

}  // namespace engine
