// The pager's transactions: pages staged, hardened in the undo log a batch at a time, written,
// committed or undone (pager.h states the rules). Opening a file is pager_open.cpp.
#include "jet/pager.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "jet/error.h"
#include "jet/format.h"
#include "jet/journal.h"
#include "jet/undo_log.h"
#include "platform/overlay_file.h"

namespace jet {

const char* PagerStateName(PagerState state) {
  switch (state) {
    case PagerState::kOpen: return "open";
    case PagerState::kReader: return "reader";
    case PagerState::kWriterLocked: return "writer locked";
    case PagerState::kWriterCacheMod: return "writer, pages changed in memory";
    case PagerState::kWriterDbMod: return "writer, file changed";
    case PagerState::kWriterFinished: return "writer finished";
    case PagerState::kError: return "error";
  }
  // Reached only for a value that is none of the enumerators.
  return "?";
}

Pager::Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size,
             bool writable, platform::Storage* fs, size_t cache_pages)
    : file_(std::move(file)), fs_(fs), page_size_(page_size), writable_(writable),
      cache_limit_(cache_pages == 0 ? 1 : cache_pages) {
  // Rounds down, so a partial page at the end is not counted: 10000 bytes in 4096-byte pages make
  // 2. Such a file can still be read, but BeginTransaction refuses it.
  const uint64_t pages = file_->Size() / page_size_;
  if (pages > UINT32_MAX) throw JetError(file_->path() + ": file too large for a Jet database");
  page_count_ = static_cast<uint32_t>(pages);
}

// A transaction still open is undone here, through the variant that does not throw, as a
// destructor must not.
Pager::~Pager() {
  if (depth_ == 0) return;
  depth_ = 1;
  RollbackAfterFailure();
}

void Pager::KeepChangesInMemory() {
  Expect({PagerState::kReader}, "KeepChangesInMemory");
  if (depth_ != 0) throw std::logic_error("Pager::KeepChangesInMemory called inside a transaction");
  file_ = std::make_unique<platform::OverlayFile>(std::move(file_));
  // Without fs_, BeginTransaction uses the undo log in memory and Commit does not spill.
  fs_ = nullptr;
  journal_path_.clear();
  writable_ = true;
}

void Pager::Expect(std::initializer_list<PagerState> states, const char* call) const {
  for (const PagerState s : states) {
    if (state_ == s) return;
  }
  // A logic_error rather than a JetError: the calls came in the wrong order, which says nothing
  // about the file.
  throw std::logic_error(std::string("Pager::") + call + " called in state " + PagerStateName(state_));
}

void Pager::ThrowReadOnly() const {
  throw JetError(ErrorKind::kReadOnly, file_->path() + ": the database is open read-only", {.file = file_->path()});
}

void Pager::Cache(uint32_t page, PageRef ref, bool used) {
  // Replacing a page already cached adds no entry, so it needs no sweep.
  if (cache_.size() >= cache_limit_ && cache_.count(page) == 0) {
    // Pages still held elsewhere stay alive through their references whatever goes here.
    std::erase_if(cache_, [](const auto& entry) { return !entry.second.used; });
    // With a limit of 100, if 30 entries were used since the last sweep they stay, with their
    // marks cleared, and must be read again to survive the next one. If 60 were used, all go.
    if (cache_.size() >= cache_limit_ / 2) {
      cache_.clear();  // most pages are in use: a sweep would come again soon
    } else {
      for (auto& entry : cache_) entry.second.used = false;
    }
  }
  cache_[page] = CachedPage{std::move(ref), used};
}

PageRef Pager::Read(uint32_t page) {
  // The transaction's own version comes first, so that reads inside it see what was committed into
  // it. A new page not yet in the file is found here as well.
  if (!changed_.empty()) {
    if (auto it = changed_.find(page); it != changed_.end()) return it->second;
  }
  if (auto it = cache_.find(page); it != cache_.end()) {
    it->second.used = true;
    return it->second.ref;
  }
  if (page >= page_count_) {
    ThrowPageError(page, "beyond the end of the file (" + std::to_string(page_count_) +
                             " pages)");
  }
  auto buf = std::make_shared<PageBuffer>(page_size_);
  file_->ReadAt(static_cast<uint64_t>(page) * page_size_, buf->data(), page_size_);
  Cache(page, buf);
  return buf;
}

