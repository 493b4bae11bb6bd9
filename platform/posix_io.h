// The small pieces every part of PosixFileSystem is built from: the failure it throws, paths
// joined and split into components, open folders and descriptors closed when they go, whole
// writes, the FileInfo of a stat, a folder's sync.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/storage.h"

namespace platform::posix {

[[noreturn]] void Fail(int err, const std::string& path);

std::string Join(const std::string& dir, const std::string& name);

struct SplitPath {
  std::string root;  // "/" for an absolute path, "" for a relative one
  std::vector<std::string> parts;
  bool trailing_slash = false;
};

SplitPath Split(const std::string& path);

class DirHandle {
 public:
  explicit DirHandle(const std::string& dir) : d_(opendir(dir.empty() ? "." : dir.c_str())) {}
  ~DirHandle() {
    if (d_) closedir(d_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return d_; }

 private:
  DIR* d_;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

bool StatFollow(const std::string& path, struct stat& st);

void WriteAll(int fd, const char* data, size_t n, const std::string& path);

FileInfo InfoOf(const struct stat& st);

// A path for the exact-name calls: a NUL would make the system see a shorter path.
const char* ExactPath(const std::string& path);

// fsync of the folder at exactly dir. A file system that cannot sync a folder (EINVAL) keeps its
// entries as well as it can; there is nothing more to ask of it.
void SyncFolder(const std::string& dir, const std::string& shown_path);

}  // namespace platform::posix
