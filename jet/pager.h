// Page access to one database file: every page number is checked against the file's size, and
// pages read are kept in a bounded cache.
//
// Writes are staged: an operation collects every page it changes in a PageSet (copies of the
// cached pages, plus new pages at the end of the file), and Commit writes them together once
// the operation has been fully prepared, so a failure while preparing leaves the file as it was.
// A commit reaches the file at once, so every other reader sees it; the file is synced to the
// disk by Flush and when the pager closes, not after every commit: a sync per posted row would
// cost more than the row itself, and without a journal it would not make a commit of several
// pages atomic on a power failure anyway.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/bytes.h"
#include "platform/file_system.h"

namespace jet {

struct AllocationSession;  // page_alloc.h

using PageBuffer = std::vector<uint8_t>;
using PageRef = std::shared_ptr<const PageBuffer>;

class Pager {
 public:
  // page_size: 2048 or 4096. A trailing partial page is not a page.
  Pager(std::unique_ptr<platform::RandomAccessFile> file, uint32_t page_size, bool writable,
        size_t cache_pages = 4096);
  ~Pager();
  Pager(const Pager&) = delete;
  Pager& operator=(const Pager&) = delete;

  uint32_t page_size() const { return page_size_; }
  uint32_t page_count() const { return page_count_; }
  bool writable() const { return writable_; }
  const std::string& path() const { return file_->path(); }

  // The page's bytes; throws "page N: beyond the end of the file (M pages)".
  PageRef Read(uint32_t page);
  // The page as a checked view; keep the PageRef alive while the view is used.
  Bytes View(const PageRef& ref, uint32_t page) const { return Bytes(ByteSpan(*ref), page); }

  // Writes every page of the set (new pages extend the file). Pages not yet in the
  // file must follow on from its end without a gap. Throws on a read-only pager.
  void Commit(const class PageSet& pages);
  // Syncs what the commits since the last flush wrote; throws when the disk refuses.
  void Flush();

  // What page allocation learnt of the file in this session (page_alloc.h): the pager lives as
  // long as the session, and every writer reaches it.
  std::shared_ptr<AllocationSession>& allocation_session() { return allocation_session_; }

 private:
  std::unique_ptr<platform::RandomAccessFile> file_;
  uint32_t page_size_;
  uint32_t page_count_;
  bool writable_;
  bool dirty_ = false;
  size_t cache_limit_;
  std::unordered_map<uint32_t, PageRef> cache_;
  std::shared_ptr<AllocationSession> allocation_session_;
};

// The pages one operation changes, held in memory until Pager::Commit.
class PageSet {
 public:
  explicit PageSet(Pager& pager) : pager_(pager) {}

  // A modifiable copy of an existing or already staged page.
  PageBuffer& Modify(uint32_t page);
  // A new zero-filled page at the end of the file; returns its number.
  uint32_t Append();
  // The staged content of page, or nullptr when it is not staged.
  const PageBuffer* Find(uint32_t page) const;

  bool empty() const { return pages_.empty(); }
  const std::map<uint32_t, PageBuffer>& pages() const { return pages_; }

 private:
  Pager& pager_;
  uint32_t appended_ = 0;
  std::map<uint32_t, PageBuffer> pages_;
};

}  // namespace jet
