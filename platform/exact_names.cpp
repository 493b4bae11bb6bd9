// The engine's own files, named exactly (storage.h): no letter case ignored, no link followed at
// the last component; renames made durable by a sync of the folders they change.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/case_insensitive_paths.h"
#include "platform/host_path.h"
#include "platform/listing_cache.h"
#include "platform/posix_file.h"
#include "platform/posix_file_system.h"
#include "platform/posix_io.h"
#include "platform/windows_rules.h"

namespace platform {

using namespace posix;

void PosixFileSystem::SyncDir(const std::string& dir) {
  std::string real;
  if (ResolveExisting(*listings_, dir.empty() ? "." : dir, real) != 0) real = dir.empty() ? "." : dir;
  SyncFolder(real, dir);
}

// --- The engine's own files: exact names ---

FileInfo PosixFileSystem::StatExact(const std::string& path) {
  struct stat st;
  // A trailing '/' would make lstat follow a link at the last component: the link is what lies there.
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
  if (bare.size() != path.size() && lstat(ExactPath(bare), &st) == 0 && S_ISLNK(st.st_mode)) return InfoOf(st);
  if (lstat(ExactPath(path), &st) == 0) return InfoOf(st);
  if (errno == ENOENT || errno == ENOTDIR) return FileInfo();
  Fail(errno, path);
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::CreateExclusive(const std::string& path, uint32_t mode) {
  const mode_t bits = static_cast<mode_t>(mode & 07777);
  // O_EXCL fails on any entry, a dangling link included, so nothing but path itself is created.
  Fd fd(open(ExactPath(path), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits != 0 ? bits : 0666));
  if (fd.get() < 0) Fail(errno, path);
  // The umask took its bits from open's mode; fchmod applies no umask.
  if (bits != 0 && fchmod(fd.get(), bits) != 0) {
    const int err = errno;
    unlink(path.c_str());  // this call's own new file: nothing is left of a failed creation
    Fail(err, path);
  }
  listings_->Added(path);
  return OpenedFile(fd.release(), path);
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenExact(const std::string& path, OpenMode mode) {
  if (mode == OpenMode::kCreate) Fail(EINVAL, path);
  // O_NONBLOCK: a FIFO at path must fail below, not wait here for a writer. O_NOCTTY: a terminal
  // there must not become this process's.
  const int access = mode == OpenMode::kRead ? O_RDONLY : O_RDWR;
  Fd fd(open(ExactPath(path), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  if (!S_ISREG(st.st_mode)) Fail(EINVAL, path);
  if (fcntl(fd.get(), F_SETFL, 0) != 0) Fail(errno, path);  // a regular file's reads wait as usual
  return OpenedFile(fd.release(), path);
}

void PosixFileSystem::RemoveExact(const std::string& path) {
  struct stat st;
  if (lstat(ExactPath(path), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  if (unlink(path.c_str()) != 0) Fail(errno, path);
  listings_->Removed(path, !S_ISLNK(st.st_mode));
}

void PosixFileSystem::LinkExact(const std::string& from, const std::string& to) {
  // linkat without AT_SYMLINK_FOLLOW names the link itself, not what it points to.
  if (linkat(AT_FDCWD, ExactPath(from), AT_FDCWD, ExactPath(to), 0) != 0) {
    const int err = errno;
    // No second names here (a FAT or network folder): the caller copies instead.
    Fail(err == EPERM || err == EOPNOTSUPP || err == EMLINK ? EXDEV : err, to);
  }
  listings_->Added(to);
}

void PosixFileSystem::CopyExact(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(ExactPath(from), &st) != 0) Fail(errno, from);
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = readlink(from.c_str(), target.data(), target.size());
    if (n < 0) Fail(errno, from);
    target.resize(static_cast<size_t>(n));
    if (symlink(target.c_str(), ExactPath(to)) != 0) Fail(errno, to);
    listings_->Added(to);
    return;
  }
  if (!S_ISREG(st.st_mode)) Fail(EINVAL, from);
  FileSystem::CopyExact(from, to);
  // The DOS attributes go with the file, as a copy Windows makes keeps them.
  char attr[256];
  const ssize_t n = lgetxattr(from.c_str(), kDosAttributeName, attr, sizeof attr);
  if (n > 0 && lsetxattr(to.c_str(), kDosAttributeName, attr, static_cast<size_t>(n), 0) != 0) {
    const int err = errno;
    unlink(to.c_str());
    Fail(err, to);
  }
}

void PosixFileSystem::CreateDirExact(const std::string& path) {
  if (mkdir(ExactPath(path), 0777) != 0) Fail(errno, path);
  listings_->Added(path);
  struct stat st;
  if (lstat(ExactPath(path), &st) == 0) listings_->Made(path, {st.st_dev, st.st_ino});
}

void PosixFileSystem::RenameDurably(const std::string& from, const std::string& to) {
  struct stat source;
  if (lstat(ExactPath(from), &source) != 0) Fail(errno, from);
  struct stat target;
  const bool replacing = lstat(ExactPath(to), &target) == 0;
  if (!replacing && errno != ENOENT) Fail(errno, to);
  if (replacing) {
    if (S_ISDIR(target.st_mode)) Fail(EISDIR, to);
    // A database the catalogue's owner protected stays as it is, as MoveFile leaves it.
    if (int err = ReplaceRefusalOf(to, target)) Fail(err, to);
  }
  if (rename(from.c_str(), to.c_str()) != 0) Fail(errno, to);
  // A link replaced at to may have been a folder's spelling the listings remembered.
  if (replacing && S_ISLNK(target.st_mode)) listings_->Removed(to, false);
  listings_->Removed(from, S_ISREG(source.st_mode));
  listings_->Added(to);
  const std::string to_folder = FolderOf(to), from_folder = FolderOf(from);
  SyncFolder(to_folder, to);
  if (from_folder != to_folder) SyncFolder(from_folder, from);
}

}  // namespace platform
