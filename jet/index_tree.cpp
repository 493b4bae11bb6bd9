#include "jet/index_tree.h"

#include <algorithm>

#include "jet/error.h"

namespace jet {

IndexTree::IndexTree(Pager& pager, PageSet& pages, const Format& format, IndexViewCache& views,
                     uint32_t table_page, uint32_t root, IndexPageAllocator& allocator)
    : pager_(pager), pages_(pages), format_(format), views_(views), table_page_(table_page),
      root_(root), allocator_(allocator), capacity_(IndexPageCapacity(format)) {
  // Pruned only here, between uses: a view handed out stays valid while a call uses it.
  views_.Prune(pager_.generation());
}

IndexTree::~IndexTree() {
  for (auto& [page, p] : loaded_) views_.ReturnDecoded(std::move(p));
}

IndexPage& IndexTree::Load(uint32_t page) {
  if (auto it = loaded_.find(page); it != loaded_.end()) return it->second;
  IndexPage p = views_.TakeDecoded();
  if (const PageBuffer* staged = pages_.Find(page)) {
    DecodeIndexPageInto(Bytes(ByteSpan(*staged), page), format_, p);
  } else {
    PageRef ref = pager_.Read(page);
    DecodeIndexPageInto(pager_.View(ref, page), format_, p);
  }
  if (p.owner != table_page_) {
    ThrowPageError(page, "index page belongs to another table (definition page " +
                             std::to_string(p.owner) + ")");
  }
  staged_views_.erase(page);
  p.root = page == root_;
  return loaded_.emplace(page, std::move(p)).first->second;
}


const IndexPageView& IndexTree::View(uint32_t page) {
  const IndexPageView* v = nullptr;
  if (const PageBuffer* staged = pages_.Find(page)) {
    auto it = staged_views_.find(page);
    if (it == staged_views_.end()) {
      it = staged_views_.emplace(page, std::make_unique<IndexPageView>(ByteSpan(*staged), page, format_)).first;
    }
    v = it->second.get();
  } else {
    v = &views_.Get(page, pager_.Read(page), format_);
  }
  if (v->owner() != table_page_) {
    ThrowPageError(page, "index page belongs to another table (definition page " + std::to_string(v->owner()) + ")");
  }
  return *v;
}

std::vector<IndexTree::Step> IndexTree::Descend(const IndexEntry& entry, bool for_insert) {
  std::vector<Step> path;
  path.reserve(4);  // deep enough for most trees
  uint32_t page = root_;
  for (int depth = 0;; ++depth) {
    if (depth > kMaxIndexDepth) ThrowPageError(root_, "index tree too deep (a loop?)");
    if (!loaded_.count(page)) {
      // Pages not changed yet are only looked at where they lie.
      const IndexPageView& v = View(page);
      if (v.leaf()) {
        path.push_back(Step{page, -1});
        return path;
      }
      const size_t pos = v.LowerBound(entry.key, entry.row);
      if (pos < v.size()) {
        path.push_back(Step{page, static_cast<int>(pos)});
        page = v.Child(pos);
        continue;
      }
      if (v.tail() != 0) {
        path.push_back(Step{page, -1});
        page = v.tail();
        continue;
      }
    }
    IndexPage& p = Load(page);
    if (p.leaf) {
      path.push_back(Step{page, -1});
      return path;
    }
    const auto it = std::lower_bound(p.entries.begin(), p.entries.end(), entry);
    if (it != p.entries.end()) {
      const int slot = static_cast<int>(it - p.entries.begin());
      path.push_back(Step{page, slot});
      page = it->child;
    } else if (p.tail != 0) {
      path.push_back(Step{page, -1});
      page = p.tail;
    } else if (!p.entries.empty()) {
      // No tail: the last child takes entries beyond its node entry, which then grows.
      const int slot = static_cast<int>(p.entries.size()) - 1;
      path.push_back(Step{page, slot});
      if (for_insert) {
        IndexEntry& last = p.entries.back();
        last.key = entry.key;
        last.row = entry.row;
        MarkDirty(page);
      }
      page = p.entries.back().child;
    } else {
      ThrowPageError(page, "index node page without entries or tail page");
    }
  }
}

bool IndexTree::ContainsKey(const std::vector<uint8_t>& key) {
  IndexEntry probe;
  probe.key = key;  // row 0:0 sorts before every real row with this key
  std::vector<Step> path = Descend(probe, false);
  uint32_t page = path.back().page;
  for (int guard = 0; page != 0 && guard < 1 << 20; ++guard) {
    if (auto it = loaded_.find(page); it != loaded_.end()) {
      const IndexPage& leaf = it->second;
      auto at = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), probe);
      if (at != leaf.entries.end()) return at->key == key;
      page = leaf.next;
      continue;
    }
    const IndexPageView& v = View(page);
    const size_t pos = v.LowerBound(key, RowId{});
    if (pos < v.size()) return v.KeyEquals(pos, key);
    page = v.next();  // every entry here is smaller; the next page starts above them
  }
  return false;
}

