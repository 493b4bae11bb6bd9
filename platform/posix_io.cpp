/*
 * Holds the helpers that the file system code shares for paths, descriptors and errors. Fail turns
 * an errno value into a thrown FsError, and the other helpers that throw do so through it, so
 * errno has to be passed on before another call can change it.
 */
#include "platform/posix_io.h"

#include <fcntl.h>

#include <cerrno>

namespace platform::posix {

[[noreturn]] void Fail(int err, const std::string& path) { throw FsError::FromErrno(err, path); }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Runs of slashes count as one, and "." and ".." stay as parts. "/a//b/" gives root "/", parts "a"
// and "b", and trailing_slash true; "/" alone gives no parts and trailing_slash false.
SplitPath Split(const std::string& path) {
  SplitPath sp;
  if (!path.empty() && path[0] == '/') sp.root.push_back('/');  // not = "/": GCC 12 warns of an overlap in that copy (bug 105329)
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) sp.parts.push_back(path.substr(i, j - i));
    i = j;
  }
  sp.trailing_slash = path.size() > 1 && path.back() == '/';
  return sp;
}

bool StatFollow(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0; }

// write may take only part of the data, so the loop goes on with the rest.
void WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      Fail(errno, path);
    }
    data += w;
    n -= static_cast<size_t>(w);
  }
}

FileInfo InfoOf(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileInfo::Kind::kRegular
              : S_ISDIR(st.st_mode) ? FileInfo::Kind::kDirectory
              : S_ISLNK(st.st_mode) ? FileInfo::Kind::kLink
                                    : FileInfo::Kind::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.links = static_cast<uint64_t>(st.st_nlink);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file type, which kind
  // already tells.
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  return info;
}

// The pointer leads into path, so it is valid only while that string lives unchanged.
const char* ExactPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) Fail(EINVAL, path);
  return path.c_str();
}

void SyncFolder(const std::string& dir, const std::string& shown_path) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, shown_path);
  if (fsync(fd.get()) != 0 && errno != EINVAL) Fail(errno, shown_path);
}

}  // namespace platform::posix
