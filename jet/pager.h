// Page access to one database file, its lock, its journal and the transactions that change it.
//
// Every page number is checked against the file's size; pages read are kept in a bounded cache.
// Writes are staged: an operation collects every page it changes in a PageSet (copies of the
// pages, plus new pages at the end of the file) and hands it to Commit once it is fully
// prepared, so a failure while preparing leaves nothing behind. Commit adds the set to the open
// transaction (BeginTransaction), or makes it a transaction of its own when none is open.
//
// The pager is a state machine (PagerState); each call names the states it may be made in.
//
//   kOpen            Inside Open only: the file is open, no lock yet.
//   kReader          The file's lock is held (shared to read, exclusive to write) and no
//                    journal of ours lies beside it: the file is as the last commit left it.
//   kWriterLocked    A transaction is open; nothing is changed yet.
//   kWriterCacheMod  Pages are changed in memory only; the file and the journal are untouched,
//                    so dropping them is the whole rollback.
//   kWriterDbMod     The journal is hot (synced) and pages of the file may have been written:
//                    a rollback writes the originals back from it.
//   kWriterFinished  Every page is written and the file synced; retiring the journal commits.
//   kError           A rollback failed: the journal stays hot and every write is refused;
//                    opening the file again rolls it back.
//
// The rules every change of a file with a journal (journal.h) keeps:
//
//  (1) A page that existed when the transaction began is overwritten in the file only after its
//      original, and the checksums of what is written over it, are in the journal and the
//      journal has been synced (and, when the journal is new, its folder too). Pages past the
//      file's original end need no copy: a rollback cuts the file back to its original length.
//  (2) The journal's header is synced before any byte of the database changes, even when the
//      transaction only appends pages. Pages are written a batch at a time, each batch's
//      journal entries synced whole before its first page is written.
//  (3) A transaction is committed when, after every page has been written and the database
//      synced, the journal is removed and its folder synced (or, when its folder cannot be
//      written, its header zeroed and synced). Until then a crash leaves a hot journal.
//  (4) Hot journals. The journal of a file is its real path (every link followed) + "-journal",
//      by exact name. It is hot when it holds a whole header and at least one whole batch and
//      no live writer holds it: an open takes the file's lock before it looks, and a writer
//      holds the exclusive lock for as long as its database is open. Before a hot journal is
//      rolled back the file is judged: it must be the very file the journal was written for
//      (its inode; the device number may change when the same disk is mounted again), of its
//      page size, as long as the original or a length the
//      transaction made, and each journaled page its original, a version the transaction wrote
//      (by checksum) or torn between them sector by sector. Anything else means another program
//      changed the file after the crash: the open is refused, naming both files, touching
//      neither. Pages the transaction never journaled cannot be judged: a change another program
//      made only to them, within the lengths allowed, is rolled over unseen.
//      A journal without a whole header or batch was never synced, so the file was not touched:
//      it is removed. A link or any other entry at the journal's place refuses writing.
//  (5) A reader holds a shared lock while its database is open; a writer an exclusive one, on a
//      file with one name only (a file of several hard links has a journal place per name, so
//      it is not written). So a reader sees the file as the last committed transaction left it
//      (or as a rollback put it back), never half of one.
//  (6) A failed transaction is rolled back in the process that ran it (from the journal when
//      the file was already touched). Should that fail too, the pager is in kError.
//  (7) Pages changed by the open transaction are held in memory until their number passes a
//      bound; then (by (1)) they are written as a batch before the transaction commits, so a
//      transaction of any size fits in memory.
//
// Opened on a bare file (no file system, as for a database built in memory), the pager keeps
// no lock and no journal: a transaction's pages are written at its commit, the originals kept
// in memory to undo a failed write (undo_log.h).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jet/bytes.h"
#include "platform/storage.h"

