// A FileSystem that forwards every call to another one. A file system that changes only some
// calls (a cache of listings, a fault injector) derives from it and overrides just those, so a
// call added to FileSystem later reaches the target without touching every such layer.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace platform {

// Derived classes should know that a forwarded call runs wholly inside the target: what the target
// calls on itself does not come back through the wrapper. Overriding WriteFile alone therefore
// does not catch the write a MoveFile leads to; MoveFile needs its own override.
class FileSystemWrapper : public FileSystem {
 public:
  // Only a reference is kept, so the target must outlive the wrapper.
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  FileSystem& target() { return target_; }

  bool FileExists(const std::string& path) override { return target_.FileExists(path); }
  bool DirExists(const std::string& path) override { return target_.DirExists(path); }
  std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) override {
    return target_.List(dir, opts);
  }
  std::string Resolve(const std::string& path) override { return target_.Resolve(path); }
  // FileSystem has a default for this one. Left to it, the wrapper would answer with Resolve and
  // lose whatever the target does about links.
  std::string RealPath(const std::string& path) override { return target_.RealPath(path); }
  void CopyFile(const std::string& from, const std::string& to) override { target_.CopyFile(from, to); }
  void DeleteFile(const std::string& path) override { target_.DeleteFile(path); }
  void CreateDirs(const std::string& path) override { target_.CreateDirs(path); }
  void RemoveDir(const std::string& path) override { target_.RemoveDir(path); }
  std::string ReadFile(const std::string& path) override { return target_.ReadFile(path); }
  void WriteFile(const std::string& path, const std::string& data) override { target_.WriteFile(path, data); }
  std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) override {
    return target_.OpenFile(path, mode);
  }
  // The default answer is false, so without these two a target that allows parallel calls would be
  // used serially. A layer that adds unguarded state of its own must answer for itself.
  bool ConcurrentLists() const override { return target_.ConcurrentLists(); }
  bool ConcurrentCopies() const override { return target_.ConcurrentCopies(); }
  // Forwarded so that a target able to rename in place does so; the inherited default would read,
  // write and delete the whole file through this wrapper.
  void MoveFile(const std::string& from, const std::string& to) override { target_.MoveFile(from, to); }
  // The inherited versions do nothing, so the target would never learn that it may keep listings,
  // nor when to stop.
  void KeepListings(const std::string& root) override { target_.KeepListings(root); }
  void DropListings() override { target_.DropListings(); }
  void SyncDir(const std::string& dir) override { target_.SyncDir(dir); }
  bool LockHeld(const std::string& path) override { return target_.LockHeld(path); }
  // From here down FileSystem's defaults would compile just as well but use the letter-case calls.
  // A call with a default that is added to FileSystem needs a line here too, as the compiler will
  // not ask for it.
  FileInfo StatExact(const std::string& path) override { return target_.StatExact(path); }
  std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override {
    return target_.CreateExclusive(path, mode);
  }
  std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) override {
    return target_.OpenExact(path, mode);
  }
  void RemoveExact(const std::string& path) override { target_.RemoveExact(path); }
  void RenameDurably(const std::string& from, const std::string& to) override { target_.RenameDurably(from, to); }
  void LinkExact(const std::string& from, const std::string& to) override { target_.LinkExact(from, to); }
  void CreateDirExact(const std::string& path) override { target_.CreateDirExact(path); }
  void CopyExact(const std::string& from, const std::string& to) override { target_.CopyExact(from, to); }

 private:
  FileSystem& target_;
};

}  // namespace platform
