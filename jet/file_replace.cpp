/*
 * Replaces a database file by writing a temporary file beside it and renaming that over the
 * target. ReplaceDatabaseFile first settles the real path, and for an existing file its mode, from
 * the caller's held handle or by locking the file itself; a new name is resolved through its
 * folder. A hot journal stops each of these ways before the temporary file is made. A lock taken
 * here lives in a local handle, so it lasts until the rename is done.
 */
#include "jet/file_replace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "jet/error.h"
#include "jet/journal.h"
#include "jet/pager.h"
#include "platform/host_path.h"

namespace jet {
namespace {

using platform::FolderOf;
using platform::NameOf;

// That journal belongs to the old file's content: replacing the file would orphan it.
void RefuseBesideHotJournal(platform::Storage& fs, const std::string& path, const std::string& real) {
  const std::string journal = JournalPath(real);
  if (JournalReader(fs, journal).kind() == JournalReader::Kind::kHot) {
    throw JetError(ErrorKind::kOther, path + ": an interrupted change left its journal " + journal +
                   "; open the database once to put it back before replacing it (nothing was changed)",
                   {.file = path});
  }
}

// The existing file at path (real: its real path, updated), exclusively locked and still the file
// of that name, with no hot journal beside it.
std::unique_ptr<platform::RandomAccessFile> LockExisting(platform::Storage& fs, const std::string& path,
                                                         std::string& real, int wait_ms) {
  for (int attempt = 1;; ++attempt) {
    real = fs.RealPath(path);
    std::unique_ptr<platform::RandomAccessFile> held = OpenLocked(fs, real, path, /*write=*/true, wait_ms);
    // A null handle means another try, with the path resolved afresh because the name may lead
    // elsewhere by now; the fifth null ends in BeingChanged.
    if (held != nullptr) {
      RefuseBesideHotJournal(fs, path, real);
      return held;
    }
    if (attempt >= 5) throw BeingChanged(path);
  }
}

}  // namespace

std::unique_ptr<platform::RandomAccessFile> LockForReplacement(platform::Storage& fs, const std::string& path,
                                                               const ReplaceOptions& options) {
  const std::string ldb = LockFilePath(path);
  if (fs.LockHeld(ldb)) {
    throw JetError(ErrorKind::kLocked, path + ": the database is open in another program (its lock file " + ldb +
                   " is held); close it there and try again", {.file = path});
  }
  std::string real;
  return LockExisting(fs, path, real, options.lock_wait_ms);
}

void ReplaceDatabaseFile(platform::Storage& fs, const std::string& path,
                         const std::function<void(platform::RandomAccessFile&)>& write,
                         const ReplaceOptions& options) {
  std::string real;
  std::unique_ptr<platform::RandomAccessFile> held;
  uint32_t mode = 0;
  if (options.held != nullptr) {
    real = fs.RealPath(path);
    const platform::FileInfo held_info = options.held->Info();
    const platform::FileInfo named = fs.StatExact(real);
    // Device and inode together identify the file, so a target swapped since the handle was opened
    // is noticed before anything is written.
    if (named.device != held_info.device || named.inode != held_info.inode) {
      throw JetError(ErrorKind::kOther, path + ": the file held open is no longer the file of that name; "
                     "nothing was replaced", {.file = path});
    }
    RefuseBesideHotJournal(fs, path, real);
    mode = held_info.mode;
  } else if (fs.FileExists(path)) {
    held = LockExisting(fs, path, real, options.lock_wait_ms);
    mode = held->Info().mode;
  } else {
    // A new file: named as written, in its folder's real place.
    real = fs.RealPath(FolderOf(path)) + "/" + NameOf(path);
    const platform::FileInfo there = fs.StatExact(real);
    // A link whose target FileExists did not find is refused, since the rename would replace the
    // link itself.
    if (there.kind == platform::FileInfo::Kind::kLink) throw platform::FsError::FromErrno(ELOOP, path);
    if (there.kind != platform::FileInfo::Kind::kMissing) {
      held = LockExisting(fs, path, real, options.lock_wait_ms);
      mode = held->Info().mode;
    } else {
      RefuseBesideHotJournal(fs, path, real);
    }
  }
  static std::atomic<unsigned> counter{0};
  std::string tmp;
  std::unique_ptr<platform::RandomAccessFile> out;
  for (int attempt = 0; out == nullptr; ++attempt) {
    // The process id and the shared counter keep names apart between processes and threads, as in
    // .a.mdb.tmp-4711-0 for a.mdb.
    tmp = FolderOf(real) + "/." + NameOf(real) + ".tmp-" + std::to_string(getpid()) + "-" +
          std::to_string(counter++);
    try {
      out = fs.CreateExclusive(tmp, mode);
    } catch (const platform::FsError& e) {
      // Attempts 0 to 99 move on to the next counter value when the name is taken; attempt 100, or
      // another error, gives up.
      if (e.error_code() != EEXIST || attempt >= 100) throw;
    }
  }
  try {
    write(*out);
    // Synced before the rename, so that the target's name does not lead to content still
    // unwritten.
    out->Sync();
    out.reset();
    fs.RenameDurably(tmp, real);
  } catch (...) {
    out.reset();
    try {
      if (fs.StatExact(tmp).kind == platform::FileInfo::Kind::kRegular) fs.RemoveExact(tmp);
    } catch (...) {
      // The first failure is the one to report.
    }
    // Rethrows the failure of the write, sync or rename, as the inner handler has already finished
    // with its own.
    throw;
  }
}

}  // namespace jet
