/*
 * Makes chosen file-system calls fail on demand and passes the others to base_. Calls go through
 * Check first, which counts them per kind of operation and throws when a fault in faults_ matches
 * the count, so a failed call does not reach base_. Files from OpenFile are wrapped in FaultFile,
 * whose reads, writes and syncs report to the same counters, so the numbering runs across open
 * files.
 */
#include "platform/fault_file_system.h"

namespace platform {

namespace {

// Holds a plain reference to the file system, which must therefore outlive the files it opens.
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
    base_->WriteAt(offset, buf, n);
  }
  // Shares its count with WriteAt: after two writes, a truncation is the third kFileWrite.
  void Truncate(uint64_t size) override {
    fs_.Check(FsOp::kFileWrite, path());
    base_->Truncate(size);
  }
  void Sync() override {
    fs_.Check(FsOp::kFileSync, path());
    base_->Sync();
  }
  const std::string& path() const override { return base_->path(); }

 private:
  std::unique_ptr<RandomAccessFile> base_;
  FaultInjectingFileSystem& fs_;
};

}  // namespace

void FaultInjectingFileSystem::Reset() {
  faults_.clear();
  counts_.fill(0);
}

void FaultInjectingFileSystem::Check(FsOp op, const std::string& path) {
  // Counted before matching, so nth starts at 1 and failed calls count too. With nth 3 the third
  // call throws; the fourth passes unless the fault is sticky.
  int n = ++counts_[static_cast<size_t>(op)];
  for (const Fault& f : faults_) {
    if (f.op == op && (n == f.nth || (f.sticky && n > f.nth))) throw FsError::FromErrno(f.err, path);
  }
}

bool FaultInjectingFileSystem::FileExists(const std::string& path) {
  // FileExists must not throw, so an injected fault reads as a missing file; the call still counts
  // as kStat, together with those of DirExists.
  try {
    Check(FsOp::kStat, path);
  } catch (const FsError&) {
    return false;
  }
  return base_.FileExists(path);
}

bool FaultInjectingFileSystem::DirExists(const std::string& path) {
  try {
    Check(FsOp::kStat, path);
  } catch (const FsError&) {
    return false;
  }
  return base_.DirExists(path);
}

std::vector<DirEntry> FaultInjectingFileSystem::List(const std::string& dir, const ListOptions& opts) {
  Check(FsOp::kList, dir);
  return base_.List(dir, opts);
}

std::string FaultInjectingFileSystem::Resolve(const std::string& path) {
  Check(FsOp::kResolve, path);
  return base_.Resolve(path);
}

std::string FaultInjectingFileSystem::RealPath(const std::string& path) {
  Check(FsOp::kResolve, path);
  return base_.RealPath(path);
}

void FaultInjectingFileSystem::CopyFile(const std::string& from, const std::string& to) {
  Check(FsOp::kCopy, to);
  base_.CopyFile(from, to);
}

void FaultInjectingFileSystem::DeleteFile(const std::string& path) {
  Check(FsOp::kDelete, path);
  base_.DeleteFile(path);
}

void FaultInjectingFileSystem::CreateDirs(const std::string& path) {
  Check(FsOp::kCreateDirs, path);
  base_.CreateDirs(path);
}

void FaultInjectingFileSystem::RemoveDir(const std::string& path) {
  Check(FsOp::kRemoveDir, path);
  base_.RemoveDir(path);
}

std::string FaultInjectingFileSystem::ReadFile(const std::string& path) {
  Check(FsOp::kReadFile, path);
  return base_.ReadFile(path);
}

void FaultInjectingFileSystem::WriteFile(const std::string& path, const std::string& data) {
  Check(FsOp::kWriteFile, path);
  base_.WriteFile(path, data);
}

std::unique_ptr<RandomAccessFile> FaultInjectingFileSystem::OpenFile(const std::string& path, OpenMode mode) {
  Check(FsOp::kOpen, path);
  return std::make_unique<FaultFile>(base_.OpenFile(path, mode), *this);
}

}  // namespace platform
