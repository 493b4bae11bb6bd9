// The rollback journal: NAME.mdb-journal beside the database, holding the original content of
// every existing page a transaction overwrites, and the file's length before it began.
//
// Layout, little-endian: a 32-byte header (magic "UDBJRNL1", page size u32, salt u32, original
// file length u64, reserved u32, checksum u32 of the 28 bytes before it), then records: page
// number u32, the page's original bytes, checksum u32 of the salt, the number and the bytes.
// The salt is new for every journal, so bytes left over from an older one never pass.
//
// A record is trusted only up to the first one that fails its checksum: records are written in
// batches, each batch synced before any database page it guards is written, so a record that
// fails was torn before its sync and the pages after it were never touched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace jet {

// The journal's path for a database at db_path.
std::string JournalPath(const std::string& db_path);

// The journal of one transaction, created on the first Sync.
class JournalWriter {
 public:
  JournalWriter(platform::FileSystem& fs, std::string db_path, uint32_t page_size,
                uint64_t original_size);
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Queues the original content of page (page_size bytes).
  void Add(uint32_t page, const uint8_t* bytes);
  // Writes what was queued (creating the file and its header the first time) and syncs it, and
  // the folder when the file is new: afterwards every page added may be overwritten.
  void Sync();
  // Deletes the journal and syncs the folder: the transaction is over for good.
  void Remove();
  bool created() const { return file_ != nullptr; }

 private:
  platform::FileSystem& fs_;
  std::string db_path_;
  std::string path_;
  uint32_t page_size_;
  uint64_t original_size_;
  uint32_t salt_;
  uint64_t end_ = 0;
  std::vector<uint8_t> pending_;
  std::unique_ptr<platform::RandomAccessFile> file_;
};

// What a rollback found.
enum class JournalOutcome {
  kNone,        // no journal
  kTorn,        // the journal's header never reached the disk whole: removed, nothing to undo
  kRolledBack,  // the database was put back as it was before the interrupted transaction
};

// Puts db back as the journal beside db_path records it: every original page restored, the
// file cut to its original length and synced, then the journal removed. The caller holds an
// exclusive lock on db, so no writer is live and a journal found is hot. Throws JetError when
// the journal's page size does not fit the database or the database cannot be written.
JournalOutcome RollBackJournal(platform::FileSystem& fs, const std::string& db_path,
                               platform::RandomAccessFile& db);

}  // namespace jet
