#include "engine/run_leftovers.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/bitmap_tree.h"
#include "engine/path_helpers.h"
#include "platform/temp_folder.h"
#include "platform/text.h"

namespace engine {
namespace {

constexpr char kLockName[] = "lock";
constexpr char kRunFolderStart[] = ".updb-run-";
// Where runs before the run folders left their workers' pictures.
constexpr char kOldPictureFolderStart[] = ".updb-previews-";

std::string WithSlash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The process number at the start of text ("123-…" or "123"); 0 when there is none.
pid_t LeadingPid(const std::string& text) {
  size_t i = 0;
  uint64_t pid = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && pid < (1u << 30)) pid = pid * 10 + (text[i++] - '0');
  if (i == 0 || (i < text.size() && text[i] != '-')) return 0;
  return static_cast<pid_t>(pid);
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether the run that made folder (ending with '/') is gone. In doubt (a lock file that cannot
// be opened, an entry of another kind in its place), it is not.
bool RunGone(platform::FileSystem& fs, const std::string& folder, pid_t pid) {
  try {
    const platform::FileInfo lock = fs.StatExact(folder + kLockName);
    if (lock.kind == platform::FileInfo::Kind::kRegular) {
      // A shared lock is refused while the run holds its exclusive one, and needs no write access.
      return fs.OpenExact(folder + kLockName, platform::OpenMode::kRead)->TryLock(platform::FileLock::kShared);
    }
    return lock.kind == platform::FileInfo::Kind::kMissing && pid > 0 && !ProcessExists(pid);
  } catch (const platform::FsError&) {
    return false;
  }
}

// Removes dir (ending with '/') with everything in it; a link is removed, never followed.
void RemoveTree(platform::FileSystem& fs, const std::string& dir) {
  for (const platform::DirEntry& e : fs.List(dir, {.include_hidden = true})) {
    if (e.is_dir && !e.is_link) {
      RemoveTree(fs, dir + e.name + "/");
    } else {
      fs.RemoveExact(dir + e.name);
    }
  }
  fs.RemoveDir(dir);
}

// The folders in dir whose names start with start, links left out.
std::vector<std::string> FoldersStarting(platform::FileSystem& fs, const std::string& dir, const std::string& start) {
  std::vector<std::string> names;
  try {
    for (const platform::DirEntry& e :
         fs.List(dir, {.pattern = start + "*", .include_files = false, .include_hidden = true})) {
      if (!e.is_link && e.name.compare(0, start.size(), start) == 0) names.push_back(e.name);
    }
  } catch (const platform::FsError&) {
    // No folder to look in, or none that can be read: nothing found.
  }
  return names;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

RunLock::RunLock(platform::FileSystem& fs, const std::string& folder) {
  // Made under another name and locked before it gets its own: a lock file that another run
  // finds is always one its run holds, or held until it ended.
  const std::string fresh = folder + kLockName + ".new";
  file_ = fs.CreateExclusive(fresh, 0600);
  if (!file_->TryLock(platform::FileLock::kExclusive)) throw platform::FsError::FromErrno(EAGAIN, fresh);
  fs.RenameDurably(fresh, folder + kLockName);
}

RunFolder::RunFolder(platform::FileSystem& fs, const std::string& velorin_dir) : fs_(fs) {
  const std::string start = WithSlash(velorin_dir) + kRunFolderStart + std::to_string(::getpid()) + "-";
  // A gone run's folder that could not be removed may carry this process's number.
  for (int n = 0; path_.empty(); ++n) {
    const std::string candidate = start + std::to_string(n);
    if (fs.StatExact(candidate).kind != platform::FileInfo::Kind::kMissing) {
      if (n >= 100) throw platform::FsError::FromErrno(EEXIST, candidate);
      continue;
    }
    fs.CreateDirs(candidate);
    path_ = candidate + "/";
  }
  try {
    lock_ = std::make_unique<RunLock>(fs, path_);
  } catch (const platform::FsError&) {
    try {
      RemoveTree(fs_, path_);
    } catch (const platform::FsError&) {
    }
    throw;
  }
}

RunFolder::~RunFolder() {
  try {
    RemoveTree(fs_, path_);
  } catch (const platform::FsError&) {
    // What stays is found and removed by the next run, once this one is gone.
  }
}

std::string TemporaryFolder() { return WithSlash(platform::SystemTemporaryFolder()); }

std::string DryRunPrefix(platform::FileSystem& fs, const std::string& data_file, bool own) {
  std::string real = data_file;
  try {
    real = fs.RealPath(data_file);
  } catch (const platform::FsError&) {
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(real)));
  std::string prefix = std::string("updb-dry-run-") + hash + "-";
  if (own) prefix += std::to_string(::getpid()) + "-";
  return prefix;
}

std::vector<std::string> RemoveLeftovers(platform::FileSystem& fs, const std::string& velorin_dir,
                                         const std::string& data_file, bool run_folders) {
  struct Found {
    std::string folder;  // ending with '/'
    pid_t pid;
  };
  std::vector<Found> found;
  if (run_folders && !velorin_dir.empty()) {
    const std::string dir = WithSlash(velorin_dir);
    for (const char* start : {kRunFolderStart, kOldPictureFolderStart}) {
      for (const std::string& name : FoldersStarting(fs, dir, start))
        found.push_back({dir + name + "/", LeadingPid(name.substr(std::string(start).size()))});
    }
  }
  const std::string tmp = TemporaryFolder();
  const std::string prefix = DryRunPrefix(fs, data_file);
  for (const std::string& name : FoldersStarting(fs, tmp, prefix))
    found.push_back({tmp + name + "/", LeadingPid(name.substr(prefix.size()))});

  std::vector<std::string> removed;
  for (const Found& f : found) {
    if (!RunGone(fs, f.folder, f.pid)) continue;
    try {
      RemoveTree(fs, f.folder);
      removed.push_back(f.folder.substr(0, f.folder.size() - 1));
    } catch (const platform::FsError&) {
      // Tried again by the next run.
    }
  }
  return removed;
}

std::vector<std::string> RemoveLeftovers(platform::FileSystem& fs, const UpdateJob& job, bool run_folders) {
  return RemoveLeftovers(fs, ParentFolder(StripTrailingSeparator(BitmapFolder(job))), job.data_file, run_folders);
}

std::string LeftoversMessage(const std::vector<std::string>& removed) {
  if (removed.empty()) return "";
  std::string text = "Odstraněny pozůstatky přerušeného běhu: ";
  for (size_t i = 0; i < removed.size(); ++i) text += (i == 0 ? "" : ", ") + removed[i];
  return text;
}

}  // namespace engine
