/*
 * Builds one picture of page use by walking the map of free pages first, then the catalogue, then
 * every table's definition, indexes and long-value maps. Finder marks each page it reaches as used
 * and at once compares it with the free marks, so those marks must be loaded before any structure
 * is visited. On the way it gathers the owner of each page and the byte range of each map row.
 * Shared rows are looked for once all ranges are known, and unowned pages last, as any structure
 * left out would make its pages look unowned.
 */
#include "jet/pages_in_use.h"

#include <algorithm>
#include <map>
#include <set>

#include "jet/catalogue.h"
#include "jet/error.h"
#include "jet/table.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Page and row as "page:row": row 0 on page 1 gives "1:0".
std::string MapName(RowId map) { return std::to_string(map.page) + ":" + std::to_string(map.row); }

// A structure's name in a fault: "table 'T'", or the database's own.
std::string Owner(const std::string& table) { return table.empty() ? "the database" : "table " + Quoted(table); }

// Good for one Run: the result is moved out at the end, and the marks and owners gathered would
// colour a second walk. The page tables are sized at construction, so the file must not grow in
// between.
class Finder {
 public:
  Finder(Pager& pager, const Format& f, uint16_t code_page)
      : pager_(pager), f_(f), code_page_(code_page), marked_free_(pager.page_count(), false),
        used_(pager.page_count(), false) {}

  FreePagesInUse Run() {
    try {
      const UsageMapWalk walk = WalkUsageMap(pager_, f_, kFreePageMapRow);
      for (uint32_t p : walk.pages) marked_free_[p] = true;
      free_map_pages_ = walk.map_pages;
      // Its marks past the end are the pages the file may grow into; a slot naming a page there
      // must still not come to name one.
      for (uint32_t p : walk.slots_past_end) out_.past_end.push_back(PastEndMark{kFreePageMapRow, "", p, true});
    } catch (const JetError& e) {
      // Without the free marks no page can be called free yet in use, nor unowned, so the walk
      // ends here with this one fault.
      Unreadable("", 1, std::string("the map of free pages is unreadable: ") + e.what());
      return std::move(out_);
    }
    NoteRow(kFreePageMapRow, "", "the map of free pages");
    Use(0, "", "the database header");
    Use(1, "", "the page of the map of free pages");
    for (uint32_t p : free_map_pages_) Use(p, "", "a page of the map of free pages");

    std::vector<CatalogueEntry> entries;
    try {
      const ReadContext ctx{&pager_, &f_, code_page_};
      Table catalogue(ctx, "MSysObjects", ReadTableDef(pager_, f_, kCatalogueTableDefPage, code_page_));
      entries = ReadCatalogue(catalogue);
    } catch (const JetError& e) {
      Unreadable("MSysObjects", kCatalogueTableDefPage, std::string("the system catalogue is unreadable: ") + e.what());
    }
    std::set<uint32_t> done;
    // Visited even when reading the catalogue failed and left entries empty: its own pages may
    // still be reachable through its definition.
    VisitTable(kCatalogueTableDefPage, "MSysObjects", done);
    for (const CatalogueEntry& e : entries) {
      if (e.type == kObjectTypeTable) VisitTable(e.table_page(), e.name, done);
    }
    FindSharedRows();
    for (auto& [page, use] : found_) out_.pages.push_back(std::move(use));
    if (out_.unreadable.empty()) FindUnowned();
    return std::move(out_);
  }

 private:
  // message: what is wrong, without the table's name (the fault names it).
  void Unreadable(const std::string& table, uint32_t page, const std::string& message) {
    // An entry here also keeps Run from listing unowned pages, whichever structure failed.
    out_.unreadable.push_back(table.empty() ? message : "table " + Quoted(table) + ": " + message);
    out_.faults.push_back(StructureFault{table, page, message});
  }

  // The first use noted for a page is the one reported, so the order of calls decides the wording.
  // If page 7 is marked free and is reached as an index's first page, the index's map marking it
  // again changes nothing. A page past the end is ignored.
  void Use(uint32_t page, const std::string& table, const std::string& use) {
    if (page < used_.size()) used_[page] = true;
    if (page >= marked_free_.size() || !marked_free_[page] || found_.count(page)) return;
    found_[page] = FreePageInUse{page, table, use};
  }

  // The map row's bytes, remembered to find rows that share them.
  void NoteRow(RowId map, const std::string& table, const std::string& what) {
    try {
      const PageRef ref = pager_.Read(map.page);
      const RowTable rows(ByteSpan(*ref), map.page, f_);
      const RowSlot slot = rows.Slot(map.row);
      if (slot.in_range) rows_.push_back(MapRow{map, slot.start, slot.end, table, what});
    } catch (const JetError&) {
      // The map's own walk names it.
    }
  }

