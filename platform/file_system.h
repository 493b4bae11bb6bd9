// The one narrow interface through which every layer reaches the file system.
//
// It gives the Windows file-system meanings the catalogue's tools rely on: names compared
// ignoring letter case when an existing path is opened or tested, hidden and system entries
// filtered out of listings, listings sorted case-insensitively as NTFS returns them.
// Paths are host paths ('/' separators); Windows-form paths are mapped first (path_map.h).
//
// Every failure throws FsError carrying the system's message and the path concerned.
// PosixFileSystem is the real implementation; the tests' FaultInjectingFileSystem
// (testing/platform/) wraps any implementation and fails the N-th call of a kind.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

struct DirEntry {
  std::string name;      // as the file system spells it
  bool is_dir = false;
  bool hidden = false;   // name starts with '.', or DOS attributes carry hidden or system
  bool is_link = false;  // a symbolic link (is_dir then tells what it points to)
};

struct ListOptions {
  // Wildcard pattern, '*' and '?', matched ignoring letter case; "*" and "*.*" match every name.
  std::string pattern = "*";
  // When true, pattern is a plain name: no character in it is a wildcard.
  bool literal = false;
  bool include_dirs = true;
  bool include_files = true;
  bool include_hidden = false;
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // True when path names an existing entry that is not a directory (letter case ignored).
  // Never throws for a missing or unreachable path: that is simply false.
  virtual bool FileExists(const std::string& path) = 0;
  // True when path names an existing directory (letter case ignored).
  virtual bool DirExists(const std::string& path) = 0;

  // Entries of dir (not "." or ".."), filtered, sorted case-insensitively.
  virtual std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) = 0;

  // The existing path with each component spelled as on disk, matching ignoring case where the
  // exact spelling is absent. Throws when some component does not exist.
  virtual std::string Resolve(const std::string& path) = 0;
  // The existing path with every link followed and every "." and ".." removed: two paths that
  // name the same entry give the same text. Walks use it to step over link loops.
  // Throws when the path does not exist. Counted as kResolve.
  virtual std::string RealPath(const std::string& path) { return Resolve(path); }

  // Copies from -> to, replacing an existing target. As on Windows, an existing target that is
  // read-only, hidden or system is refused (FsError, EACCES) and left as it was. A replaced
  // target keeps its permissions and DOS attributes; a new one takes the source's.
  virtual void CopyFile(const std::string& from, const std::string& to) = 0;
  // Deletes a file (a link itself, never its target). As on Windows, a read-only file is
  // refused (FsError, EACCES) and left as it was.
  virtual void DeleteFile(const std::string& path) = 0;
  // Creates every missing folder on path (path itself included). New folders get the name as
  // written; existing ones are found ignoring case.
  virtual void CreateDirs(const std::string& path) = 0;
  // Removes an empty folder; fails when it holds anything, hidden entries included.
  virtual void RemoveDir(const std::string& path) = 0;

  virtual std::string ReadFile(const std::string& path) = 0;
  // Writes the whole file, replacing it (through a temporary file and a rename, so a failure
  // leaves the old content). An existing file that is read-only, hidden or system is refused as
  // CopyFile refuses it; a replaced file keeps its permissions and DOS attributes.
  virtual void WriteFile(const std::string& path, const std::string& data) = 0;

  virtual std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) = 0;

  // True when List may be called from several threads at once.
  virtual bool ConcurrentLists() const { return false; }
  // True when CopyFile may be called from several threads at once, to different targets and
  // beside the calling thread's other calls, each with the effect it has alone.
  virtual bool ConcurrentCopies() const { return false; }

  // Puts the file at from in the place of to (found as WriteFile finds it), replacing a file
  // there that WriteFile would replace, and removes from; a failure leaves to as it was. Here by WriteFile and DeleteFile;
  // file systems that can rename in place do so.
  virtual void MoveFile(const std::string& from, const std::string& to) {
    WriteFile(to, ReadFile(from));
    DeleteFile(from);
  }

  // --- Listings kept for a run ---
  // Until DropListings, the folders below root (ending with '/') change only through this
  // process's own calls to file systems of this kind: one may then keep what it learns of the
  // entries of those folders and answer from it instead of listing them again (which entry a new
  // file's name meets ignoring letter case, for one). The default keeps nothing.
  virtual void KeepListings(const std::string& root) { (void)root; }
  virtual void DropListings() {}

  // --- Durability and locks (the engine's transactions) ---
  // Makes the folder's entries (files created, deleted or renamed in it) durable on the disk.
  virtual void SyncDir(const std::string& dir) { (void)dir; }
  // True when some open handle, in any process, holds a lock on any part of the existing file
  // at path. False when the file is missing or the file system keeps no locks.
  virtual bool LockHeld(const std::string& path) {
    (void)path;
    return false;
  }

  // --- The engine's own files: exact names ---
  // The engine's journal and temporary files are named from a database's real path (RealPath).
  // These calls take path exactly as written: no letter case is ignored, no link is followed
  // at the last component, no Windows read-only rule applies. Failures throw FsError.
  //
  // What lies at path itself (lstat): a symbolic link is kLink, whatever it points to. A missing
  // entry is kMissing; other failures (a folder that cannot be searched) throw.
  virtual FileInfo StatExact(const std::string& path);
  // A new, empty regular file at exactly path, open read-write: fails (EEXIST) when any entry is
  // there, a link (even a dangling one) included; never creates or truncates any other file.
  // mode: its permission bits exactly (the umask does not apply), or 0 for 0666 less the umask.
  virtual std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode);
  // The existing regular file at exactly path (kRead or kReadWrite): a link there fails (ELOOP),
  // a folder or any other kind of entry fails (EISDIR, EINVAL).
  virtual std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode);
  // Removes the entry at exactly path (a link itself, never its target).
  virtual void RemoveExact(const std::string& path);
  // Renames the file at exactly from to exactly to (one folder's file system), replacing a file
  // at to when MoveFile would replace it (else FsError EACCES, to as it was), then syncs to's
  // folder: when it returns, the new name is durable.
  virtual void RenameDurably(const std::string& from, const std::string& to);
  // A second name at exactly to for the entry at exactly from (a link itself, never its target:
  // the entry keeps its content, permission bits and attributes under both names). Fails (EXDEV)
  // when to lies on another file system, or where this file system has no such names; any entry
  // at to fails (EEXIST).
  virtual void LinkExact(const std::string& from, const std::string& to);
  // A new entry at exactly to, a copy of the entry at exactly from as it is, synced: a link as a
  // link to the same target, a file with its content, permission bits and DOS attributes. Any
  // entry at to fails (EEXIST). (Where a second name cannot be had: another file system.)
  virtual void CopyExact(const std::string& from, const std::string& to);
  // A new folder at exactly path; fails (EEXIST) when any entry is there.
  virtual void CreateDirExact(const std::string& path);
};

// The process-wide real file system.
FileSystem& DefaultFileSystem();

// Keeps the listings of the folders below root in fs while it lives (FileSystem::KeepListings).
class ListingsKept {
 public:
  ListingsKept(FileSystem& fs, const std::string& root) : fs_(fs) { fs_.KeepListings(root); }
  ~ListingsKept() { fs_.DropListings(); }
  ListingsKept(const ListingsKept&) = delete;
  ListingsKept& operator=(const ListingsKept&) = delete;

 private:
  FileSystem& fs_;
};

}  // namespace platform
