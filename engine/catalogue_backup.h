// Backups of a catalogue taken by a run before it changes anything (catalogue_backup_record.h:
// the record; catalogue_backup_keep.h: where backups live, the five kept; catalogue_backup_undo.h:
// putting one back).
//
// Before the run's first change the backup holds a copy of the database and the record's
// header, both synced with their folders. Each later change is recorded before it is made, and a
// file the change would lose is first saved: as a second name of the same file when the backup
// lies on the bitmap tree's file system (a change replaces or deletes a name, never the old
// file's bytes, so the saved name keeps the file as it was: content, permission bits, DOS
// attributes, a link as a link), else as a synced copy as exact (FileSystem::CopyExact). The record and the saved names are
// synced with each of the database's commits, before it, and at the end.
#pragma once

#include <memory>
#include <set>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "engine/catalogue_backup_keep.h"
#include "engine/catalogue_backup_record.h"
#include "platform/file_system.h"
#include "platform/recording_file_system.h"

namespace engine {

// A backup or undo that cannot go on; the message says why, in the user's words.
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunBackup : public platform::ChangeWatcher {
 public:
  // Makes root/<catalogue>/<time stamp>/ and copies database into it. mode and producer are the
  // run's, for the list of backups. Throws BackupError when the folder cannot be made or written.
  RunBackup(platform::FileSystem& fs, const std::string& root, const std::string& database, const std::string& mode,
            const std::string& producer);
  ~RunBackup() override;
  const std::string& folder() const { return folder_; }

  // Records the change and saves the file it is about to delete or replace, the first time the
  // path changes. Throws BackupError, which refuses the change.
  void BeforeChange(const platform::FileChange& change) override;
  // Makes what was recorded so far durable (before each of the database's commits).
  void Sync();
  // Records the run's end, the database's hash taken now, then drops this catalogue's backups
  // beyond the newest five. Throws BackupError.
  void Finish(bool interrupted, int rows_removed, int imported);

 private:
  std::string Absolute(const std::string& path) const;
  // Saves the file at real (spelled as on disk) as name; returns its size.
  uint64_t Save(const std::string& real, const std::string& name);
  void DropQuietly();

  platform::FileSystem& fs_;
  std::string catalogue_folder_, folder_, database_, cwd_;
  std::unique_ptr<RecordWriter> record_;
  std::set<std::string> seen_;            // paths recorded
  std::set<std::string> made_dirs_;       // the backup's own folders made
  std::set<std::string> unsynced_dirs_;   // the backup's folders with names not yet synced
  uint64_t saved_ = 0;
  bool linking_ = true;  // false once a second name failed: copies from then on
  std::jthread dropping_;  // the old backups' removal; last, so that it ends first
};

}  // namespace engine
