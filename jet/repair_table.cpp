#include "jet/repair_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "jet/bytes.h"
#include "jet/index_page.h"
#include "jet/index_tree_builder.h"
#include "jet/index_row_key.h"
#include "jet/index_tree_reader.h"
#include "jet/page_alloc.h"
#include "jet/pages_in_use.h"
#include "jet/table.h"
#include "jet/transaction.h"
#include "jet/usage_map.h"


namespace jet {
namespace {


// Rows named in one line at most; the rest are counted.
constexpr size_t kRowsNamed = 10;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }
std::string RowName(RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

bool PrimaryKey(const TableDef& def, size_t real) {
  for (const IndexDef& ix : def.indexes) {
    if (ix.real_index == real && ix.primary_key()) return true;
  }
  return false;
}

// A value as its user would recognise it in a message.
std::string ValueText(const Value& v) {
  struct Visitor {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(uint8_t x) const { return std::to_string(x); }
    std::string operator()(int16_t x) const { return std::to_string(x); }
    std::string operator()(int32_t x) const { return std::to_string(x); }
    std::string operator()(float x) const { return std::to_string(x); }
    std::string operator()(double x) const { return std::to_string(x); }
    std::string operator()(const Money& m) const { return FormatMoney(m); }
    std::string operator()(const Numeric& n) const { return FormatNumeric(n); }
    std::string operator()(const DateTime& d) const { return FormatDateTime(d); }
    std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
    std::string operator()(const Binary& b) const { return std::to_string(b.bytes.size()) + " bytes"; }
    std::string operator()(const Guid& g) const { return FormatGuid(g); }
  };
  return std::visit(Visitor{}, v);
}

// The entries one index should hold, as the scan found them: keys end to end in one buffer,
// so that a table of millions of rows costs its key bytes and a few words a row.

// What one user table's rows say its derived structures should be, and the mending of them.
class TableMender {
 public:
  // faulty: the names (IndexNames) of the indexes the check found at fault; only they are
  // planned from the rows and rebuilt.
  TableMender(Database& db, std::string name, RepairReport& report, RootKeepers& keepers,
              std::set<std::string> faulty)
      : db_(db), name_(std::move(name)), report_(report), keepers_(keepers), faulty_(std::move(faulty)) {}

  void Run() {
    std::unique_ptr<Table> table;
    try {
      table = db_.OpenTable(name_);
    } catch (const JetError& e) {
      Left("", std::string("the definition cannot be read (") + e.what() + "): the table is left as it is");
      return;
    }
    def_ = table->def();
    // The old trees are read before the rows, and only their summary kept, so that a tree and
    // the entries planned for it are never in memory together.
    old_trees_.resize(def_.real_indexes.size());
    for (size_t i = 0; i < def_.real_indexes.size(); ++i) {
      if (faulty_.count(IndexNames(def_, i)) == 0) continue;
      IndexContents tree = ReadIndexTree(db_.pager(), db_.format(), def_.page, def_.real_indexes[i].first_page);
      OldTree& old = old_trees_[i];
      old.faults = tree.faults.size();
      old.entries = tree.entries.size();
      old.pages = std::move(tree.pages);
      std::sort(old.pages.begin(), old.pages.end());
      EntryDigest digest;
      for (const IndexEntry& e : tree.entries) digest.Add(e.key, e.row);
      old.digest = digest.value;
    }
    if (!Scan(*table)) return;
    MendCounts();
    std::vector<std::vector<uint32_t>> maps(def_.real_indexes.size());
    std::vector<bool> maps_read(def_.real_indexes.size(), false);
    for (size_t i = 0; i < def_.real_indexes.size(); ++i) {
      try {
        // Marks past the end of the file are kept here, so the rebuild clears them.
        UsageMapWalk walk = WalkUsageMap(db_.pager(), db_.format(), def_.real_indexes[i].usage_map);
        maps[i] = std::move(walk.pages);
        maps[i].insert(maps[i].end(), walk.past_end.begin(), walk.past_end.end());
        std::sort(maps[i].begin(), maps[i].end());
        maps_read[i] = true;
      } catch (const JetError& e) {
        Left(IndexNames(def_, i), std::string("its usage map cannot be read (") + e.what() + "): not rebuilt");
      }
    }
    for (size_t i = 0; i < def_.real_indexes.size(); ++i) {
      if (!maps_read[i]) continue;
      try {
        MendIndex(i, maps);
      } catch (const JetError& e) {
        Left(IndexNames(def_, i), std::string("not rebuilt (") + e.what() + ")");
      }
    }
  }

 private:
  // What an old tree held, in short: its entries in tree order as a digest.
  struct OldTree {
    size_t faults = 0;
    size_t entries = 0;
    std::vector<uint32_t> pages;  // ascending
    uint64_t digest = 0;
  };

  // FNV-1a over each entry's key length, key and row, in order.
  struct EntryDigest {
    uint64_t value = 14695981039346656037ull;
    void Byte(uint8_t b) { value = (value ^ b) * 1099511628211ull; }
    void Word(uint32_t w) {
      for (int k = 0; k < 4; ++k) Byte(static_cast<uint8_t>(w >> (8 * k)));
    }
    void Add(std::span<const uint8_t> key, RowId row) {
      Word(static_cast<uint32_t>(key.size()));
      for (uint8_t b : key) Byte(b);
      Word(row.Pack());
    }
  };

  struct Planned {
    bool wanted = false;              // the check found the index at fault
    PlannedEntries entries;
    std::vector<uint32_t> with_null;  // packed rows with a null in an indexed column, ascending
    std::vector<RowId> null_in_required;
    std::string refused;              // why a key could not be built
  };

  void Mended(const std::string& index, const std::string& what) {
    report_.mended.push_back(Where(index) + what);
  }
  void Left(const std::string& index, const std::string& what) { report_.left.push_back(Where(index) + what); }
  std::string Where(const std::string& index) const {
    return "table " + Quoted(name_) + (index.empty() ? "" : " index " + Quoted(index)) + ": ";
  }

  bool Scan(Table& table) {
    planned_.assign(def_.real_indexes.size(), Planned{});
    for (size_t i = 0; i < def_.real_indexes.size(); ++i) planned_[i].wanted = faulty_.count(IndexNames(def_, i)) != 0;
    RowId last;
    try {
      Cursor cursor(table);
      for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
        last = cursor.row_id();
        const std::vector<Value>& values = cursor.values();
        ++rows_;
        for (size_t c = 0; c < def_.columns.size(); ++c) {
          if (def_.columns[c].type != ColumnType::kLong || !def_.columns[c].auto_number()) continue;
          if (const auto* v = std::get_if<int32_t>(&values[c]); v != nullptr && *v > max_auto_) max_auto_ = *v;
        }
        for (size_t i = 0; i < def_.real_indexes.size(); ++i) Note(i, cursor.row_id(), values);
      }
    } catch (const JetError& e) {
      Left("", std::string("rows cannot be read") + (last.page != 0 ? " after row " + RowName(last) : "") + " (" +
                   e.what() + "): the table is left as it is, no row dropped");
      return false;
    }
    return true;
  }

  void Note(size_t i, RowId row, const std::vector<Value>& values) {
    const RealIndex& ri = def_.real_indexes[i];
    Planned& p = planned_[i];
    if (!p.wanted || !p.refused.empty() || !RowBelongsInIndex(def_, ri, values)) return;
    if (AnyIndexColumnNull(def_, ri, values)) {
      p.with_null.push_back(row.Pack());
      if ((ri.flags & kIndexRequired) != 0 || PrimaryKey(def_, i)) p.null_in_required.push_back(row);
    }
    try {
      p.entries.Add(RowIndexKey(def_, ri, values), row);
    } catch (const JetError& e) {
      p.refused = std::string(e.what()) + " (row " + RowName(row) + ")";
      p.entries.Clear();
    }
  }

  void MendCounts() {
    Pager& pager = db_.pager();
    const Format& f = db_.format();
    PageSet pages(pager);
    const uint32_t stored = LoadU32(pager.Read(def_.page)->data() + f.tdef_row_count_offset);
    if (stored != rows_) {
      StoreU32(pages.Modify(def_.page).data() + f.tdef_row_count_offset, static_cast<uint32_t>(rows_));
      Mended("", "stored row count " + std::to_string(stored) + " set to " + std::to_string(rows_) +
                     ", the rows the table holds");
    }
    const uint32_t counter = LoadU32(pager.Read(def_.page)->data() + f.tdef_autonumber_offset);
    if (max_auto_ > 0 && counter < static_cast<uint32_t>(max_auto_)) {
      StoreU32(pages.Modify(def_.page).data() + f.tdef_autonumber_offset, static_cast<uint32_t>(max_auto_));
      Mended("", "autonumber counter " + std::to_string(counter) + " raised to " + std::to_string(max_auto_) +
                     ", the highest number in use");
    }
    if (!pages.empty()) pager.Commit(pages);
  }

  // The rows named, at most kRowsNamed of them.
  static std::string Rows(const std::vector<RowId>& rows) {
    std::string s;
    for (size_t k = 0; k < rows.size() && k < kRowsNamed; ++k) s += (k == 0 ? "" : ", ") + RowName(rows[k]);
    if (rows.size() > kRowsNamed) s += " and " + std::to_string(rows.size() - kRowsNamed) + " more";
    return s;
  }

  // The values of the index's columns in the rows, read again (only for naming them).
  std::string Values(size_t i, RowId a, RowId b) {
    auto table = db_.OpenTable(name_);
    Cursor cursor(*table);
    std::string out;
    for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
      if (!(cursor.row_id() == a) && !(cursor.row_id() == b)) continue;
      std::string row;
      for (const IndexColumn& ic : def_.real_indexes[i].columns) {
        for (size_t c = 0; c < def_.columns.size(); ++c) {
          if (def_.columns[c].number != ic.column_number) continue;
          row += (row.empty() ? "" : ", ") + def_.columns[c].name + "=" + ValueText(cursor.values()[c]);
        }
      }
      return row;  // both rows share the key, so one row's values say it
    }
    return out;
  }

