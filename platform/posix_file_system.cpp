#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/host_path.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr uint32_t kDosReadOnly = 0x1;
constexpr uint32_t kDosHidden = 0x2;
constexpr uint32_t kDosSystem = 0x4;

[[noreturn]] void Fail(int err, const std::string& path) { throw FsError::FromErrno(err, path); }

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

struct SplitPath {
  std::string root;  // "/" for an absolute path, "" for a relative one
  std::vector<std::string> parts;
  bool trailing_slash = false;
};

SplitPath Split(const std::string& path) {
  SplitPath sp;
  if (!path.empty() && path[0] == '/') sp.root = "/";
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

// The folders kept listed while a run says nothing else changes them (FileSystem::KeepListings),
// for every PosixFileSystem of the process. A folder is known by its device and inode, so that
// one reached through a link is still one folder; for each name key it holds the entry
// FindIgnoringCase picks. Every create, rename and removal made here tells it (Added, Removed):
// a new entry joins its folder's listing, a removal forgets the folder's listing. The ids of the
// folders below the root are remembered by path until a folder or a link is removed or renamed.
class KeptListings {
 public:
  using Id = std::pair<dev_t, ino_t>;
  using Names = std::unordered_map<std::u16string, std::string>;

  void Keep(const std::string& root) {
    std::lock_guard lock(mutex_);
    folders_.clear();
    changes_.clear();
    ids_.clear();
    ++unmapped_;
    root_key_ = root.empty() ? std::u16string() : NameKey(WithSlash(root));
  }

  // Whether dir's listing is to be kept, with its id when so, and the count of its changes so
  // far, which Store is handed back.
  bool Keeps(const std::string& dir, Id& id, uint64_t& changes, const Id* known = nullptr) {
    if (!FolderId(dir, true, id, known)) return false;
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(id);
    changes = it == changes_.end() ? 0 : it->second;
    return true;
  }

  // True when dir, spelled as it is, is a folder below the root whose id is known: it is then
  // found as written, and is the folder it was.
  bool KnownFolder(const std::string& dir) {
    std::lock_guard lock(mutex_);
    return ids_.count(dir) != 0;
  }

  // What the kept listing of folder id says of key: nullopt when it is not kept.
  std::optional<std::optional<std::string>> Find(const Id& id, const std::u16string& key) {
    std::lock_guard lock(mutex_);
    const auto folder = folders_.find(id);
    if (folder == folders_.end()) return std::nullopt;
    const auto it = folder->second.find(key);
    if (it == folder->second.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  // Keeps a listing of folder id read after Keeps counted its changes; one that another thread's
  // change of the folder may have overtaken while it was read (copies made side by side) is not
  // kept, but read again when asked.
  void Store(const Id& id, Names names, uint64_t changes) {
    std::lock_guard lock(mutex_);
    const auto it = changes_.find(id);
    if (!root_key_.empty() && changes == (it == changes_.end() ? 0 : it->second)) folders_[id] = std::move(names);
  }

  // An entry made at path.
  void Added(const std::string& path) { Change(path, true); }
  // A folder this process has just made, whose stat gave made_id: empty unless something was seen
  // to change in it since, so its listing is known without reading it.
  void Made(const std::string& dir, const Id& made_id) {
    Id id;
    uint64_t changes = 0;
    if (Keeps(dir, id, changes, &made_id) && changes == 0) Store(id, {}, 0);
  }
  // An entry removed from path (or renamed away); plain_file when it was known to be neither a
  // folder nor a link, which leaves every other path naming what it named.
  void Removed(const std::string& path, bool plain_file) {
    if (!plain_file) {
      std::lock_guard lock(mutex_);
      ids_.clear();
      ++unmapped_;
    }
    Change(path, false);
  }

 private:
  static std::string WithSlash(const std::string& dir) {
    if (dir.empty()) return "./";
    return dir.back() == '/' ? dir : dir + "/";
  }

  // "." or ".." may lead out of the root: such a spelling is not remembered.
  static bool HasDotComponent(const std::string& dir) {
    for (size_t i = 0; i < dir.size();) {
      size_t j = dir.find('/', i);
      if (j == std::string::npos) j = dir.size();
      if ((j - i == 1 && dir[i] == '.') || (j - i == 2 && dir[i] == '.' && dir[i + 1] == '.')) return true;
      i = j + 1;
    }
    return false;
  }

  static bool IdOf(const std::string& dir, Id& id) {
    struct stat st;
    if (stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
  }

  // The id of the folder dir, when it is one (and lies below the root, if only_below_root);
  // known, when given, is the id a stat of it has just given.
  // The ids of folders below the root are remembered by their spelling: nothing but this process
  // changes what those paths name, and it forgets them all whenever it removes or renames away
  // anything that may be a folder or a link (Removed). Other folders are asked each time.
  bool FolderId(const std::string& dir, bool only_below_root, Id& id, const Id* known = nullptr) {
    bool below_root = false;
    uint64_t unmapped = 0;
    {
      std::lock_guard lock(mutex_);
      if (root_key_.empty()) return false;
      if (const auto it = ids_.find(dir); it != ids_.end()) {
        id = it->second;
        return true;
      }
      below_root = NameKey(WithSlash(dir)).compare(0, root_key_.size(), root_key_) == 0;
      unmapped = unmapped_;
    }
    if (only_below_root && !below_root) return false;
    if (known) {
      id = *known;
    } else if (!IdOf(dir, id)) {
      return false;
    }
    if (below_root && !HasDotComponent(dir)) {
      // Not when a removal on another thread may have come between the stat and now.
      std::lock_guard lock(mutex_);
      if (unmapped == unmapped_) ids_.emplace(dir, id);
    }
    return true;
  }

  void Change(const std::string& path, bool added) {
    {
      std::lock_guard lock(mutex_);
      if (root_key_.empty()) return;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    Id id;
    if (!FolderId(dir, false, id)) return;
    std::lock_guard lock(mutex_);
    ++changes_[id];
    const auto folder = folders_.find(id);
    if (folder == folders_.end()) return;
    const std::u16string key = NameKey(name);
    const auto it = folder->second.find(key);
    if (added) {
      if (it == folder->second.end()) {
        folder->second.emplace(key, name);
      } else if (name < it->second) {
        it->second = name;  // the first of the entries in one letter case or another, as a listing finds it
      }
    } else if (it != folder->second.end() && it->second == name) {
      folders_.erase(folder);  // another entry in other letter case may be left: listed again when asked
    }
  }

  std::mutex mutex_;
  std::u16string root_key_;  // NameKey of the root, ending with '/'; empty when nothing is kept
  std::map<Id, Names> folders_;
  std::map<Id, uint64_t> changes_;  // per folder, entries added or removed in it so far
  std::unordered_map<std::string, Id> ids_;  // folders below the root, by their spelling
  uint64_t unmapped_ = 0;                     // how often ids_ was forgotten
};

KeptListings& Kept() {
  static KeptListings kept;
  return kept;
}

// The entry of dir whose name equals name ignoring letter case; the first in listing order
// when a case-sensitive disk holds several. Sets err (0 when dir is readable but holds none).
std::optional<std::string> FindIgnoringCase(const std::string& dir, const std::string& name, int& err) {
  err = 0;
  const std::u16string key = NameKey(name);
  KeptListings::Id id;
  uint64_t changes = 0;
  const bool keep = Kept().Keeps(dir, id, changes);
  if (keep) {
    if (auto kept = Kept().Find(id, key)) return *kept;
  }
  DirHandle d(dir);
  if (!d.get()) {
    err = errno;
    return std::nullopt;
  }
  std::optional<std::string> best;
  KeptListings::Names names;
  errno = 0;
  while (dirent* e = readdir(d.get())) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::u16string k = NameKey(n);
    if (k == key && (!best || NameLess(n, *best))) best = n;
    if (keep) {
      auto [it, fresh] = names.try_emplace(k, n);
      if (!fresh && n < it->second) it->second = n;
    }
    errno = 0;
  }
  if (errno != 0) err = errno;
  if (keep && err == 0) Kept().Store(id, std::move(names), changes);
  return best;
}

// Where a walk over sp's components, one stat at a time from the root, may start instead: the
// longest start of the path (as the walk spells it) that accepts(start) says the walk would pass
// as it is, looked for from the end. Sets cur to that start and returns the number of components
// it holds; 0 and the root when none is, or when the path holds "." or "..", which the walk takes
// as they come. For a path whose folders mostly exist that is one or two stats instead of one a
// component.
template <typename Accepts>
size_t LongestStart(const SplitPath& sp, std::string& cur, Accepts accepts) {
  cur = sp.root;
  if (std::any_of(sp.parts.begin(), sp.parts.end(), [](const std::string& p) { return p == "." || p == ".."; })) return 0;
  std::vector<std::string> starts{sp.root};
  for (const std::string& part : sp.parts) starts.push_back(Join(starts.back(), part));
  for (size_t k = sp.parts.size(); k > 0; --k) {
    if (accepts(starts[k])) {
      cur = starts[k];
      return k;
    }
  }
  return 0;
}

// The path with every component spelled as on disk; 0 on success, else the errno.
// as_written, when given, gets the lstat of the path when it exists as written, else a st_mode of 0.
int ResolveExisting(const std::string& path, std::string& out, struct stat* as_written = nullptr) {
  if (as_written) as_written->st_mode = 0;
  if (path.empty()) return ENOENT;
  if (path.find('\0') != std::string::npos) return EINVAL;  // would name another path in C
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    out = path;
    if (as_written) *as_written = st;
    return 0;
  }
  if (errno != ENOENT) return errno;
  SplitPath sp = Split(path);
  std::string cur;
  // Every start of an entry that exists exists too: the walk keeps it as written.
  const size_t first = LongestStart(sp, cur, [&](const std::string& start) { return lstat(start.c_str(), &st) == 0; });
  for (size_t i = first; i < sp.parts.size(); ++i) {
    const std::string& part = sp.parts[i];
    std::string candidate = Join(cur, part);
    if (part == "." || part == ".." || lstat(candidate.c_str(), &st) == 0) {
      cur = candidate;
      continue;
    }
    if (errno != ENOENT) return errno;
    int err = 0;
    std::optional<std::string> found = FindIgnoringCase(cur, part, err);
    if (!found) return err ? err : ENOENT;
    cur = Join(cur, *found);
  }
  if (sp.trailing_slash) cur += '/';
  out = cur;
  return 0;
}

std::string ResolveOrThrow(const std::string& path, struct stat* as_written = nullptr) {
  std::string out;
  if (int err = ResolveExisting(path, out, as_written)) Fail(err, path);
  return out;
}

// Where a new or replaced file at path goes: its folder resolved, and the name of an entry
// already there in other letter case reused, else the name as written. exists, when given, tells
// whether an entry was found there; as_found, when given, gets the entry's lstat when one was
// made of it, else a st_mode of 0.
std::string ResolveForCreate(const std::string& path, bool* exists = nullptr, struct stat* as_found = nullptr) {
  if (exists) *exists = true;
  if (as_found) as_found->st_mode = 0;
  if (path.find('\0') != std::string::npos) Fail(EINVAL, path);
  SplitPath sp = Split(path);
  if (sp.parts.empty() || sp.trailing_slash) Fail(EISDIR, path);
  std::string name = sp.parts.back();
  std::string dir = sp.root;
  for (size_t i = 0; i + 1 < sp.parts.size(); ++i) dir = Join(dir, sp.parts[i]);
  if (!dir.empty() && dir != "/" && !Kept().KnownFolder(dir)) {
    std::string resolved;
    if (int err = ResolveExisting(dir, resolved)) Fail(err, path);
    dir = resolved;
  }
  std::string exact = Join(dir, name);
  if (name == "." || name == "..") return exact;
  // A kept listing knows whether the name is there; only another letter case of it leaves open
  // whether the name as written is there too.
  KeptListings::Id id;
  uint64_t changes = 0;
  if (Kept().Keeps(dir, id, changes)) {
    if (const auto kept = Kept().Find(id, NameKey(name))) {
      if (!*kept) {
        if (exists) *exists = false;
        return exact;
      }
      if (**kept == name) return exact;
    }
  }
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    if (as_found) *as_found = st;
    return exact;
  }
  int err = 0;
  if (std::optional<std::string> found = FindIgnoringCase(dir, name, err)) return Join(dir, *found);
  if (err) Fail(err, path);
  if (exists) *exists = false;
  return exact;
}

bool StatFollow(const std::string& path, struct stat& st) { return stat(path.c_str(), &st) == 0; }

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

constexpr char kDosAttributeName[] = "user.DOSATTRIB";

// The DOS attributes stored for path as they are stored (Wine's text or Samba's record); empty
// for none, or where the file system keeps no extended attributes.
std::string DosAttributeValue(const std::string& path) {
  char buf[256];
  const ssize_t n = getxattr(path.c_str(), kDosAttributeName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The DOS attributes stored for the entry at path itself, a link's own rather than its target's,
// as they are stored.
std::string OwnDosAttributeValue(const std::string& path) {
  char buf[256];
  const ssize_t n = lgetxattr(path.c_str(), kDosAttributeName, buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// The attribute bits of a stored value (OwnDosAttributeValue); 0 for none.
uint32_t ParseDosAttributes(const std::string& value) {
  const char* buf = value.data();
  const size_t len = value.size();
  uint32_t attrib = 0;
  if (len >= 2 && buf[0] == '0' && (buf[1] == 'x' || buf[1] == 'X')) {
    // Wine, and older Samba: the attributes as hexadecimal text.
    std::string text(buf + 2, len - 2);
    attrib = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
  } else if (len >= 8) {
    // Samba's binary record: uint16 version, uint16 union level, then 32-bit little-endian
    // fields; version 1 holds the attributes first, later versions after a flags word.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(buf[at]) | static_cast<uint8_t>(buf[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    uint32_t version = u16(0);
    size_t at = version == 1 ? 4 : 8;
    if (version >= 1 && version <= 5 && len >= at + 4) attrib = u32(at);
  }
  return attrib;
}

// WindowsDeleteRefusal for the entry whose lstat is lst. own_value, when given, gets the
// OwnDosAttributeValue read for it (none is read when the mode alone refuses).
int DeleteRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value = nullptr) {
  if (S_ISREG(lst.st_mode) && (lst.st_mode & 0222) == 0) return EACCES;
  std::string value = OwnDosAttributeValue(path);
  const bool read_only = (ParseDosAttributes(value) & kDosReadOnly) != 0;
  if (own_value) *own_value = std::move(value);
  return read_only ? EACCES : 0;
}

// WindowsReplaceRefusal for the entry whose lstat is lst, own_value as for DeleteRefusalOf.
int ReplaceRefusalOf(const std::string& path, const struct stat& lst, std::string* own_value = nullptr) {
  std::string value;
  if (int err = DeleteRefusalOf(path, lst, &value)) return err;
  const bool hidden_or_system = (ParseDosAttributes(value) & (kDosHidden | kDosSystem)) != 0;
  if (own_value) *own_value = std::move(value);
  return hidden_or_system ? EACCES : 0;
}

// An existing entry that a copy, write or move is to replace, each of its facts read once: what
// Windows says to replacing it (WindowsReplaceRefusal), and the permissions and DOS attributes
// that the new file keeps (for a link, its target's).
struct Replaced {
  int refusal = 0;          // 0 when it may be replaced, else the errno to fail with
  bool found = false;       // st and attributes hold the entry (links followed)
  struct stat st {};
  std::string attributes;   // as stored
};

// lst, when its st_mode is not 0, is the entry's lstat, already made.
Replaced InspectReplaced(const std::string& path, const struct stat& lst) {
  Replaced r;
  struct stat own = lst;
  if (own.st_mode == 0 && lstat(path.c_str(), &own) != 0) return r;  // gone: no refusal, nothing kept
  std::string value;
  r.refusal = ReplaceRefusalOf(path, own, &value);
  if (r.refusal != 0) return r;
  if (!S_ISLNK(own.st_mode)) {
    r.found = true;
    r.st = own;
    r.attributes = std::move(value);
  } else if (StatFollow(path, r.st)) {
    r.found = true;
    r.attributes = DosAttributeValue(path);
  }
  return r;
}

void SetDosAttributeValue(int fd, const std::string& value, const std::string& shown_path) {
  if (value.empty()) return;
  if (fsetxattr(fd, kDosAttributeName, value.data(), value.size(), 0) != 0 && errno != ENOTSUP) {
    Fail(errno, shown_path);
  }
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
  Kept().Added(target);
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
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  return info;
}

// A path for the exact-name calls: a NUL would make the system see a shorter path.
const char* ExactPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) Fail(EINVAL, path);
  return path.c_str();
}

// fsync of the folder at exactly dir. A file system that cannot sync a folder (EINVAL) keeps its
// entries as well as it can; there is nothing more to ask of it.
void SyncFolder(const std::string& dir, const std::string& shown_path) {
  Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, shown_path);
  if (fsync(fd.get()) != 0 && errno != EINVAL) Fail(errno, shown_path);
}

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

  bool TryLock(FileLock kind) override {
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

uint32_t DosAttributes(const std::string& path) { return ParseDosAttributes(OwnDosAttributeValue(path)); }

bool HasHiddenOrSystemAttribute(const std::string& path) {
  return (DosAttributes(path) & (kDosHidden | kDosSystem)) != 0;
}

int WindowsDeleteRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return DeleteRefusalOf(path, st);
}

int WindowsReplaceRefusal(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 0;
  return ReplaceRefusalOf(path, st);
}

// Whether path exists as a folder or as something else, links followed; nullopt when it does
// not. The lstat that found the path tells unless it is a link.
std::optional<bool> IsFolder(const std::string& path) {
  std::string real;
  struct stat st;
  if (ResolveExisting(path, real, &st) != 0) return std::nullopt;
  if ((st.st_mode == 0 || S_ISLNK(st.st_mode)) && !StatFollow(real, st)) return std::nullopt;
  return S_ISDIR(st.st_mode);
}

bool PosixFileSystem::FileExists(const std::string& path) {
  const std::optional<bool> folder = IsFolder(path);
  return folder && !*folder;
}

bool PosixFileSystem::DirExists(const std::string& path) {
  const std::optional<bool> folder = IsFolder(path);
  return folder && *folder;
}

std::vector<DirEntry> PosixFileSystem::List(const std::string& dir, const ListOptions& opts) {
  std::string real = dir.empty() ? std::string(".") : ResolveOrThrow(dir);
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
    if (e->d_type == DT_UNKNOWN) {
      struct stat lst;
      bool ok = lstat(full.c_str(), &lst) == 0;
      is_link = ok && S_ISLNK(lst.st_mode);
      is_dir = ok && !is_link && S_ISDIR(lst.st_mode);
    }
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
  for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(NameKey(out[i].name), i);
  std::sort(keys.begin(), keys.end(), [&out](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : out[a.second].name < out[b.second].name;
  });
  std::vector<DirEntry> sorted;
  sorted.reserve(out.size());
  for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
  out = std::move(sorted);
  return out;
}

std::string PosixFileSystem::Resolve(const std::string& path) { return ResolveOrThrow(path); }

std::string PosixFileSystem::RealPath(const std::string& path) {
  std::string resolved = ResolveOrThrow(path);
  char* real = realpath(resolved.c_str(), nullptr);
  if (!real) Fail(errno, path);
  std::string out = real;
  free(real);
  return out;
}

void PosixFileSystem::CopyFile(const std::string& from, const std::string& to) {
  std::string src = ResolveOrThrow(from);
  Fd in(open(src.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) Fail(errno, from);
  struct stat st;
  if (fstat(in.get(), &st) != 0) Fail(errno, from);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, from);
  bool exists = true;
  struct stat at_target;
  std::string dst = ResolveForCreate(to, &exists, &at_target);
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
}

void PosixFileSystem::DeleteFile(const std::string& path) {
  std::string real = ResolveOrThrow(path);
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  if (int err = DeleteRefusalOf(real, st)) Fail(err, path);
  if (unlink(real.c_str()) != 0) Fail(errno, path);
  Kept().Removed(real, !S_ISLNK(st.st_mode));
}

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
    if (i == first && candidate == probe.path) {
      exists = probe.found;
      st = probe.st;
      errno = probe.err;
    } else {
      exists = StatFollow(candidate, st);
    }
    if (!exists) {
      if (errno != ENOENT) Fail(errno, candidate);
      int err = 0;
      if (std::optional<std::string> found = FindIgnoringCase(cur, part, err)) {
        candidate = Join(cur, *found);
        if (!StatFollow(candidate, st)) Fail(errno, candidate);
      } else if (err) {
        Fail(err, cur.empty() ? std::string(".") : cur);
      } else {
        const bool made = mkdir(candidate.c_str(), 0777) == 0;
        if (!made && errno != EEXIST) Fail(errno, candidate);
        Kept().Added(candidate);
        if (!StatFollow(candidate, st)) Fail(errno, candidate);
        if (made && S_ISDIR(st.st_mode)) Kept().Made(candidate, {st.st_dev, st.st_ino});
      }
    }
    if (!S_ISDIR(st.st_mode)) Fail(ENOTDIR, candidate);
    cur = candidate;
  }
}