bool IndexTree::Insert(const IndexEntry& entry) {
  std::vector<Step> path = Descend(entry, true);
  const uint32_t leaf_page = path.back().page;
  if (!loaded_.count(leaf_page)) {
    // Most entries go into their leaf where it lies, without decoding the page. The view
    // describes the staged copy as well, which has the same bytes until changed here.
    const IndexPageView& v = View(leaf_page);
    const size_t pos = v.LowerBound(entry.key, entry.row);
    if (pos < v.size() && v.Row(pos) == entry.row && v.KeyEquals(pos, entry.key)) {
      ThrowPageError(leaf_page, "index already holds an entry for this row");
    }
    const bool seen = (pos > 0 && v.KeyEquals(pos - 1, entry.key)) || (pos < v.size() && v.KeyEquals(pos, entry.key));
    const bool from_cache = pages_.Find(leaf_page) == nullptr;
    PageBuffer& buf = pages_.Modify(leaf_page);
    const bool done = InsertInPlace(buf, format_, v, pos, entry);
    staged_views_.erase(leaf_page);
    if (done) {
      // The cached view follows the change rather than decoding the page again next time.
      if (from_cache) views_.Inserted(leaf_page, ByteSpan(buf), pos, InPlaceEntrySize(v, entry));
      return !seen;
    }
  }
  IndexPage& leaf = Load(leaf_page);
  auto it = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), entry);
  if (it != leaf.entries.end() && *it == entry) {
    ThrowPageError(leaf_page, "index already holds an entry for this row");
  }
  const bool at_end = it == leaf.entries.end();
  const bool seen = (it != leaf.entries.begin() && (it - 1)->key == entry.key) || (!at_end && it->key == entry.key);
  IndexEntry e = entry;
  e.child = 0;
  leaf.entries.insert(it, std::move(e));
  MarkDirty(leaf_page);
  FixOverflow(path, path.size() - 1, at_end);
  return !seen;
}

size_t IndexTree::SplitPoint(const std::vector<IndexEntry>& entries, bool leaf, bool appending) const {
  const size_t n = entries.size();
  auto fits = [&](size_t from, size_t to) {
    return EncodedEntriesSize(std::span(entries).subspan(from, to - from), leaf, true, format_) <= capacity_;
  };
  if (appending && fits(0, n - 1)) return n - 1;
  uint32_t total = 0;
  for (const IndexEntry& e : entries) total += static_cast<uint32_t>(e.key.size());
  uint32_t half = 0;
  size_t s = 1;
  for (; s < n - 1; ++s) {
    half += static_cast<uint32_t>(entries[s - 1].key.size());
    if (half * 2 >= total) break;
  }
  while (s > 1 && !fits(0, s)) --s;
  while (s < n - 1 && !fits(s, n)) ++s;
  return s;
}

