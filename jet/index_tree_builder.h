// An index tree built at once from its entries in index order (repair's rebuilds): the planned
// entries kept compactly, and the builder that writes the tree bottom up.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "jet/bytes.h"
#include "jet/index_page.h"
#include "jet/page_alloc.h"
#include "jet/pager.h"

namespace jet {

struct PlannedEntries {
  std::vector<uint8_t> keys;
  std::vector<uint64_t> key_end;  // entry k's key ends there in `keys`
  std::vector<uint32_t> rows;     // packed
  std::vector<uint32_t> order;    // entries in index order (Sort)

  size_t size() const { return rows.size(); }
  void Add(const std::vector<uint8_t>& key, RowId row) {
    keys.insert(keys.end(), key.begin(), key.end());
    key_end.push_back(keys.size());
    rows.push_back(row.Pack());
  }
  std::span<const uint8_t> RawKey(size_t k) const {
    const size_t begin = k == 0 ? 0 : key_end[k - 1];
    return {keys.data() + begin, key_end[k] - begin};
  }
  // The k-th entry in index order.
  std::span<const uint8_t> Key(size_t k) const { return RawKey(order[k]); }
  RowId Row(size_t k) const { return RowId::Unpack(rows[order[k]]); }
  IndexEntry Entry(size_t k) const {
    const auto key = Key(k);
    return IndexEntry{std::vector<uint8_t>(key.begin(), key.end()), Row(k), 0};
  }
  void Sort() {
    order.resize(rows.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      const int c = CompareKeys(RawKey(a), RawKey(b));
      return c != 0 ? c < 0 : rows[a] < rows[b];
    });
  }
  void Clear() { *this = PlannedEntries{}; }
};

// Items of one level of a tree being built, in index order: the planned entries for the leaves,
// one entry per page below for a node level.
struct LevelItems {
  const PlannedEntries* leaves = nullptr;
  const std::vector<IndexEntry>* above = nullptr;

  size_t size() const { return leaves != nullptr ? leaves->size() : above->size(); }
  std::span<const uint8_t> Key(size_t k) const { return leaves != nullptr ? leaves->Key(k) : (*above)[k].key; }
  IndexEntry Entry(size_t k) const { return leaves != nullptr ? leaves->Entry(k) : (*above)[k]; }
};

// Builds an index tree from its entries in index order, bottom up: each level's pages filled
// in turn and chained, a node page holding for each child but its last (its tail) the last
// entry below that child; the root, on the page the definition names, takes the first level
// that fits it whole. New pages come from the map of free pages first, else the end of the
// file, and are recorded in the index's usage map. Far cheaper than adding the entries one by
// one, which re-encodes a page for every entry. Pages are handed to the pager as they are
// written, a batch at a time, so memory holds one level's runs and a batch of pages, whatever
// the index's size.
class TreeBuilder {
 public:
  TreeBuilder(Pager& pager, PageSet& pages, PageAllocator& alloc, const Format& format, uint32_t owner,
              uint32_t root, RowId usage_map)
      : pager_(pager), pages_(pages), alloc_(alloc), f_(format), owner_(owner), root_(root), map_(usage_map),
        capacity_(IndexPageCapacity(format)) {}

  void Build(const PlannedEntries& entries) {
    std::vector<IndexEntry> above;
    LevelItems items{&entries, nullptr};
    bool leaf = true;
    uint8_t level = 0;
    for (;;) {
      // The root stores its entries whole; a node's last child is its tail and has no entry.
      const size_t n = items.size();
      const size_t stored = leaf || n == 0 ? n : n - 1;
      // Unshared, the encoded entries take at least their key bytes: only a few can fit.
      size_t bytes = 0;
      for (size_t k = 0; k < stored && bytes <= capacity_; ++k) bytes += items.Key(k).size();
      if (bytes <= capacity_) {
        std::vector<IndexEntry> on_root;
        for (size_t k = 0; k < stored; ++k) on_root.push_back(items.Entry(k));
        if (EncodedEntriesSize(on_root, leaf, /*share_prefix=*/false, f_) <= capacity_) {
          IndexPage root;
          root.leaf = leaf;
          root.owner = owner_;
          root.level = level;
          root.root = true;
          if (!leaf) root.tail = items.Entry(n - 1).child;
          root.entries = std::move(on_root);
          Write(root_, root);
          return;
        }
      }
      std::vector<IndexEntry> next = Level(items, leaf, level);
      above = std::move(next);
      items = LevelItems{nullptr, &above};
      leaf = false;
      ++level;
    }
  }

