/*
 * Keeps built page views between operations, keyed by page number, and hands one out again while
 * the page's leading bytes still match. Get reuses, rebinds or rebuilds a view, and Inserted keeps
 * it in step with a staged change. Prune bounds the map and can end the life of references Get
 * returned, so it belongs between uses. A separate stack recycles decoded pages.
 */
#include "jet/index_view_cache.h"

#include <algorithm>

namespace jet {

void IndexViewCache::Prune(uint64_t generation) {
  if (generation != generation_) {
    entries_.clear();
  } else if (entries_.size() > limit_) {
    std::erase_if(entries_, [](const auto& entry) { return !entry.second.used; });
    // With a limit of 2048, a call that finds 2049 entries gets here: 1024 used views survive with
    // their marks reset, while 1025 are all dropped.
    if (entries_.size() > limit_ / 2) {
      entries_.clear();  // most are in use: a pruning would come again soon
    } else {
      for (auto& entry : entries_) entry.second.used = false;
    }
  }
  generation_ = generation;
}

const IndexPageView& IndexViewCache::Get(uint32_t page, PageRef ref, const Format& format) {
  Entry& e = entries_[page];
  e.used = true;
  if (e.ref == ref && e.view != nullptr && !e.header.empty()) return *e.view;
  const PageBuffer& bytes = *ref;
  // The size test comes first so that the comparison cannot read past a shorter buffer.
  if (e.view != nullptr && !e.header.empty() && bytes.size() >= e.header.size() &&
      std::equal(e.header.begin(), e.header.end(), bytes.begin())) {
    e.view->Rebind(ByteSpan(bytes));
    e.ref = std::move(ref);
    return *e.view;
  }
  // A view left half-made by a damaged page never counts as valid.
  e.ref.reset();
  e.header.clear();
  if (e.view == nullptr) {
    e.view = std::make_unique<IndexPageView>(ByteSpan(bytes), page, format);
  } else {
    e.view->Reset(ByteSpan(bytes), page, format);
  }
  e.header.assign(bytes.begin(), bytes.begin() + e.view->entries_offset());
  e.ref = std::move(ref);
  return *e.view;
}

IndexPage IndexViewCache::TakeDecoded() {
  if (decoded_.empty()) return {};
  IndexPage p = std::move(decoded_.back());
  decoded_.pop_back();
  return p;
}

void IndexViewCache::ReturnDecoded(IndexPage&& page) {
  // An operation changes a few pages per index; a split makes a few more.
  constexpr size_t kKept = 64;
  if (decoded_.size() < kKept) decoded_.push_back(std::move(page));
}

void IndexViewCache::Inserted(uint32_t page, ByteSpan staged, size_t pos, uint32_t add) {
  auto it = entries_.find(page);
  if (it == entries_.end() || it->second.view == nullptr || it->second.header.empty()) return;
  Entry& e = it->second;
  e.view->Inserted(staged, pos, add);
  // With no buffer recorded, the next Get has to compare header bytes before it reuses the view.
  e.ref.reset();
  e.header.assign(staged.begin(), staged.begin() + e.view->entries_offset());
}

}  // namespace jet