void IndexTree::FixOverflow(std::vector<Step>& path, size_t depth, bool appended) {
  const uint32_t page = path[depth].page;
  IndexPage* p = &Load(page);
  if (EncodedEntriesSize(p->entries, p->leaf, SharesPrefix(*p, format_), format_) <= capacity_) return;
  if (p->entries.size() < 2) ThrowPageError(page, "index entry too long for a page");

  // Entries arriving in key order (autonumbers, or rows with one key) go to the end of a page:
  // such a page splits off only its new last entry, so the pages behind stay full.
  const size_t s = SplitPoint(p->entries, p->leaf, appended);

  // The page's entries move to the halves: both branches below give it a new list.
  std::vector<IndexEntry> right(std::make_move_iterator(p->entries.begin() + static_cast<std::ptrdiff_t>(s)),
                                std::make_move_iterator(p->entries.end()));
  std::vector<IndexEntry> left(std::make_move_iterator(p->entries.begin()),
                               std::make_move_iterator(p->entries.begin() + static_cast<std::ptrdiff_t>(s)));
  p->entries.clear();

  // The lower half goes to a new page; its last entry (for a node: its last child, which
  // becomes the new page's tail) is what the parent learns about it.
  auto make_left = [&](uint32_t number, uint32_t prev, uint32_t next, uint8_t level, bool leaf,
                       IndexEntry& separator) {
    IndexPage np;
    np.leaf = leaf;
    np.owner = table_page_;
    np.prev = prev;
    np.next = next;
    np.level = level;
    separator = left.back();
    if (!leaf) {
      np.tail = left.back().child;
      left.pop_back();
    }
    separator.child = number;
    np.entries = std::move(left);
    loaded_[number] = std::move(np);
    MarkDirty(number);
  };

  if (depth == 0) {
    // The root keeps its page: both halves move to new pages below it.
    const uint32_t a = allocator_.Allocate(pages_);
    const uint32_t b = allocator_.Allocate(pages_);
    p = &Load(page);
    IndexEntry separator;
    make_left(a, 0, b, p->level, p->leaf, separator);
    p = &Load(page);
    IndexPage rp;
    rp.leaf = p->leaf;
    rp.owner = table_page_;
    rp.prev = a;
    rp.next = 0;
    rp.tail = p->leaf ? 0 : p->tail;
    rp.level = p->level;
    rp.entries = std::move(right);
    // Children of a node that moved keep pointing at their own pages; nothing else to fix.
    p->leaf = false;
    p->level = static_cast<uint8_t>(rp.level + 1);
    p->prev = p->next = 0;
    p->tail = b;
    p->entries.clear();
    p->entries.push_back(std::move(separator));
    loaded_[b] = std::move(rp);
    MarkDirty(b);
    MarkDirty(page);
    return;
  }

  const uint32_t a = allocator_.Allocate(pages_);
  p = &Load(page);
  const uint32_t old_prev = p->prev;
  IndexEntry separator;
  make_left(a, old_prev, page, p->level, p->leaf, separator);
  p = &Load(page);
  p->prev = a;
  p->entries = std::move(right);
  MarkDirty(page);
  if (old_prev != 0) {
    Load(old_prev).next = a;
    MarkDirty(old_prev);
  }
  IndexPage& parent = Load(path[depth - 1].page);
  const int slot = parent.tail == page ? -1 : SlotOf(parent, page);
  if (slot < 0 && parent.tail != page) ThrowPageError(path[depth - 1].page, "index node lost a child page");
  const auto at = slot < 0 ? parent.entries.end() : parent.entries.begin() + slot;
  parent.entries.insert(at, std::move(separator));
  MarkDirty(path[depth - 1].page);
  FixOverflow(path, depth - 1, slot < 0);
}

bool IndexTree::Remove(const IndexEntry& entry, bool* key_remains) {
  bool remains_here = false;
  bool removed = Remove(entry, remains_here);
  if (key_remains != nullptr) *key_remains = remains_here;
  return removed;
}

