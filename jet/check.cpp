#include "jet/check.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "jet/check_long_values.h"
#include "jet/check_table.h"
#include "jet/index_row_key.h"
#include "jet/index_tree_reader.h"
#include "jet/long_value.h"
#include "jet/names.h"
#include "jet/pages_in_use.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {

std::string CheckError::Line() const {
  std::string s = (warning ? "WARNING table '" : "ERROR table '") + table + "'";
  if (!index.empty()) s += " index '" + index + "'";
  if (page != 0) s += " page " + std::to_string(page);
  if (!row.empty()) s += " row " + row;
  return s + ": " + message;
}

namespace {

// The table's entry; one is made for a table without (a system table) unless `make` is false,
// and the catalogue's stands for the database's own structures.
TableCheck& TableFor(std::vector<TableCheck>& result, const std::string& name, bool make = true) {
  for (TableCheck& t : result) {
    if (t.name == name) return t;
  }
  if (name.empty() || !make) return result.front();
  TableCheck tc;
  tc.name = name;
  result.push_back(std::move(tc));
  return result.back();
}

// "68-71, 75": ascending pages as runs.
std::string PageRuns(const std::vector<uint32_t>& pages) {
  std::string s;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!s.empty()) s += ", ";
    s += std::to_string(pages[i]);
    if (j > i) s += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return s;
}

// What the walk of the file's structures finds (pages_in_use.h): faults of the catalogue's
// structures and the maps are errors; marks past the end of the file and pages that belong to
// nothing are warnings, lost space rather than damage. A fault whose table has no entry yet
// (a system table) gets one.
void CheckStructures(Database& db, std::vector<TableCheck>& result, bool warnings) {
  const FreePagesInUse found = FindFreePagesInUse(db.pager(), db.format(), db.context().code_page);
  for (const StructureFault& f : found.faults) {
    TableCheck& to = TableFor(result, f.table);
    // A definition the table's own check could not open is named there already.
    const bool named = std::any_of(to.errors.begin(), to.errors.end(), [&](const CheckError& e) {
      return f.message.size() > e.message.size() &&
             f.message.compare(f.message.size() - e.message.size(), e.message.size(), e.message) == 0;
    });
    if (!named) to.errors.push_back(CheckError{to.name, "", f.page, "", f.message});
  }
  // A live page the map of free pages marks would be handed out again by a writer. The fault is
  // the table's whose structure uses the page (the catalogue's for the database's own pages).
  for (const FreePageInUse& p : found.pages) {
    TableCheck& to = TableFor(result, p.table);
    std::string message = "the database's map of free pages marks ";
    message += p.page == 0 ? "page 0" : "it";
    message += " free, but it is " + p.use;
    to.errors.push_back(CheckError{to.name, "", p.page, "", message});
  }
  if (!warnings) return;
  std::map<std::pair<uint32_t, uint8_t>, std::vector<uint32_t>> past_end;
  std::map<std::pair<uint32_t, uint8_t>, std::string> past_end_table;
  for (const PastEndMark& m : found.past_end) {
    if (m.slot) continue;  // a slot Access does not use, or lost with the end of the file: no page either way
    past_end[{m.map.page, m.map.row}].push_back(m.page);
    past_end_table[{m.map.page, m.map.row}] = m.table;
  }
  for (const auto& [map, pages] : past_end) {
    TableCheck& to = TableFor(result, past_end_table[map], /*make=*/false);
    to.pages.push_back(CheckError{
        past_end_table[map].empty() ? to.name : past_end_table[map], "", map.first, std::to_string(map.first) + ":" + std::to_string(map.second),
        "usage map marks pages past the end of the file (" + std::to_string(db.pager().page_count()) +
            " pages): " + PageRuns(pages) + "; they hold nothing",
        true});
  }
  // Jet 3 files keep pages of their own no map lists (page 7 of every Access 97 file); only
  // Jet 4 files, which this engine writes, are judged.
  if (!found.unowned.empty() && db.version() == JetVersion::kJet4) {
    TableCheck& to = result.front();
    to.pages.push_back(CheckError{to.name, "", 0, "",
                                     "pages belong to nothing (no structure uses them and they are not marked "
                                     "free): " + PageRuns(found.unowned) + "; their space is lost",
                                     true});
  }
}

