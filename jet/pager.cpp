/*
 * Serves pages from the open transaction's changed pages, the cache or the file, and turns staged
 * pages into file writes that can be undone. A PageSet copies pages through Read and hands them to
 * Commit, which moves them into changed_. CommitTransaction, or Spill when many have gathered,
 * saves the originals before writing, and both fall back on RollbackTransaction when that fails.
 * Page buffers circulate between PageSet and spare_, so a PageSet must not outlive its Pager.
 */
#include "jet/pager.h"

#include <algorithm>

#include <string>

#include "jet/journal.h"

namespace jet {

Pager::Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size,
             bool writable, platform::FileSystem* fs, size_t cache_pages)
    : file_(std::move(file)), fs_(fs), page_size_(page_size), writable_(writable),
      cache_limit_(cache_pages == 0 ? 1 : cache_pages) {
  // The division drops a trailing partial page: 10000 bytes at 4096 a page count as 2 pages, and
  // Read cannot reach the last 1808 bytes.
  const uint64_t pages = file_->Size() / page_size_;
  if (pages > UINT32_MAX) throw JetError(file_->path() + ": file too large for a Jet database");
  page_count_ = static_cast<uint32_t>(pages);
}

Pager::~Pager() {
  if (depth_ == 0) return;
  try {
    depth_ = 1;
    RollbackTransaction();
  } catch (...) {
    // The journal stays hot; the next open rolls it back.
  }
}

void Pager::Cache(uint32_t page, PageRef ref) {
  // A full cache is simply emptied: pages still in use stay alive through their references.
  if (cache_.size() >= cache_limit_ && cache_.count(page) == 0) cache_.clear();
  cache_[page] = std::move(ref);
}

PageRef Pager::Read(uint32_t page) {
  // Changed pages come first: their bytes are newer than the file's, and an appended page may not
  // be in the file yet.
  if (!changed_.empty()) {
    if (auto it = changed_.find(page); it != changed_.end()) return it->second;
  }
  if (auto it = cache_.find(page); it != cache_.end()) return it->second;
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
  if (!writable_) throw JetError(ErrorKind::kReadOnly, file_->path() + ": the database is open read-only", {.file = file_->path()});
  if (broken_) {
    throw JetError(file_->path() + ": an earlier change could not be undone; open the database "
                   "again to put it back as it was");
  }
  if (depth_++ > 0) return;
  const uint64_t size = file_->Size();
  if (size % page_size_ != 0) {
    depth_ = 0;
    throw JetError(ErrorKind::kDamaged, file_->path() + ": database is damaged: the file's length " +
                   std::to_string(size) + " is not a whole number of " + std::to_string(page_size_) +
                   "-byte pages (mdbtool check names the faults)", {.file = file_->path()});
  }
  original_size_ = size;
  original_pages_ = page_count_;
  file_touched_ = false;
  changed_.clear();
  journaled_.clear();
  kept_.clear();
  if (fs_ != nullptr) journal_ = std::make_unique<JournalWriter>(*fs_, file_->path(), page_size_, original_size_);
}

std::vector<uint32_t> Pager::ChangedPages() const {
  std::vector<uint32_t> pages;
  pages.reserve(changed_.size());
  for (const auto& entry : changed_) pages.push_back(entry.first);
  std::sort(pages.begin(), pages.end());
  return pages;
}

void Pager::JournalOriginals() {
  for (const uint32_t page : ChangedPages()) {
    if (page >= original_pages_ || journaled_.count(page) != 0) continue;
    // Not yet journaled, so not yet written: the file still holds the original.
    PageBuffer original(page_size_);
    if (auto it = cache_.find(page); it != cache_.end()) {
      original = *it->second;
    } else {
      file_->ReadAt(static_cast<uint64_t>(page) * page_size_, original.data(), page_size_);
    }
    if (journal_) journal_->Add(page, original.data());
    else kept_.emplace(page, std::make_shared<PageBuffer>(std::move(original)));
    // After a spill the file holds the transaction's own bytes; without this mark a second spill
    // would save those as the page's original.
    journaled_.insert(page);
  }
  if (journal_) journal_->Sync();
}

// Callers run JournalOriginals first. The flag is set before the first write, so that a write
// failing partway still makes the rollback restore the file.
void Pager::WriteChanged() {
  // New pages first, so a full disk or a size limit is met before any existing page changes.
  file_touched_ = true;
  const std::vector<uint32_t> pages = ChangedPages();
  // The list is sorted, so one search splits it: with 10 original pages, changed pages 2, 5, 10
  // and 11 are written as 10, 11, 2, 5.
  const auto first_new = std::lower_bound(pages.begin(), pages.end(), original_pages_);
  for (auto it = first_new; it != pages.end(); ++it) {
    file_->WriteAt(static_cast<uint64_t>(*it) * page_size_, changed_.at(*it)->data(), page_size_);
  }
  for (auto it = pages.begin(); it != first_new; ++it) {
    file_->WriteAt(static_cast<uint64_t>(*it) * page_size_, changed_.at(*it)->data(), page_size_);
  }
  // The buffers now match the file and become cache entries. The moves leave null pointers in
  // changed_, which must be cleared before Read looks there again.
  for (const uint32_t page : pages) Cache(page, std::move(changed_.at(page)));
  changed_.clear();
}

void Pager::Spill() {
  try {
    JournalOriginals();
    WriteChanged();
  } catch (...) {
    try {
      RollbackTransaction();
    } catch (...) {
      // broken_ is set; the first failure is the one to report.
    }
    throw;
  }
}