namespace jet {

class UndoLog;  // undo_log.h

enum class PagerState { kOpen, kReader, kWriterLocked, kWriterCacheMod, kWriterDbMod, kWriterFinished, kError };
const char* PagerStateName(PagerState state);

struct PagerOptions {
  // How long an open waits for another program's lock on the file before it gives up.
  int lock_wait_ms = 3000;
  size_t cache_pages = 4096;
};

using PageBuffer = std::vector<uint8_t>;
using PageRef = std::shared_ptr<const PageBuffer>;
// The staged pages of an operation, by number, and one entry of them on its own.
using StagedPages = std::map<uint32_t, PageBuffer>;
using StagedPage = StagedPages::node_type;

class Pager {
 public:
  // Reads the page size from the start of an open database file; throws JetError for a file
  // that is no database.
  using PageSizeOf = std::function<uint32_t(platform::RandomAccessFile&)>;

  // Opens the database at path through fs with its lock and journal (kOpen → kReader): waits up
  // to options.lock_wait_ms for another program's conflicting lock; refuses a write while Access's
  // lock file NAME.ldb is held, and to a file of several hard links; judges and rolls back a hot
  // journal (a reader that cannot write the file refuses, naming the journal). Throws JetError.
  static std::unique_ptr<Pager> Open(platform::Storage& fs, const std::string& path, bool writable,
                                     const PageSizeOf& page_size_of, const PagerOptions& options = {});
  // A bare file: no lock, no journal (page_size: 2048 or 4096). A trailing partial page is not a page.
  Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size, bool writable,
        platform::Storage* fs = nullptr, size_t cache_pages = 4096);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  uint32_t page_size() const { return page_size_; }
  // Pages of the file as the open transaction sees it.
  uint32_t page_count() const { return page_count_; }
  bool writable() const { return writable_; }
  PagerState state() const { return state_; }
  const std::string& path() const { return file_->path(); }

  // The page's bytes (as the open transaction left them); throws "page N: beyond the end of
  // the file (M pages)".
  PageRef Read(uint32_t page);
  // The page as a checked view; keep the PageRef alive while the view is used.
  Bytes View(const PageRef& ref, uint32_t page) const { return Bytes(ByteSpan(*ref), page); }

  // Opens a transaction (kReader → kWriterLocked); nested calls count, and only the outermost
  // commit or rollback acts. Throws on a read-only pager, in kError, or when the file's length is
  // not whole pages (a damaged file is never written).
  void BeginTransaction();
  // Makes every change of the transaction durable (invariants (1) to (3)), back to kReader; on
  // failure the transaction is rolled back and the error rethrown.
  void CommitTransaction();
  // Discards the transaction's changes (the file as it was when it began): kReader, or kError
  // when the file cannot be put back.
  void RollbackTransaction();
  bool in_transaction() const { return depth_ > 0; }
  // Moves on with every rollback: what a writer learnt of the file before it is void.
  uint64_t generation() const { return generation_; }

  // Adds the set's pages to the open transaction, or commits them as a transaction of their own
  // when none is open. Pages not yet in the file must follow on from its end without a gap.
  // The set is emptied (its pages move). Throws on a read-only pager.
  void Commit(class PageSet& pages);

  // From now on the file itself is never written: a read-only pager becomes writable, and what
  // its transactions write is kept in memory over the file's bytes (platform::OverlayFile), gone
  // when the pager is closed. Its lock stays the reader's, and no journal is made (a dry run's
  // changes). kReader only.
  void KeepChangesInMemory();

  // How many changed pages a transaction holds in memory before it writes them (invariant (7)).
  void set_spill_pages(size_t pages) { spill_pages_ = pages == 0 ? 1 : pages; }

  // An entry for a PageSet to fill (key and content unspecified; empty when there is none to
  // reuse), and one handed back. Entries and their page-sized buffers are reused so that
  // staging a page costs no allocation.
  StagedPage SpareEntry();
  void ReturnEntry(StagedPage&& entry);

 private:
  // Throws std::logic_error when the pager is in none of the states given: a call out of order.
  void Expect(std::initializer_list<PagerState> states, const char* call) const;
  [[noreturn]] void ThrowReadOnly() const;
  // used: counts as read again (see cache_).
  void Cache(uint32_t page, PageRef ref, bool used = false);
  // The numbers of the changed pages, in order: pages are journaled and written in page order.
  std::vector<uint32_t> ChangedPages() const;
  // Keeps the originals of the changed pages not yet kept and the versions about to be written,
  // and hardens them (→ kWriterDbMod).
  void HardenBatch(const std::vector<uint32_t>& pages);
  // Writes the changed pages to the file (new ones first), then forgets them.
  void WriteChanged(const std::vector<uint32_t>& pages);
  void Spill();
  // Rolls back after a failure inside the pager; the failure being handled is the one to report.
  void RollbackAfterFailure() noexcept;
  void EndTransaction();

