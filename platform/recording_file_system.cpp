/*
 * Passes file operations on to base_ while announcing changes to a watcher and recording them in
 * changes_. In a dry run, paths below folder_ are redirected to a replica, and changes outside
 * both that folder and the scratch folder are recorded without being made. A change that is made
 * first passes RequireInScratch, is then announced, carried out through Mapped and finally
 * recorded, so a failed one is announced but not recorded. The exact-name calls and OpenFile
 * neither announce nor record, and refuse to write where a change would only be simulated.
 * Redirect sets the folders on which all this rests.
 */
#include "platform/recording_file_system.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "platform/temp_folder.h"

namespace platform {
namespace {

// An empty prefix matches nothing, so a folder that was never set captures no path.
bool StartsWith(const std::string& text, const std::string& prefix) {
  return !prefix.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that itself contains from is not
  // replaced again without end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void CopyDosAttributes(const std::string& from, const std::string& to) {
  char value[256];
  const ssize_t n = ::getxattr(from.c_str(), "user.DOSATTRIB", value, sizeof value);
  // Without an attribute on the source there is nothing to copy, and a target file system without
  // extended attributes (ENOTSUP) is accepted.
  if (n > 0 && ::setxattr(to.c_str(), "user.DOSATTRIB", value, static_cast<size_t>(n), 0) != 0 && errno != ENOTSUP) {
    throw FsError::FromErrno(errno, to);
  }
}

// Compares with a slash at the end, so "/a/b" and "/a/b/c" lie within "/a/b" but "/a/bc" does not.
bool Within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::string p = path.string(), f = WithSlash(folder.string());
  return p + "/" == f || StartsWith(p, f);
}

// A link of the tree copied as a link: one that leads into the tree leads to the same place in
// the copy, any other to where the original leads (a dangling one nowhere), so that a walk of the
// copy follows or refuses each link as a walk of the tree would.
void CopyLink(const std::filesystem::path& link, const std::filesystem::path& to, const std::filesystem::path& root_real,
              const std::filesystem::path& copy_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) throw FsError::FromErrno(ec.value(), link.string());
  // A relative target counts from the folder of the link, not from the working directory.
  if (target.is_relative()) target = link.parent_path() / target;
  // weakly_canonical accepts a path whose last components do not exist, so a dangling link is
  // resolved as far as it goes. If resolving fails, as in a loop of links, the target is kept as
  // it stands.
  const fs::path resolved = fs::weakly_canonical(target, ec);
  // With the tree at "/srv/t" and the copy at "/tmp/c", a link "/srv/t/a/l" to "../b" resolves to
  // "/srv/t/b" and becomes a link to "/tmp/c/b".
  if (!ec) target = Within(resolved, root_real) ? copy_root / fs::relative(resolved, root_real) : resolved;
  fs::create_symlink(target, to, ec);
  if (ec) throw FsError::FromErrno(ec.value(), to.string());
}

void CopyTreeAt(const std::filesystem::path& from, const std::filesystem::path& to, const std::filesystem::path& root_real,
                const std::filesystem::path& copy_root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directory(to, ec);
  if (ec) throw FsError::FromErrno(ec.value(), to.string());
  // ec is shared by the iterator and the type queries: the first failure ends the loop and is
  // thrown after it.
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / it->path().filename();
    // Links are tested first because is_directory follows them: a link to a folder would otherwise
    // be copied as a whole tree, and a link to its own parent would never end.
    if (it->is_symlink(ec)) {
      CopyLink(it->path(), target, root_real, copy_root);
    } else if (!ec && it->is_directory(ec)) {
      CopyTreeAt(it->path(), target, root_real, copy_root);
    } else if (!ec) {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec) throw FsError::FromErrno(ec.value(), target.string());
      CopyDosAttributes(it->path().string(), target.string());
    }
  }
  if (ec) throw FsError::FromErrno(ec.value(), from.string());
  // The folder's attributes and mode come after its contents: a mode without write permission, set
  // earlier, could stop the entries from being created.
  CopyDosAttributes(from.string(), to.string());
  struct stat st {};
  if (::stat(from.c_str(), &st) == 0) ::chmod(to.c_str(), st.st_mode & 07777);
}

}  // namespace