void Pager::Commit(PageSet& set) {
  if (!writable_) throw JetError(ErrorKind::kReadOnly, file_->path() + ": the database is open read-only", {.file = file_->path()});
  StagedPages pages = set.Take();
  // The whole set is checked before any state changes, in the map's ascending order. With 10 pages
  // in the file, a set of 4, 10 and 11 passes and gives 12; a set of 4 and 11 throws, as 10 is
  // missing. The caller's set is emptied either way.
  uint32_t expected_new = page_count_;
  for (const auto& [page, buf] : pages) {
    if (buf.size() != page_size_) ThrowPageError(page, "staged page has the wrong size");
    if (page >= page_count_) {
      if (page != expected_new) ThrowPageError(page, "new page leaves a gap at the end of the file");
      ++expected_new;
    }
  }
  if (pages.empty()) return;
  const bool own = depth_ == 0;
  if (own) BeginTransaction();
  for (auto it = pages.begin(); it != pages.end();) {
    const uint32_t page = it->first;
    PageBuffer& buf = it->second;
    cache_.erase(page);
    std::shared_ptr<PageBuffer>& slot = changed_[page];
    if (slot != nullptr && slot.use_count() == 1) {
      // Only the transaction holds the page's buffer: it takes the new bytes in place.
      slot->swap(buf);
    } else {
      slot = std::make_shared<PageBuffer>(std::move(buf));
    }
    // The iterator steps on before extract detaches its node, so it stays valid. After a swap the
    // entry carries the page's former buffer, ready for Stage to refill.
    ReturnEntry(pages.extract(it++));
  }
  page_count_ = expected_new;
  if (own) {
    CommitTransaction();
  } else if (changed_.size() >= spill_pages_ && journal_) {
    Spill();
  }
}

void Pager::CommitTransaction() {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  // After a spill changed_ can be empty although the file was written, so the file must still be
  // synced and the journal removed.
  if (changed_.empty() && !file_touched_) {
    EndTransaction();
    return;
  }
  try {
    JournalOriginals();
    WriteChanged();
    // The pages must be durable before the journal goes; otherwise a crash could leave a
    // half-written file and nothing to restore it from.
    file_->Sync();
    if (journal_) journal_->Remove();
  } catch (...) {
    // The count has just dropped to 0, at which RollbackTransaction would return without undoing
    // anything.
    depth_ = 1;
    try {
      RollbackTransaction();
    } catch (...) {
      // broken_ is set; the first failure is the one to report.
    }
    throw;
  }
  EndTransaction();
}

void Pager::RollbackTransaction() {
  if (depth_ == 0) return;
  // The whole transaction ends here at any nesting: a depth of 3 becomes 0, and the outer callers'
  // CommitTransaction calls then return at once.
  depth_ = 0;
  ++generation_;
  changed_.clear();
  page_count_ = original_pages_;
  if (!file_touched_) {
    // The database was not written; a journal made for nothing is simply removed.
    try {
      if (journal_) journal_->Remove();
    } catch (...) {
      // A journal whose pages were never written changes nothing when rolled back later.
    }
    EndTransaction();
    return;
  }
  // WriteChanged put the transaction's pages in the cache, so it no longer matches the restored
  // file. In the untouched case above, cached pages are still the file's own.
  cache_.clear();
  try {
    if (journal_) {
      journal_.reset();
      RollBackJournal(*fs_, file_->path(), *file_);
    } else {
      for (const auto& [page, ref] : kept_) {
        file_->WriteAt(static_cast<uint64_t>(page) * page_size_, ref->data(), page_size_);
      }
      if (file_->Size() != original_size_) file_->Truncate(original_size_);
      file_->Sync();
    }
  } catch (...) {
    // Nothing resets this flag: BeginTransaction refuses from now on, while Read still works.
    broken_ = true;
    EndTransaction();
    throw;
  }
  EndTransaction();
}

void Pager::EndTransaction() {
  depth_ = 0;
  journal_.reset();
  journaled_.clear();
  kept_.clear();
  file_touched_ = false;
}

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

PageSet::~PageSet() {
  while (!pages_.empty()) pager_.ReturnEntry(pages_.extract(pages_.begin()));
}

// The page must not be staged yet, since emplace and insert keep an existing entry and would
// return its old content; Modify looks first for that reason.
PageBuffer& PageSet::Stage(uint32_t page, const uint8_t* from, const uint8_t* to) {
  StagedPage entry = pager_.SpareEntry();
  if (entry.empty()) {
    PageBuffer buf = from != nullptr ? PageBuffer(from, to) : PageBuffer(pager_.page_size(), 0);
    return pages_.emplace(page, std::move(buf)).first->second;
  }
  entry.key() = page;
  if (from != nullptr) entry.mapped().assign(from, to);
  else entry.mapped().assign(pager_.page_size(), 0);
  return pages_.insert(std::move(entry)).position->second;
}

PageBuffer& PageSet::Modify(uint32_t page) {
  if (auto it = pages_.find(page); it != pages_.end()) return it->second;
  PageRef ref = pager_.Read(page);
  return Stage(page, ref->data(), ref->data() + ref->size());
}

uint32_t PageSet::Append() {
  // With 10 pages in the file, two calls give 10 and 11; page_count() itself rises at Commit.
  const uint32_t page = pager_.page_count() + appended_++;
  Stage(page, nullptr, nullptr);
  return page;
}

const PageBuffer* PageSet::Find(uint32_t page) const {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : &it->second;
}

}  // namespace jet
