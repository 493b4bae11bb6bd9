/*
 * Compares the map of free pages with what the database's structures claim, and collects the
 * structures that cannot be read. Run loads the map into marked_free_, then walks the database's
 * own pages, the catalogue and each table it lists, passing page numbers to Use, which records
 * those marked free. A JetError from a structure becomes a line in out_.unreadable and the walk
 * goes on, except when the free map itself fails. A Finder serves one Run, because its results are
 * moved out.
 */
#include "jet/pages_in_use.h"

#include <algorithm>
#include <map>
#include <set>

#include "jet/catalogue.h"
#include "jet/data_page.h"
#include "jet/error.h"
#include "jet/long_value_write.h"
#include "jet/table.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The names users know a physical index by.
std::string IndexNames(const TableDef& def, size_t real) {
  // Several named indexes can share one real index: names Id and Code on real index 0 give
  // "Id/Code", while real index 2 without a name gives "#2".
  std::string name;
  for (const IndexDef& ix : def.indexes) {
    if (ix.real_index != real) continue;
    if (!name.empty()) name += "/";
    name += ix.name;
  }
  return name.empty() ? "#" + std::to_string(real) : name;
}

class Finder {
 public:
  // strict: every structure is walked even when nothing is marked free, and a table's map that
  // marks pages beyond the end of the file is unreadable (what a write must not meet).
  Finder(Pager& pager, const Format& f, uint16_t code_page, bool strict = false)
      : pager_(pager), f_(f), code_page_(code_page), strict_(strict), marked_free_(pager.page_count(), false) {}

  FreePagesInUse Run() {
    try {
      // Marks past the end are the pages the file may grow into (usage_map.h).
      UsageMapWalk walk = WalkUsageMap(pager_, f_, kFreePageMapRow);
      for (uint32_t p : walk.pages) marked_free_[p] = true;
      any_free_ = !walk.pages.empty();
      free_map_pages_ = std::move(walk.map_pages);
    } catch (const JetError& e) {
      out_.unreadable.push_back(std::string("map of free pages: ") + e.what());
      // Without the free map there is nothing to compare, so even a strict walk ends with this one
      // entry.
      return std::move(out_);
    }
    // Nothing marked free, nothing to contradict: the walk is skipped.
    if (!any_free_ && !strict_) return std::move(out_);
    // Use keeps the first description of a page, so the database's own pages are named before a
    // table can claim them.
    Use(0, "", "the database header");
    Use(1, "", "the page of the map of free pages");
    for (uint32_t p : free_map_pages_) Use(p, "", "a page of the map of free pages");

    std::vector<CatalogueEntry> entries;
    try {
      const ReadContext ctx{&pager_, &f_, code_page_};
      Table catalogue(ctx, "MSysObjects", ReadTableDef(pager_, f_, kCatalogueTableDefPage, code_page_));
      entries = ReadCatalogue(catalogue);
    } catch (const JetError& e) {
      // The entries stay empty after a failure, so the walk below covers just the catalogue's own
      // table, whose definition page is a constant.
      out_.unreadable.push_back(std::string("system catalogue: ") + e.what());
    }
    // Holds the definition pages visited, so a table reached twice, such as MSysObjects when the
    // catalogue lists itself, is walked once.
    std::set<uint32_t> done;
    VisitTable(kCatalogueTableDefPage, "MSysObjects", done);
    for (const CatalogueEntry& e : entries) {
      if (e.type == kObjectTypeTable) VisitTable(e.table_page(), e.name, done);
    }
    for (auto& [page, use] : found_) out_.pages.push_back(std::move(use));
    return std::move(out_);
  }

 private:
  void Use(uint32_t page, const std::string& table, const std::string& use) {
    // The bounds test must come first, as damaged structures can name pages past the end. A page
    // claimed by both a table and an index is reported once, under the earlier claim.
    if (page >= marked_free_.size() || !marked_free_[page] || found_.count(page)) return;
    found_[page] = FreePageInUse{page, table, use};
  }

  void VisitTable(uint32_t page, const std::string& name, std::set<uint32_t>& done) {
    if (!done.insert(page).second) return;
    TableDef def;
    try {
      def = ReadTableDef(pager_, f_, page, code_page_, /*allow_unknown_types=*/true);
    } catch (const JetError& e) {
      out_.unreadable.push_back("table " + Quoted(name) + ": " + e.what());
      // The first page at least is what the catalogue says it is.
      Use(page, name, "a definition page");
      return;
    }
    for (uint32_t p : def.pages) Use(p, name, "a definition page");
    Map(name, def.usage_map, "a page of the table");
    Map(name, def.free_map, "a page of the table with room");
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      const RealIndex& ri = def.real_indexes[i];
      const std::string what = "a page of index " + Quoted(IndexNames(def, i));
      // The root is noted apart from the map, so it is checked even if the index's map leaves it
      // out or cannot be read.
      if (ri.first_page != 0) Use(ri.first_page, name, what);
      Map(name, ri.usage_map, what);
    }
    std::vector<LongValueMaps> long_values;
    try {
      long_values = ReadLongValueMaps(def, f_);
    } catch (const JetError& e) {
      // The list stays empty after this failure and the loop below does nothing; what was found
      // for the table so far is kept.
      out_.unreadable.push_back("table " + Quoted(name) + ", long-value maps: " + e.what());
    }
    for (const LongValueMaps& m : long_values) {
      const ColumnDef* c = def.ColumnByNumber(m.column_number);
      const std::string what = "a long-value page of column " + Quoted(c != nullptr ? c->name : "?");
      Map(name, m.usage_map, what);
      Map(name, m.free_map, what);
    }
  }

  void Map(const std::string& table, RowId map, const std::string& what) {
    if (map.page == 0) return;
    // Noted before the walk, so the page is still checked when reading the map throws.
    Use(map.page, table, "the page holding its usage maps");
    try {
      const UsageMapWalk walk = WalkUsageMap(pager_, f_, map);
      for (uint32_t p : walk.map_pages) Use(p, table, "a usage-map page");
      for (uint32_t p : walk.pages) Use(p, table, what);
      // One line for each map, naming the first such page; a walk that is not strict passes over
      // these marks.
      if (strict_ && !walk.past_end.empty()) {
        out_.unreadable.push_back("table " + Quoted(table) + ", usage map at " + std::to_string(map.page) + ":" +
                                  std::to_string(map.row) + ": marks page " + std::to_string(walk.past_end.front()) +
                                  ", beyond the end of the file (" + std::to_string(pager_.page_count()) + " pages)");
      }
    } catch (const JetError& e) {
      out_.unreadable.push_back("table " + Quoted(table) + ", usage map at " + std::to_string(map.page) + ":" +
                                std::to_string(map.row) + ": " + e.what());
    }
  }

  Pager& pager_;
  const Format& f_;
  uint16_t code_page_;
  bool strict_;
  std::vector<bool> marked_free_;  // by page
  bool any_free_ = false;
  std::vector<uint32_t> free_map_pages_;
  std::map<uint32_t, FreePageInUse> found_;
  FreePagesInUse out_;
};

}  // namespace

FreePagesInUse FindFreePagesInUse(Pager& pager, const Format& format, uint16_t code_page) {
  return Finder(pager, format, code_page).Run();
}

// Pages in use but marked free are found here too, but they are dropped: only the unreadable lines
// block a write.
std::vector<std::string> FindWriteBlockers(Pager& pager, const Format& format, uint16_t code_page) {
  return Finder(pager, format, code_page, /*strict=*/true).Run().unreadable;
}

}  // namespace jet
