// What the database engine asks of the disk, and nothing more: open a file by a name found
// ignoring letter case, and the engine's own files (journals, copies put in a database's place)
// by their exact names: create, open, remove, rename durably, sync a folder, test for a lock.
// The file itself is a RandomAccessFile: reads and writes at offsets, truncation, sync, a lock.
//
// FileSystem (file_system.h) is a Storage with the rest of what the tool does to files; jet/
// sees the disk through this interface only, so a store other than a folder tree (memory, a
// test's faults) needs just these calls. Paths are host paths ('/' separators).
// Every failure throws FsError carrying the system's message and the path concerned.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace platform {

// A file-system failure: "<system message>: <path>".
class FsError : public std::runtime_error {
 public:
  FsError(int err, const std::string& path, const std::string& what_arg)
      : std::runtime_error(what_arg), errno_(err), path_(path) {}
  // Builds the message from strerror(err).
  static FsError FromErrno(int err, const std::string& path);
  int error_code() const { return errno_; }
  const std::string& path() const { return path_; }

 private:
  int errno_;
  std::string path_;
};

enum class FileLock { kUnlock, kShared, kExclusive };

// What the system tells of one entry itself (lstat, or fstat of an open file). device and inode
// name the file: two entries with the same pair are one file. Unknown fields are 0.
struct FileInfo {
  enum class Kind { kMissing, kRegular, kDirectory, kLink, kOther };
  Kind kind = Kind::kMissing;
  uint64_t size = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t links = 0;   // hard links (names) of the file
  uint32_t mode = 0;    // permission bits
};

// An open file read and written at offsets. Short reads throw.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  virtual uint64_t Size() = 0;
  virtual void ReadAt(uint64_t offset, void* buf, size_t n) = 0;
  virtual void WriteAt(uint64_t offset, const void* buf, size_t n) = 0;
  virtual void Truncate(uint64_t size) = 0;
  virtual void Sync() = 0;
  virtual const std::string& path() const = 0;
  // The open file itself (fstat). A file not on a disk (in memory) reports kind kRegular, its
  // size, one link and device and inode 0.
  virtual FileInfo Info() {
    FileInfo info;
    info.kind = FileInfo::Kind::kRegular;
    info.size = Size();
    info.links = 1;
    return info;
  }

  // --- Locking (the engine's transactions) ---
  // Takes, changes or releases this open file's lock over the whole file, every offset past its
  // end included (an open file description lock: it belongs to this handle, not to the process,
  // and meets the byte-range locks other programs take). Never waits: false when another handle
  // holds a conflicting lock. A file system without locks grants every request.
  virtual bool TryLock(FileLock kind) {
    (void)kind;
    return true;
  }
};

enum class OpenMode { kRead, kReadWrite, kCreate /* new or truncated, read-write */ };

class Storage {
 public:
  virtual ~Storage() = default;

  // True when path names an existing entry that is not a directory (letter case ignored).
  // Never throws for a missing or unreachable path: that is simply false.
  virtual bool FileExists(const std::string& path) = 0;
  // The existing path with every link followed and every "." and ".." removed: two paths that
  // name the same entry give the same text. Walks use it to step over link loops.
  // Throws when the path does not exist. Counted as kResolve.
  virtual std::string RealPath(const std::string& path) = 0;

  // The file at path, found ignoring letter case; kCreate makes it (the name as written, or that
  // of an entry there in other letter case) or empties it.
  virtual std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) = 0;

  // --- Durability and locks (the engine's transactions) ---
  // Makes the folder's entries (files created, deleted or renamed in it) durable on the disk.
  virtual void SyncDir(const std::string& dir) = 0;
  // True when some open handle, in any process, holds a lock on any part of the existing file
  // at path. False when the file is missing or the file system keeps no locks.
  virtual bool LockHeld(const std::string& path) = 0;

  // --- The engine's own files: exact names ---
  // The engine's journal and temporary files are named from a database's real path (RealPath).
  // These calls take path exactly as written: no letter case is ignored, no link is followed
  // at the last component, no Windows read-only rule applies. Failures throw FsError.
  //
  // What lies at path itself (lstat): a symbolic link is kLink, whatever it points to. A missing
  // entry is kMissing; other failures (a folder that cannot be searched) throw.
  virtual FileInfo StatExact(const std::string& path) = 0;
  // A new, empty regular file at exactly path, open read-write: fails (EEXIST) when any entry is
  // there, a link (even a dangling one) included; never creates or truncates any other file.
  // mode: its permission bits exactly (the umask does not apply), or 0 for 0666 less the umask.
  virtual std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) = 0;
  // The existing regular file at exactly path (kRead or kReadWrite): a link there fails (ELOOP),
  // a folder or any other kind of entry fails (EISDIR, EINVAL).
  virtual std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) = 0;
  // Removes the entry at exactly path (a link itself, never its target).
  virtual void RemoveExact(const std::string& path) = 0;
  // Renames the file at exactly from to exactly to (one folder's file system), replacing a file
  // at to when FileSystem::MoveFile would replace it (else FsError EACCES, to as it was), then
  // syncs to's folder: when it returns, the new name is durable.
  virtual void RenameDurably(const std::string& from, const std::string& to) = 0;
};

// The process-wide real file system (DefaultFileSystem) as the engine sees it.
Storage& DefaultStorage();

}  // namespace platform
