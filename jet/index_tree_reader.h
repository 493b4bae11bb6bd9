// Reading an index tree whole, for the check and for repair: every leaf entry in tree order, the
// pages reached, and every structural fault the walk meets, so a damaged tree is described rather
// than refused.
//
// The shape a sound tree has (index_page.h for one page, index_tree.h for how changes keep it):
// every page is an index page owned by the table; entries are in order inside each page and
// across pages; each node entry equals the last entry of its child, and the node's tail page
// follows its last entry; every page of a level is one level below its parent, a leaf is level
// 0; the pages of one level are chained through prev/next in tree order; each page's free-space
// field matches its entries; no page is reached twice and the tree is at most kMaxIndexDepth
// deep.
//
// Reads only committed pages (or those of the open transaction) through the pager. Throws
// nothing for a damaged page: a page that cannot be read or decoded is a fault, and the walk
// goes on without what lies below it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "jet/format.h"
#include "jet/index_page.h"
#include "jet/pager.h"

namespace jet {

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

}  // namespace jet