bool IndexTree::Remove(const IndexEntry& entry, bool& key_remains) {
  std::vector<Step> path = Descend(entry, false);
  const size_t depth = path.size() - 1;
  const uint32_t leaf_page = path.back().page;
  if (!loaded_.count(leaf_page)) {
    const IndexPageView& v = View(leaf_page);
    const size_t pos = v.LowerBound(entry.key, entry.row);
    if (pos >= v.size() || !(v.Row(pos) == entry.row) || !v.KeyEquals(pos, entry.key)) return false;
    key_remains = (pos > 0 && v.KeyEquals(pos - 1, entry.key)) ||
                  (pos + 1 < v.size() && v.KeyEquals(pos + 1, entry.key));
    // A page getting close to empty is decoded instead, so it can merge with its neighbour,
    // when the two together could fit one page.
    const bool may_merge = v.used() < capacity_ / 4 && v.next() != 0 && v.used() + View(v.next()).used() <= capacity_;
    if (!may_merge) {
      PageBuffer& buf = pages_.Modify(leaf_page);
      const bool done = RemoveInPlace(buf, format_, v, pos);
      staged_views_.erase(leaf_page);
      if (done) return true;
    }
  }
  IndexPage& leaf = Load(path.back().page);
  auto it = std::lower_bound(leaf.entries.begin(), leaf.entries.end(), entry);
  if (it == leaf.entries.end() || !(*it == entry)) return false;
  const bool was_last = it + 1 == leaf.entries.end();
  key_remains = (it != leaf.entries.begin() && (it - 1)->key == entry.key) || (!was_last && (it + 1)->key == entry.key);
  leaf.entries.erase(it);
  MarkDirty(path.back().page);
  if (leaf.entries.empty() && depth > 0) {
    FreePage(path, depth);
  } else if (depth > 0) {
    if (was_last) RefreshSeparators(path, depth);
    MergeIntoNext(path, depth);
  }
  // A node entry that now repeats a longer key can overflow its page.
  for (size_t d = depth; d-- > 0;) {
    if (!freed_.count(path[d].page) && dirty_.count(path[d].page)) FixOverflow(path, d, false);
  }
  CollapseRoot();
  return true;
}

// A leaf filled to less than a quarter moves its entries to the next leaf under the same
// node, when they fit there, and is freed; the next leaf's last entry, and so every node
// entry, stays as it was.
void IndexTree::MergeIntoNext(std::vector<Step>& path, size_t depth) {
  const uint32_t page = path[depth].page;
  IndexPage& leaf = Load(page);
  if (!leaf.leaf || leaf.next == 0 || EncodedEntriesSize(leaf.entries, true, SharesPrefix(leaf, format_), format_) >= capacity_ / 4) {
    return;
  }
  IndexPage& parent = Load(path[depth - 1].page);
  const int slot = SlotOf(parent, page);
  if (slot < 0) return;  // the parent's tail: its next leaf belongs to another node
  const size_t after = static_cast<size_t>(slot) + 1;
  const bool sibling = after < parent.entries.size() ? parent.entries[after].child == leaf.next
                                                     : parent.tail == leaf.next;
  if (!sibling) return;
  IndexPage& next = Load(leaf.next);
  std::vector<IndexEntry> merged = leaf.entries;
  merged.insert(merged.end(), next.entries.begin(), next.entries.end());
  if (EncodedEntriesSize(merged, true, SharesPrefix(next, format_), format_) > capacity_) return;
  next.entries = std::move(merged);
  MarkDirty(leaf.next);
  leaf.entries.clear();
  FreePage(path, depth);
}

bool IndexTree::SubtreeLast(uint32_t page, IndexEntry& out, int depth_left) {
  if (depth_left < 0) ThrowPageError(page, "index tree too deep (a loop?)");
  IndexPage& p = Load(page);
  if (p.leaf) {
    if (p.entries.empty()) return false;
    out = p.entries.back();
    return true;
  }
  if (p.tail != 0) return SubtreeLast(p.tail, out, depth_left - 1);
  if (p.entries.empty()) return false;
  out = p.entries.back();
  return true;
}