void Pager::BeginTransaction() {
  if (!writable_) ThrowReadOnly();
  if (state_ == PagerState::kError) {
    throw JetError(file_->path() + ": an earlier change could not be undone; open the database "
                   "again to put it back as it was");
  }
  // Nested calls just count; the outermost one starts the transaction.
  if (depth_++ > 0) return;
  Expect({PagerState::kReader}, "BeginTransaction");
  const uint64_t size = file_->Size();
  if (size % page_size_ != 0) {
    // The count was raised above, and no transaction has begun.
    depth_ = 0;
    throw JetError(ErrorKind::kDamaged, file_->path() + ": database is damaged: the file's length " +
                   std::to_string(size) + " is not a whole number of " + std::to_string(page_size_) +
                   "-byte pages (mdbtool check names the faults)", {.file = file_->path()});
  }
  // The size and page count to go back to. HardenBatch and WriteChanged also use the page count to
  // tell existing pages from new ones.
  original_size_ = size;
  original_pages_ = page_count_;
  changed_.clear();
  kept_.clear();
  if (fs_ != nullptr) {
    undo_ = std::make_unique<JournalWriter>(*fs_, journal_path_, page_size_, original_size_, file_->Info(), mode_);
  } else {
    undo_ = MemoryUndoLog(page_size_, original_size_);
  }
  state_ = PagerState::kWriterLocked;
}

std::vector<uint32_t> Pager::ChangedPages() const {
  std::vector<uint32_t> pages;
  pages.reserve(changed_.size());
  for (const auto& entry : changed_) pages.push_back(entry.first);
  // HardenBatch and WriteChanged search this list by halves for the first new page, so it must be
  // in ascending order.
  std::sort(pages.begin(), pages.end());
  return pages;
}

void Pager::HardenBatch(const std::vector<uint32_t>& pages) {
  Expect({PagerState::kWriterCacheMod, PagerState::kWriterDbMod}, "HardenBatch");
  // New pages have no original to save. With 10 original pages and a batch of 3, 9, 10 and 11,
  // only 3 and 9 are kept.
  const auto first_new = std::lower_bound(pages.begin(), pages.end(), original_pages_);
  for (auto it = pages.begin(); it != first_new; ++it) {
    const uint32_t page = *it;
    // A page changed again after a spill is already in kept_. The file then holds the
    // transaction's own version, which must not be saved as the original.
    if (kept_.insert(page).second) {
      // Not yet kept, so not yet written: the file still holds the original.
      if (auto c = cache_.find(page); c != cache_.end()) {
        undo_->KeepOriginal(page, c->second.ref->data());
      } else {
        PageBuffer original(page_size_);
        file_->ReadAt(static_cast<uint64_t>(page) * page_size_, original.data(), page_size_);
        undo_->KeepOriginal(page, original.data());
      }
    }
    undo_->NoteVersion(page, changed_.at(page)->data());
  }
  // From here the file may hold any of this batch's pages.
  state_ = PagerState::kWriterDbMod;
  // The state is set before this call, so if it throws, the rollback goes through the undo log and
  // not the short way.
  undo_->Harden(static_cast<uint64_t>(page_count_) * page_size_);
}