// The maps and index trees of the system tables other than the catalogue: writers rely on them
// to know which pages are in use. A definition that cannot be read is the structure walk's.
void CheckSystemTables(Database& db, std::vector<TableCheck>& result) {
  std::vector<CatalogueEntry> entries;
  try {
    entries = db.Catalogue();
  } catch (const JetError&) {
    return;  // the catalogue's own check names it
  }
  for (const CatalogueEntry& e : entries) {
    if (e.type != kObjectTypeTable || e.is_user_table() || e.table_page() == kCatalogueTableDefPage) continue;
    TableDef def;
    try {
      def = ReadTableDef(db.pager(), db.format(), e.table_page(), db.context().code_page, /*allow_unknown_types=*/true);
    } catch (const JetError&) {
      continue;
    }
    TableCheck tc;
    tc.name = e.name;
    try {
      Table table(db.context(), e.name, std::move(def));
      CheckTable(db, table, tc, nullptr, CheckDepth::kStructure);
    } catch (const JetError& ex) {
      tc.errors.push_back(CheckError{e.name, "", 0, "", ex.what()});
    }
    if (!tc.errors.empty()) result.push_back(std::move(tc));
  }
}

}  // namespace

std::vector<TableCheck> CheckDatabase(Database& db, LooseLongValues* loose) {
  std::vector<TableCheck> result;
  LongValueAudit audit(db);
  auto check = [&](const std::string& name, const std::function<std::unique_ptr<Table>()>& open) {
    TableCheck tc;
    tc.name = name;
    try {
      std::unique_ptr<Table> table = open();
      CheckTable(db, *table, tc, &audit);
    } catch (const JetError& e) {
      tc.errors.push_back(CheckError{name, "", 0, "", e.what()});
      audit.Incomplete();
    }
    result.push_back(std::move(tc));
  };
  check("MSysObjects", [&] { return db.OpenCatalogue(); });
  std::vector<std::string> names;
  try {
    names = db.TableNames();
  } catch (const JetError& e) {
    result.back().errors.push_back(CheckError{"MSysObjects", "", 0, "", e.what()});
    audit.Incomplete();
  }
  for (const std::string& name : names) check(name, [&] { return db.OpenTable(name); });
  // The other system tables are not checked here, but their long values are theirs.
  try {
    for (const CatalogueEntry& e : db.Catalogue()) {
      if (e.type != kObjectTypeTable || e.is_user_table() || e.table_page() == kCatalogueTableDefPage) continue;
      Table table(db.context(), e.name,
                  ReadTableDef(db.pager(), db.format(), e.table_page(), db.context().code_page,
                               /*allow_unknown_types=*/true));
      const int t = audit.AddTable(e.name, table.def());
      Cursor cursor(table);
      for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
        const std::vector<RawField>& fields = cursor.fields();
        for (size_t c = 0; c < fields.size(); ++c) audit.NoteField(t, table.def().columns[c], fields[c]);
      }
    }
  } catch (const JetError&) {
    audit.Incomplete();
  }
  audit.Report(result, loose);
  CheckSystemTables(db, result);
  CheckStructures(db, result, /*warnings=*/true);
  return result;
}

std::vector<CheckError> CheckForWriting(Database& db, const std::string& table, bool table_alone) {
  std::vector<TableCheck> result;
  auto check = [&](const std::string& name, CheckDepth depth, const std::function<std::unique_ptr<Table>()>& open) {
    TableCheck tc;
    tc.name = name;
    try {
      std::unique_ptr<Table> t = open();
      CheckTable(db, *t, tc, nullptr, depth);
    } catch (const JetError& e) {
      tc.errors.push_back(CheckError{name, "", 0, "", e.what()});
    }
    result.push_back(std::move(tc));
  };
  if (!table_alone) check("MSysObjects", CheckDepth::kWhole, [&] { return db.OpenCatalogue(); });
  if (!table.empty() && !NamesEqual(table, "MSysObjects") && (result.empty() || result.front().errors.empty())) {
    check(table, CheckDepth::kForWriting, [&] { return db.OpenTable(table); });
  }
  if (!table_alone) {
    CheckSystemTables(db, result);
    CheckStructures(db, result, /*warnings=*/false);
  }
  std::vector<CheckError> errors;
  for (const TableCheck& t : result) errors.insert(errors.end(), t.errors.begin(), t.errors.end());
  return errors;
}

}  // namespace jet
