// Views (index_page.h) of index pages as the pager hands them out, kept from one operation to the
// next, so a row's insert walks down its indexes without decoding the upper pages again for every
// row. One cache belongs to each open Database (one pager, one format); IndexTree asks it for
// every page that its operation has not staged.
//
// When an entry is valid: a view depends only on the bytes of its page before the first entry
// (the header and the bitmap), so each entry keeps a copy of those. It is used for the buffer its
// view was built from (the PageRef it holds), and for any other buffer the pager hands out for
// the page whose header and bitmap equal the copy: the view is then pointed at that buffer. A
// page an operation changed in place (Inserted) keeps its view that way: when the operation is
// committed, the pager's new buffer holds the changed bytes and matches; when it is dropped, the
// page read again does not, and is decoded afresh. On top of that the cache is emptied when the
// pager's generation moves on (a rollback), so the buffers of a discarded transaction are let
// go at once. Past its limit it keeps the views used since it was last past it (the upper pages
// and the leaves the operations go on using) and lets go of the rest, whatever the file's size.
//
// A view handed out stays valid until the next Prune; callers prune only between uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "jet/format.h"
#include "jet/index_page.h"
#include "jet/pager.h"

namespace jet {

class IndexViewCache {
 public:
  explicit IndexViewCache(size_t limit = 2048) : limit_(limit) {}
  IndexViewCache(const IndexViewCache&) = delete;
  IndexViewCache& operator=(const IndexViewCache&) = delete;

  // Empties the cache when the pager's generation is not the one of the last call; keeps only
  // the views used since the last such pruning when it holds more views than its limit.
  void Prune(uint64_t generation);
  // The view of page, whose current bytes are ref (as Pager::Read gave them). Throws as
  // IndexPageView does for a page whose bitmap or entries do not fit; nothing is then kept for it.
  const IndexPageView& Get(uint32_t page, PageRef ref, const Format& format);
  // After InsertInPlace(staged, ..., view, pos, entry) changed the staged copy of page, where
  // view was Get's for the page: the view follows the change (IndexPageView::Inserted) and now
  // describes the staged bytes, and whatever buffer later holds the same header and bitmap.
  void Inserted(uint32_t page, ByteSpan staged, size_t pos, uint32_t add);
  size_t size() const { return entries_.size(); }

  // Decoded pages (IndexPage) an operation let go, for the next one to decode into, so that a
  // page decoded again reuses the buffers of its entries instead of allocating them anew.
  IndexPage TakeDecoded();
  void ReturnDecoded(IndexPage&& page);

 private:
  struct Entry {
    PageRef ref;  // null while the view describes bytes not yet committed
    std::unique_ptr<IndexPageView> view;
    std::vector<uint8_t> header;  // the view's page before its first entry; empty: none valid
    bool used = false;            // handed out since the cache was last past its limit
  };

  size_t limit_;
  uint64_t generation_ = 0;
  std::unordered_map<uint32_t, Entry> entries_;
  std::vector<IndexPage> decoded_;
};

}  // namespace jet