void PosixFileSystem::RemoveDir(const std::string& path) {
  std::string real = ResolveOrThrow(path);
  if (rmdir(real.c_str()) != 0) Fail(errno, path);
  Kept().Removed(real, false);
}

std::string PosixFileSystem::ReadFile(const std::string& path) {
  std::string real = ResolveOrThrow(path);
  Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail(errno, path);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  std::string data;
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

void PosixFileSystem::WriteFile(const std::string& path, const std::string& data) {
  bool exists = true;
  struct stat at_target;
  std::string target = ResolveForCreate(path, &exists, &at_target);
  // Windows' create over an existing file refuses a read-only, hidden or system one, as its copy does.
  const Replaced replaced = exists ? InspectReplaced(target, at_target) : Replaced();
  if (replaced.refusal) Fail(replaced.refusal, path);
  ReplaceFile(target, path, 0, replaced, [&](int fd) { WriteAll(fd, data.data(), data.size(), path); });
}

void PosixFileSystem::MoveFile(const std::string& from, const std::string& to) {
  struct stat found;
  const std::string source = ResolveOrThrow(from, &found);
  bool exists = true;
  struct stat at_target;
  const std::string target = ResolveForCreate(to, &exists, &at_target);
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
    Kept().Removed(source, S_ISREG(found.st_mode));
    Kept().Added(target);
    return;
  }
  if (errno != EXDEV) Fail(errno, to);
  FileSystem::MoveFile(from, to);
}