void CopyTree(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // Canonical, because CopyLink compares it with resolved link targets. The copy's root is made
  // absolute below, because a relative one inside a link would be read from the link's own folder.
  const fs::path root_real = fs::canonical(from, ec);
  if (ec) throw FsError::FromErrno(ec.value(), from);
  CopyTreeAt(from, to, root_real, fs::absolute(to));
}

// The three folders are kept with a slash at the end, which the prefix comparisons rely on. The
// scratch folder must exist, since its real path is needed; the replica may still be missing.
void RecordingFileSystem::Redirect(const std::string& folder, const std::string& replica, const std::string& scratch) {
  folder_ = WithSlash(folder);
  replica_ = WithSlash(replica);
  scratch_ = WithSlash(scratch);
  try {
    replica_real_ = WithSlash(base_.RealPath(replica_));
  } catch (const FsError&) {
    // Left empty, the real spelling takes no part in Unredirected, because ReplaceAll ignores an
    // empty text.
    replica_real_.clear();
  }
  scratch_real_ = WithSlash(base_.RealPath(scratch_));
}

// Throws EACCES unless the change would land in the scratch folder by its real path, so a link
// inside the replica that leads elsewhere is caught. Outside a dry run it lets everything pass.
void RecordingFileSystem::RequireInScratch(const std::string& path) {
  if (!dry()) return;
  // The entry itself is not followed (a deletion or a replacing write takes a link, not where it
  // leads): its folder's nearest existing ancestor must lie in the scratch folder.
  std::string dir = Redirected(path);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Climbs until a folder has a real path. With scratch "/tmp/s" and only that existing,
  // "/tmp/s/a/b/f" tries "/tmp/s/a/b", then "/tmp/s/a", then "/tmp/s", which passes.
  for (;;) {
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash == 0 ? 1 : slash);
    if (scratch_folders_.count(dir) != 0) return;
    try {
      if (StartsWith(WithSlash(base_.RealPath(dir)), scratch_real_)) {
        // Remembered so that further changes in the same folder need no RealPath. ForgetFoldersAt
        // has to drop the entry when the folder may go away.
        scratch_folders_.insert(dir);
        return;
      }
      break;
    } catch (const FsError&) {
      if (dir == "/" || dir == ".") break;
    }
  }
  throw FsError(EACCES, path, "zkušební běh nic nemění mimo svou dočasnou kopii: " + path);
}

// Called before an entry is removed or renamed: the same name may come back as a link leading out
// of the scratch folder, so what was learned about it no longer holds.
void RecordingFileSystem::ForgetFoldersAt(const std::string& path) {
  if (scratch_folders_.empty()) return;
  std::string at = Redirected(path);
  while (at.size() > 1 && at.back() == '/') at.pop_back();
  // The folder itself and every folder below it: the names from at up to at + "0" ('/' sorts
  // before '0'; a neighbour such as "at 2" forgotten with them is only looked up again).
  scratch_folders_.erase(scratch_folders_.lower_bound(at), scratch_folders_.lower_bound(at + "0"));
}

// With folder_ "/srv/db/" and replica_ "/tmp/s/db/", "/srv/db/a" becomes "/tmp/s/db/a" and
// "/srv/db", without its slash, becomes "/tmp/s/db". Other paths come back unchanged, as do all of
// them when no folder is set.
std::string RecordingFileSystem::Redirected(const std::string& path) const {
  if (StartsWith(path, folder_)) return replica_ + path.substr(folder_.size());
  if (!folder_.empty() && path + "/" == folder_) return replica_.substr(0, replica_.size() - 1);
  return path;
}

// Works on whole messages as well as paths, so it replaces the replica's name wherever it occurs.
// The forms with a slash go first; the last step catches the replica folder itself, named without
// one. The real spelling is needed because RealPath resolves links.
std::string RecordingFileSystem::Unredirected(std::string text) const {
  if (folder_.empty()) return text;
  ReplaceAll(text, replica_, folder_);
  if (replica_real_ != replica_) ReplaceAll(text, replica_real_, folder_);
  ReplaceAll(text, replica_.substr(0, replica_.size() - 1), folder_.substr(0, folder_.size() - 1));
  return text;
}

