/*
 * Passes file operations on to a wrapped file system, with two separate ways to make them fail.
 * Check counts calls per kind and throws the faults a test has set; CountDurable keeps one count
 * over all changes that matter for a crash and fails them from the crash point on. Both run before
 * the real call, so a failed call leaves the disk untouched. While a crash is simulated,
 * NoteUnsynced saves a file's content before its first unsynced change, and DropUnsynced writes it
 * back. Opened files report to the same object, which must therefore outlive them.
 */
#include "testing/platform/fault_file_system.h"

#include <cerrno>

namespace platform {

namespace {

class FaultFile : public RandomAccessFile {
 public:
  FaultFile(std::unique_ptr<RandomAccessFile> base, FaultInjectingFileSystem& fs) : base_(std::move(base)), fs_(fs) {}
  uint64_t Size() override { return base_->Size(); }
  void ReadAt(uint64_t offset, void* buf, size_t n) override {
    fs_.Check(FsOp::kFileRead, path());
    base_->ReadAt(offset, buf, n);
  }
  void WriteAt(uint64_t offset, const void* buf, size_t n) override {
    // The order matters: an injected fault throws before it can use up a crash point, and the old
    // content must be saved before the write alters it.
    fs_.Check(FsOp::kFileWrite, path());
    fs_.CountDurable(path());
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
    if (!fs_.simulating()) base_->Sync();
    // Reached only when the sync succeeded; after a failed one the saved content stays, and
    // DropUnsynced still takes the writes back.
    fs_.NoteSynced(path());
  }
  const std::string& path() const override { return base_->path(); }
  bool TryLock(FileLock kind) override { return base_->TryLock(kind); }

 private:
  std::unique_ptr<RandomAccessFile> base_;
  FaultInjectingFileSystem& fs_;
};

}  // namespace

// Leaves the crash simulation alone; its crash point, count and saved contents are cleared by
// DropUnsynced.
void FaultInjectingFileSystem::Reset() {
  faults_.clear();
  counts_.fill(0);
}

void FaultInjectingFileSystem::Check(FsOp op, const std::string& path) {
  // Counted before the faults are tried, so failing calls advance the count too. With nth 2, call
  // 1 passes and call 2 throws; call 3 passes again unless the fault is sticky. When several
  // faults match, the one set first gives the error.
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
  target().DeleteFile(path);
  // Forgotten only once the file is gone; otherwise DropUnsynced would create it again.
  unsynced_.erase(path);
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
  if (mode == OpenMode::kCreate) {
    // Creating a file fails after the crash but is not itself counted, so it never forms a crash
    // point.
    if (crashed()) throw FsError::FromErrno(EIO, path);
    // Must come before the open, which may already discard the old content.
    NoteUnsynced(path);
  }
  return std::make_unique<FaultFile>(target().OpenFile(path, mode), *this);
}

// --- Crash simulation ---

void FaultInjectingFileSystem::CountDurable(const std::string& path) {
  // With a crash at 3, calls 1 and 2 pass and call 3 is the first to fail. With no crash set this
  // only counts, which lets a trial run find out how many crash points there are.
  ++durable_calls_;
  if (crashed()) throw FsError::FromErrno(EIO, path);
}

void FaultInjectingFileSystem::NoteUnsynced(const std::string& path) {
  // Only the first change since the last sync is saved; a later one would record content that
  // never reached the disk.
  if (crash_at_ == 0 || unsynced_.count(path) != 0) return;
  std::optional<std::string> before;
  if (target().FileExists(path)) before = target().ReadFile(path);
  unsynced_.emplace(path, std::move(before));
}

void FaultInjectingFileSystem::DropUnsynced(const std::function<bool(const std::string&)>& keep) {
  for (const auto& [path, before] : unsynced_) {
    if (keep && keep(path)) continue;
    // Works on the wrapped file system directly, so restoring is neither counted nor failed. A
    // file synced as "abc" and then grown to "abcdef" ends as "abc"; one that did not exist before
    // ends empty.
    auto f = target().OpenFile(path, OpenMode::kCreate);
    if (before && !before->empty()) f->WriteAt(0, before->data(), before->size());
  }
  // Kept files are forgotten too: their writes now count as being on the disk.
  unsynced_.clear();
  crash_at_ = 0;
  durable_calls_ = 0;
}

void FaultInjectingFileSystem::SyncDir(const std::string& dir) {
  Check(FsOp::kDirSync, dir);
  CountDurable(dir);
  if (!simulating()) target().SyncDir(dir);
}

void FaultInjectingFileSystem::MoveFile(const std::string& from, const std::string& to) {
  Check(FsOp::kMove, to);
  CountDurable(to);
  target().MoveFile(from, to);
  // The saved content follows the file to its new name, and that of the replaced target is
  // dropped. If a synced "old" is overwritten by moving a file with unsynced writes onto it,
  // DropUnsynced restores the moved file's last synced content, not "old". The erase must precede
  // the insert, which would do nothing if the key were still there.
  auto moved = unsynced_.extract(from);
  unsynced_.erase(to);
  if (!moved.empty()) {
    moved.key() = to;
    unsynced_.insert(std::move(moved));
  }
}

}  // namespace platform