  std::unique_ptr<platform::RandomAccessFile> file_;
  platform::Storage* fs_;
  std::string journal_path_;  // empty for a bare file
  PagerState state_ = PagerState::kReader;
  uint32_t mode_ = 0;         // the file's permission bits, which its journal takes
  uint32_t page_size_;
  uint32_t page_count_;
  bool writable_;
  size_t cache_limit_;
  // A full cache keeps the pages read again since it was last full (an index's upper pages and
  // the leaves an insert goes on using, the maps) and lets go of the rest (rows written once and
  // passed), so the pages in use stay however large the file grows. A page the transaction
  // changed was read there, not here: written out, it counts as read again unless it holds rows
  // (data pages fill once and are passed; index pages and maps are changed again and again).
  struct CachedPage {
    PageRef ref;
    bool used = false;  // read again since the cache was last full
  };
  std::unordered_map<uint32_t, CachedPage> cache_;

  // The open transaction.
  int depth_ = 0;
  uint64_t generation_ = 0;
  uint64_t original_size_ = 0;
  uint32_t original_pages_ = 0;
  size_t spill_pages_ = 2048;
  // Not yet written to the file. A buffer nobody else holds is overwritten by the next commit
  // of its page instead of being replaced, as no reader can see the change.
  std::unordered_map<uint32_t, std::shared_ptr<PageBuffer>> changed_;
  std::unordered_set<uint32_t> kept_;  // originals in the undo log
  std::unique_ptr<UndoLog> undo_;
  std::vector<StagedPage> spare_;      // entries to reuse (SpareEntry)
};

// The regular file at real (a real path, taken exactly), opened and locked, shared or (write)
// exclusive, waiting up to wait_ms for another program's conflicting lock (then JetError
// kLocked, naming path). Null when, once the lock was had, real no longer names the file locked:
// another file was renamed over it while this call waited, and the caller starts again.
std::unique_ptr<platform::RandomAccessFile> OpenLocked(platform::Storage& fs, const std::string& real,
                                                       const std::string& path, bool write, int wait_ms);

// "PATH: the database is being changed by another program; ..." (kLocked): a lock that stayed
// taken, or a file that kept being replaced while this program waited for it.
JetError BeingChanged(const std::string& path);

// Access's lock file for the database at path: NAME.ldb beside NAME.mdb (the name's last dot).
std::string LockFilePath(const std::string& path);

// The pages one operation changes, held in memory until Pager::Commit.
class PageSet {
 public:
  explicit PageSet(Pager& pager) : pager_(pager) {}
  ~PageSet();
  PageSet(const PageSet&) = delete;
  PageSet& operator=(const PageSet&) = delete;

  // A modifiable copy of an existing or already staged page.
  PageBuffer& Modify(uint32_t page);
  // A new zero-filled page at the end of the file; returns its number.
  uint32_t Append();
  // The staged content of page, or nullptr when it is not staged.
  const PageBuffer* Find(uint32_t page) const;
  // Pages of the file as this operation sees it: the committed ones and those it appended.
  uint32_t page_count() const { return pager_.page_count() + appended_; }

  bool empty() const { return pages_.empty(); }
  const StagedPages& pages() const { return pages_; }
  // Hands the pages over (Pager::Commit).
  StagedPages Take() {
    StagedPages out = std::move(pages_);
    pages_.clear();
    appended_ = 0;
    return out;
  }

 private:
  // Stages page with the bytes [from, to), or zero-filled when from is null.
  PageBuffer& Stage(uint32_t page, const uint8_t* from, const uint8_t* to);

  Pager& pager_;
  uint32_t appended_ = 0;
  StagedPages pages_;
};

}  // namespace jet
