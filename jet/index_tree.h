// Changing an index tree one entry at a time, inside one operation: find a key, insert and
// remove an entry, split pages that fill up, merge and free pages that empty.
//
// Shape: the root stays on the page the index definition names. A node page holds, for each
// child but the last, that child's last entry; the last child is the node's tail page. The
// pages of one level are linked through prev/next in index order (index_tree_reader.h lists
// every rule a sound tree keeps). A page that fills up is split (the new page takes the lower
// half, or all but a new last entry, as when rows arrive in key order). A leaf that empties, or
// that falls below a quarter full and fits into the next leaf, is freed and unlinked; a root left
// with a single child takes that child's entries when they fit.
//
// Every change is staged in the operation's PageSet; a damaged page met on the way throws
// JetError, and the caller drops the PageSet.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "jet/index_page.h"
#include "jet/index_view_cache.h"
#include "jet/pager.h"

namespace jet {

// Where an index gets its new pages and where freed ones go.
class IndexPageAllocator {
 public:
  virtual ~IndexPageAllocator() = default;
  virtual uint32_t Allocate(PageSet& pages) = 0;
  virtual void Release(PageSet& pages, uint32_t page) = 0;
};

// One index being changed inside one operation: pages are decoded on first use, changed in
// memory, and written into the PageSet by Flush. Pages not changed yet are looked at in place,
// through views: those of staged pages are the tree's own, those of the pages as the pager has
// them come from views (the database's cache, kept between operations). Throws JetError for a
// damaged tree.
class IndexTree {
 public:
  IndexTree(Pager& pager, PageSet& pages, const Format& format, IndexViewCache& views,
            uint32_t table_page, uint32_t root, IndexPageAllocator& allocator);
  ~IndexTree();
  IndexTree(IndexTree&&) = default;

  // Whether some entry has exactly this key.
  bool ContainsKey(const std::vector<uint8_t>& key);
  // Adds the entry; throws when that exact entry (key and row) is already there. Returns
  // whether no entry next to it has the same key (a new key, as far as its page shows).
  bool Insert(const IndexEntry& entry);
  // Removes the entry; false when it is not there. key_remains (when given) tells whether an
  // entry next to it has the same key (the key stays in the index, as far as its page shows).
  bool Remove(const IndexEntry& entry, bool* key_remains = nullptr);
  // Stages every changed page.
  void Flush();

 private:
  struct Step {
    uint32_t page;
    int slot;  // the node entry followed; -1 for the tail
  };

  IndexPage& Load(uint32_t page);
  // The page as it stands (staged or in the file), owner checked. Valid until the page is
  // changed.
  const IndexPageView& View(uint32_t page);
  void MarkDirty(uint32_t page) { dirty_.insert(page); }
  // Root-to-leaf path towards the place of entry; the leaf is the last step (slot unused).
  std::vector<Step> Descend(const IndexEntry& entry, bool for_insert);
  // appended: the new entry is the page's last.
  void FixOverflow(std::vector<Step>& path, size_t depth, bool appended);
  bool Remove(const IndexEntry& entry, bool& key_remains);
  void FreePage(std::vector<Step>& path, size_t depth);
  void MergeIntoNext(std::vector<Step>& path, size_t depth);
  void RefreshSeparators(const std::vector<Step>& path, size_t depth);
  bool SubtreeLast(uint32_t page, IndexEntry& out, int depth_left);
  // Position of the node entry leading to child, or -1.
  static int SlotOf(const IndexPage& parent, uint32_t child);
  void CollapseRoot();
  // Whether the root leaves out the prefix its entries share (Jet 4 roots do not).
  bool RootSharesPrefix() const;
  size_t SplitPoint(const std::vector<IndexEntry>& entries, bool leaf, bool appending) const;

  Pager& pager_;
  PageSet& pages_;
  const Format& format_;
  IndexViewCache& views_;
  uint32_t table_page_;
  uint32_t root_;
  IndexPageAllocator& allocator_;
  uint32_t capacity_;
  std::map<uint32_t, IndexPage> loaded_;
  std::set<uint32_t> dirty_;
  std::set<uint32_t> freed_;
  std::map<uint32_t, std::unique_ptr<IndexPageView>> staged_views_;
};

}  // namespace jet
