// A FileSystem in front of another that records every change made through it: folders created,
// files created, replaced and deleted, folders removed. The update run puts one in front of its
// file system for dry runs and for backups.
//
// Recording: each change is made on the file system behind, and recorded once it succeeded. A
// ChangeWatcher hears of each change just before it is made (a backup saves the file it is
// about to lose there) and may refuse it by throwing, which makes the call fail unmade.
//
// Dry run (Redirect): changes below one folder (the bitmap tree) are made in a replica of it
// instead, a copy the caller made (CopyTree), and reads below that folder read the replica, so
// every later listing, test and failure is what the real run would meet; changes anywhere else
// outside the scratch folder are recorded without being made, and a file opened there for
// writing fails. A change that would land outside the scratch folder all the same (through a
// link of the replica that leads out of it) fails as refused. Failures name the paths as the
// caller gave them, never the replica's.
//
// The engine's own files (the exact-name calls: its journal, its temporary files) are no
// catalogue changes: they are made where the dry run's redirection puts them, or refused where
// it writes nothing, and neither recorded nor told to the watcher.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

struct FileChange {
  enum class Kind { kCreateDir, kCreateFile, kReplaceFile, kDeleteFile, kRemoveDir };
  Kind kind;
  std::string path;  // as the caller named it
};

class ChangeWatcher {
 public:
  virtual ~ChangeWatcher() = default;
  virtual void BeforeChange(const FileChange& change) = 0;
};

class RecordingFileSystem : public FileSystem {
 public:
  explicit RecordingFileSystem(FileSystem& base, ChangeWatcher* watcher = nullptr) : base_(base), watcher_(watcher) {}

  // Makes this a dry run: changes below folder (ending with '/') go to replica (ending with '/'),
  // which lies inside scratch; paths inside scratch are used as they are.
  void Redirect(const std::string& folder, const std::string& replica, const std::string& scratch);
  bool dry() const { return !folder_.empty(); }
  // path below the redirected folder as its place in the replica; any other path unchanged.
  std::string Redirected(const std::string& path) const;
  // text with the replica's places named as the folder's again.
  std::string Unredirected(std::string text) const;

  const std::vector<FileChange>& changes() const { return changes_; }
  // For a file written by someone outside this file system (a player writing a picture):
  // BeginWrite before (the watcher hears of it; returns whether it creates or replaces), EndWrite
  // once it was written, which records it.
  FileChange::Kind BeginWrite(const std::string& path);
  void EndWrite(FileChange::Kind kind, const std::string& path) { changes_.push_back({kind, path}); }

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
  std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) override;
  // Records the change at to only: from is a file of the caller's own (a picture drawn elsewhere).
  void MoveFile(const std::string& from, const std::string& to) override;
  void KeepListings(const std::string& root) override { base_.KeepListings(Redirected(root)); }
  void DropListings() override { base_.DropListings(); }
  void SyncDir(const std::string& dir) override { base_.SyncDir(Redirected(dir)); }
  bool LockHeld(const std::string& path) override { return base_.LockHeld(Redirected(path)); }
  FileInfo StatExact(const std::string& path) override;
  std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override;
  std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) override;
  void RemoveExact(const std::string& path) override;
  void RenameDurably(const std::string& from, const std::string& to) override;

 private:
  // True when a change at path is only recorded, not made (dry runs, outside replica and scratch).
  bool Simulated(const std::string& path) const;
  // In a dry run, throws FsError (EACCES) when the change at path, made in the replica, would
  // reach outside the scratch folder through a link.
  void RequireInScratch(const std::string& path);
  // After a change at path: folders at or below it may since lead elsewhere.
  void ForgetFoldersAt(const std::string& path);
  // Throws FsError when a write of the file at path may not be made: EROFS where a dry run only
  // records, RequireInScratch's refusal elsewhere.
  void RequireWritable(const std::string& path);
  void Before(FileChange::Kind kind, const std::string& path);
  // A copy or move of `from` onto `to` (op on the base's places), made or only recorded.
  template <typename Op>
  void Place(const std::string& from, const std::string& to, Op&& op);
  // Runs op, naming the replica's places as the caller's in a failure.
  template <typename Op>
  auto Mapped(Op&& op) -> decltype(op());

  FileSystem& base_;
  ChangeWatcher* watcher_;
  std::string folder_, replica_, replica_real_, scratch_, scratch_real_;
  std::vector<FileChange> changes_;
  // Folders (as Redirected names them) found to lie in the scratch folder: each is looked up
  // once, not once a change (a real path costs a lookup of every folder on the way). Only a
  // removal or rename through this file system could make one lead elsewhere.
  std::set<std::string> scratch_folders_;
};

// Copies the folder tree at from to a new folder to, with every file's content, permission bits
// and DOS attributes (user.DOSATTRIB). Links are copied as links: one that leads into the tree
// leads to the same place in the copy, any other where the original leads. Throws FsError.
void CopyTree(const std::string& from, const std::string& to);

}  // namespace platform

namespace platform {

// A new empty folder below the system's temporary folder ($TMPDIR, else /tmp), removed with
// everything in it when the object goes. Throws FsError when it cannot be made.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // Ends with '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace platform
