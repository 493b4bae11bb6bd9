/*
 * Passes calls on to another file system, makes chosen ones fail, and models what the disk would
 * hold after a power failure. A call first meets Check, which counts it and throws an injected
 * fault; many of those that change the disk then meet CountDurable, where a simulated crash
 * strikes. While simulating, unsynced_ holds old contents until a file's sync, and names_ holds
 * old directory entries until a folder's sync. DropUnsynced and TearUnsynced put the target back
 * from both records and end the simulation. CrashAt has to come before the changes to be undone,
 * since nothing is recorded without it.
 */
#include "testing/platform/fault_file_system.h"

#include <algorithm>
#include <cerrno>

namespace platform {

namespace {

// Counts and records through fs_, which it holds by reference, so the file system must outlive its
// open files.
class FaultFile : public RandomAccessFile {
 public:
  FaultFile(std::unique_ptr<RandomAccessFile> base, FaultInjectingFileSystem& fs) : base_(std::move(base)), fs_(fs) {}
  uint64_t Size() override { return base_->Size(); }
  void ReadAt(uint64_t offset, void* buf, size_t n) override {
    fs_.Check(FsOp::kFileRead, path());
    base_->ReadAt(offset, buf, n);
  }
  void WriteAt(uint64_t offset, const void* buf, size_t n) override {
    fs_.Check(FsOp::kFileWrite, path());
    fs_.CountDurable(path());
    // Runs before the write, because it reads the content the write is about to change. It also
    // follows both checks, so a call that fails there leaves no record.
    fs_.NoteUnsynced(path());
    base_->WriteAt(offset, buf, n);
  }
  void Truncate(uint64_t size) override {
    fs_.Check(FsOp::kFileWrite, path());
    fs_.CountDurable(path());
    fs_.NoteUnsynced(path());
    base_->Truncate(size);
  }
  void Sync() override {
    fs_.Check(FsOp::kFileSync, path());
    fs_.CountDurable(path());
    // While simulating, durability is only bookkeeping: dropping the recorded old content below
    // makes the current content the one a crash leaves.
    if (!fs_.simulating()) base_->Sync();
    fs_.NoteSynced(path());
  }
  const std::string& path() const override { return base_->path(); }
  FileInfo Info() override { return base_->Info(); }
  bool TryLock(FileLock kind) override { return base_->TryLock(kind); }

