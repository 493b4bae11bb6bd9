#include "jet/pager.h"

#include <string>

namespace jet {

Pager::Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size,
             bool writable, size_t cache_pages)
    : file_(std::move(file)), page_size_(page_size), writable_(writable),
      cache_limit_(cache_pages == 0 ? 1 : cache_pages) {
  const uint64_t pages = file_->Size() / page_size_;
  if (pages > UINT32_MAX) throw JetError(file_->path() + ": file too large for a Jet database");
  page_count_ = static_cast<uint32_t>(pages);
}

Pager::~Pager() {
  try {
    Flush();
  } catch (...) {
    // Every commit has reached the file already; only the flush to the disk failed.
  }
}

void Pager::Flush() {
  if (!dirty_) return;
  file_->Sync();
  dirty_ = false;
}

PageRef Pager::Read(uint32_t page) {
  if (auto it = cache_.find(page); it != cache_.end()) return it->second;
  if (page >= page_count_) {
    ThrowPageError(page, "beyond the end of the file (" + std::to_string(page_count_) +
                             " pages)");
  }
  auto buf = std::make_shared<PageBuffer>(page_size_);
  file_->ReadAt(static_cast<uint64_t>(page) * page_size_, buf->data(), page_size_);
  // A full cache is simply emptied: pages still in use stay alive through their references.
  if (cache_.size() >= cache_limit_) cache_.clear();
  cache_.emplace(page, buf);
  return buf;
}

void Pager::Commit(const PageSet& set) {
  if (!writable_) throw JetError(file_->path() + ": the database is open read-only");
  uint32_t expected_new = page_count_;
  for (const auto& [page, buf] : set.pages()) {
    if (buf.size() != page_size_) ThrowPageError(page, "staged page has the wrong size");
    if (page >= page_count_) {
      if (page != expected_new) ThrowPageError(page, "new page leaves a gap at the end of the file");
      ++expected_new;
    }
  }
  // New pages first, so a full disk is met before any existing page changes; should any write
  // fail, the pages already written get their old bytes back and the file its old length.
  std::vector<std::pair<uint32_t, PageRef>> originals;
  const uint64_t old_size = static_cast<uint64_t>(page_count_) * page_size_;
  try {
    for (const auto& [page, buf] : set.pages()) {
      if (page < page_count_) continue;
      file_->WriteAt(static_cast<uint64_t>(page) * page_size_, buf.data(), buf.size());
    }
    for (const auto& [page, buf] : set.pages()) {
      if (page >= page_count_) continue;
      PageRef old = Read(page);
      originals.emplace_back(page, old);
      file_->WriteAt(static_cast<uint64_t>(page) * page_size_, buf.data(), buf.size());
    }
  } catch (...) {
    try {
      for (const auto& [page, old] : originals) {
        file_->WriteAt(static_cast<uint64_t>(page) * page_size_, old->data(), old->size());
      }
      if (file_->Size() > old_size) file_->Truncate(old_size);
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
  page_count_ = expected_new;
  dirty_ = true;
  for (const auto& [page, buf] : set.pages()) {
    cache_[page] = std::make_shared<PageBuffer>(buf);
  }
}

PageBuffer& PageSet::Modify(uint32_t page) {
  if (auto it = pages_.find(page); it != pages_.end()) return it->second;
  PageRef ref = pager_.Read(page);
  return pages_.emplace(page, *ref).first->second;
}

uint32_t PageSet::Append() {
  const uint32_t page = pager_.page_count() + appended_++;
  pages_.emplace(page, PageBuffer(pager_.page_size(), 0));
  return page;
}

const PageBuffer* PageSet::Find(uint32_t page) const {
  auto it = pages_.find(page);
  return it == pages_.end() ? nullptr : &it->second;
}

}  // namespace jet