std::unique_ptr<RandomAccessFile> PosixFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  std::string real;
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::kRead:
      real = ResolveOrThrow(path);
      flags |= O_RDONLY;
      break;
    case OpenMode::kReadWrite:
      real = ResolveOrThrow(path);
      flags |= O_RDWR;
      break;
    case OpenMode::kCreate:
      real = ResolveForCreate(path);
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
  }
  Fd fd(open(real.c_str(), flags, 0666));
  if (fd.get() < 0) Fail(errno, path);
  if (mode == OpenMode::kCreate) Kept().Added(real);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  return std::make_unique<PosixFile>(fd.release(), real);
}

void PosixFileSystem::KeepListings(const std::string& root) { Kept().Keep(root); }

void PosixFileSystem::DropListings() { Kept().Keep(""); }

// --- Durability and locks (the engine's transactions) ---

void PosixFileSystem::SyncDir(const std::string& dir) {
  std::string real;
  if (ResolveExisting(dir.empty() ? "." : dir, real) != 0) real = dir.empty() ? "." : dir;
  SyncFolder(real, dir);
}

bool PosixFileSystem::LockHeld(const std::string& path) {
  std::string real;
  if (ResolveExisting(path, real) != 0) return false;
  Fd fd(open(real.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;  // conflicts with a lock of either kind, so any lock is reported
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd.get(), F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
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
  Kept().Added(path);
  return std::make_unique<PosixFile>(fd.release(), path);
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
  return std::make_unique<PosixFile>(fd.release(), path);
}

void PosixFileSystem::RemoveExact(const std::string& path) {
  struct stat st;
  if (lstat(ExactPath(path), &st) != 0) Fail(errno, path);
  if (S_ISDIR(st.st_mode)) Fail(EISDIR, path);
  if (unlink(path.c_str()) != 0) Fail(errno, path);
  Kept().Removed(path, !S_ISLNK(st.st_mode));
}

void PosixFileSystem::LinkExact(const std::string& from, const std::string& to) {
  // linkat without AT_SYMLINK_FOLLOW names the link itself, not what it points to.
  if (linkat(AT_FDCWD, ExactPath(from), AT_FDCWD, ExactPath(to), 0) != 0) {
    const int err = errno;
    // No second names here (a FAT or network folder): the caller copies instead.
    Fail(err == EPERM || err == EOPNOTSUPP || err == EMLINK ? EXDEV : err, to);
  }
  Kept().Added(to);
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
    Kept().Added(to);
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
  Kept().Added(path);
  struct stat st;
  if (lstat(ExactPath(path), &st) == 0) Kept().Made(path, {st.st_dev, st.st_ino});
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
  if (replacing && S_ISLNK(target.st_mode)) Kept().Removed(to, false);
  Kept().Removed(from, S_ISREG(source.st_mode));
  Kept().Added(to);
  const std::string to_folder = FolderOf(to), from_folder = FolderOf(from);
  SyncFolder(to_folder, to);
  if (from_folder != to_folder) SyncFolder(from_folder, from);
}

}  // namespace platform