 private:
  std::unique_ptr<RandomAccessFile> base_;
  FaultInjectingFileSystem& fs_;
};

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The entry the letter-case calls find at path: the name on the disk, else a new name in its
// folder as found.
std::string Spelled(FileSystem& fs, const std::string& path) {
  try {
    return fs.Resolve(path);
  } catch (const FsError&) {
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return path;
  try {
    // Only the folder could be found, so the new last part keeps the caller's spelling:
    // "/Dir/New.bmp" in a folder found as "/dir" becomes "/dir/New.bmp".
    return fs.Resolve(path.substr(0, slash)) + path.substr(slash);
  } catch (const FsError&) {
    return path;
  }
}

bool IsFile(FileSystem& fs, const std::string& path) {
  try {
    return fs.StatExact(path).kind == FileInfo::Kind::kRegular;
  } catch (const FsError&) {
    return false;
  }
}

// dir as FolderOf spells a folder.
std::string FolderSpelling(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir.empty() ? "." : dir;
}

}  // namespace

// Leaves the crash simulation alone: crash_at_, durable_calls_ and the recorded contents and names
// stay.
void FaultInjectingFileSystem::Reset() {
  faults_.clear();
  counts_.fill(0);
}

void FaultInjectingFileSystem::Check(FsOp op, const std::string& path) {
  // Counted before the faults are looked at, so a failing call uses up its number. With nth 2 the
  // second call throws; a sticky fault also throws at 3 and later. If several match, the one added
  // first decides the error.
  int n = ++counts_[static_cast<size_t>(op)];
  for (const Fault& f : faults_) {
    if (f.op == op && (n == f.nth || (f.sticky && n > f.nth))) throw FsError::FromErrno(f.err, path);
  }
}

bool FaultInjectingFileSystem::FileExists(const std::string& path) {
  try {
    Check(FsOp::kStat, path);
  } catch (const FsError&) {
    return false;
  }
  return target().FileExists(path);
}

bool FaultInjectingFileSystem::DirExists(const std::string& path) {
  try {
    Check(FsOp::kStat, path);
  } catch (const FsError&) {
    return false;
  }
  return target().DirExists(path);
}

std::vector<DirEntry> FaultInjectingFileSystem::List(const std::string& dir, const ListOptions& opts) {
  Check(FsOp::kList, dir);
  return target().List(dir, opts);
}

std::string FaultInjectingFileSystem::Resolve(const std::string& path) {
  Check(FsOp::kResolve, path);
  return target().Resolve(path);
}

std::string FaultInjectingFileSystem::RealPath(const std::string& path) {
  // Shares its counter with Resolve, so a fault set for the n-th kResolve call counts both kinds.
  Check(FsOp::kResolve, path);
  return target().RealPath(path);
}

void FaultInjectingFileSystem::CopyFile(const std::string& from, const std::string& to) {
  Check(FsOp::kCopy, to);
  target().CopyFile(from, to);
}

void FaultInjectingFileSystem::DeleteFile(const std::string& path) {
  Check(FsOp::kDelete, path);
  CountDurable(path);
  const std::string at = simulating() ? Spelled(target(), path) : path;
  // Must be read before the deletion, and before the unsynced_ entry goes, since that entry holds
  // the content a crash would bring back.
  std::optional<Name> removed = NameBefore(at);
  target().DeleteFile(path);
  unsynced_.erase(path);
  // The content may have been recorded under the caller's spelling or under the name on the disk,
  // so both are dropped.
  unsynced_.erase(at);
  // Recorded only once the deletion succeeded; a failed one threw above and changed no name.
  NoteName(std::move(removed));
}

void FaultInjectingFileSystem::CreateDirs(const std::string& path) {
  Check(FsOp::kCreateDirs, path);
  target().CreateDirs(path);
}

void FaultInjectingFileSystem::RemoveDir(const std::string& path) {
  Check(FsOp::kRemoveDir, path);
  target().RemoveDir(path);
}

std::string FaultInjectingFileSystem::ReadFile(const std::string& path) {
  Check(FsOp::kReadFile, path);
  return target().ReadFile(path);
}

void FaultInjectingFileSystem::WriteFile(const std::string& path, const std::string& data) {
  Check(FsOp::kWriteFile, path);
  target().WriteFile(path, data);
}

std::unique_ptr<RandomAccessFile> FaultInjectingFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  Check(FsOp::kOpen, path);
  std::optional<Name> created;
  if (mode == OpenMode::kCreate) {
    // Opening is not counted as a crash point of its own, but after the crash no file may be
    // created.
    if (crashed()) throw FsError::FromErrno(EIO, path);
    if (simulating() && !target().FileExists(path)) created = NameBefore(path);
    // Has to precede the open, as kCreate starts the file afresh and the old content could no
    // longer be read.
    NoteUnsynced(path);
  }
  auto file = std::make_unique<FaultFile>(target().OpenFile(path, mode), *this);
  NoteName(std::move(created));
  return file;
}

FileInfo FaultInjectingFileSystem::StatExact(const std::string& path) {
  Check(FsOp::kStat, path);
  return target().StatExact(path);
}

std::unique_ptr<RandomAccessFile> FaultInjectingFileSystem::CreateExclusive(const std::string& path, uint32_t mode) {
  Check(FsOp::kOpen, path);
  if (crashed()) throw FsError::FromErrno(EIO, path);
  std::optional<Name> created = NameBefore(path);
  auto file = std::make_unique<FaultFile>(target().CreateExclusive(path, mode), *this);
  NoteName(std::move(created));
  // Noted once made: what stood there before (a link, say) is no content of this file.
  if (simulating()) unsynced_.try_emplace(path, std::nullopt);
  return file;
}

std::unique_ptr<RandomAccessFile> FaultInjectingFileSystem::OpenExact(const std::string& path, OpenMode mode) {
  Check(FsOp::kOpen, path);
  return std::make_unique<FaultFile>(target().OpenExact(path, mode), *this);
}

void FaultInjectingFileSystem::RemoveExact(const std::string& path) {
  Check(FsOp::kDelete, path);
  CountDurable(path);
  std::optional<Name> removed = NameBefore(path);
  target().RemoveExact(path);
  unsynced_.erase(path);
  NoteName(std::move(removed));
}

void FaultInjectingFileSystem::RenameDurably(const std::string& from, const std::string& to) {
  Check(FsOp::kMove, to);
  CountDurable(to);
  std::optional<Name> left, replaced;
  // Only regular files are modelled, so a renamed folder leaves no names behind.
  if (simulating() && IsFile(target(), from)) {
    left = NameBefore(from);
    replaced = NameBefore(to);
  }
  target().RenameDurably(from, to);
  NoteName(std::move(left));
  NoteName(std::move(replaced));
  MoveUnsynced(from, to);
  // The target's sync is made already; whether it counts is the model's to say.
  const std::string dir = FolderOf(to);
  // A second crash point: with CrashAt(2) from a zero count, the rename is made and the call fails
  // here, so names_ still holds both entries and DropUnsynced undoes the rename.
  Check(FsOp::kDirSync, dir);
  CountDurable(dir);
  // Only the destination's folder is synced. After a move from "/a/x" to "/b/x" the entry for
  // "/a/x" stays recorded, so a crash brings that file back beside the new one.
  std::erase_if(names_, [&dir](const auto& name) { return FolderOf(name.first) == dir; });
}

void FaultInjectingFileSystem::LinkExact(const std::string& from, const std::string& to) {
  Check(FsOp::kMove, to);
  CountDurable(to);
  std::optional<Name> added = NameBefore(to);
  target().LinkExact(from, to);
  NoteName(std::move(added));
}

void FaultInjectingFileSystem::CopyExact(const std::string& from, const std::string& to) {
  Check(FsOp::kCopy, to);
  CountDurable(to);
  std::optional<Name> added = NameBefore(to);
  target().CopyExact(from, to);
  NoteName(std::move(added));
}

void FaultInjectingFileSystem::CreateDirExact(const std::string& path) {
  Check(FsOp::kCreateDirs, path);
  CountDurable(path);
  target().CreateDirExact(path);
}

// --- Crash simulation ---

void FaultInjectingFileSystem::CountDurable(const std::string& path) {
  // Counts even when no crash is set, which is how a test learns the number of crash points. The
  // count is a running total that CrashAt does not restart: after two counted calls, CrashAt(3)
  // fails the very next one.
  ++durable_calls_;
  if (crashed()) throw FsError::FromErrno(EIO, path);
}

void FaultInjectingFileSystem::NoteUnsynced(const std::string& path) {
  // The first record wins: if "A" was synced and then "B" and "C" written, a crash must still give
  // "A".
  if (crash_at_ == 0 || unsynced_.count(path) != 0) return;
  std::optional<std::string> before;
  if (target().FileExists(path)) before = target().ReadFile(path);
  unsynced_.emplace(path, std::move(before));
}

void FaultInjectingFileSystem::DropUnsynced(const std::function<bool(const std::string&)>& keep) {
  for (const auto& [path, before] : unsynced_) {
    if (keep && keep(path)) continue;
    // Goes to the target directly, so that neither the counters nor the crash stop the repair. A
    // file with no earlier content is left empty here.
    auto f = target().OpenFile(path, OpenMode::kCreate);
    if (before && !before->empty()) f->WriteAt(0, before->data(), before->size());
  }
  unsynced_.clear();
  // Has to follow the contents: restoring names first would remove a newly created file, and the
  // kCreate above would then make it again.
  RestoreNames();
  crash_at_ = 0;
  durable_calls_ = 0;
}

void FaultInjectingFileSystem::TearUnsynced(const std::function<bool(const std::string&, uint64_t)>& keep_new) {
  constexpr uint64_t kSector = 512;
  for (const auto& [path, before] : unsynced_) {
    std::string now;
    try {
      auto f = target().OpenFile(path, OpenMode::kRead);
      now.resize(static_cast<size_t>(f->Size()));
      if (!now.empty()) f->ReadAt(0, now.data(), now.size());
    } catch (const FsError&) {
      // Removed since: its name comes back with RestoreNames, its bytes as the sync left them.
    }
    const std::string old = before.value_or(std::string());
    std::string torn = old;
    // The length is tracked apart from the bytes, as a kept sector may lengthen or shorten the
    // file. With 1000 old and 1300 new bytes and only sector 2 kept, bytes 1024 to 1299 are new,
    // 1000 to 1023 are zeros, and the length is 1300.
    uint64_t length = old.size();
    for (uint64_t s = 0; s * kSector < std::max(old.size(), now.size()); ++s) {
      if (!keep_new(path, s)) continue;
      const uint64_t at = s * kSector;
      if (at >= now.size()) {
        // With 1300 old and 600 new bytes, keeping only sector 2 cuts the file at 1024, not at
        // 600: sector 1 was not kept, so its old bytes remain.
        length = std::min<uint64_t>(length, at);  // the new file ends before this sector
        continue;
      }
      const uint64_t end = std::min<uint64_t>(now.size(), at + kSector);
      if (torn.size() < end) torn.resize(static_cast<size_t>(end), '\0');
      torn.replace(static_cast<size_t>(at), static_cast<size_t>(end - at), now, static_cast<size_t>(at),
                   static_cast<size_t>(end - at));
      length = std::max<uint64_t>(length, end);
    }
    torn.resize(static_cast<size_t>(length), '\0');
    auto f = target().OpenFile(path, OpenMode::kCreate);
    if (!torn.empty()) f->WriteAt(0, torn.data(), torn.size());
  }
  unsynced_.clear();
  RestoreNames();
  crash_at_ = 0;
  durable_calls_ = 0;
}

void FaultInjectingFileSystem::SyncDir(const std::string& dir) {
  Check(FsOp::kDirSync, dir);
  CountDurable(dir);
  if (!simulating()) target().SyncDir(dir);
  // Trailing slashes are dropped so that "/a/" matches the "/a" that FolderOf gives for "/a/x".
  const std::string folder = FolderSpelling(dir);
  std::erase_if(names_, [&folder](const auto& name) { return FolderOf(name.first) == folder; });
}

void FaultInjectingFileSystem::MoveFile(const std::string& from, const std::string& to) {
  Check(FsOp::kMove, to);
  CountDurable(to);
  std::optional<Name> left, replaced;
  if (simulating()) {
    // Names are recorded as the disk spells them, because NameBefore and RestoreNames look paths
    // up exactly.
    const std::string source = Spelled(target(), from);
    if (IsFile(target(), source)) {
      left = NameBefore(source);
      // A missing destination is recorded as such, so a crash removes the moved file from there;
      // an existing one comes back with its old content.
      replaced = NameBefore(Spelled(target(), to));
    }
  }
  target().MoveFile(from, to);
  NoteName(std::move(left));
  NoteName(std::move(replaced));
  MoveUnsynced(from, to);
}

void FaultInjectingFileSystem::MoveUnsynced(const std::string& from, const std::string& to) {
  // Taken out before the destination's entry is erased, so the record survives when both paths are
  // equal. The destination's own record goes because its file has been replaced.
  auto moved = unsynced_.extract(from);
  unsynced_.erase(to);
  if (!moved.empty()) {
    moved.key() = to;
    unsynced_.insert(std::move(moved));
  }
}

std::optional<FaultInjectingFileSystem::Name> FaultInjectingFileSystem::NameBefore(const std::string& at) {
  // The first change since the folder's sync decides; a later one must not replace the state to go
  // back to.
  if (!simulating() || names_.count(at) != 0) return std::nullopt;
  try {
    const FileInfo info = target().StatExact(at);
    if (info.kind == FileInfo::Kind::kMissing) return Name{at, std::nullopt};
    if (info.kind != FileInfo::Kind::kRegular) return std::nullopt;
    DurableFile file;
    file.mode = info.mode;
    const auto unsynced = unsynced_.find(at);
    // For a file with unsynced writes, the durable content is the recorded one, not what the
    // target holds now; a file never synced comes back empty.
    file.content = unsynced != unsynced_.end() ? unsynced->second.value_or(std::string()) : target().ReadFile(at);
    return Name{at, std::move(file)};
  } catch (const FsError&) {
    return std::nullopt;  // what cannot be read now the change itself will fail on
  }
}

void FaultInjectingFileSystem::NoteName(std::optional<Name> name) {
  if (name) names_.insert(std::move(*name));
}

void FaultInjectingFileSystem::RestoreNames() {
  for (const auto& [path, file] : names_) {
    const FileInfo now = target().StatExact(path);
    if (now.kind == FileInfo::Kind::kRegular) {
      // The contents were put back before this, so a file that matches in mode and content is left
      // alone. Any other is removed and made again, which restores its mode too.
      if (file && now.mode == file->mode && target().ReadFile(path) == file->content) continue;
      target().RemoveExact(path);
    } else if (now.kind != FileInfo::Kind::kMissing) {
      continue;  // a folder or a link made there since: not this model's
    }
    if (!file) continue;
    // A folder removed since goes with its entries: folders are not this model's either.
    if (target().StatExact(FolderOf(path)).kind != FileInfo::Kind::kDirectory) continue;
    auto f = target().CreateExclusive(path, file->mode);
    if (!file->content.empty()) f->WriteAt(0, file->content.data(), file->content.size());
  }
  names_.clear();
}

}  // namespace platform
