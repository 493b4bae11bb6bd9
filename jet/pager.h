// Page access to one database file, and the transactions that change it.
//
// Every page number is checked against the file's size; pages read are kept in a bounded cache.
// Writes are staged: an operation collects every page it changes in a PageSet (copies of the
// pages, plus new pages at the end of the file) and hands it to Commit once it is fully
// prepared, so a failure while preparing leaves nothing behind. Commit adds the set to the open
// transaction (BeginTransaction), or makes it a transaction of its own when none is open.
//
// Invariants of a transaction on a file with a journal (jet/journal.h), the rules every change
// of the file keeps:
//
//  (1) A page that existed when the transaction began is overwritten in the file only after its
//      original content is in the journal and the journal has been synced (and, when the journal
//      is new, its folder too). Pages past the file's original end need no copy: a rollback
//      cuts the file back to its original length, which the journal's header holds.
//  (2) The journal's header is synced before any byte of the database changes, even when the
//      transaction only appends pages.
//  (3) A transaction is committed when, after every page has been written and the database
//      synced, the journal is deleted and its folder synced. Until then it is not committed: a
//      crash at any earlier point leaves a hot journal, and the next open rolls it back.
//  (4) A hot journal is one with a whole header (magic and checksum) that no live writer holds:
//      an open takes the file's lock before it looks, and a writer holds the exclusive lock for
//      as long as its database is open, so a journal found under the lock is never live. Every
//      open, for reading or writing, rolls a hot journal back before it reads a page; a journal
//      whose header is torn was never synced, so the database was not touched, and it is removed.
//  (5) A reader holds a shared lock while its database is open; a writer an exclusive one. So a
//      reader sees the file as the last committed transaction left it (or as a rollback put it
//      back), never half of one.
//  (6) A failed transaction is rolled back in the process that ran it (from the journal when
//      the file was already touched). Should that fail too, the pager refuses every further
//      write and the journal stays hot for the next open to roll back.
//  (7) Pages changed by the open transaction are held in memory until their number passes a
//      bound; then (by (1)) their originals are journaled and synced and they are written to
//      the file before the transaction commits, so a transaction of any size fits in memory.
//
// Opened on a bare file (no file system, as for a database built in memory), the pager keeps
// no journal: a transaction's pages are written at its commit, the originals kept in memory to
// undo a failed write.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "jet/bytes.h"
#include "platform/file_system.h"

namespace jet {

class JournalWriter;       // journal.h

using PageBuffer = std::vector<uint8_t>;
using PageRef = std::shared_ptr<const PageBuffer>;
// The staged pages of an operation, by number, and one entry of them on its own.
using StagedPages = std::map<uint32_t, PageBuffer>;
using StagedPage = StagedPages::node_type;

class Pager {
 public:
  // page_size: 2048 or 4096. A trailing partial page is not a page. fs: where the journal lives
  // (beside file->path()); null for no journal.
  Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size, bool writable,
        platform::FileSystem* fs = nullptr, size_t cache_pages = 4096);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  uint32_t page_size() const { return page_size_; }
  // Pages of the file as the open transaction sees it.
  uint32_t page_count() const { return page_count_; }
  bool writable() const { return writable_; }
  const std::string& path() const { return file_->path(); }

  // The page's bytes (as the open transaction left them); throws "page N: beyond the end of
  // the file (M pages)".
  PageRef Read(uint32_t page);
  // The page as a checked view; keep the PageRef alive while the view is used.
  Bytes View(const PageRef& ref, uint32_t page) const { return Bytes(ByteSpan(*ref), page); }

  // Opens a transaction; nested calls count, and only the outermost commit or rollback acts.
  // Throws on a read-only pager, after a failed rollback, or when the file's length is not
  // whole pages (a damaged file is never written).
  void BeginTransaction();
  // Makes every change of the transaction durable (invariants (1) to (3)); on failure the
  // transaction is rolled back and the error rethrown.
  void CommitTransaction();
  // Discards the transaction's changes (the file as it was when it began).
  void RollbackTransaction();
  bool in_transaction() const { return depth_ > 0; }
  // Moves on with every rollback: what a writer learnt of the file before it is void.
  uint64_t generation() const { return generation_; }

  // Adds the set's pages to the open transaction, or commits them as a transaction of their own
  // when none is open. Pages not yet in the file must follow on from its end without a gap.
  // The set is emptied (its pages move). Throws on a read-only pager.
  void Commit(class PageSet& pages);

  // How many changed pages a transaction holds in memory before it writes them (invariant (7)).
  void set_spill_pages(size_t pages) { spill_pages_ = pages == 0 ? 1 : pages; }

  // An entry for a PageSet to fill (key and content unspecified; empty when there is none to
  // reuse), and one handed back. Entries and their page-sized buffers are reused so that
  // staging a page costs no allocation.
  StagedPage SpareEntry();
  void ReturnEntry(StagedPage&& entry);

 private:
  void Cache(uint32_t page, PageRef ref);
  // The numbers of the changed pages, in order: pages are journaled and written in page order.
  std::vector<uint32_t> ChangedPages() const;
  // Journals the originals of the changed pages not yet journaled and syncs the journal.
  void JournalOriginals();
  // Writes the changed pages to the file (new ones first), then forgets them.
  void WriteChanged();
  void Spill();
  void EndTransaction();

  std::unique_ptr<platform::RandomAccessFile> file_;
  platform::FileSystem* fs_;
  uint32_t page_size_;
  uint32_t page_count_;
  bool writable_;
  bool broken_ = false;
  size_t cache_limit_;
  std::unordered_map<uint32_t, PageRef> cache_;

  // The open transaction.
  int depth_ = 0;
  uint64_t generation_ = 0;
  uint64_t original_size_ = 0;
  uint32_t original_pages_ = 0;
  size_t spill_pages_ = 2048;
  // Not yet written to the file. A buffer nobody else holds is overwritten by the next commit
  // of its page instead of being replaced, as no reader can see the change.
  std::unordered_map<uint32_t, std::shared_ptr<PageBuffer>> changed_;
  std::unordered_set<uint32_t> journaled_;     // originals in the journal (or kept in memory)
  std::unique_ptr<JournalWriter> journal_;
  bool file_touched_ = false;                  // some page of the file was written
  std::unordered_map<uint32_t, PageRef> kept_; // originals, when there is no journal
  std::vector<StagedPage> spare_;              // entries to reuse (SpareEntry)
};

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