bool RecordingFileSystem::Simulated(const std::string& path) const {
  return dry() && !StartsWith(path, folder_) && !StartsWith(path, scratch_);
}

// Runs op and, in a dry run, rethrows an FsError with the same code but with path and text naming
// the original folder instead of the replica.
template <typename Op>
auto RecordingFileSystem::Mapped(Op&& op) -> decltype(op()) {
  if (!dry()) return op();
  try {
    return op();
  } catch (const FsError& e) {
    throw FsError(e.error_code(), Unredirected(e.path()), Unredirected(e.what()));
  }
}

// Runs after the refusals and before the change itself, so an exception thrown by the watcher
// keeps the change from happening.
void RecordingFileSystem::Before(FileChange::Kind kind, const std::string& path) {
  if (watcher_ != nullptr) watcher_->BeforeChange({kind, path});
}

FileChange::Kind RecordingFileSystem::BeginWrite(const std::string& path) {
  // Determined before anything is written, because afterwards the file exists in either case.
  const FileChange::Kind kind = FileExists(path) ? FileChange::Kind::kReplaceFile : FileChange::Kind::kCreateFile;
  if (!Simulated(path)) RequireInScratch(path);
  Before(kind, path);
  return kind;
}

bool RecordingFileSystem::FileExists(const std::string& path) { return base_.FileExists(Redirected(path)); }
bool RecordingFileSystem::DirExists(const std::string& path) { return base_.DirExists(Redirected(path)); }

std::vector<DirEntry> RecordingFileSystem::List(const std::string& dir, const ListOptions& opts) {
  return Mapped([&] { return base_.List(Redirected(dir), opts); });
}

std::string RecordingFileSystem::Resolve(const std::string& path) {
  return Mapped([&] { return Unredirected(base_.Resolve(Redirected(path))); });
}

std::string RecordingFileSystem::RealPath(const std::string& path) {
  return Mapped([&] { return Unredirected(base_.RealPath(Redirected(path))); });
}

// Shared by CopyFile and MoveFile, which differ only in op. A simulated target still requires the
// source to exist, so that a missing one fails as it would in a real run.
template <typename Op>
void RecordingFileSystem::Place(const std::string& from, const std::string& to, Op&& op) {
  const FileChange::Kind kind = FileExists(to) ? FileChange::Kind::kReplaceFile : FileChange::Kind::kCreateFile;
  if (Simulated(to)) {
    if (!FileExists(from)) throw FsError::FromErrno(ENOENT, from);
  } else {
    RequireInScratch(to);
    Before(kind, to);
    Mapped([&] { op(Redirected(from), Redirected(to)); });
  }
  changes_.push_back({kind, to});
}

void RecordingFileSystem::CopyFile(const std::string& from, const std::string& to) {
  Place(from, to, [&](const std::string& a, const std::string& b) { base_.CopyFile(a, b); });
}

void RecordingFileSystem::DeleteFile(const std::string& path) {
  if (Simulated(path)) {
    if (!FileExists(path)) throw FsError::FromErrno(ENOENT, path);
  } else {
    RequireInScratch(path);
    Before(FileChange::Kind::kDeleteFile, path);
    ForgetFoldersAt(path);
    Mapped([&] { base_.DeleteFile(Redirected(path)); });
  }
  changes_.push_back({FileChange::Kind::kDeleteFile, path});
}

