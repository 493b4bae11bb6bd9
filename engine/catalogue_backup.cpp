/*
 * Builds one run's backup and keeps it ahead of the run's changes. The constructor copies the
 * database and writes and syncs the record's opening lines, so a constructed RunBackup can already
 * restore the database. BeforeChange then saves what a change would lose and appends a line about
 * it; Sync makes those names and lines durable, and Finish adds the closing line with the
 * database's new hash. Old backups may be dropped on a second thread, which uses no members but
 * fs_ and catalogue_folder_.
 */
#include "engine/catalogue_backup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "catalogue_db/db_error.h"
#include "platform/text.h"

namespace engine {
namespace {

std::string StampNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

// Keeps the trailing slash: b/files gives b/. Without a slash npos + 1 wraps to 0 and the result
// is empty.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

RunBackup::RunBackup(platform::FileSystem& fs, const std::string& root, const std::string& database,
                     const std::string& mode, const std::string& producer)
    : fs_(fs), database_(database) {
  const std::string root_dir = root.empty() || root.back() == '/' ? root : root + "/";
  try {
    // With ec a failure does not throw but leaves cwd_ empty, and Absolute then keeps relative
    // paths relative.
    std::error_code ec;
    cwd_ = std::filesystem::current_path(ec).string();
    fs_.CreateDirs(root_dir);
    catalogue_folder_ = CatalogueBackupFolder(fs_, root_dir, database_);
    if (fs_.StatExact(catalogue_folder_).kind == platform::FileInfo::Kind::kMissing) {
      fs_.CreateDirExact(catalogue_folder_);
      fs_.SyncDir(root_dir);
    }
    // Names sort as the backups were made: the stamp, then a three-digit count within its second,
    // after every backup already there (the clock may have gone back).
    const std::string stamp = StampNow();
    const std::vector<std::string> existing = BackupFolders(fs_, catalogue_folder_);
    const std::string newest = existing.empty() ? std::string()
                                                : existing.back().substr(catalogue_folder_.size(),
                                                                         existing.back().size() - catalogue_folder_.size() - 1);
    std::string name = stamp;
    for (int n = 2; name <= newest || fs_.StatExact(catalogue_folder_ + name).kind != platform::FileInfo::Kind::kMissing; ++n) {
      char count[16];
      std::snprintf(count, sizeof count, "-%03d", n);
      name = stamp + count;
      if (n > 999) throw platform::FsError(EEXIST, catalogue_folder_ + name, "příliš mnoho záloh v jedné sekundě: " + catalogue_folder_ + name);
    }
    folder_ = catalogue_folder_ + name + "/";
    fs_.CreateDirExact(folder_);
    // The copy is synced before the record exists, so a record with a "before" line implies a
    // whole copy. The undo hashes the copy again and refuses the backup when it differs from this
    // value.
    const std::string before = CopyAndHash(fs_, database_, folder_ + kBackupDatabaseCopy, 0600);
    record_ = std::make_unique<RecordWriter>(fs_, folder_ + kBackupRecord, true);
    record_->Append({"catalogue", fs_.RealPath(database_)});
    record_->Append({"run", mode, producer, stamp});
    record_->Append({"before", before});
    record_->Sync();
    // Syncing the files does not make their names durable: this folder holds the names of the copy
    // and the record, the catalogue's folder holds this one's.
    fs_.SyncDir(folder_);
    fs_.SyncDir(catalogue_folder_);
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Zálohu katalogu nelze vytvořit ve složce %s: %s", root_dir, catalogue_db::FailureText(e)));
  }
  // The oldest backups beyond five, this one counted, go while the run works: removing the
  // thousands of files of an update's backup costs about as much as saving them.
  if (fs_.ConcurrentCopies()) {
    dropping_ = std::jthread([this] { DropQuietly(); });
  }
}

// The jthread's destructor joins, and DropQuietly takes no stop token, so destroying a RunBackup
// without Finish waits for the whole removal.
RunBackup::~RunBackup() = default;

// Runs as a thread's body, where an escaping exception would end the process through
// std::terminate.
void RunBackup::DropQuietly() {
  try {
    DropOldBackups(fs_, catalogue_folder_);
  } catch (const std::exception&) {
    // Left for the next run to drop.
  }
}

std::string RunBackup::Absolute(const std::string& path) const {
  std::filesystem::path p(path);
  if (p.is_relative() && !cwd_.empty()) p = std::filesystem::path(cwd_) / p;
  return p.lexically_normal().string();
}

uint64_t RunBackup::Save(const std::string& real, const std::string& name) {
  // The saved file's folders are the backup's own: made by name, never looked up.
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    const std::string dir = folder_ + name.substr(0, slash);
    // For files/1/007 the loop visits files and files/1; insert reports whether a folder is new,
    // so saving files/1/008 next makes neither again.
    if (made_dirs_.insert(dir).second) {
      fs_.CreateDirExact(dir);
      unsynced_dirs_.insert(FolderOf(dir));
    }
  }
  const uint64_t size = fs_.StatExact(real).size;
  const std::string to = folder_ + name;
  if (linking_) {
    try {
      fs_.LinkExact(real, to);
      unsynced_dirs_.insert(FolderOf(to));
      return size;
    } catch (const platform::FsError& e) {
      // Only EXDEV, a link across file systems, switches to copying; any other failure refuses the
      // change.
      if (e.error_code() != EXDEV) throw;
      linking_ = false;
    }
  }
  // Another file system: a copy as exact, durable before the change that loses the original.
  fs_.CopyExact(real, to);
  fs_.SyncDir(FolderOf(to));
  return size;
}

void RunBackup::BeforeChange(const platform::FileChange& change) {
  using Kind = platform::FileChange::Kind;
  const std::string path = Absolute(change.path);
  // Only the first change counts: a file the run creates and later replaces stays "created", so
  // the undo removes it instead of restoring a state from the middle of the run.
  if (seen_.count(path)) return;
  try {
    switch (change.kind) {
      case Kind::kDeleteFile:
      case Kind::kReplaceFile: {
        std::string real;
        try {
          real = fs_.Resolve(path);
        } catch (const platform::FsError&) {
          // Deleting a file that is not there fails by itself, and changes nothing to save.
          if (change.kind == Kind::kDeleteFile) return;
          throw;
        }
        const std::string name = SavedFileName(++saved_);
        const uint64_t size = Save(real, name);
        record_->Append({"saved", path, name, std::to_string(size)});
        break;
      }
      case Kind::kCreateFile: record_->Append({"created", path}); break;
      case Kind::kCreateDir: record_->Append({"created-dir", path}); break;
      case Kind::kRemoveDir: record_->Append({"removed-dir", path}); break;
    }
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Soubor %s nelze zálohovat: %s", change.path, catalogue_db::FailureText(e)));
  }
  // Marked only after success, so a change that failed here is tried in full if it comes again.
  seen_.insert(path);
}

void RunBackup::Sync() {
  try {
    // Folders go before the record, so that the lines synced below name files whose own names are
    // already durable. The set is cleared only after every folder succeeded; a failure leaves it
    // whole for the next call.
    for (const std::string& dir : unsynced_dirs_) fs_.SyncDir(dir);
    unsynced_dirs_.clear();
    record_->Sync();
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Zálohu katalogu ve složce %s nelze uložit: %s", folder_, catalogue_db::FailureText(e)));
  }
}

void RunBackup::Finish(bool interrupted, int rows_removed, int imported) {
  try {
    Sync();
    // The undo refuses when the database no longer has this hash, so Finish must come after the
    // run's last write to it.
    record_->Append({"end", interrupted ? "interrupted" : "finished", FileHash(fs_, database_), std::to_string(rows_removed),
                     std::to_string(imported)});
    record_->Sync();
    // A removal already started in the constructor is only waited for; otherwise it happens here,
    // where a platform error is reported instead of swallowed.
    if (dropping_.joinable()) dropping_.join();
    else DropOldBackups(fs_, catalogue_folder_);
  } catch (const platform::FsError& e) {
    throw BackupError(platform::Format("Zálohu katalogu ve složce %s nelze dokončit: %s", folder_, catalogue_db::FailureText(e)));
  }
}

}  // namespace engine