  void MendIndex(size_t i, std::vector<std::vector<uint32_t>>& maps) {
    const RealIndex& ri = def_.real_indexes[i];
    const std::string name = IndexNames(def_, i);
    Planned& p = planned_[i];
    if (!p.wanted) return;
    if (!p.null_in_required.empty()) {
      Left(name, "null in a required or primary-key index in row " + Rows(p.null_in_required) +
                     ": the rows are the user's to correct");
    }
    if (!p.refused.empty()) {
      Left(name, "a key cannot be built: " + p.refused + ": not rebuilt");
      return;
    }
    p.entries.Sort();
    std::sort(p.with_null.begin(), p.with_null.end());
    if ((ri.flags & kIndexUnique) != 0) {
      std::vector<std::pair<RowId, RowId>> same;
      for (size_t k = 1; k < p.entries.size(); ++k) {
        if (CompareKeys(p.entries.Key(k - 1), p.entries.Key(k)) != 0) continue;
        // Keys with a null never collide.
        if (std::binary_search(p.with_null.begin(), p.with_null.end(), p.entries.Row(k).Pack())) continue;
        same.emplace_back(p.entries.Row(k - 1), p.entries.Row(k));
      }
      if (!same.empty()) {
        std::string rows;
        for (size_t k = 0; k < same.size() && k < kRowsNamed; ++k) {
          rows += (k == 0 ? "" : "; ") + RowName(same[k].first) + " and " + RowName(same[k].second) + " (" +
                  Values(i, same[k].first, same[k].second) + ")";
        }
        if (same.size() > kRowsNamed) rows += " and " + std::to_string(same.size() - kRowsNamed) + " more pairs";
        Left(name, "the rows themselves break the unique index: rows " + rows +
                       " share a key; not rebuilt (remove or change one of each pair)");
        return;
      }
    }
    Pager& pager = db_.pager();
    const Format& f = db_.format();
    OldTree& tree = old_trees_[i];
    bool same = tree.faults == 0 && tree.pages == maps[i] && tree.entries == p.entries.size();
    if (same) {
      EntryDigest digest;
      for (size_t k = 0; k < p.entries.size(); ++k) digest.Add(p.entries.Key(k), p.entries.Row(k));
      same = digest.value == tree.digest;
    }
    if (same) return;
    const size_t old_faults = tree.faults;
    const std::vector<uint32_t> tree_pages = std::move(tree.pages);

    // The tree goes on the root page the definition names when that page is this index's to
    // overwrite; else (another table's page, another index's root, a data page, no page of the
    // file) on a new page, which the definition then names. The old page is left as it is.
    const uint32_t old_root = ri.first_page;
    std::string moved;
    if (old_root < 2 || old_root >= pager.page_count()) {
      moved = "page " + std::to_string(old_root) + " is no page of the file";
    } else if (!Rebuildable(old_root)) {
      moved = "page " + std::to_string(old_root) + " is not an index page of the table";
    } else if (auto k = keepers_.find(old_root); k != keepers_.end() && k->second != std::make_pair(def_.page, i)) {
      moved = "page " + std::to_string(old_root) + " is the root of another index";
    }
    // The pages the other indexes of the table hold, and every index's root, are never given
    // away, whatever this index's damaged tree or map says of them.
    std::set<uint32_t> others;
    for (size_t k = 0; k < maps.size(); ++k) {
      if (k == i) continue;
      others.insert(maps[k].begin(), maps[k].end());
      others.insert(def_.real_indexes[k].first_page);
    }
    for (const auto& [page, keeper] : keepers_) others.insert(page);
    // A tree read from a root that is not this index's is not this index's either.
    std::set<uint32_t> old(maps[i].begin(), maps[i].end());
    if (moved.empty()) old.insert(tree_pages.begin(), tree_pages.end());

    PageSet pages(pager);
    PageAllocator& alloc = db_.allocator();
    const size_t entries = p.entries.size();
    size_t released = 0;
    const std::vector<uint32_t> old_marked = maps[i];  // ascending
    for (uint32_t page : maps[i]) alloc.SetInMap(pages, ri.usage_map, page, false);
    for (uint32_t page : old) {
      if (page >= pager.page_count() || others.count(page) != 0 || !Rebuildable(page)) continue;
      if (moved.empty() && page == old_root) continue;
      alloc.FreePage(pages, page);
      ++released;
    }
    // Handed over before the tree takes pages: giving pages back may have turned an inline map
    // of free pages into one of usage-map pages at the end of the file, which the allocator
    // reads only once the pager has them.
    pager.Commit(pages);
    const uint32_t root = moved.empty() ? old_root : alloc.NewPage(pages);
    if (!moved.empty()) {
      SetRoot(pages, i, root);
      keepers_[root] = {def_.page, i};
    }
    alloc.SetInMap(pages, ri.usage_map, root, true);
    TreeBuilder(pager, pages, alloc, f, def_.page, root, ri.usage_map).Build(p.entries);
    pager.Commit(pages);
    p.entries.Clear();
    // Pages the old map marked that are no index page of the table (a page of the old tree whose
    // type the damage changed) and that no structure of the file uses now: they were this
    // index's alone, and go back to the map of free pages too. Judged only when every structure
    // could be read.
    const FreePagesInUse use = FindFreePagesInUse(pager, f, db_.context().code_page);
    if (use.unreadable.empty()) {
      for (uint32_t page : use.unowned) {
        if (!std::binary_search(old_marked.begin(), old_marked.end(), page) && old.count(page) == 0) continue;
        if (Rebuildable(page)) continue;  // freed above, or kept as the root
        alloc.FreePage(pages, page);
        ++released;
      }
      pager.Commit(pages);
    }
    maps[i] = WalkUsageMap(pager, f, ri.usage_map).pages;
    Mended(name, "rebuilt from the rows (" + std::to_string(entries) + " entries; " +
                     std::to_string(old_faults) + " faults in the old tree; " + std::to_string(released) +
                     " old pages given back to the map of free pages" +
                     (moved.empty() ? "" : "; on a new root page " + std::to_string(root) + ", as " + moved) + ")");
  }

