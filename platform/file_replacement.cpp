// Whole files written or put in place through a hidden temporary file and a rename, so that a
// failure leaves the old file as it was: PosixFileSystem's CopyFile, WriteFile and MoveFile, and
// the staging of their temporary files (WritesStagedIn).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "platform/case_insensitive_paths.h"
#include "platform/listing_cache.h"
#include "platform/posix_file_system.h"
#include "platform/posix_io.h"
#include "platform/windows_rules.h"

namespace platform {

using namespace posix;

namespace {

// Where WritesStagedIn puts the temporary files of writes below its root.
struct Staging {
  std::mutex mutex;
  std::string root, folder;  // root ends with '/'; folder without it
  dev_t device = 0;
};

Staging& Staged() {
  static Staging staging;
  return staging;
}

// The hidden temporary name for a write of target: in the staging folder when target lies below
// its root on the same file system (a rename from there reaches it), else beside target.
std::string TempNameFor(const std::string& target, bool* staged = nullptr) {
  static std::atomic<unsigned> counter{0};
  size_t slash = target.rfind('/');
  std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string name = "." + base + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  if (staged != nullptr) {
    *staged = false;
    Staging& staging = Staged();
    std::lock_guard lock(staging.mutex);
    struct stat st;
    if (!staging.root.empty() && target.compare(0, staging.root.size(), staging.root) == 0 &&
        stat(dir.empty() ? "." : dir.c_str(), &st) == 0 && st.st_dev == staging.device) {
      *staged = true;
      return staging.folder + "/" + name;
    }
  }
  return dir + name;
}

// The rest of in, from where it stands, to out.
void CopyAll(int in, int out, const std::string& shown_path) {
  char buf[65536];
  for (;;) {
    const ssize_t r = read(in, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno, shown_path);
    }
    if (r == 0) return;
    WriteAll(out, buf, static_cast<size_t>(r), shown_path);
  }
}

// ReplaceFile's fill for a copy of what is left of an open file: one type, however often used.
struct CopyFrom {
  int in;
  const std::string* shown_path;
  void operator()(int out) const { CopyAll(in, out, *shown_path); }
};

// Writes through a hidden temporary file beside target and renames it over target, so that
// a failure at any point leaves the old file as it was. fill() writes the content to the fd.
// While writes are staged (WritesStagedIn), the temporary file lies in the staging folder instead.
// A replaced file (replaced.found) keeps its permissions and DOS attributes; a new one gets mode
// (when not 0) and the DOS attributes of attributes_from (when given), as a copy takes its source's.
// The caller tells the kept listings of the entry (ListingCache::Added) once it returns.
template <typename Fill>
void ReplaceFile(const std::string& target, const std::string& shown_path, mode_t mode, const Replaced& replaced, Fill fill,
                 const std::string& attributes_from = {}, bool may_stage = true) {
  std::string attributes;
  if (replaced.found) {
    if (S_ISDIR(replaced.st.st_mode)) Fail(EISDIR, shown_path);
    mode = replaced.st.st_mode & 07777;
    attributes = replaced.attributes;
  } else if (!attributes_from.empty()) {
    attributes = DosAttributeValue(attributes_from);
  }
  bool staged = false;
  std::string tmp = TempNameFor(target, may_stage ? &staged : nullptr);
  int raw = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (raw < 0 && staged) {
    // The staging folder is gone or full: the file is written beside its place, as without one.
    staged = false;
    tmp = TempNameFor(target);
    raw = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  }
  Fd fd(raw);
  if (fd.get() < 0) Fail(errno, shown_path);
  try {
    fill(fd.get());
    SetDosAttributeValue(fd.get(), attributes, shown_path);
    if (mode != 0 && fchmod(fd.get(), mode) != 0) Fail(errno, shown_path);
    if (close(fd.release()) != 0) Fail(errno, shown_path);
    if (rename(tmp.c_str(), target.c_str()) != 0) {
      // One device seen through two mounts: the staged file is written again beside its place.
      if (errno != EXDEV || !staged) Fail(errno, shown_path);
      Fd staged_copy(open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
      if (staged_copy.get() < 0) Fail(errno, shown_path);
      unlink(tmp.c_str());
      ReplaceFile(target, shown_path, mode, replaced, CopyFrom{staged_copy.get(), &shown_path}, attributes_from, false);
      return;
    }
  } catch (...) {
    unlink(tmp.c_str());
    throw;
  }
}

}  // namespace

WritesStagedIn::WritesStagedIn(const std::string& root, const std::string& folder) {
  struct stat st;
  if (root.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Staging& staging = Staged();
  std::lock_guard lock(staging.mutex);
  staging.root = root.back() == '/' ? root : root + "/";
  staging.folder = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
  staging.device = st.st_dev;
  active_ = true;
}

WritesStagedIn::~WritesStagedIn() {
  if (!active_) return;
  Staging& staging = Staged();
  std::lock_guard lock(staging.mutex);
  staging.root.clear();
  staging.folder.clear();
}

void PosixFileSystem::CopyFile(const std::string& from, const std::string& to) {
  std::string src = ResolveOrThrow(*listings_, from);
  Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail(errno, from);
  struct stat st;
  if (fstat(in.get(), &st) != 0) Fail(errno, from);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, from);
  bool exists = true;
  struct stat at_target;
  std::string dst = ResolveForCreate(*listings_, to, &exists, &at_target);
  // The rename below would replace anything: the catalogue's owner may have protected or
  // hidden a picture on purpose, and Windows' copy leaves such a file alone.
  const Replaced replaced = exists ? InspectReplaced(dst, at_target) : Replaced();
  if (replaced.refusal) Fail(replaced.refusal, to);
  ReplaceFile(dst, to, st.st_mode & 07777, replaced, [&](int out) {
    // Up to 1 MiB at a time; a small file's buffer is not cleared a megabyte long.
    std::vector<char> buf(static_cast<size_t>(std::clamp<off_t>(st.st_size + 1, 4096, 1 << 20)));
    for (;;) {
      ssize_t r = read(in.get(), buf.data(), buf.size());
      if (r < 0) {
        if (errno == EINTR) continue;
        Fail(errno, from);
      }
      if (r == 0) break;
      WriteAll(out, buf.data(), static_cast<size_t>(r), to);
    }
  }, src);
  listings_->Added(dst);
}

void PosixFileSystem::WriteFile(const std::string& path, const std::string& data) {
  bool exists = true;
  struct stat at_target;
  std::string target = ResolveForCreate(*listings_, path, &exists, &at_target);
  // Windows' create over an existing file refuses a read-only, hidden or system one, as its copy does.
  const Replaced replaced = exists ? InspectReplaced(target, at_target) : Replaced();
  if (replaced.refusal) Fail(replaced.refusal, path);
  ReplaceFile(target, path, 0, replaced, [&](int fd) { WriteAll(fd, data.data(), data.size(), path); });
  listings_->Added(target);
}

void PosixFileSystem::MoveFile(const std::string& from, const std::string& to) {
  struct stat found;
  const std::string source = ResolveOrThrow(*listings_, from, &found);
  bool exists = true;
  struct stat at_target;
  const std::string target = ResolveForCreate(*listings_, to, &exists, &at_target);
  const Replaced replaced = exists ? InspectReplaced(target, at_target) : Replaced();
  if (replaced.refusal) Fail(replaced.refusal, to);
  if (replaced.found) {
    if (S_ISDIR(replaced.st.st_mode)) Fail(EISDIR, to);
    // The replaced file's permissions and DOS attributes stay, as WriteFile keeps them.
    const std::string& attributes = replaced.attributes;
    if (!attributes.empty() && setxattr(source.c_str(), kDosAttributeName, attributes.data(), attributes.size(), 0) != 0 &&
        errno != ENOTSUP) {
      Fail(errno, to);
    }
    if (chmod(source.c_str(), replaced.st.st_mode & 07777) != 0) Fail(errno, to);
  }
  if (rename(source.c_str(), target.c_str()) == 0) {
    listings_->Removed(source, S_ISREG(found.st_mode));
    listings_->Added(target);
    return;
  }
  if (errno != EXDEV) Fail(errno, to);
  FileSystem::MoveFile(from, to);
}

}  // namespace platform
