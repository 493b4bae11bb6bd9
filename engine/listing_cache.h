// A FileSystem that lists each folder once and answers later listings of it from memory.
//
// The import searches the whole object tree once or twice per row, and the tree does not change
// while it runs: listing each folder once makes the searches cost a lookup per folder instead of
// a directory read. Every listing it answers holds exactly the entries, in exactly the order, that
// the file system underneath gives (the filters of ListOptions applied to the folder's one
// listing), so a search over it finds the same file and passes the same folders. A folder that
// could not be listed fails the same way each time. Listings with hidden entries, and every other
// call, go to the file system underneath uncached. Use it only while nothing changes the folders
// it has listed.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace engine {

class ListingCache : public platform::FileSystem {
 public:
  explicit ListingCache(platform::FileSystem& base) : base_(base) {}

  bool FileExists(const std::string& path) override { return base_.FileExists(path); }
  bool DirExists(const std::string& path) override { return base_.DirExists(path); }
  std::vector<platform::DirEntry> List(const std::string& dir, const platform::ListOptions& opts) override;
  std::string Resolve(const std::string& path) override { return base_.Resolve(path); }
  std::string RealPath(const std::string& path) override;
  void CopyFile(const std::string& from, const std::string& to) override { base_.CopyFile(from, to); }
  void DeleteFile(const std::string& path) override { base_.DeleteFile(path); }
  void CreateDirs(const std::string& path) override { base_.CreateDirs(path); }
  void RemoveDir(const std::string& path) override { base_.RemoveDir(path); }
  std::string ReadFile(const std::string& path) override { return base_.ReadFile(path); }
  void WriteFile(const std::string& path, const std::string& data) override { base_.WriteFile(path, data); }
  std::unique_ptr<platform::RandomAccessFile> OpenFile(const std::string& path, platform::OpenMode mode) override {
    return base_.OpenFile(path, mode);
  }

  // Folders listed from the file system underneath so far.
  size_t folders_listed() const { return folders_.size(); }

 private:
  struct Folder {
    bool failed = false;
    int error = 0;
    std::string message;
    std::vector<platform::DirEntry> entries;  // every visible entry, in listing order
    std::vector<platform::DirEntry> folders;  // the entries that are folders, in listing order
    // Name key of each file -> position of its first entry in entries.
    std::unordered_map<std::u16string, size_t> files;
  };

  const Folder& Get(const std::string& dir);

  platform::FileSystem& base_;
  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, std::string> real_paths_;
  // A search asks every folder for the same name: its key is computed once.
  std::string last_name_;
  std::u16string last_key_;
};

}  // namespace engine
