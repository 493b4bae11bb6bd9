// The real file system on a POSIX host, with the Windows meanings of file_system.h layered on:
// an existing path is found ignoring letter case component by component (the exact spelling is
// tried first, so a correctly spelled path costs one stat), new entries get the name as written,
// hidden/system entries are recognised by a leading '.' or by the DOS attributes Samba and Wine
// keep in the "user.DOSATTRIB" extended attribute.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace platform {

namespace posix {
class ListingCache;
}

class PosixFileSystem : public FileSystem {
 public:
  PosixFileSystem();
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  bool FileExists(const std::string& path) override;
  bool DirExists(const std::string& path) override;
  std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) override;
  std::string Resolve(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  void CopyFile(const std::string& from, const std::string& to) override;
  void DeleteFile(const std::string& path) override;
  void CreateDirs(const std::string& path) override;
  void RemoveDir(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFile(const std::string& path, const std::string& data) override;
  bool ConcurrentLists() const override { return true; }
  bool ConcurrentCopies() const override { return true; }
  // A rename when both lie on one file system, else a copy.
  void MoveFile(const std::string& from, const std::string& to) override;
  std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) override;

  // The listings are this file system's own: every create, rename and removal made through it
  // updates them; what another file system object does below root is not seen.
  void KeepListings(const std::string& root) override;
  void DropListings() override;

  // Durability and locks (the engine's transactions).
  void SyncDir(const std::string& dir) override;
  bool LockHeld(const std::string& path) override;

  // The engine's own files, named exactly (file_system.h). RenameDurably never copies: a target
  // on another file system fails (EXDEV). It syncs from's folder too when that is another one.
  FileInfo StatExact(const std::string& path) override;
  std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override;
  std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) override;
  void RemoveExact(const std::string& path) override;
  void RenameDurably(const std::string& from, const std::string& to) override;
  void LinkExact(const std::string& from, const std::string& to) override;
  void CreateDirExact(const std::string& path) override;
  void CopyExact(const std::string& from, const std::string& to) override;

 private:
  std::unique_ptr<posix::ListingCache> listings_;
};

// While it lives, the temporary file through which a PosixFileSystem of the process writes or
// copies a file below root (as root is spelled: the path of the write must start with it) is made
// in folder and renamed into place from there, when folder lies on the file system of the file's
// own folder; elsewhere beside the file, as always. A process killed halfway through a write then
// leaves its temporary file in folder, where it can be found without a walk of root's tree.
// Nothing is staged when folder is not an existing folder. One at a time.
class WritesStagedIn {
 public:
  WritesStagedIn(const std::string& root, const std::string& folder);
  ~WritesStagedIn();
  WritesStagedIn(const WritesStagedIn&) = delete;
  WritesStagedIn& operator=(const WritesStagedIn&) = delete;

 private:
  bool active_ = false;
};

// The DOS attributes stored for path itself (user.DOSATTRIB, in Wine's "0x.." text form or
// Samba's binary form); 0 when there are none or they cannot be read.
uint32_t DosAttributes(const std::string& path);

// True when the DOS attributes of path carry the hidden or system bit.
bool HasHiddenOrSystemAttribute(const std::string& path);

// What Windows refuses to do to an existing entry, in one place: every delete, copy, write and
// move of PosixFileSystem asks here first. The answer is 0 when the call may go ahead, else the errno
// to fail with (EACCES). Read-only means a regular file without any write permission bit (so
// that the rule holds for root too), or the DOS read-only attribute; hidden and system come from
// the DOS attributes only: a leading '.' hides an entry from listings but protects nothing.
// A missing entry is no refusal; links are judged on their own attributes, not their target's.
int WindowsDeleteRefusal(const std::string& path);   // deleting a read-only file
int WindowsReplaceRefusal(const std::string& path);  // replacing (copy, write, move onto) a read-only, hidden or system file

}  // namespace platform