 private:
  static constexpr size_t kBatchPages = 256;

  // Packs one level's items into pages; returns the items of the level above.
  std::vector<IndexEntry> Level(const LevelItems& items, bool leaf, uint8_t level) {
    // Runs [begin, end) of items: a leaf stores them all, a node all but the last (its tail).
    std::vector<std::pair<size_t, size_t>> runs;
    const uint32_t pointer = leaf ? 4 : 8;
    size_t begin = 0;
    while (begin < items.size()) {
      size_t end = begin + 1, total = items.Key(begin).size() + pointer, prefix = items.Key(begin).size();
      if (!leaf) total = 0;  // the first child of a node page may be its tail: no entry yet
      for (; end < items.size(); ++end) {
        // Adding item `end` stores it (leaf), or stores item end-1 with `end` the new tail.
        const std::span<const uint8_t> e = leaf ? items.Key(end) : items.Key(end - 1);
        const size_t stored = leaf ? end - begin + 1 : end - begin;
        const size_t p = std::min(prefix, Common(items.Key(begin), e));
        const size_t t = total + e.size() + pointer;
        if (t - p * (stored - 1) > capacity_) break;
        total = t;
        prefix = p;
      }
      runs.emplace_back(begin, end);
      begin = end;
    }
    // No node page with a tail alone: the root over one page (what the root could not hold
    // whole fits a page that shares a prefix) gets two, a last node run of one child a second.
    if (runs.size() == 1 && runs[0].second - runs[0].first >= 2) {
      const size_t mid = (runs[0].first + runs[0].second) / 2;
      runs = {{runs[0].first, mid}, {mid, runs[0].second}};
    } else if (!leaf && runs.size() >= 2 && runs.back().second - runs.back().first == 1 &&
               runs[runs.size() - 2].second - runs[runs.size() - 2].first >= 3) {
      --runs[runs.size() - 2].second;
      --runs.back().first;
    }
    // Each page's number is taken just before the page before it is written (which links to
    // it), so the pages of a level need not all be held at once.
    std::vector<IndexEntry> above;
    uint32_t prev = 0;
    uint32_t number = runs.empty() ? 0 : NewIndexPage();
    for (size_t k = 0; k < runs.size(); ++k) {
      const auto [from, to] = runs[k];
      const uint32_t next = k + 1 == runs.size() ? 0 : NewIndexPage();
      IndexPage page;
      page.leaf = leaf;
      page.owner = owner_;
      page.level = level;
      page.prev = prev;
      page.next = next;
      const size_t stored_end = leaf ? to : to - 1;
      page.entries.reserve(stored_end - from);
      for (size_t e = from; e < stored_end; ++e) page.entries.push_back(items.Entry(e));
      if (!leaf) page.tail = items.Entry(to - 1).child;
      Write(number, page);
      above.push_back(items.Entry(to - 1));  // the last entry below this page
      above.back().child = number;
      prev = number;
      number = next;
    }
    return above;
  }

  uint32_t NewIndexPage() {
    const uint32_t page = alloc_.NewPage(pages_);
    alloc_.SetInMap(pages_, map_, page, true);
    return page;
  }

  static size_t Common(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }

  void Write(uint32_t number, const IndexPage& page) {
    PageBuffer& buf = pages_.Modify(number);
    EncodeIndexPage(page, f_, buf);
    if (++written_ % kBatchPages == 0) pager_.Commit(pages_);
  }

  Pager& pager_;
  PageSet& pages_;
  PageAllocator& alloc_;
  const Format& f_;
  uint32_t owner_;
  uint32_t root_;
  RowId map_;
  uint32_t capacity_;
  size_t written_ = 0;
};

}  // namespace jet
