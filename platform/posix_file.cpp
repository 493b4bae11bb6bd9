/*
 * Puts a RandomAccessFile over an open descriptor: OpenedFile hands the descriptor to a PosixFile,
 * which closes it when destroyed. Transfers name their own offset, so calls share no file
 * position, and failed system calls are thrown as FsError naming the path. LockHeld works from the
 * other side: it opens the path anew and asks whether another open of the file holds a lock.
 */
#include "platform/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/case_insensitive_paths.h"
#include "platform/posix_file_system.h"
#include "platform/posix_io.h"

namespace platform {

namespace posix {

namespace {

class PosixFile : public RandomAccessFile {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  uint64_t Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) Fail(errno, path_);
    return static_cast<uint64_t>(st.st_size);
  }

  // Fills all n bytes or throws. pread may give fewer than asked: 10 bytes wanted at offset 100
  // with 4 delivered goes on with 6 at offset 104. Reaching the end of the file first is an error
  // (EIO), never a short result.
  void ReadAt(uint64_t offset, void* buf, size_t n) override {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
      ssize_t r = pread(fd_, p, n, static_cast<off_t>(offset));
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(errno, path_);
      }
      if (r == 0) {
        throw FsError(EIO, path_,
                      "Unexpected end of file at offset " + std::to_string(offset) + ": " + path_);
      }
      p += r;
      n -= static_cast<size_t>(r);
      offset += static_cast<uint64_t>(r);
    }
  }

  void WriteAt(uint64_t offset, const void* buf, size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = pwrite(fd_, p, n, static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        Fail(errno, path_);
      }
      p += w;
      n -= static_cast<size_t>(w);
      offset += static_cast<uint64_t>(w);
    }
  }

  void Truncate(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) Fail(errno, path_);
  }

  void Sync() override {
    if (fsync(fd_) != 0) Fail(errno, path_);
  }

  const std::string& path() const override { return path_; }

  FileInfo Info() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) Fail(errno, path_);
    return InfoOf(st);
  }

  // Never waits: false means that a conflicting lock is held elsewhere. The lock belongs to the
  // open file description, so two opens within one process conflict as two processes would.
  bool TryLock(FileLock kind) override {
    // Zeroed because the F_OFD_ commands require l_pid to be 0.
    struct flock fl {};
    fl.l_type = kind == FileLock::kExclusive ? F_WRLCK : kind == FileLock::kShared ? F_RDLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end of every possible offset
    for (;;) {
      if (fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EACCES) return false;
      // A file system that keeps no locks (some network mounts): nothing to meet.
      if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return true;
      Fail(errno, path_);
    }
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

std::unique_ptr<RandomAccessFile> OpenedFile(int fd, std::string path) {
  return std::make_unique<PosixFile>(fd, std::move(path));
}

}  // namespace posix

using namespace posix;

bool PosixFileSystem::LockHeld(const std::string& path) {
  std::string real;
  if (ResolveExisting(*listings_, path, real) != 0) return false;
  Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;  // conflicts with a lock of either kind, so any lock is reported
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  // F_OFD_GETLK takes no lock. It overwrites fl with a lock that conflicts, or sets only l_type to
  // F_UNLCK when there is none.
  if (fcntl(fd.get(), F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace platform
