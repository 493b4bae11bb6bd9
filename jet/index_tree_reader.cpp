/*
 * Walks the tree depth first from the root and gathers leaf entries, pages and faults into one
 * IndexContents. Visit hands each child the bounds and level it must keep to, and gets back the
 * level found. Along the way it records sibling links per depth, which CheckLinks compares only
 * after the walk, when the order within each depth is complete. A JetError while reading a page
 * ends just that branch.
 */
#include "jet/index_tree_reader.h"

#include <map>
#include <unordered_set>

#include "jet/error.h"

namespace jet {
namespace {

class TreeReader {
 public:
  TreeReader(Pager& pager, const Format& format, uint32_t table_page, IndexContents& out)
      : pager_(pager), format_(format), table_page_(table_page), out_(out) {}

  void Run(uint32_t root) {
    Visit(root, nullptr, nullptr, 0, -1);
    CheckLinks();
  }

 private:
  void Fault(uint32_t page, const std::string& message) {
    out_.faults.push_back(IndexFault{page, message});
  }

  // Visits page, whose entries must all lie after `low` and up to `high` (nullptr: open).
  // expected_level: -1 for the root. Returns the page's level, or -1 when it could not be read.
  int Visit(uint32_t page, const IndexEntry* low, const IndexEntry* high, int depth,
            int expected_level) {
    if (depth > kMaxIndexDepth) {
      Fault(page, "index tree deeper than " + std::to_string(kMaxIndexDepth) + " levels");
      return -1;
    }
    // The page is marked before it is read, so a child link back to an ancestor stops here instead
    // of recursing.
    if (!seen_.insert(page).second) {
      Fault(page, "index page reached twice (a loop or a shared page)");
      return -1;
    }
    IndexPage p;
    try {
      PageRef ref = pager_.Read(page);
      p = DecodeIndexPage(pager_.View(ref, page), format_);
    } catch (const JetError& e) {
      Fault(page, e.what());
      return -1;
    }
    out_.pages.push_back(page);
    if (p.owner != table_page_) {
      Fault(page, "index page belongs to table definition page " + std::to_string(p.owner));
    }
    if (p.stored_free != p.actual_free) {
      Fault(page, "free space field says " + std::to_string(p.stored_free) + ", the entries leave " +
                      std::to_string(p.actual_free));
    }
    if (p.leaf && p.level != 0) Fault(page, "leaf page with level " + std::to_string(p.level));
    // A wrong level is noted but does not stop the walk; the children are measured against the
    // level this page states.
    if (expected_level >= 0 && p.level != expected_level) {
      Fault(page, "index page at level " + std::to_string(p.level) + " where level " +
                      std::to_string(expected_level) + " belongs");
    }
    for (size_t i = 1; i < p.entries.size(); ++i) {
      if (!(p.entries[i - 1] < p.entries[i])) {
        Fault(page, "index entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                        " out of order");
      }
    }
    if (!p.entries.empty()) {
      if (low != nullptr && !(*low < p.entries.front())) {
        Fault(page, "first entry does not come after the entries of the page before it");
      }
      if (high != nullptr && p.entries.back() > *high) {
        Fault(page, "last entry comes after the node entry that leads to this page");
      }
    }
    // Pages are recorded left to right. One that could not be read is missing here, so its
    // neighbours get link faults too: with B unreadable in A, B, C, page A is expected to point to
    // C.
    levels_[depth].push_back(LinkInfo{page, p.prev, p.next});
    if (p.leaf) {
      if (p.tail != 0 && depth == 0) {
        // A root leaf has no tail; elsewhere Access leaves it zero as well.
        Fault(page, "leaf page names a tail page " + std::to_string(p.tail));
      }
      for (IndexEntry& e : p.entries) {
        out_.entries.push_back(std::move(e));
        out_.entry_pages.push_back(page);
      }
      return 0;
    }
    const int level = p.level;
    // A node claiming level 0 has no valid level for its children, so -1 switches their check off.
    const int child_level = level > 0 ? level - 1 : -1;
    // The lower bound is exclusive and the upper inclusive: node entries 10 and 20 give the
    // children (low, 10] and (10, 20], and the tail (20, high].
    const IndexEntry* before = low;
    int child_seen_level = -1;
    for (const IndexEntry& e : p.entries) {
      // If the count is still first_new after the visit, the subtree added no leaf entries;
      // otherwise the last one added is the subtree's last.
      const size_t first_new = out_.entries.size();
      child_seen_level = Visit(e.child, before, &e, depth + 1, child_level);
      // An unreadable child is skipped, having its own fault already. A readable child with
      // unreadable pages below it is still compared, so one bad leaf can cause further faults
      // here.
      if (child_seen_level >= 0) {
        if (out_.entries.size() == first_new) {
          Fault(e.child, "index page is empty but its node entry on page " + std::to_string(page) +
                             " remains");
        } else if (!(out_.entries.back() == e)) {
          Fault(page, "node entry for page " + std::to_string(e.child) +
                          " differs from that page's last entry");
        }
      }
      before = &e;
    }
    // A tail equal to the last entry's child was visited in the loop; going there again would
    // report it as reached twice.
    if (p.tail != 0 && (p.entries.empty() || p.tail != p.entries.back().child)) {
      Visit(p.tail, before, high, depth + 1, child_level);
    } else if (p.entries.empty()) {
      Fault(page, "index node page without entries or tail page");
    }
    return level;
  }

  // Pages of one level, in tree order, must be chained through prev/next.
  void CheckLinks() {
    // Levels are keyed by distance from the root, not by the stored level. For pages 5, 9, 12,
    // page 9 needs prev 5 and next 12, and the outer links are 0.
    for (const auto& [depth, pages] : levels_) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const uint32_t want_prev = i == 0 ? 0 : pages[i - 1].page;
        const uint32_t want_next = i + 1 == pages.size() ? 0 : pages[i + 1].page;
        if (pages[i].prev != want_prev) {
          Fault(pages[i].page, "previous-page link is " + std::to_string(pages[i].prev) +
                                   ", expected " + std::to_string(want_prev));
        }
        if (pages[i].next != want_next) {
          Fault(pages[i].page, "next-page link is " + std::to_string(pages[i].next) +
                                   ", expected " + std::to_string(want_next));
        }
      }
    }
  }

  struct LinkInfo {
    uint32_t page, prev, next;
  };

  Pager& pager_;
  const Format& format_;
  uint32_t table_page_;
  IndexContents& out_;
  std::unordered_set<uint32_t> seen_;
  std::map<int, std::vector<LinkInfo>> levels_;
};

}  // namespace

IndexContents ReadIndexTree(Pager& pager, const Format& format, uint32_t table_page, uint32_t root) {
  IndexContents out;
  TreeReader(pager, format, table_page, out).Run(root);
  return out;
}

}  // namespace jet
