#include "jet/repair.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "jet/bytes.h"
#include "jet/index_page.h"
#include "jet/index_row_key.h"
#include "jet/index_tree_reader.h"
#include "jet/page_alloc.h"
#include "jet/repair_table.h"
#include "jet/pages_in_use.h"
#include "jet/table.h"
#include "jet/transaction.h"
#include "jet/usage_map.h"


namespace jet {
namespace {

// Changed pages a repair's transaction holds in memory before it writes them.
constexpr size_t kSpillPages = 256;

// Rows named in one line at most; the rest are counted.
constexpr size_t kRowsNamed = 10;

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void ClearUnusedFreeMapSlots(Database& db, RepairReport& report) {
  Pager& pager = db.pager();
  const Format& f = db.format();
  PageSet pages(pager);
  PageBuffer& page = pages.Modify(kFreePageMapRow.page);
  const RowTable rows(ByteSpan(page), kFreePageMapRow.page, f);
  const RowSlot slot = rows.Slot(kFreePageMapRow.row);
  rows.RequireInRange(slot);
  uint8_t* row = page.data() + slot.start;
  const size_t size = slot.end - slot.start;
  if (size == 0 || row[0] != 1) return;
  size_t cleared = 0;
  for (size_t k = 0; 1 + 4 * (k + 1) <= size; ++k) {
    const uint32_t mp = LoadU32(row + 1 + 4 * k);
    if (mp == 0 || mp < pager.page_count()) continue;
    StoreU32(row + 1 + 4 * k, 0);
    ++cleared;
  }
  if (cleared == 0) return;
  pager.Commit(pages);
  report.mended.push_back("the map of free pages: " + std::to_string(cleared) +
                          " unused slots naming pages past the end of the file set to zero");
}

// Pages the map of free pages marks although a structure uses them: taken out of the map.
void MendFreeMap(Database& db, RepairReport& report) {
  const FreePagesInUse found = FindFreePagesInUse(db.pager(), db.format(), db.context().code_page);
  if (found.pages.empty()) return;
  PageSet pages(db.pager());
  PageAllocator& alloc = db.allocator();
  std::string list;
  for (size_t k = 0; k < found.pages.size(); ++k) {
    alloc.SetInMap(pages, kFreePageMapRow, found.pages[k].page, false);
    if (k < kRowsNamed) list += (k == 0 ? "" : ", ") + std::to_string(found.pages[k].page);
  }
  if (found.pages.size() > kRowsNamed) list += " and " + std::to_string(found.pages.size() - kRowsNamed) + " more";
  db.pager().Commit(pages);
  report.mended.push_back("the map of free pages: " + std::to_string(found.pages.size()) +
                          " pages in use no longer marked free (" + list + ")");
}

// Long-value rows no live row refers to are deleted; long-value pages in no map that then
// hold nothing are given to the map of free pages.
void MendLooseLongValues(Database& db, const LooseLongValues& loose, RepairReport& report) {
  if (!loose.known || (loose.rows.empty() && loose.lost.empty())) return;
  Pager& pager = db.pager();
  const Format& f = db.format();
  PageSet pages(pager);
  PageAllocator& alloc = db.allocator();
  std::set<uint32_t> touched;
  for (RowId r : loose.rows) {
    MarkRowDeleted(pages.Modify(r.page), r.page, f, r.row);
    touched.insert(r.page);
  }
  std::set<uint32_t> emptied(loose.lost.begin(), loose.lost.end());
  for (uint32_t page : loose.unlisted) {
    if (touched.count(page) == 0) continue;
    const RowTable rows(ByteSpan(*pages.Find(page)), page, f);
    bool live = false;
    for (uint32_t r = 0; r < rows.count() && !live; ++r) live = rows.state(r) != RowState::kDeleted;
    if (!live) emptied.insert(page);
  }
  for (uint32_t page : emptied) alloc.FreePage(pages, page);
  pager.Commit(pages);
  if (!loose.rows.empty()) {
    report.mended.push_back("long values no row refers to: " + std::to_string(loose.rows.size()) +
                            " rows deleted on " + std::to_string(touched.size()) + " pages");
  }
  if (!emptied.empty()) {
    report.mended.push_back("long-value pages that hold nothing and belong to no table: " +
                            std::to_string(emptied.size()) + " marked free");
  }
}

}  // namespace

namespace {

// The check's lines, each as a hash, sorted: what a file of millions of faults needs to tell
// a fault it had from one it did not, in a few bytes a fault.
std::vector<uint64_t> LineHashes(const std::vector<TableCheck>& check) {
  std::vector<uint64_t> hashes;
  for (const TableCheck& t : check) {
    for (const CheckError& e : t.errors) hashes.push_back(std::hash<std::string>{}(e.Line()));
    for (const CheckError& e : t.warnings) hashes.push_back(std::hash<std::string>{}(e.Line()));
  }
  std::sort(hashes.begin(), hashes.end());
  return hashes;
}

// What a repair needs of the check before it: for each table, one fault of each index (and
// of the table itself, and for the catalogue one of each kind MendDatabase tells apart), and
// one warning. A file whose index lost its root has a fault for every row.
void KeepOneOfEachKind(std::vector<TableCheck>& check) {
  for (TableCheck& t : check) {
    std::set<std::pair<std::string, bool>> seen;
    std::vector<CheckError> kept;
    for (CheckError& e : t.errors) {
      const bool catalogue_own = e.message.find("map of free pages") == std::string::npos &&
                                 e.message.find("long value") == std::string::npos &&
                                 e.message.find("long-value page") == std::string::npos;
      if (seen.emplace(e.index, catalogue_own).second) kept.push_back(std::move(e));
    }
    t.errors = std::move(kept);
    t.errors.shrink_to_fit();
    if (t.warnings.size() > 1) {
      t.warnings.resize(1);
      t.warnings.shrink_to_fit();
    }
  }
}

}  // namespace

size_t ErrorCount(const std::vector<TableCheck>& check) {
  size_t n = 0;
  for (const TableCheck& t : check) n += t.errors.size() + t.warnings.size();
  return n;
}

namespace {

// Throws when the mended database has a fault the file did not have before: then nothing of
// the repair may stay.
void RequireNoNewFault(const std::string& path, const std::vector<uint64_t>& was, const RepairOutcome& out) {
  for (const TableCheck& t : out.after) {
    for (const std::vector<CheckError>* list : {&t.errors, &t.warnings}) {
      for (const CheckError& e : *list) {
        const std::string line = e.Line();
        if (!std::binary_search(was.begin(), was.end(), std::hash<std::string>{}(line))) {
          throw JetError(path + ": the repair would leave a fault the file did not have (" + line +
                         "); nothing was changed");
        }
      }
    }
  }
}

void RequireJet4(const Database& db, const std::string& path) {
  if (db.version() != JetVersion::kJet4) {
    throw JetError(path + ": repairing Access 97 (Jet 3) databases is not supported; nothing was changed");
  }
}

// A fault that is still there after the repair and that no LEFT line names is named as left.
void NameWhatIsLeft(RepairOutcome& out) {
  if (ErrorCount(out.after) == 0 || !out.report.left.empty()) return;
  out.report.left.push_back("the faults below: no mending reaches them");
}

// A dry run mends the file with its changes held in memory (only the pages it changes), so the
// file is not even journaled.
RepairOutcome DryRun(const std::string& path, platform::Storage& fs) {
  RepairOutcome out;
  LooseLongValues loose;
  auto db = Database::Open(path, /*read_only=*/true, fs);
  out.before = CheckDatabase(*db, &loose);
  if (ErrorCount(out.before) == 0) {
    out.after = out.before;
    return out;
  }
  RequireJet4(*db, path);
  out.faults_before = ErrorCount(out.before);
  const std::vector<uint64_t> was = LineHashes(out.before);
  KeepOneOfEachKind(out.before);
  db->KeepChangesInMemory();
  out.report = MendDatabase(*db, out.before, loose);
  out.after = CheckDatabase(*db);
  out.changed = !out.report.mended.empty();
  RequireNoNewFault(path, was, out);
  NameWhatIsLeft(out);
  return out;
}

}  // namespace

RepairOutcome RepairFile(const std::string& path, bool dry_run, platform::Storage& fs) {
  if (dry_run) return DryRun(path, fs);
  // A file marked read-only is refused as a replacing write would be, even for a user whom
  // the system would let write it.
  std::error_code ec;
  const auto perms = std::filesystem::status(path, ec).permissions();
  using std::filesystem::perms;
  if (!ec && (perms & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none) {
    throw JetError(path + ": the file is read-only; nothing was changed");
  }
  RepairOutcome out;
  LooseLongValues loose;
  // Open for writing, the database is locked against every other writer and reader until the
  // repair has been committed or rolled back.
  auto db = Database::Open(path, /*read_only=*/false, fs);
  out.before = CheckDatabase(*db, &loose);
  if (ErrorCount(out.before) == 0) {
    out.after = out.before;
    return out;
  }
  RequireJet4(*db, path);
  out.faults_before = ErrorCount(out.before);
  const std::vector<uint64_t> was = LineHashes(out.before);
  KeepOneOfEachKind(out.before);
  Transaction tx(*db);
  // Rebuilt indexes can be far larger than a writer's transaction: changed pages go to the
  // file (through the journal) in smaller batches, so the check after the repair has the room.
  db->pager().set_spill_pages(kSpillPages);
  out.report = MendDatabase(*db, out.before, loose);
  out.after = CheckDatabase(*db);
  RequireNoNewFault(path, was, out);  // the transaction rolls back as it goes out of scope
  NameWhatIsLeft(out);
  out.changed = !out.report.mended.empty();
  if (!out.changed) {
    tx.Rollback();
    return out;
  }
  tx.Commit();
  out.written = true;
  return out;
}

RepairReport MendDatabase(Database& db, const std::vector<TableCheck>& before, const LooseLongValues& loose) {
  if (db.version() != JetVersion::kJet4) {
    throw JetError(db.pager().path() + ": repairing Access 97 (Jet 3) databases is not supported; nothing was changed");
  }
  RepairReport report;
  // What cannot be mended is named, and the rest is still mended.
  auto step = [&](const std::string& what, const std::function<void()>& run) {
    try {
      run();
    } catch (const JetError& e) {
      report.left.push_back(what + ": not mended (" + e.what() + ")");
    }
  };
  step("the map of free pages", [&] { ClearUnusedFreeMapSlots(db, report); });
  // First, so that no page a structure uses is handed out by what follows.
  step("the map of free pages", [&] { MendFreeMap(db, report); });
  RootKeepers keepers;
  step("the indexes' root pages", [&] { keepers = FindRootKeepers(db); });
  for (const TableCheck& t : before) {
    if (t.errors.empty()) continue;
    if (t.name == "MSysObjects") {
      bool own = false;
      for (const CheckError& e : t.errors) {
        own = own || (e.message.find("map of free pages") == std::string::npos &&
                      e.message.find("long value") == std::string::npos &&
                      e.message.find("long-value page") == std::string::npos);
      }
      if (own) report.left.push_back("table 'MSysObjects': faults of the system catalogue are not mended");
      continue;
    }
    std::set<std::string> faulty;
    for (const CheckError& e : t.errors) {
      if (!e.index.empty()) faulty.insert(e.index);
    }
    step("table " + Quoted(t.name), [&] { MendTable(db, t.name, report, keepers, std::move(faulty)); });
  }
  step("long values no row refers to", [&] { MendLooseLongValues(db, loose, report); });
  db.Reload();
  return report;
}

}  // namespace jet