// After the last entry below path[depth] changed, the node entries that repeat it follow.
void IndexTree::RefreshSeparators(const std::vector<Step>& path, size_t depth) {
  for (size_t d = depth; d > 0; --d) {
    const uint32_t child = path[d].page;
    const uint32_t up = path[d - 1].page;
    IndexPage& parent = Load(up);
    if (parent.tail == child) continue;  // no entry repeats a tail; the parent's own last moved
    const int slot = SlotOf(parent, child);
    if (slot < 0) return;
    IndexEntry last;
    if (!SubtreeLast(child, last, kMaxIndexDepth)) return;
    IndexEntry& sep = parent.entries[static_cast<size_t>(slot)];
    if (last == sep) return;
    sep.key = last.key;
    sep.row = last.row;
    MarkDirty(up);
    if (static_cast<size_t>(slot) + 1 != parent.entries.size() || parent.tail != 0) return;
  }
}

int IndexTree::SlotOf(const IndexPage& parent, uint32_t child) {
  for (size_t i = 0; i < parent.entries.size(); ++i) {
    if (parent.entries[i].child == child) return static_cast<int>(i);
  }
  return -1;
}

void IndexTree::FreePage(std::vector<Step>& path, size_t depth) {
  const uint32_t page = path[depth].page;
  IndexPage& p = Load(page);
  const uint32_t prev = p.prev, next = p.next;
  if (prev != 0) {
    Load(prev).next = next;
    MarkDirty(prev);
  }
  if (next != 0) {
    Load(next).prev = prev;
    MarkDirty(next);
  }
  loaded_.erase(page);
  dirty_.erase(page);
  freed_.insert(page);
  allocator_.Release(pages_, page);

  const uint32_t up = path[depth - 1].page;
  IndexPage& parent = Load(up);
  MarkDirty(up);
  const int slot = parent.tail == page ? -1 : SlotOf(parent, page);
  if (slot < 0 && parent.tail != page) ThrowPageError(up, "index node lost a child page");
  if (slot >= 0) {
    parent.entries.erase(parent.entries.begin() + slot);
  } else if (!parent.entries.empty()) {
    parent.tail = parent.entries.back().child;
    parent.entries.pop_back();
  } else {
    parent.tail = 0;
  }
  if (parent.entries.empty() && parent.tail == 0) {
    if (depth - 1 == 0) {
      parent.leaf = true;
      parent.level = 0;
      return;
    }
    FreePage(path, depth - 1);
    return;
  }
  // The parent's last entry changed when its tail or its last node entry went.
  const bool last_changed = slot < 0 || (static_cast<size_t>(slot) == parent.entries.size() &&
                                          parent.tail == 0);
  if (last_changed && depth - 1 > 0) RefreshSeparators(path, depth - 1);
}

bool IndexTree::RootSharesPrefix() const {
  IndexPage probe;
  probe.root = true;
  return SharesPrefix(probe, format_);
}

// A root node left with one child takes that child's content, so the tree shrinks again.
void IndexTree::CollapseRoot() {
  for (int guard = 0; guard < kMaxIndexDepth; ++guard) {
    IndexPage& root = Load(root_);
    if (root.leaf) return;
    uint32_t only = 0;
    if (root.entries.empty() && root.tail != 0) {
      only = root.tail;
    } else if (root.entries.size() == 1 && root.tail == 0) {
      only = root.entries.front().child;
    } else {
      return;
    }
    IndexPage child = Load(only);
    // The root keeps its entries whole; a child that only fits by sharing a prefix stays.
    if (EncodedEntriesSize(child.entries, child.leaf, RootSharesPrefix(), format_) > capacity_) return;
    IndexPage& r = Load(root_);
    r.leaf = child.leaf;
    r.level = child.level;
    r.tail = child.tail;
    r.prev = r.next = 0;
    r.entries = std::move(child.entries);
    MarkDirty(root_);
    loaded_.erase(only);
    dirty_.erase(only);
    freed_.insert(only);
    allocator_.Release(pages_, only);
  }
}

void IndexTree::Flush() {
  for (uint32_t page : dirty_) {
    const IndexPage& p = loaded_.at(page);
    PageBuffer& buf = pages_.Modify(page);
    EncodeIndexPage(p, format_, buf);
  }
  dirty_.clear();
}

}  // namespace jet
