#include "jet/index_maintenance.h"

#include <memory>
#include <optional>
#include <string>

#include "jet/error.h"
#include "jet/index_row_key.h"
#include "jet/index_tree.h"
#include "jet/page_alloc.h"
#include "jet/table.h"

namespace jet {
namespace {

// New index pages come from the end of the file and are recorded in the index's usage map;
// a freed page is cleared, taken out of that map and given back to the database's free map.
class MappedAllocator : public IndexPageAllocator {
 public:
  MappedAllocator(PageAllocator& pages, RowId index_map) : pages_(pages), map_(index_map) {}
  uint32_t Allocate(PageSet& set) override {
    const uint32_t page = pages_.NewPage(set);
    pages_.SetInMap(set, map_, page, true);
    return page;
  }
  void Release(PageSet& set, uint32_t page) override {
    PageBuffer& buf = set.Modify(page);
    std::fill(buf.begin(), buf.end(), uint8_t{0});
    pages_.SetInMap(set, map_, page, false);
    pages_.FreePage(set, page);
  }

 private:
  PageAllocator& pages_;
  RowId map_;
};

// The name users know a physical index by (the primary key's, when several share it).
std::string IndexName(const TableDef& def, size_t real) {
  const IndexDef* found = nullptr;
  for (const IndexDef& ix : def.indexes) {
    if (ix.real_index != real) continue;
    if (found == nullptr || ix.primary_key()) found = &ix;
  }
  return found != nullptr ? found->name : "#" + std::to_string(real);
}

bool IsPrimaryKey(const TableDef& def, size_t real) {
  for (const IndexDef& ix : def.indexes) {
    if (ix.real_index == real && ix.primary_key()) return true;
  }
  return false;
}

std::string ColumnList(const TableDef& def, const RealIndex& ri) {
  std::string s;
  for (const IndexColumn& ic : ri.columns) {
    const ColumnDef* c = def.ColumnByNumber(ic.column_number);
    if (!s.empty()) s += ", ";
    s += c != nullptr ? c->name : "?";
  }
  return s;
}

// Refuses, before anything is looked up, a table whose indexes this engine cannot keep: Jet 3
// files, and text columns under another sort order than General.
void RequireMaintainable(const Table& table) {
  const TableDef& def = table.def();
  if (def.real_indexes.empty()) return;
  if (table.context().format->version != JetVersion::kJet4) {
    throw JetError("table '" + table.name() + "' has indexes, which can only be updated in Jet 4 files");
  }
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    for (const IndexColumn& ic : def.real_indexes[i].columns) {
      const ColumnDef* c = def.ColumnByNumber(ic.column_number);
      if (c == nullptr) throw JetError("index '" + IndexName(def, i) + "' names a missing column");
      try {
        RequireKeyableColumn(*c);
      } catch (const JetError& e) {
        throw JetError("table '" + table.name() + "', index " + IndexName(def, i) + ": " + e.what());
      }
    }
  }
}

uint32_t EntryCountOffset(const Format& f, size_t real) {
  return f.tdef_header_end + static_cast<uint32_t>(real) * f.tdef_real_index_count_size + 4;
}

// The definition's per-index count of distinct keys, a statistic kept in step as far as it goes.
void AdjustDistinctCount(PageSet& pages, const Table& table, size_t real, int delta) {
  const Format& f = *table.context().format;
  const uint32_t off = EntryCountOffset(f, real);
  if (off + 4 > f.page_size) return;
  PageBuffer& page = pages.Modify(table.def().page);
  const uint32_t now = LoadU32(&page[off]);
  const uint32_t next = delta < 0 ? (now == 0 ? 0 : now - 1) : now + 1;
  StoreU32(&page[off], next);
}

// The database's views of index pages; a table opened without a database keeps them for one
// row only.
IndexViewCache& ViewsOf(const Table& table, IndexViewCache& own) {
  IndexViewCache* views = table.context().index_views;
  return views != nullptr ? *views : own;
}

// The database's allocator, which learns once per session which pages the free map marks
// wrongly; a table opened without a database gets one of its own for the row.
PageAllocator& AllocatorOf(const Table& table, std::optional<PageAllocator>& own) {
  if (PageAllocator* shared = table.context().allocator) return *shared;
  return own.emplace(*table.context().pager, *table.context().format);
}

struct Planned {
  size_t real;
  IndexEntry entry;
  bool has_null;
};

// Keys of every index the row belongs in; refuses nulls that an index forbids.
std::vector<Planned> PlanEntries(const Table& table, RowId row, const std::vector<Value>& values,
                                 bool inserting) {
  const TableDef& def = table.def();
  std::vector<Planned> plan;
  plan.reserve(def.real_indexes.size());
  for (size_t i = 0; i < def.real_indexes.size(); ++i) {
    const RealIndex& ri = def.real_indexes[i];
    const bool has_null = AnyIndexColumnNull(def, ri, values);
    if (inserting && has_null && ((ri.flags & kIndexRequired) != 0 || IsPrimaryKey(def, i))) {
      throw JetError("null in index " + IndexName(def, i) + " of table '" + table.name() +
                     "', which requires a value in " + ColumnList(def, ri));
    }
    if (!RowBelongsInIndex(def, ri, values)) continue;
    Planned p{i, {}, has_null};
    try {
      p.entry.key = RowIndexKey(def, ri, values);
    } catch (const JetError& e) {
      throw JetError("table '" + table.name() + "', index " + IndexName(def, i) + ": " + e.what());
    }
    p.entry.row = row;
    plan.push_back(std::move(p));
  }
  return plan;
}

// What a change of one row's index entries works with: the entries planned for it, and the
// pager, allocator and page views its trees are opened on.
struct IndexChange {
  IndexChange(Table& t, RowId row, const std::vector<Value>& values, bool inserting)
      : table(t),
        def(t.def()),
        plan(PlanEntries(t, row, values, inserting)),
        pager(*t.context().pager),
        format(*t.context().format),
        allocator(AllocatorOf(t, own_allocator)),
        views(ViewsOf(t, own_views)) {}

