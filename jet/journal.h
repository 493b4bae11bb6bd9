// The rollback journal: NAME.mdb-journal beside the database's real path, holding what puts the
// file back as it was before the open transaction, and what tells whose journal it is.
//
// Layout, little-endian. A 64-byte header: magic "UDBJRNL2", page size u32, salt u32, the
// file's original length u64, the file's device u64 and inode u64, zeros to byte 60, checksum
// u32 of the 60 bytes before it. Then batches, each written and synced whole before any page it
// guards is written:
//   entries   kOriginal u32, page u32, the page's original bytes
//             kVersion u32, page u32, checksum u32 of each 512-byte sector of what is about to
//             be written over that page
//   trailer   kEnd u32, entry count u32, the file's length once the batch is written u64,
//             checksum u32 of the batch's bytes before it (seeded with the salt)
// The salt is new for every journal, so bytes of an older one never pass as a batch of this one.
//
// A batch that is not whole was never synced, so none of the pages it guards were written:
// recovery applies the whole batches only, and a journal without one (or without a whole
// header) is not hot. Before it rolls back, recovery checks that the file is in a state the
// transaction can have left (pager.h, invariant (4)).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jet/undo_log.h"
#include "platform/storage.h"

namespace jet {

// The journal's path for a database whose real path (Storage::RealPath) is real_db_path.
std::string JournalPath(const std::string& real_db_path);

// The journal of one transaction as an UndoLog: created (exclusively, never through a link) at
// the first Harden, removed when the transaction is over. mode: the database's permission bits.
class JournalWriter : public UndoLog {
 public:
  JournalWriter(platform::Storage& fs, std::string path, uint32_t page_size, uint64_t original_size,
                const platform::FileInfo& db, uint32_t mode);
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void KeepOriginal(uint32_t page, const uint8_t* bytes) override;
  void NoteVersion(uint32_t page, const uint8_t* bytes) override;
  // Writes the batch (with the header the first time) and syncs it, and the folder when the
  // file is new. Throws JetError when something other than a journal of ours lies at its place.
  void Harden(uint64_t length_after) override;
  void Undo(platform::RandomAccessFile& db) override;
  // Removes the journal and syncs the folder; a journal that cannot be removed is invalidated
  // in place (RetireJournal).
  void Close() override;

 private:
  platform::Storage& fs_;
  std::string path_;
  uint32_t page_size_;
  uint64_t original_size_;
  platform::FileInfo db_;
  uint32_t mode_;
  uint32_t salt_;
  uint32_t entries_ = 0;
  uint64_t end_ = 0;
  std::vector<uint8_t> pending_;
  std::unique_ptr<platform::RandomAccessFile> file_;
};

// A journal as found beside a database, read whole batch by whole batch.
class JournalReader {
 public:
  enum class Kind {
    kNone,     // nothing at the journal's place
    kStale,    // no whole header or no whole batch: never synced, the database was not touched
    kHot,      // a transaction's whole batches: the database may be half-written
    kForeign,  // a link, a folder or another kind of entry: never one of ours
  };
  // Looks at the journal at path; reads it when it is a regular file.
  JournalReader(platform::Storage& fs, std::string path);
  // Reads an already open journal (a transaction's own, to undo it in process).
  JournalReader(platform::RandomAccessFile& file, std::string path);

  Kind kind() const { return kind_; }
  uint32_t page_size() const { return page_size_; }

  // Throws JetError "J does not belong to D as it is now; ..." (touching neither file) unless db
  // (opened as db_path, with page_size-byte pages) is in a state the journal's transaction can
  // have left: the file it was written for, every journaled page its original, a version the
  // transaction wrote or torn between them sector by sector, the length the original or one the
  // transaction made. The device is recorded but does not decide: a disk mounted again may be
  // numbered anew.
  void Judge(platform::RandomAccessFile& db, const std::string& db_path, uint32_t page_size);
  // Writes every original back, cuts the file to its original length and syncs it.
  void RollBack(platform::RandomAccessFile& db);

 private:
  void Read(platform::RandomAccessFile& file);

  std::string path_;
  Kind kind_ = Kind::kNone;
  uint32_t page_size_ = 0;
  uint64_t original_size_ = 0;
  uint64_t device_ = 0, inode_ = 0;
  uint64_t max_length_ = 0;
  // Where each journaled page's original lies in the journal, and the sector checksums of each
  // version written over it.
  std::map<uint32_t, uint64_t> originals_;
  std::map<uint32_t, std::vector<std::vector<uint32_t>>> versions_;
  std::vector<uint8_t> image_;  // the whole batches, header first
};

// Ends a journal for good: removes it and syncs its folder; when it cannot be removed (its folder
// cannot be written), zeroes its header in place and syncs it, so that it is never hot again.
void RetireJournal(platform::Storage& fs, const std::string& path);

}  // namespace jet