  // Stores `root` as index i's first page in the definition, which may span pages.
  void SetRoot(PageSet& pages, size_t i, uint32_t root) {
    const Format& f = db_.format();
    RealIndex& ri = def_.real_indexes[i];
    const size_t at = ri.record_offset + f.real_index_first_page;
    const size_t chunk = f.page_size - f.tdef_continuation_header;
    for (size_t b = 0; b < 4; ++b) {
      const size_t o = at + b;
      const size_t k = o < f.page_size ? 0 : 1 + (o - f.page_size) / chunk;
      const size_t in = o < f.page_size ? o : f.tdef_continuation_header + (o - f.page_size) % chunk;
      if (k >= def_.pages.size()) ThrowPageError(def_.page, "index definition past the definition's pages");
      pages.Modify(def_.pages[k])[in] = static_cast<uint8_t>(root >> (8 * b));
    }
    ri.first_page = root;
  }

  // An index page of this table, or a page with no type at all: one that may be overwritten
  // or given back. A data, definition or map page that a damaged tree points at is not.
  bool Rebuildable(uint32_t page) {
    const PageRef ref = db_.pager().Read(page);
    const uint8_t type = (*ref)[0];
    if (type == 0) return true;
    if (type != static_cast<uint8_t>(PageType::kIndexLeaf) && type != static_cast<uint8_t>(PageType::kIndexNode)) {
      return false;
    }
    return LoadU32(ref->data() + 4) == def_.page;
  }

