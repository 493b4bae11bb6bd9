// The update engine: one job, the folder list of the search phases, the error lines of a run,
// and the operations on them. The progress window holds one for the program's whole life.
//
// It reaches files only through the FileSystem it is given, and turns Windows-form paths
// (command line, main window, the catalogue application's settings) into host paths with its
// PathMapper. It knows no windows: messages go through the Prompt a caller passes in.
#pragma once

#include <string>

#include "engine/dir_list.h"
#include "engine/error_log.h"
#include "engine/prompt.h"
#include "engine/run_counts.h"
#include "engine/run_report.h"
#include "engine/update_job.h"
#include "platform/file_system.h"
#include "platform/path_map.h"

namespace engine {

// Fixed places below the application's folder.
inline constexpr char kSettingsFile[] = "VELORIN/VELORIN.ini";
inline constexpr char kDefaultDataFile[] = "VELORIN/Data/Veru.mdb";
inline constexpr char kBitmapFolder[] = "VELORIN/bitmap/";

class UpdateEngine {
 public:
  UpdateEngine(platform::FileSystem& fs, platform::PathMapper paths) : fs_(fs), paths_(std::move(paths)) {}

  UpdateJob& job() { return job_; }
  const UpdateJob& job() const { return job_; }
  DirList& dir_list() { return dir_list_; }
  ErrorLog& error_log() { return error_log_; }
  RunCounts& counts() { return counts_; }
  // What the phases record for the run report (run_report.h).
  RunReport& report() { return report_; }
  // The file system the phases work through: the engine's own, or while a run sets one, a
  // recording one in front of it (dry runs, backups).
  platform::FileSystem& file_system() { return run_fs_ != nullptr ? *run_fs_ : fs_; }
  platform::FileSystem& own_file_system() { return fs_; }
  void set_run_file_system(platform::FileSystem* fs) { run_fs_ = fs; }
  const platform::PathMapper& path_mapper() const { return paths_; }

  // A path as the user gave it, as a host path.
  std::string HostPath(const std::string& path) const { return paths_.ToHost(path); }
  // app_dir + "VELORIN/VELORIN.ini".
  std::string SettingsPath() const { return job_.app_dir + kSettingsFile; }

  // Derives app_dir from app_exe_path and reads object_dir, texture_dir and data_file from the
  // settings file (data_file falling back to app_dir + "VELORIN/Data/Veru.mdb" when it names no
  // file). False, after telling the user, only when the settings file does not exist; a file
  // that cannot be read or parsed leaves the fields it did not reach as they were.
  bool ReadSettings(Prompt& prompt);
  // ReadSettings, then every path the run needs; the first that fails is named in one message.
  // Never throws for bad input; changes nothing on disk.
  bool CheckInputs(Prompt& prompt);

  // FindFileRecursive and IsDirEmpty of path_helpers.h on this engine's file system and list.
  std::string FindFileRecursive(const std::string& dir, const std::string& file_name);
  bool IsDirEmpty(const std::string& dir);

 private:
  // True when object_dir is the file system's root or lies on a drive nothing maps.
  bool ObjectDirIsNoTree();

  platform::FileSystem& fs_;
  platform::FileSystem* run_fs_ = nullptr;
  platform::PathMapper paths_;
  UpdateJob job_;
  DirList dir_list_;
  ErrorLog error_log_;
  RunCounts counts_;
  RunReport report_;
};

}  // namespace engine
