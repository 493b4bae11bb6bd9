// The catalogue's database as a whole file, for what puts it back from a copy (an undo): the
// writer's lock taken first and held throughout, so that no writer meets the undo half done, and
// the copy put in place durably under it (jet/file_replace.h).
#pragma once

#include <memory>
#include <string>

#include "platform/storage.h"

namespace catalogue_db {

class DatabaseFileLock {
 public:
  // Takes the writer's lock on the database at path. Throws jet::JetError (FailureText words it)
  // while Access holds its lock file, another program holds the database, or an interrupted
  // change's journal lies beside it; a stale NAME.ldb that nobody holds is no refusal.
  DatabaseFileLock(platform::Storage& fs, const std::string& path);
  ~DatabaseFileLock();
  DatabaseFileLock(const DatabaseFileLock&) = delete;
  DatabaseFileLock& operator=(const DatabaseFileLock&) = delete;

  // Puts a copy of the file at copy in the database's place: synced, renamed over it, the folder
  // synced. A failure leaves the database as it was.
  void ReplaceWith(const std::string& copy);

 private:
  platform::Storage& fs_;
  std::string path_;
  std::unique_ptr<platform::RandomAccessFile> held_;
};

}  // namespace catalogue_db
