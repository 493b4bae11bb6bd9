// Backups of a catalogue taken by a run before it changes anything, and undoing the last run.
//
// A backup is the folder DIR/<UTC time stamp>/ holding a copy of the target database
// (database.mdb), a copy of every file the run deleted or replaced (files/<n>), and manifest.txt:
// the catalogue's database path, the database's hash after the run, each saved file with its
// path and hash, each file and folder the run created, each folder it removed. The manifest's last line
// holds its own line count and checksum, so a damaged or unfinished manifest is recognised.
// Only the five newest backups of a catalogue are kept.
//
// Undo restores the newest backup of a catalogue not yet undone: it refuses, touching nothing,
// when the manifest is damaged, a saved file is missing or changed, or the database is not the
// one the run left (another run or a user changed it since); then the removed folders come back, every file
// the run touched gets its old content back or goes when the run created it, the folders it
// created go when empty, and the database is copied back. The backup is then marked undone, so
// a second undo goes on to the run before, if its backup is still there and matches.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/recording_file_system.h"

namespace engine {

// A backup or undo that cannot go on; the message says why, in the user's words.
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kKeptBackups = 5;

class RunBackup : public platform::ChangeWatcher {
 public:
  // Makes dir/<time stamp>/ and copies database into it. Throws BackupError when the folder
  // cannot be made or written.
  RunBackup(platform::FileSystem& fs, const std::string& dir, const std::string& database);
  const std::string& folder() const { return folder_; }

  // Saves the file a change is about to delete or replace, the first time the path changes.
  void BeforeChange(const platform::FileChange& change) override;
  // Writes the manifest from the changes the run made, the database's hash taken now, then
  // drops this catalogue's backups beyond the newest five. Throws BackupError.
  void Finish(const std::vector<platform::FileChange>& changes);

 private:
  platform::FileSystem& fs_;
  std::string dir_, folder_, database_, database_hash_before_;
  std::map<std::string, std::string> saved_;  // path -> saved name below folder_
  std::map<std::string, std::string> saved_hashes_;  // path -> FileHash of its saved copy
  std::map<std::string, bool> original_;      // path -> existed before the run's first change to it
};

// A file's hash as the manifest holds it: its size and a 64-bit FNV-1a of its bytes, in hex.
std::string FileHash(platform::FileSystem& fs, const std::string& path);

// Undoes the newest run recorded in dir for the catalogue whose database is database; returns
// what was restored, for the user. Throws BackupError when it refuses or nothing is left to undo.
std::string UndoLastRun(platform::FileSystem& fs, const std::string& dir, const std::string& database);

}  // namespace engine
