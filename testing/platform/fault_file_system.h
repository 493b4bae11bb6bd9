// A FileSystem for tests that wraps another one and makes chosen calls fail.
//
// Calls are counted per FsOp from construction (or Reset). FailNth(op, n, err) makes the n-th
// call of that kind (1 = the next one when nothing was counted yet) throw FsError with err, as
// the real file system would; FailFrom makes that call and every later one fail. FileExists and
// DirExists never throw: an injected kStat fault makes them answer false, as for a path that
// cannot be reached (StatExact throws it). Files opened through this wrapper count their ReadAt
// (kFileRead), WriteAt/Truncate (kFileWrite) and Sync (kFileSync) calls in the same counters.
// The lock probe is passed on uncounted; listings and copies are never made side by side (the
// counters are plain).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/file_system_wrapper.h"

namespace platform {

// The kinds of call a fault can be injected into.
enum class FsOp {
  kStat,        // FileExists, DirExists, StatExact
  kList,        // List
  kResolve,     // Resolve
  kCopy,        // CopyFile
  kDelete,      // DeleteFile, RemoveExact
  kCreateDirs,  // CreateDirs
  kRemoveDir,   // RemoveDir
  kReadFile,    // ReadFile
  kWriteFile,   // WriteFile
  kOpen,        // OpenFile, CreateExclusive, OpenExact
  kFileRead,    // RandomAccessFile::ReadAt
  kFileWrite,   // RandomAccessFile::WriteAt, Truncate
  kFileSync,    // RandomAccessFile::Sync
  kDirSync,     // SyncDir, RenameDurably's sync of the folder
  kMove,        // MoveFile, RenameDurably's rename
};

class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  explicit FaultInjectingFileSystem(FileSystem& base) : FileSystemWrapper(base) {}

  void FailNth(FsOp op, int nth, int err) { faults_.push_back({op, nth, err, false}); }
  void FailFrom(FsOp op, int nth, int err) { faults_.push_back({op, nth, err, true}); }
  // Forgets every fault and sets every counter back to zero.
  void Reset();
  // How many calls of op were made (failed ones included).
  int Calls(FsOp op) const { return counts_[static_cast<size_t>(op)]; }

  bool FileExists(const std::string& path) override;
  bool DirExists(const std::string& path) override;
  std::vector<DirEntry> List(const std::string& dir, const ListOptions& opts) override;
  std::string Resolve(const std::string& path) override;
  std::string RealPath(const std::string& path) override;
  void CopyFile(const std::string& from, const std::string& to) override;
  void DeleteFile(const std::string& path) override;
  void CreateDirs(const std::string& path) override;
  void RemoveDir(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFile(const std::string& path, const std::string& data) override;
  std::unique_ptr<RandomAccessFile> OpenFile(const std::string& path, OpenMode mode) override;
  FileInfo StatExact(const std::string& path) override;
  std::unique_ptr<RandomAccessFile> CreateExclusive(const std::string& path, uint32_t mode) override;
  std::unique_ptr<RandomAccessFile> OpenExact(const std::string& path, OpenMode mode) override;
  void RemoveExact(const std::string& path) override;
  // The target's own rename and sync (its sync is made, even while simulating), counted as a
  // kMove and then a kDirSync: a crash may fall between them.
  void RenameDurably(const std::string& from, const std::string& to) override;
  // A second name: counted as a kMove; a new folder as a kCreateDirs. Both are durable calls, and
  // their names vanish in DropUnsynced until their folder is synced.
  void LinkExact(const std::string& from, const std::string& to) override;
  void CreateDirExact(const std::string& path) override;
  // Counted as a kCopy and a durable call; made through this wrapper's own exact calls.
  void CopyExact(const std::string& from, const std::string& to) override;
  bool ConcurrentLists() const override { return false; }
  bool ConcurrentCopies() const override { return false; }

  // Counts one call of op; throws the injected failure for path when one is due.
  void Check(FsOp op, const std::string& path);

  // --- Crash simulation (the engine's transactions) ---
  // Counts file writes, truncations, syncs, folder syncs, deletions and moves together (a
  // RenameDurably as a move and a folder sync); from the n-th on (1 = the next one), every such
  // call fails with EIO as if the machine had stopped, and so does every later one.
  // The disk's own syncs are then skipped (what a sync makes durable is modelled here), which
  // keeps a test of many crash points fast.
  void CrashAt(int n) { crash_at_ = n; }
  // How many such calls were made (to learn the crash points of an operation).
  int durable_calls() const { return durable_calls_; }
  bool crashed() const { return crash_at_ > 0 && durable_calls_ >= crash_at_; }
  // Puts every file written through this wrapper back to what its last Sync left on the disk,
  // dropping every write not yet synced, as a power failure would; then ends the crash. Files
  // for which keep(path) is true keep their unsynced writes instead, as a disk may have written
  // them anyway: a test can drop one file's writes and keep another's. A moved file's unsynced
  // writes move with it.
  // Then a folder's entries are put back as its last SyncDir left them: a file created, removed
  // or renamed in it since vanishes, reappears with what its last Sync left, or goes back (keep
  // is for data, not names). Folders and links that change names are not modelled (a file in a
  // folder removed since stays removed with it).
  void DropUnsynced(const std::function<bool(const std::string&)>& keep = {});
  // As DropUnsynced, but a disk that was writing when the power went: of each file's unsynced
  // writes, each 512-byte sector is the new one where keep_new(path, sector) is true and the one
  // its last Sync left elsewhere (zeros past that length); the file is as long as its last kept
  // sector reaches, or as long as the sync left it. Names as DropUnsynced.
  void TearUnsynced(const std::function<bool(const std::string& path, uint64_t sector)>& keep_new);
  void SyncDir(const std::string& dir) override;
  void MoveFile(const std::string& from, const std::string& to) override;
  // Before a change of path that its next Sync makes durable (crash simulation only).
  void NoteUnsynced(const std::string& path);
  void NoteSynced(const std::string& path) { unsynced_.erase(path); }
  bool simulating() const { return crash_at_ > 0; }
  void CountDurable(const std::string& path);

 private:
  struct Fault {
    FsOp op;
    int nth;
    int err;
    bool sticky;
  };
  static constexpr size_t kOps = static_cast<size_t>(FsOp::kMove) + 1;

  std::vector<Fault> faults_;
  std::array<int, kOps> counts_{};
  int crash_at_ = 0;
  int durable_calls_ = 0;
  // A regular file as its last Sync left it.
  struct DurableFile {
    std::string content;
    uint32_t mode = 0;
  };
  // Per path whose name changed since its folder's last SyncDir: the file there as of that sync
  // (nullopt: none).
  using Name = std::pair<std::string, std::optional<DurableFile>>;
  // What to note for a change of the name at exactly path, read before the change; nullopt when
  // there is nothing to note (not simulating, noted already, neither a regular file nor missing).
  std::optional<Name> NameBefore(const std::string& path);
  void NoteName(std::optional<Name> name);
  void MoveUnsynced(const std::string& from, const std::string& to);
  void RestoreNames();

  // Per path written since its last Sync: the content it had then (nullopt: it did not exist).
  std::map<std::string, std::optional<std::string>> unsynced_;
  std::map<std::string, std::optional<DurableFile>> names_;
};

}  // namespace platform
