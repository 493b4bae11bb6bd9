// The interface through which the layers above the database engine reach the file system: the
// engine's own calls (storage.h) and the rest of what the tool does to files.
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

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace platform {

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

// A Storage (storage.h: FileExists, RealPath, OpenFile, the durability and lock calls, the
// exact-name calls) with everything else the tool does to files.
class FileSystem : public Storage {
 public:
  // True when path names an existing directory (letter case ignored).
  virtual bool DirExists(const std::string& path) = 0;

  // Entries of dir (not "." or ".."), filtered, sorted case-insensitively.
  virtual std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) = 0;

  // The existing path with each component spelled as on disk, matching ignoring case where the
  // exact spelling is absent. Throws when some component does not exist.
  virtual std::string Resolve(const std::string& path) = 0;
  // By default the spelling Resolve finds: a file system that has no links.
  std::string RealPath(const std::string& path) override { return Resolve(path); }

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
  // process's own calls to this file system (or to wrappers of it): it may then keep what it
  // learns of the entries of those folders and answer from it instead of listing them again
  // (which entry a new file's name meets ignoring letter case, for one). The default keeps nothing.
  virtual void KeepListings(const std::string& root) { (void)root; }
  virtual void DropListings() {}

  // --- Durability and locks (storage.h) ---
  // A file system that keeps no folders or locks of its own syncs nothing and holds no lock.
  void SyncDir(const std::string& dir) override { (void)dir; }
  bool LockHeld(const std::string& path) override {
    (void)path;
    return false;
  }

  // --- The engine's own files: exact names (storage.h) ---
  // These defaults serve a file system that has no names of its own to offer (a test double):
  // built on the letter-case calls, which find the exact name first.
  FileInfo StatExact(const std::string& path) override;
  std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override;
  std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) override;
  void RemoveExact(const std::string& path) override;
  void RenameDurably(const std::string& from, const std::string& to) override;

  // --- More calls on exact names, which the engine does without ---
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