// Base creates the whole chain in one call, so the missing folders are worked out beforehand to
// announce and record each one. For "/srv/db/a/b" with "/srv/db" present they are "/srv/db/a/" and
// "/srv/db/a/b/".
void RecordingFileSystem::CreateDirs(const std::string& path) {
  // The folders missing on the way, outermost first.
  std::vector<std::string> missing;
  std::string dir = path;
  while (!dir.empty() && dir != "/") {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (DirExists(dir)) break;
    missing.push_back(WithSlash(dir));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos) break;
    // Keeps the slash, so that "/a" shrinks to "/" and ends the loop.
    dir.resize(slash + 1);
  }
  std::reverse(missing.begin(), missing.end());
  if (!Simulated(path)) {
    // Checking the outermost is enough: the others lie below it and do not exist yet, so no link
    // can lead them elsewhere.
    if (!missing.empty()) RequireInScratch(missing.front());
    for (const std::string& m : missing) Before(FileChange::Kind::kCreateDir, m);
    Mapped([&] { base_.CreateDirs(Redirected(path)); });
  }
  for (const std::string& m : missing) changes_.push_back({FileChange::Kind::kCreateDir, m});
}

void RecordingFileSystem::RemoveDir(const std::string& path) {
  if (Simulated(path)) {
    if (!DirExists(path)) throw FsError::FromErrno(ENOENT, path);
  } else {
    RequireInScratch(path);
    Before(FileChange::Kind::kRemoveDir, path);
    ForgetFoldersAt(path);
    Mapped([&] { base_.RemoveDir(Redirected(path)); });
  }
  changes_.push_back({FileChange::Kind::kRemoveDir, path});
}

std::string RecordingFileSystem::ReadFile(const std::string& path) {
  return Mapped([&] { return base_.ReadFile(Redirected(path)); });
}

void RecordingFileSystem::WriteFile(const std::string& path, const std::string& data) {
  const FileChange::Kind kind = FileExists(path) ? FileChange::Kind::kReplaceFile : FileChange::Kind::kCreateFile;
  if (!Simulated(path)) {
    RequireInScratch(path);
    Before(kind, path);
    Mapped([&] { base_.WriteFile(Redirected(path), data); });
  }
  changes_.push_back({kind, path});
}

void RecordingFileSystem::MoveFile(const std::string& from, const std::string& to) {
  Place(from, to, [&](const std::string& a, const std::string& b) { base_.MoveFile(a, b); });
}

// For calls whose effect cannot merely be recorded, such as handing out a file open for writing: a
// path that would be simulated fails with EROFS. Outside a dry run both checks pass.
void RecordingFileSystem::RequireWritable(const std::string& path) {
  if (Simulated(path)) throw FsError(EROFS, path, "zkušební běh nic nezapisuje: " + path);
  RequireInScratch(path);
}

std::unique_ptr<RandomAccessFile> RecordingFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  // Reading is allowed anywhere, even in a dry run; only the modes that can write are checked.
  if (mode != OpenMode::kRead) RequireWritable(path);
  return Mapped([&] { return base_.OpenFile(Redirected(path), mode); });
}

FileInfo RecordingFileSystem::StatExact(const std::string& path) {
  return Mapped([&] { return base_.StatExact(Redirected(path)); });
}

std::unique_ptr<RandomAccessFile> RecordingFileSystem::CreateExclusive(const std::string& path, uint32_t mode) {
  RequireWritable(path);
  return Mapped([&] { return base_.CreateExclusive(Redirected(path), mode); });
}

std::unique_ptr<RandomAccessFile> RecordingFileSystem::OpenExact(const std::string& path, OpenMode mode) {
  if (mode != OpenMode::kRead) RequireWritable(path);
  return Mapped([&] { return base_.OpenExact(Redirected(path), mode); });
}

void RecordingFileSystem::RemoveExact(const std::string& path) {
  RequireWritable(path);
  ForgetFoldersAt(path);
  Mapped([&] { base_.RemoveExact(Redirected(path)); });
}

void RecordingFileSystem::RenameDurably(const std::string& from, const std::string& to) {
  // A rename changes the folders of both names, so both must be writable, and what was remembered
  // about either is dropped.
  RequireWritable(from);
  RequireWritable(to);
  ForgetFoldersAt(from);
  ForgetFoldersAt(to);
  Mapped([&] { base_.RenameDurably(Redirected(from), Redirected(to)); });
}

ScratchFolder::ScratchFolder(const std::string& prefix) : path_(NewTemporaryFolder(prefix) + "/") {}

ScratchFolder::~ScratchFolder() {
  // The error_code form keeps remove_all from throwing out of the destructor; what cannot be
  // removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace platform
