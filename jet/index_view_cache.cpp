#include "jet/index_view_cache.h"

namespace jet {

void IndexViewCache::Prune(uint64_t generation) {
  if (generation != generation_ || entries_.size() > limit_) entries_.clear();
  generation_ = generation;
}

const IndexPageView& IndexViewCache::Get(uint32_t page, PageRef ref, const Format& format) {
  Entry& e = entries_[page];
  if (e.ref != ref || e.view == nullptr) {
    e.ref.reset();  // a view left half-made by a damaged page never counts as valid
    if (e.view == nullptr) {
      e.view = std::make_unique<IndexPageView>(ByteSpan(*ref), page, format);
    } else {
      e.view->Reset(ByteSpan(*ref), page, format);
    }
    e.ref = std::move(ref);
  }
  return *e.view;
}

}  // namespace jet
