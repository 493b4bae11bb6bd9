// Opening a database file: its lock, the name it is known by, and its journal judged and rolled
// back before a page is read (pager.h, invariants (4) and (5)).
#include "jet/pager.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "jet/error.h"
#include "jet/journal.h"

namespace jet {

namespace {

bool CannotWrite(const platform::FsError& e) {
  return e.error_code() == EACCES || e.error_code() == EROFS || e.error_code() == EPERM;
}

// Under an exclusive lock, so the journal found is no live writer's: judges and rolls back a hot
// one, removes a stale one.
void Recover(platform::Storage& fs, JournalReader& found, const std::string& journal, const std::string& path,
             platform::RandomAccessFile& file, uint32_t page_size) {
  if (found.kind() == JournalReader::Kind::kHot) {
    found.Judge(file, path, page_size);
    found.RollBack(file);
    RetireJournal(fs, journal);
  } else if (found.kind() == JournalReader::Kind::kStale) {
    try {
      fs.RemoveExact(journal);
    } catch (const platform::FsError&) {
      // Never hot, so harmless where it lies; a write meets it when it makes its journal.
    }
  }
}

}  // namespace

JetError BeingChanged(const std::string& path) {
  return JetError(ErrorKind::kLocked, path + ": the database is being changed by another program; try again when it "
                  "has finished", {.file = path});
}

std::string LockFilePath(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".ldb";
  return path.substr(0, dot) + ".ldb";
}

std::unique_ptr<platform::RandomAccessFile> OpenLocked(platform::Storage& fs, const std::string& real,
                                                       const std::string& path, bool write, int wait_ms) {
  auto file = fs.OpenExact(real, write ? platform::OpenMode::kReadWrite : platform::OpenMode::kRead);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  const platform::FileLock kind = write ? platform::FileLock::kExclusive : platform::FileLock::kShared;
  while (!file->TryLock(kind)) {
    if (std::chrono::steady_clock::now() >= until) {
      throw BeingChanged(path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const platform::FileInfo held = file->Info();
  const platform::FileInfo named = fs.StatExact(real);
  if (named.kind != platform::FileInfo::Kind::kRegular || named.device != held.device || named.inode != held.inode) {
    return nullptr;
  }
  return file;
}

std::unique_ptr<Pager> Pager::Open(platform::Storage& fs, const std::string& path, bool writable,
                                   const PageSizeOf& page_size_of, const PagerOptions& options) {
  if (writable) {
    const std::string ldb = LockFilePath(path);
    if (fs.LockHeld(ldb)) {
      throw JetError(ErrorKind::kLocked, path + ": the database is open in another program (its lock file " + ldb +
                     " is held); close it there and try again", {.file = path});
    }
  }
  constexpr int kAttempts = 5;
  for (int attempt = 1;; ++attempt) {
    const auto lost = [&] {
      if (attempt >= kAttempts) {
        throw BeingChanged(path);
      }
    };
    // One name for one file: the journal lies beside the file's real name, whatever link led to it.
    const std::string real = fs.RealPath(path);
    const std::string journal = JournalPath(real);
    std::unique_ptr<platform::RandomAccessFile> file = OpenLocked(fs, real, path, writable, options.lock_wait_ms);
    if (file == nullptr) {
      lost();
      continue;
    }
    const platform::FileInfo info = file->Info();
    if (writable && info.links > 1) {
      throw JetError(ErrorKind::kOther, path + ": the database file has " + std::to_string(info.links) +
                     " names (hard links), and a journal beside one of them could not be found through "
                     "another; it is not written. Copy it to a file of its own to change it", {.file = path});
    }
    const uint32_t page_size = page_size_of(*file);
    JournalReader found(fs, journal);
    if (found.kind() == JournalReader::Kind::kForeign && writable) {
      throw JetError(ErrorKind::kForeignJournal, journal + ": something other than a journal lies at the place of " +
                     path + "'s journal; the database is not written while it is there", {.file = path, .value = journal});
    }
    if (found.kind() == JournalReader::Kind::kHot && !writable) {
      // Refused before anything is touched, as a writer's recovery refuses.
      found.Judge(*file, path, page_size);
      {
        // Rolling back needs the file open for writing, under the exclusive lock; then the
        // reader starts again.
        file.reset();
        std::unique_ptr<platform::RandomAccessFile> rw;
        try {
          rw = OpenLocked(fs, real, path, true, options.lock_wait_ms);
        } catch (const platform::FsError& e) {
          if (!CannotWrite(e)) throw;
          throw JetError(ErrorKind::kReadOnly, path + ": an interrupted change left the database half-written, and its "
                         "journal " + journal + " can put it back only when the database can be "
                         "written; open it once with write access (keep the journal beside it)", {.file = path});
        }
        if (rw != nullptr) {
          // Read again: under the exclusive lock, as it is now.
          JournalReader again(fs, journal);
          Recover(fs, again, journal, path, *rw, page_size);
        }
        lost();
        continue;
      }
    }
    Recover(fs, found, journal, path, *file, page_size);
    auto pager = std::make_unique<Pager>(std::move(file), page_size, writable, writable ? &fs : nullptr,
                                         options.cache_pages);
    pager->journal_path_ = journal;
    pager->mode_ = info.mode;
    return pager;
  }
}

}  // namespace jet
