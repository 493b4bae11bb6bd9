// The record a backup keeps of its run (DIR/<catalogue>/<time stamp>/record): one line per fact,
// each line carrying its own checksum, appended as the run goes and never rewritten, so that
// what a killed run or a power cut leaves of it is a whole prefix that can still be undone.
//
//   UpdateDatabase backup 2
//   catalogue    the database's real path
//   run          mode (n, u), producer, start time (UTC, YYYYMMDDTHHMMSSZ)
//   before       the database's hash when the backup was taken (its copy: database.mdb)
//   saved        path, saved name, size: a file the run was about to delete or replace
//   created      path: a file the run was about to make where there was none
//   created-dir / removed-dir   path
//   end          finished or interrupted, the database's hash then, rows removed, rows imported
//   undo-begun   an undo checked this backup and started putting it back
//   undone       the undo ended
// Paths are absolute; a path is listed once, by the first change to it (what the run found there).
// A line cut short (the tail of a killed write) ends the record; a bad line before good ones makes
// it damaged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace engine {

inline constexpr char kBackupRecord[] = "record";
inline constexpr char kBackupDatabaseCopy[] = "database.mdb";

struct BackupRecord {
  std::string catalogue, mode, producer, started, before;
  struct Saved {
    std::string path, name;  // name: below the backup's folder
    uint64_t size = 0;
  };
  std::vector<Saved> saved;
  std::vector<std::string> created, created_dirs, removed_dirs;
  struct End {
    std::string state, after;  // state: "finished" or "interrupted"
    int removed = 0, imported = 0;
  };
  std::optional<End> end;
  bool undo_begun = false, undone = false;
  // The header (catalogue, run, before) is whole: the run may have changed something.
  bool whole() const { return !catalogue.empty() && !before.empty() && !mode.empty(); }
};

enum class RecordRead { kMissing, kDamaged, kRead };

// Reads folder's record into *out. kMissing when there is no record or not even its first line
// (a backup that never got as far as a change).
RecordRead ReadBackupRecord(platform::FileSystem& fs, const std::string& folder, BackupRecord* out);

// Appends lines to a record; nothing is durable before Sync.
class RecordWriter {
 public:
  // create: a new record at path (FsError when one is there); else the existing one, appended to.
  RecordWriter(platform::FileSystem& fs, const std::string& path, bool create);
  void Append(const std::vector<std::string>& fields);
  void Sync();

 private:
  std::unique_ptr<platform::RandomAccessFile> file_;
  uint64_t size_ = 0;
  bool dirty_ = false;
};

// A file's hash as the record holds it: its size and a 64-bit FNV-1a of its bytes, in hex.
std::string FileHash(platform::FileSystem& fs, const std::string& path);
// Copies from to a new file at exactly to (its bits mode, 0 for the default), synced; returns
// the copy's hash.
std::string CopyAndHash(platform::FileSystem& fs, const std::string& from, const std::string& to, uint32_t mode);

// The n-th saved file's name below the backup's folder (n from 1): files/<digits>/<ddd>/…/<ddd>, n
// in groups of three digits, so that no folder of a backup holds more than a thousand entries.
std::string SavedFileName(uint64_t n);

}  // namespace engine