  // The tree of the k-th planned index, its pages taken from and given back through pages.
  IndexTree Tree(PageSet& pages, size_t k, MappedAllocator& index_pages) {
    return IndexTree(pager, pages, format, views, def.page, def.real_indexes[plan[k].real].first_page, index_pages);
  }

  Table& table;
  const TableDef& def;
  std::vector<Planned> plan;
  Pager& pager;
  const Format& format;
  std::optional<PageAllocator> own_allocator;
  PageAllocator& allocator;
  IndexViewCache own_views;
  IndexViewCache& views;
};

}  // namespace


void IndexRowInserted(PageSet& pages, Table& table, RowId row, const std::vector<Value>& values) {
  if (table.def().real_indexes.empty()) return;
  RequireMaintainable(table);
  IndexChange change(table, row, values, /*inserting=*/true);
  const TableDef& def = change.def;
  const std::vector<Planned>& plan = change.plan;

  // Every refusal comes before the first change. Both lists are sized up front: a tree keeps
  // a reference to its allocator.
  std::vector<MappedAllocator> index_pages;
  std::vector<IndexTree> trees;
  index_pages.reserve(plan.size());
  trees.reserve(plan.size());
  for (size_t k = 0; k < plan.size(); ++k) {
    const RealIndex& ri = def.real_indexes[plan[k].real];
    index_pages.emplace_back(change.allocator, ri.usage_map);
    trees.push_back(change.Tree(pages, k, index_pages.back()));
    if ((ri.flags & kIndexUnique) != 0 && !plan[k].has_null && trees[k].ContainsKey(plan[k].entry.key)) {
      throw JetError(ErrorKind::kDuplicateKey,
                     "duplicate key in index " + IndexName(def, plan[k].real) + " of table '" + table.name() +
                         "': another row has the same " + ColumnList(def, ri),
                     {.table = table.name(), .column = ColumnList(def, ri)});
    }
  }
  for (size_t k = 0; k < plan.size(); ++k) {
    const bool new_key = trees[k].Insert(plan[k].entry);
    trees[k].Flush();
    if (new_key) AdjustDistinctCount(pages, table, plan[k].real, +1);
  }
}

void IndexRowDeleted(PageSet& pages, Table& table, RowId row, const std::vector<Value>& values) {
  if (table.def().real_indexes.empty()) return;
  RequireMaintainable(table);
  IndexChange change(table, row, values, /*inserting=*/false);
  const TableDef& def = change.def;
  for (size_t k = 0; k < change.plan.size(); ++k) {
    const Planned& p = change.plan[k];
    MappedAllocator index_pages(change.allocator, def.real_indexes[p.real].usage_map);
    IndexTree tree = change.Tree(pages, k, index_pages);
    bool key_remains = false;
    if (!tree.Remove(p.entry, &key_remains)) {
      throw JetError("index " + IndexName(def, p.real) + " of table '" + table.name() +
                     "' has no entry for row " + std::to_string(row.page) + ":" +
                     std::to_string(row.row) + "; the index is damaged (mdbtool check names the fault)");
    }
    tree.Flush();
    if (!key_remains) AdjustDistinctCount(pages, table, p.real, -1);
  }
}

}  // namespace jet