void Pager::WriteChanged(const std::vector<uint32_t>& pages) {
  // Requires that HardenBatch has run, so the originals are in the undo log before any page is
  // overwritten.
  Expect({PagerState::kWriterDbMod}, "WriteChanged");
  // New pages first, so a full disk or a size limit is met before any existing page changes.
  const auto first_new = std::lower_bound(pages.begin(), pages.end(), original_pages_);
  for (auto it = first_new; it != pages.end(); ++it) {
    file_->WriteAt(static_cast<uint64_t>(*it) * page_size_, changed_.at(*it)->data(), page_size_);
  }
  for (auto it = pages.begin(); it != first_new; ++it) {
    file_->WriteAt(static_cast<uint64_t>(*it) * page_size_, changed_.at(*it)->data(), page_size_);
  }
  // Buffers move to the cache only after all writes have succeeded.
  for (const uint32_t page : pages) {
    std::shared_ptr<PageBuffer>& buf = changed_.at(page);
    // Data pages enter the cache as not used, so the next sweep drops them first unless they are
    // read before; other pages get one more round.
    const bool rows = !buf->empty() && (*buf)[0] == static_cast<uint8_t>(PageType::kData);
    Cache(page, std::move(buf), !rows);
  }
  changed_.clear();
}

void Pager::Spill() {
  try {
    const std::vector<uint32_t> pages = ChangedPages();
    HardenBatch(pages);
    WriteChanged(pages);
  } catch (...) {
    // Undoes the whole transaction, whatever its depth. The count is then 0, so later commit or
    // rollback calls of the enclosing levels return at once.
    RollbackAfterFailure();
    throw;
  }
}

void Pager::Commit(PageSet& set) {
  if (!writable_) ThrowReadOnly();
  StagedPages pages = set.Take();
  // All checks run before the transaction is touched. New pages must follow on from the end in
  // order: with 10 pages, 10 and 11 pass, while 10 and 12 throw.
  uint32_t expected_new = page_count_;
  for (const auto& [page, buf] : pages) {
    if (buf.size() != page_size_) ThrowPageError(page, "staged page has the wrong size");
    if (page >= page_count_) {
      if (page != expected_new) ThrowPageError(page, "new page leaves a gap at the end of the file");
      ++expected_new;
    }
  }
  if (pages.empty()) return;
  // Outside a transaction, the set gets one of its own, committed below.
  const bool own = depth_ == 0;
  if (own) BeginTransaction();
  Expect({PagerState::kWriterLocked, PagerState::kWriterCacheMod, PagerState::kWriterDbMod}, "Commit");
  for (auto it = pages.begin(); it != pages.end();) {
    const uint32_t page = it->first;
    PageBuffer& buf = it->second;
    // The cached copy is now out of date; WriteChanged caches the new one.
    cache_.erase(page);
    std::shared_ptr<PageBuffer>& slot = changed_[page];
    // If a reader still holds the buffer, a new one is made instead, so the bytes behind its
    // PageRef do not change.
    if (slot != nullptr && slot.use_count() == 1) {
      // Only the transaction holds the page's buffer: it takes the new bytes in place.
      slot->swap(buf);
    } else {
      slot = std::make_shared<PageBuffer>(std::move(buf));
    }
    // The iterator moves on before its entry is taken out, which would invalidate it.
    ReturnEntry(pages.extract(it++));
  }
  page_count_ = expected_new;
  if (state_ == PagerState::kWriterLocked) state_ = PagerState::kWriterCacheMod;
  if (own) {
    // Inside a longer transaction, many changed pages are written early to bound memory. This
    // needs the journal, so without fs_ they wait for the final commit.
    CommitTransaction();
  } else if (changed_.size() >= spill_pages_ && fs_ != nullptr) {
    Spill();
  }
}

void Pager::CommitTransaction() {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  Expect({PagerState::kWriterLocked, PagerState::kWriterCacheMod, PagerState::kWriterDbMod}, "CommitTransaction");
  // Nothing was committed into the transaction, so there is nothing to write or sync.
  if (state_ == PagerState::kWriterLocked) {
    EndTransaction();
    return;
  }
  try {
    // Can be empty when the last Commit spilled; the file still needs the Sync below.
    if (!changed_.empty()) {
      const std::vector<uint32_t> pages = ChangedPages();
      HardenBatch(pages);
      WriteChanged(pages);
    }
    // The undo log may be closed only once the new pages are durable, as until then it is the way
    // back.
    file_->Sync();
    state_ = PagerState::kWriterFinished;
    undo_->Close();
  } catch (...) {
    // The count has already dropped to 0, at which RollbackTransaction would return without
    // undoing anything.
    depth_ = 1;
    RollbackAfterFailure();
    throw;
  }
  EndTransaction();
}

