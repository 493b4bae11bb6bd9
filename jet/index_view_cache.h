// Views (index_page.h) of index pages as the pager hands them out, kept from one operation to the
// next, so a row's insert walks down its indexes without decoding the upper pages again for every
// row. One cache belongs to each open Database (one pager, one format); IndexTree asks it for
// every page that its operation has not staged.
//
// When an entry is valid: it holds the PageRef its view was built from and is used only while the
// pager hands out that same buffer for the page. The pager never changes a buffer once handed out:
// a page changed by a commit gets a new buffer, and a page read again (after a rollback, or after
// it left the pager's own cache) gets a new one too. Since the entry keeps its buffer alive, no
// other buffer can take that address while the entry exists, so a view always describes the bytes
// the page has now. On top of that the cache is emptied when the pager's generation moves on (a
// rollback), so the buffers of a discarded transaction are let go at once, and when it has grown
// past its limit.
//
// A view handed out stays valid until the next Prune; callers prune only between uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "jet/format.h"
#include "jet/index_page.h"
#include "jet/pager.h"

namespace jet {

class IndexViewCache {
 public:
  explicit IndexViewCache(size_t limit = 2048) : limit_(limit) {}
  IndexViewCache(const IndexViewCache&) = delete;
  IndexViewCache& operator=(const IndexViewCache&) = delete;

  // Empties the cache when the pager's generation is not the one of the last call, or when it
  // holds more views than its limit.
  void Prune(uint64_t generation);
  // The view of page, whose current bytes are ref (as Pager::Read gave them). Throws as
  // IndexPageView does for a page whose bitmap or entries do not fit; nothing is then kept for it.
  const IndexPageView& Get(uint32_t page, PageRef ref, const Format& format);
  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    PageRef ref;
    std::unique_ptr<IndexPageView> view;
  };

  size_t limit_;
  uint64_t generation_ = 0;
  std::unordered_map<uint32_t, Entry> entries_;
};

}  // namespace jet