  // A definition page is visited once, however many catalogue entries name it. A second visit
  // would find each of its pages already owned and each map row already noted, and report a sound
  // table as damaged.
  void VisitTable(uint32_t page, const std::string& name, std::set<uint32_t>& done) {
    if (!done.insert(page).second) return;
    TableDef def;
    try {
      def = ReadTableDef(pager_, f_, page, code_page_, /*allow_unknown_types=*/true);
    } catch (const JetError& e) {
      Unreadable(name, page, std::string("the definition is unreadable: ") + e.what());
      // The first page at least is what the catalogue says it is.
      Use(page, name, "a definition page");
      return;
    }
    for (uint32_t p : def.pages) Use(p, name, "a definition page");
    Map(name, def.usage_map, "a page of the table", "the table's usage map", true);
    // Not owning: these pages are already owned through the usage map above, and owning them again
    // would report each one as owned twice.
    Map(name, def.free_map, "a page of the table with room", "the table's map of pages with room", false);
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      const RealIndex& ri = def.real_indexes[i];
      const std::string names = Quoted(IndexNames(def, i));
      const std::string what = "a page of index " + names;
      // Used but not owned here, since the index's own map normally marks this page too and does
      // the owning. Noting it first keeps it in use even if that map cannot be read.
      if (ri.first_page != 0) Use(ri.first_page, name, what);
      Map(name, ri.usage_map, what, "the usage map of index " + names, true);
    }
    std::vector<LongValueMaps> long_values;
    try {
      long_values = ReadLongValueMaps(def, f_);
    } catch (const JetError& e) {
      Unreadable(name, page, std::string("the long-value maps are unreadable: ") + e.what());
    }
    for (const LongValueMaps& m : long_values) {
      const ColumnDef* c = def.ColumnByNumber(m.column_number);
      const std::string column = Quoted(c != nullptr ? c->name : "?");
      const std::string what = "a long-value page of column " + column;
      Map(name, m.usage_map, what, "the long-value map of column " + column, true);
      Map(name, m.free_map, what, "the map of long-value pages with room of column " + column, false);
    }
  }

  // owns: the map lists the pages of its structure (not a subset of them with room).
  void Map(const std::string& table, RowId map, const std::string& what, const std::string& map_name, bool owns) {
    // Page 0 is the database header, so a map there means the structure has none.
    if (map.page == 0) return;
    // Noted before the walk, so the page counts as used even if the walk throws. It is never
    // owned, because rows of several tables' maps may lie on one page.
    Use(map.page, table, "the page holding its usage maps");
    NoteRow(map, table, map_name);
    try {
      const UsageMapWalk walk = WalkUsageMap(pager_, f_, map);
      for (uint32_t p : walk.map_pages) Use(p, table, "a usage-map page");
      for (uint32_t p : walk.pages) {
        Use(p, table, what);
        if (owns) Own(p, table, map_name);
      }
      for (uint32_t p : walk.past_end) out_.past_end.push_back(PastEndMark{map, table, p, false});
      for (uint32_t p : walk.slots_past_end) out_.past_end.push_back(PastEndMark{map, table, p, true});
    } catch (const JetError& e) {
      Unreadable(table, map.page, map_name + " at " + MapName(map) + " is unreadable: " + e.what());
    }
  }

  // The first map to mark a page stays its owner. If table A's map marks page 40 and then an index
  // map of table B does, the second call adds the fault; a third map marking page 40 adds none.
  void Own(uint32_t page, const std::string& table, const std::string& map_name) {
    auto [it, fresh] = owners_.try_emplace(page, table, map_name);
    if (fresh || reported_.count(page) != 0) return;
    reported_.insert(page);
    out_.faults.push_back(StructureFault{table, page, "page " + std::to_string(page) + " is owned twice: by " +
                                                          map_name + " of " + Owner(table) + " and by " +
                                                          it->second.second + " of " + Owner(it->second.first)});
  }

  // Two map rows whose bytes overlap are one map under two names: a change to one would
  // rewrite the other.
  void FindSharedRows() {
    // Sorted by page and start, an overlap always shows between neighbours: any row lying between
    // two that overlap starts inside the first as well. Ends are exclusive, so 100 to 150 and 150
    // to 180 do not share, while 100 to 150 and 140 to 180 do. Each fault compares neighbours
    // only, so it is not one per overlapping pair.
    std::sort(rows_.begin(), rows_.end(), [](const MapRow& a, const MapRow& b) {
      return a.map.page != b.map.page ? a.map.page < b.map.page : a.start < b.start;
    });
    for (size_t i = 1; i < rows_.size(); ++i) {
      const MapRow& a = rows_[i - 1];
      const MapRow& b = rows_[i];
      if (a.map.page != b.map.page || b.start >= a.end) continue;
      out_.faults.push_back(StructureFault{
          b.table, b.map.page,
          b.what + " of " + Owner(b.table) + " (row " + MapName(b.map) + ") shares its bytes with " + a.what + " of " +
              Owner(a.table) + " (row " + MapName(a.map) + ")"});
    }
  }

  void FindUnowned() {
    // Starts at 2 because Run has already marked pages 0 and 1 as used. Only pages neither used
    // nor marked free are read.
    for (uint32_t p = 2; p < used_.size(); ++p) {
      if (used_[p] || marked_free_[p]) continue;
      try {
        const PageRef ref = pager_.Read(p);
        // The type byte is tested first, so only a data page is parsed for its owner.
        if ((*ref)[0] == static_cast<uint8_t>(PageType::kData) && DataPage(ref, p, f_).owner() == kLongValueTag) {
          continue;
        }
      } catch (const JetError&) {
        // A page no structure reaches need not be readable: it is unowned either way.
      }
      out_.unowned.push_back(p);
    }
  }

  // Start and end are byte offsets within the map's page, end exclusive.
  struct MapRow {
    RowId map;
    uint16_t start = 0, end = 0;
    std::string table, what;
  };

  Pager& pager_;
  const Format& f_;
  uint16_t code_page_;
  std::vector<bool> marked_free_;  // by page
  std::vector<bool> used_;         // by page
  std::vector<uint32_t> free_map_pages_;
  // Keyed by page, which gives the result its ascending order and one entry a page.
  std::map<uint32_t, FreePageInUse> found_;
  std::map<uint32_t, std::pair<std::string, std::string>> owners_;  // page -> table, map
  std::set<uint32_t> reported_;
  std::vector<MapRow> rows_;
  FreePagesInUse out_;
};

}  // namespace

FreePagesInUse FindFreePagesInUse(Pager& pager, const Format& format, uint16_t code_page) {
  return Finder(pager, format, code_page).Run();
}

}  // namespace jet
