/*
 * Builds the default exact-name calls on the calls that ignore letter case, and holds the
 * process-wide file system. StatExact is the existence test behind CreateExclusive and
 * CreateDirExact, which turn a found entry into EEXIST. CopyExact works through OpenExact and
 * CreateExclusive, so a class that overrides those changes the copy too.
 */
#include "platform/file_system.h"

#include <algorithm>

#include "platform/posix_file_system.h"

namespace platform {

// The exact-name calls of a file system that has no names of its own to offer (a test double):
// built on the letter-case calls, which find the exact name first.
FileInfo FileSystem::StatExact(const std::string& path) {
  FileInfo info;
  // The kind stays kMissing when neither test finds the path, which is what the callers below
  // compare with.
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
  // Creation has to go through CreateExclusive, which refuses an existing entry.
  if (mode == OpenMode::kCreate) throw FsError::FromErrno(EINVAL, path);
  return OpenFile(path, mode);
}

void FileSystem::RemoveExact(const std::string& path) { DeleteFile(path); }

void FileSystem::RenameDurably(const std::string& from, const std::string& to) {
  MoveFile(from, to);
  const size_t slash = to.rfind('/');
  // Syncs the folder that received the name: "db/a.mdb" gives "db", "/a.mdb" gives "/", "a.mdb"
  // gives ".".
  SyncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash));
}

void FileSystem::LinkExact(const std::string& from, const std::string& to) {
  (void)from;
  throw FsError::FromErrno(EXDEV, to);
}

void FileSystem::CopyExact(const std::string& from, const std::string& to) {
  // The source is opened first, so a missing one throws before any target is made.
  auto in = OpenExact(from, OpenMode::kRead);
  const FileInfo info = in->Info();
  auto out = CreateExclusive(to, info.mode);
  std::string buf;
  const uint64_t size = in->Size();
  for (uint64_t at = 0; at < size;) {
    // Pieces of at most 1 MiB bound the memory used: 2.5 MiB takes three rounds. An empty source
    // takes none and still leaves a synced, empty target.
    buf.resize(static_cast<size_t>(std::min<uint64_t>(size - at, 1 << 20)));
    in->ReadAt(at, buf.data(), buf.size());
    out->WriteAt(at, buf.data(), buf.size());
    at += buf.size();
  }
  out->Sync();
}

void FileSystem::CreateDirExact(const std::string& path) {
  if (StatExact(path).kind != FileInfo::Kind::kMissing) throw FsError::FromErrno(EEXIST, path);
  CreateDirs(path);
}

FileSystem& DefaultFileSystem() {
  // Constructed on the first call, and safely so when several threads make that call together.
  static PosixFileSystem fs;
  return fs;
}

Storage& DefaultStorage() { return DefaultFileSystem(); }

}  // namespace platform
