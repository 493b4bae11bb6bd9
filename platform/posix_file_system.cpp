/*
 * Carries out path-based operations on the host's files while finding existing names regardless of
 * letter case. A call typically resolves its path to the real spelling through listings_, makes
 * the system call on that spelling, and throws with the path as the caller wrote it. The listings
 * are shared by all the methods, so a method that adds or removes an entry reports it to them once
 * the system call has succeeded; without that, later lookups could work from outdated names.
 */
#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/case_insensitive_paths.h"
#include "platform/listing_cache.h"
#include "platform/posix_file.h"
#include "platform/posix_io.h"
#include "platform/text.h"
#include "platform/windows_rules.h"

namespace platform {

using namespace posix;

PosixFileSystem::PosixFileSystem() : listings_(std::make_unique<ListingCache>()) {}

PosixFileSystem::~PosixFileSystem() = default;

// An existing entry that is no folder counts as a file, devices and sockets included. When
// IsFolder has no answer, both this and DirExists give false.
bool PosixFileSystem::FileExists(const std::string& path) {
  const std::optional<bool> folder = IsFolder(*listings_, path);
  return folder && !*folder;
}

bool PosixFileSystem::DirExists(const std::string& path) {
  const std::optional<bool> folder = IsFolder(*listings_, path);
  return folder && *folder;
}

std::vector<DirEntry> PosixFileSystem::List(const std::string& dir, const ListOptions& opts) {
  std::string real = dir.empty() ? std::string(".") : ResolveOrThrow(*listings_, dir);
  DirHandle d(real);
  if (!d.get()) Fail(errno, dir);
  std::vector<DirEntry> out;
  // errno is cleared before every readdir: only its own failure may end the listing, not that of
  // a stat on an entry skipped by the filters (a dangling link, for one).
  for (;;) {
    errno = 0;
    dirent* e = readdir(d.get());
    if (e == nullptr) break;
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool match = opts.literal ? NameEquals(opts.pattern, name) : WildcardMatch(opts.pattern, name);
    if (!match) continue;
    std::string full = Join(real, name);
    bool is_dir = e->d_type == DT_DIR;
    bool is_link = e->d_type == DT_LNK;
    // Some file systems leave the type out of readdir's answer, so it is asked for with lstat,
    // which does not follow a link.
    if (e->d_type == DT_UNKNOWN) {
      struct stat lst;
      bool ok = lstat(full.c_str(), &lst) == 0;
      is_link = ok && S_ISLNK(lst.st_mode);
      is_dir = ok && !is_link && S_ISDIR(lst.st_mode);
    }
    // A link is listed as what it leads to: one to a folder counts as a folder, and a dangling one
    // as a file.
    if (is_link) {
      struct stat st;
      is_dir = StatFollow(full, st) && S_ISDIR(st.st_mode);
    }
    if (is_dir ? !opts.include_dirs : !opts.include_files) continue;
    bool hidden = name[0] == '.' || HasHiddenOrSystemAttribute(full);
    if (hidden && !opts.include_hidden) continue;
    out.push_back(DirEntry{name, is_dir, hidden, is_link});
  }
  if (errno != 0) Fail(errno, dir);
  // NameLess's order, each name's key made once rather than at every comparison.
  std::vector<std::pair<std::u16string, size_t>> keys;
  keys.reserve(out.size());
  // Each key carries its entry's index, so the sort moves only the pairs and out stays in place
  // for the comparison to read. The entries are moved out afterwards.
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(NameKey(out[i].name), i);
  std::sort(keys.begin(), keys.end(), [&out](const auto& a, const auto& b) {
    // Names with equal keys are ordered by their exact bytes, so that the result does not depend
    // on the order readdir gave.
    return a.first != b.first ? a.first < b.first : out[a.second].name < out[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  out = std::move(sorted);
  return out;
}

std::string PosixFileSystem::Resolve(const std::string& path) { return ResolveOrThrow(*listings_, path); }

std::string PosixFileSystem::RealPath(const std::string& path) {
  std::string resolved = ResolveOrThrow(*listings_, path);
  // With a null buffer realpath allocates its result, which is freed below.
  char* real = realpath(resolved.c_str(), nullptr);
  if (!real) Fail(errno, path);
  std::string out = real;
  free(real);
  return out;
}

void PosixFileSystem::DeleteFile(const std::string& path) {
  std::string real = ResolveOrThrow(*listings_, path);
  struct stat st;
  // lstat, because unlink takes a link itself and not its target: a link to a folder passes the
  // folder check and can be deleted.
  if (lstat(real.c_str(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  if (int err = DeleteRefusalOf(real, st)) Fail(err, path);
  if (unlink(real.c_str()) != 0) Fail(errno, path);
  listings_->Removed(real, !S_ISLNK(st.st_mode));
}

// Walks the components from the first one not yet known to be a folder, taking over existing names
// whatever their case. With "/srv/Data" present, "/srv/data/new" finds no "data", picks up "Data"
// and makes "/srv/Data/new". Folders made before a failure stay.
void PosixFileSystem::CreateDirs(const std::string& path) {
  if (path.empty()) Fail(ENOENT, path);
  if (path.find('\0') != std::string::npos) Fail(EINVAL, path);
  SplitPath sp = Split(path);
  std::string cur;
  // What the last start that was no folder gave: the walk's first step, when it is that start.
  struct Probe {
    std::string path;
    bool found = false;
    struct stat st {};
    int err = 0;
  } probe;
  // A folder's starts are folders too: the walk passes them as they are.
  const size_t first = LongestStart(sp, cur, [&probe](const std::string& start) {
    struct stat st;
    const bool found = StatFollow(start, st);
    const int err = found ? 0 : errno;
    if (found && S_ISDIR(st.st_mode)) return true;
    probe = {start, found, st, err};
    return false;
  });
  for (size_t i = first; i < sp.parts.size(); ++i) {
    const std::string& part = sp.parts[i];
    std::string candidate = Join(cur, part);
    struct stat st;
    if (part == "." || part == "..") {
      cur = candidate;
      continue;
    }
    bool exists;
    // LongestStart has already looked at this path, so its answer is used again instead of a
    // second stat. errno is restored as well, because the branch for a missing entry reads it.
    if (i == first && candidate == probe.path) {
      exists = probe.found;
      st = probe.st;
      errno = probe.err;
    } else {
      exists = StatFollow(candidate, st);
    }
    if (!exists) {
      // Only a missing name may be searched for in another case or created. Any other error, such
      // as EACCES, says nothing about whether the entry exists.
      if (errno != ENOENT) Fail(errno, candidate);
      int err = 0;
      if (std::optional<std::string> found = FindIgnoringCase(*listings_, cur, part, err)) {
        candidate = Join(cur, *found);
        if (!StatFollow(candidate, st)) Fail(errno, candidate);
      } else if (err) {
        Fail(err, cur.empty() ? std::string(".") : cur);
      } else {
        const bool made = mkdir(candidate.c_str(), 0777) == 0;
        // EEXIST is accepted because another process may have made the entry since the search. The
        // stat below then tells whether it is a folder, and ENOTDIR is thrown if not.
        if (!made && errno != EEXIST) Fail(errno, candidate);
        listings_->Added(candidate);
        if (!StatFollow(candidate, st)) Fail(errno, candidate);
        // Reported with its device and inode only when this call made the folder, not when
        // somebody else's was found in its place.
        if (made && S_ISDIR(st.st_mode)) listings_->Made(candidate, {st.st_dev, st.st_ino});
      }
    }
    if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR, candidate);
    cur = candidate;
  }
}

void PosixFileSystem::RemoveDir(const std::string& path) {
  std::string real = ResolveOrThrow(*listings_, path);
  if (rmdir(real.c_str()) != 0) Fail(errno, path);
  listings_->Removed(real, false);
}

std::string PosixFileSystem::ReadFile(const std::string& path) {
  std::string real = ResolveOrThrow(*listings_, path);
  Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  std::string data;
  // The size is only a hint for the reservation. Reading goes on until read gives 0, so a file
  // that grows meanwhile, or reports size 0 as those in /proc do, is still read to its end.
  if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t r = read(fd.get(), buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      Fail(errno, path);
    }
    if (r == 0) break;
    data.append(buf, static_cast<size_t>(r));
  }
  return data;
}

// kRead and kReadWrite need an existing file; kCreate makes a missing one and empties an existing
// one.
std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  std::string real;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      real = ResolveOrThrow(*listings_, path);
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      real = ResolveOrThrow(*listings_, path);
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      real = ResolveForCreate(*listings_, path);
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  Fd fd(open(real.c_str(), flags, 0666));
  if (fd.get() < 0) Fail(errno, path);
  // Reported before the checks below, since the entry is on the disk by now even if one of them
  // throws.
  if (mode == OpenMode::kCreate) listings_->Added(real);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, path);
  // Opening a folder read-only succeeds, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  // Until this point fd closes the descriptor if a check throws; release passes that duty to the
  // returned file.
  return OpenedFile(fd.release(), real);
}

void PosixFileSystem::KeepListings(const std::string& root) { listings_->Keep(root); }

void PosixFileSystem::DropListings() { listings_->Keep(""); }

}  // namespace platform