void Pager::RollbackTransaction() {
  if (depth_ == 0) return;
  // A rollback at any depth ends the whole transaction.
  depth_ = 0;
  // Tells PageAllocator that what it learnt from the file may no longer hold.
  ++generation_;
  changed_.clear();
  page_count_ = original_pages_;
  if (state_ == PagerState::kWriterLocked || state_ == PagerState::kWriterCacheMod) {
    // The file was not written and no journal was made.
    EndTransaction();
    return;
  }
  Expect({PagerState::kWriterDbMod, PagerState::kWriterFinished}, "RollbackTransaction");
  // After a spill the cache can hold pages of the transaction. The short way above needs no
  // clearing, because Commit removed the changed pages from the cache.
  cache_.clear();
  try {
    undo_->Undo(*file_);
    undo_->Close();
  } catch (...) {
    // The journal stays hot for the next open to roll back.
    undo_.reset();
    kept_.clear();
    // From here BeginTransaction refuses further changes.
    state_ = PagerState::kError;
    throw;
  }
  EndTransaction();
}

void Pager::RollbackAfterFailure() noexcept {
  try {
    RollbackTransaction();
  } catch (...) {
    // The pager is in kError; the failure being handled is the one to report.
  }
}

void Pager::EndTransaction() {
  depth_ = 0;
  undo_.reset();
  // The next transaction must save its originals afresh.
  kept_.clear();
  state_ = PagerState::kReader;
}

// Reuses a map entry together with its page buffer, to save two allocations per staged page. An
// empty handle means none is spare.
StagedPage Pager::SpareEntry() {
  if (spare_.empty()) return StagedPage();
  StagedPage entry = std::move(spare_.back());
  spare_.pop_back();
  return entry;
}

void Pager::ReturnEntry(StagedPage&& entry) {
  // A few are enough: an operation stages a handful of pages.
  constexpr size_t kSpareEntries = 64;
  if (entry.empty() || spare_.size() >= kSpareEntries) return;
  spare_.push_back(std::move(entry));
}

// Hands the entries back for reuse, so the pager must outlive the set.
PageSet::~PageSet() {
  while (!pages_.empty()) pager_.ReturnEntry(pages_.extract(pages_.begin()));
}

// Stages a copy of the given bytes, or a zeroed page when from is null. The page must not be
// staged yet, since inserting would keep the old entry; Modify checks this and Append uses a new
// number.
PageBuffer& PageSet::Stage(uint32_t page, const uint8_t* from, const uint8_t* to) {
  StagedPage entry = pager_.SpareEntry();
  if (entry.empty()) {
    PageBuffer buf = from != nullptr ? PageBuffer(from, to) : PageBuffer(pager_.page_size(), 0);
    return pages_.emplace(page, std::move(buf)).first->second;
  }
  entry.key() = page;
  // Overwrites whatever the entry's last use left in the buffer.
  if (from != nullptr) entry.mapped().assign(from, to);
  else entry.mapped().assign(pager_.page_size(), 0);
  return pages_.insert(std::move(entry)).position->second;
}

PageBuffer& PageSet::Modify(uint32_t page) {
  if (auto it = pages_.find(page); it != pages_.end()) return it->second;
  // The reference keeps the buffer alive while it is copied, even if the cache drops the page.
  PageRef ref = pager_.Read(page);
  return Stage(page, ref->data(), ref->data() + ref->size());
}

uint32_t PageSet::Append() {
  // The pager's count does not change until Commit, so the set counts its own additions: with 10
  // pages, two calls give 10 and 11.
  const uint32_t page = pager_.page_count() + appended_++;
  Stage(page, nullptr, nullptr);
  return page;
}

const PageBuffer* PageSet::Find(uint32_t page) const {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : &it->second;
}

}  // namespace jet
