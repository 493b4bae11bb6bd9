#include "platform/file_system.h"

#include "platform/posix_file_system.h"

namespace platform {

// The exact-name calls of a file system that has no names of its own to offer (a test double):
// built on the letter-case calls, which find the exact name first.
FileInfo FileSystem::StatExact(const std::string& path) {
  FileInfo info;
  if (DirExists(path)) info.kind = FileInfo::Kind::kDirectory;
  else if (FileExists(path)) info.kind = FileInfo::Kind::kRegular;
  return info;
}

std::unique_ptr<RandomAccessFile> FileSystem::CreateExclusive(const std::string& path, uint32_t mode) {
  (void)mode;
  if (StatExact(path).kind != FileInfo::Kind::kMissing) throw FsError::FromErrno(EEXIST, path);
  return OpenFile(path, OpenMode::kCreate);
}

std::unique_ptr<RandomAccessFile> FileSystem::OpenExact(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::kCreate) throw FsError::FromErrno(EINVAL, path);
  return OpenFile(path, mode);
}

void FileSystem::RemoveExact(const std::string& path) { DeleteFile(path); }

void FileSystem::RenameDurably(const std::string& from, const std::string& to) {
  MoveFile(from, to);
  const size_t slash = to.rfind('/');
  SyncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash));
}

FileSystem& DefaultFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

Storage& DefaultStorage() { return DefaultFileSystem(); }

}  // namespace platform
