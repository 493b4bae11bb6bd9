// An index as a tree of index pages (index_page.h): the keys of rows, reading a whole tree with
// every structural fault it has, and changing one entry at a time.
//
// Shape: the root stays on the page the index definition names. A node page holds, for each
// child but the last, that child's last entry; the last child is the node's tail page. The
// pages of one level are linked through prev/next in index order. A page that fills up is
// split (the new page takes the lower half, or all but a new last entry, as when rows arrive
// in key order). A leaf that empties, or that falls below a quarter full and fits into the
// next leaf, is freed and unlinked; a root left with a single child takes that child's
// entries when they fit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jet/index_page.h"
#include "jet/pager.h"
#include "jet/table_def.h"
#include "jet/value.h"

namespace jet {

// The key a row has in the index. Throws JetError naming the column (and the character) when
// the value has no key this engine knows.
std::vector<uint8_t> RowIndexKey(const TableDef& def, const RealIndex& index,
                                 const std::vector<Value>& values);
// Throws JetError for a text column whose sort order has no known keys (any but General).
void RequireKeyableColumn(const ColumnDef& column);
// Whether any (every) indexed column of the row is null.
bool AnyIndexColumnNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);
bool AllIndexColumnsNull(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);
// Whether the row has an entry: an index that ignores nulls leaves out rows whose indexed
// columns are all null.
bool RowBelongsInIndex(const TableDef& def, const RealIndex& index, const std::vector<Value>& values);

struct IndexFault {
  uint32_t page = 0;
  std::string message;
};

// Everything a walk from the root finds: the leaf entries in tree order, the pages reached,
// and each structural fault (page type and owner, order inside and across pages, node entries
// that do not match their child, sibling links, levels, free-space fields, loops).
struct IndexContents {
  std::vector<IndexEntry> entries;
  std::vector<uint32_t> entry_pages;  // the leaf page of each entry
  std::vector<uint32_t> pages;
  std::vector<IndexFault> faults;
};
IndexContents ReadIndexTree(Pager& pager, const Format& format, uint32_t table_page,
                            uint32_t root);

// Where an index gets its new pages and where freed ones go.
class IndexPageAllocator {
 public:
  virtual ~IndexPageAllocator() = default;
  virtual uint32_t Allocate(PageSet& pages) = 0;
  virtual void Release(PageSet& pages, uint32_t page) = 0;
};

// One index being changed inside one operation: pages are decoded on first use, changed in
// memory, and written into the PageSet by Flush. Throws JetError for a damaged tree.
class IndexTree {
 public:
  IndexTree(Pager& pager, PageSet& pages, const Format& format, uint32_t table_page,
            uint32_t root, IndexPageAllocator& allocator);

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
