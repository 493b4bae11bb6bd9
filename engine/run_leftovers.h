// A run's own files, kept where the next run finds them without walking the bitmap tree, so that
// what a killed run (kill -9, a power cut) leaves behind does not stay for good:
//   - a real run's folder beside the bitmap tree, in the application's VELORIN folder
//     (".updb-run-PID-N/"), holding the workers' pictures and the temporary files through which
//     the run writes into the tree;
//   - a dry run's copy of the tree below the system's temporary folder, named for its catalogue
//     ("updb-dry-run-HASH-PID-XXXXXX/").
// Each holds a lock file that its run keeps locked while it goes (an open-file-description lock,
// which the system lets go with the process however it ends). A leftover whose lock can be taken
// belongs to a run that is gone, whatever became of its process number; one without a lock file
// (a run just making it, or an older version's ".updb-previews-PID/") is gone when no process has
// the number in its name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/update_job.h"
#include "platform/file_system.h"

namespace engine {

// A run's hold on a folder of its own: the lock file in it, taken.
class RunLock {
 public:
  // Makes and locks folder + "lock" (folder ending with '/'). Throws platform::FsError.
  RunLock(platform::FileSystem& fs, const std::string& folder);

 private:
  std::unique_ptr<platform::RandomAccessFile> file_;
};

// A real run's folder in the VELORIN folder, locked while the object lives and removed with
// everything in it when it goes.
class RunFolder {
 public:
  // Throws platform::FsError when it cannot be made.
  RunFolder(platform::FileSystem& fs, const std::string& velorin_dir);
  ~RunFolder();
  RunFolder(const RunFolder&) = delete;
  RunFolder& operator=(const RunFolder&) = delete;
  // Ends with '/'.
  const std::string& path() const { return path_; }

 private:
  platform::FileSystem& fs_;
  std::string path_;
  std::unique_ptr<RunLock> lock_;
};

// The system's temporary folder ($TMPDIR, else /tmp), ending with '/'.
std::string TemporaryFolder();
// The start of the name of a dry run's copy for the catalogue whose database is data_file (its
// real path's hash), below TemporaryFolder(); this process's own copies add its pid.
std::string DryRunPrefix(platform::FileSystem& fs, const std::string& data_file, bool own = false);

// Removes the leftovers of runs that are gone: the catalogue's dry-run copies below
// TemporaryFolder(), and with run_folders, the run folders in velorin_dir (ending with '/'). What
// cannot be removed stays for the next time. Returns the folders removed.
std::vector<std::string> RemoveLeftovers(platform::FileSystem& fs, const std::string& velorin_dir,
                                         const std::string& data_file, bool run_folders);
// The same for the job's catalogue: its VELORIN folder and its database.
std::vector<std::string> RemoveLeftovers(platform::FileSystem& fs, const UpdateJob& job, bool run_folders);
// The line that names them: "Odstraněny pozůstatky přerušeného běhu: …"; "" for none.
std::string LeftoversMessage(const std::vector<std::string>& removed);

}  // namespace engine