  Database& db_;
  std::string name_;
  RepairReport& report_;
  RootKeepers& keepers_;
  std::set<std::string> faulty_;
  TableDef def_;
  uint64_t rows_ = 0;
  int64_t max_auto_ = 0;
  std::vector<Planned> planned_;
  std::vector<OldTree> old_trees_;
};

}  // namespace

// The root page each index keeps: the first index (in catalogue order) of the table the page
// names as its owner; a blank page, the first index naming it. Indexes whose definition cannot
// be read name nothing here.
RootKeepers FindRootKeepers(Database& db) {
  Pager& pager = db.pager();
  const Format& f = db.format();
  std::vector<std::pair<uint32_t, std::vector<uint32_t>>> roots;  // definition page, roots by index
  std::vector<uint32_t> tables{kCatalogueTableDefPage};
  for (const CatalogueEntry& e : db.Catalogue()) {
    if (e.type == kObjectTypeTable && e.table_page() != kCatalogueTableDefPage) tables.push_back(e.table_page());
  }
  for (uint32_t t : tables) {
    try {
      const TableDef def = ReadTableDef(pager, f, t, db.context().code_page, /*allow_unknown_types=*/true);
      std::vector<uint32_t> r;
      for (const RealIndex& ri : def.real_indexes) r.push_back(ri.first_page);
      roots.emplace_back(t, std::move(r));
    } catch (const JetError&) {
    }
  }
  RootKeepers keepers;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [table, pages] : roots) {
      for (size_t i = 0; i < pages.size(); ++i) {
        const uint32_t root = pages[i];
        if (root < 2 || root >= pager.page_count() || keepers.count(root) != 0) continue;
        const PageRef ref = pager.Read(root);
        const uint8_t type = (*ref)[0];
        const bool index = type == static_cast<uint8_t>(PageType::kIndexLeaf) ||
                           type == static_cast<uint8_t>(PageType::kIndexNode);
        if ((pass == 0 && index && LoadU32(ref->data() + 4) == table) || (pass == 1 && type == 0)) {
          keepers[root] = {table, i};
        }
      }
    }
  }
  return keepers;
}

// Access writes the unused slots of a map of free pages that lists usage-map pages as a page
// number past the end of the file (0xFFFFFF80, say), where this engine writes zero; they are
// made zero before anything reads or changes the map. Only the map of free pages: a lost slot
// there costs free space, never a page in use.

void MendTable(Database& db, const std::string& name, RepairReport& report, RootKeepers& keepers,
               std::set<std::string> faulty) {
  TableMender(db, name, report, keepers, std::move(faulty)).Run();
}

}  // namespace jet
