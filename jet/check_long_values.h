// The audit of long values no live row refers to, for check.cpp and the table checker
// (check_table.h): the tables' scans note the long values their rows point at, and the audit
// then judges every row of every long-value page.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "jet/check.h"
#include "jet/database.h"
#include "jet/long_value.h"
#include "jet/row.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {

// Long values no live row refers to. Every live row on a long-value page is the whole or a part
// of a value some live row of some table points at; one that is not (a delete that left a
// value's rows behind) is space no writer will ever free. A long-value page with no live row is
// free space of the column whose map lists it; one no map lists and the map of free pages does
// not mark is lost to the file.
//
// References are learnt from every table's scan, system tables included; when any table could
// not be read whole, what its rows point at is unknown and no row is judged. A scan passes over
// a page its usage map marks that is not one of its data pages (a damaged type byte, say), so
// before anything is judged every table's marked pages are confirmed to be its data pages.
class LongValueAudit {
 public:
  static std::string Name(RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

  explicit LongValueAudit(Database& db) : db_(db), map_owner_(db.pager().page_count(), -1) {}

  // A table whose rows are about to be noted; returns its number for NoteField.
  int AddTable(const std::string& name, const TableDef& def) {
    const int t = static_cast<int>(tables_.size());
    tables_.push_back(name);
    scanned_.push_back({def.page, def.usage_map});
    std::vector<LongValueMaps> maps;
    try {
      maps = ReadLongValueMaps(def, db_.format());
    } catch (const JetError&) {
      complete_ = false;  // a definition check of its own names this
    }
    for (const LongValueMaps& m : maps) {
      try {
        for (uint32_t page : WalkUsageMap(db_.pager(), db_.format(), m.usage_map).pages) {
          if (page < map_owner_.size() && map_owner_[page] < 0) map_owner_[page] = t;
        }
      } catch (const JetError&) {
        complete_ = false;
      }
    }
    return t;
  }

  // The rows on long-value pages that a row's field points at. A chain that cannot be followed
  // leaves the references unknown.
  void NoteField(int table, const ColumnDef& column, const RawField& field) {
    if (!IsLongValueType(column.type) || field.null || field.bytes.size() < kLongValueFieldSize) return;
    const uint32_t head = field.bytes.U32(0, "long value length");
    if ((head & kLongValueInline) != 0) return;
    RowId at = RowId::Unpack(field.bytes.U32(4, "long value pointer"));
    Pager& pager = db_.pager();
    if ((head & kLongValueSinglePage) != 0) {
      refs_.emplace_back(at.Pack(), table);
      return;
    }
    const uint64_t length = head & kLongValueLengthMask;
    uint64_t taken = 0;
    try {
      // Each part holds at least one byte, so a chain longer than its length loops.
      for (uint64_t steps = 0; taken < length && at.page != 0; ++steps) {
        if (steps > length || at.page >= pager.page_count()) {
          complete_ = false;
          return;
        }
        refs_.emplace_back(at.Pack(), table);
        const PageRef ref = pager.Read(at.page);
        const DataPage page(ref, at.page, db_.format());
        const Bytes row = page.RowBytes(page.Slot(at.row));
        taken += row.size() < 4 ? 1 : row.size() - 4;
        at = RowId::Unpack(row.U32(0, "long value chain pointer"));
      }
    } catch (const JetError&) {
      complete_ = false;
    }
  }

  // What a table whose rows were not all read leaves unknown.
  void Incomplete() { complete_ = false; }

  // Adds the faults found to the table the page belongs to (the catalogue's when that is
  // unknown).
  void Report(std::vector<TableCheck>& result, LooseLongValues* out) {
    if (!complete_ || result.empty()) return;
    Pager& pager = db_.pager();
    const Format& f = db_.format();
    std::sort(refs_.begin(), refs_.end());
    std::vector<bool> free(pager.page_count(), false);
    bool free_known = true;
    try {
      for (uint32_t page : WalkUsageMap(pager, f, kFreePageMapRow).pages) {
        if (page < free.size()) free[page] = true;
      }
    } catch (const JetError&) {
      free_known = false;  // the free-page check names the map
    }
    // Live long-value rows nothing refers to, each with the row its first four bytes name (the
    // next part, when the row is a part of a chain).
    struct Loose {
      uint32_t row;  // packed
      uint32_t next;
      uint64_t bytes;
    };
    std::vector<Loose> loose;
    std::vector<uint32_t> lost;
    for (uint32_t p = 1; p < pager.page_count(); ++p) {
      uint32_t live = 0;
      try {
        const PageRef ref = pager.Read(p);
        if ((*ref)[0] != static_cast<uint8_t>(PageType::kData)) continue;
        const DataPage page(ref, p, f);
        if (page.owner() != kLongValueTag) continue;
        if (out != nullptr && map_owner_[p] < 0) out->unlisted.push_back(p);
        for (uint32_t r = 0; r < page.row_count(); ++r) {
          const RowSlot slot = page.Slot(r);
          if (!slot.listed()) continue;
          ++live;
          const uint32_t packed = RowId{p, static_cast<uint8_t>(r)}.Pack();
          if (Referenced(packed)) continue;
          Loose l{packed, 0, 0};
          if (slot.in_range) {
            const Bytes row = page.RowBytes(slot);
            l.bytes = row.size();
            if (row.size() >= 4) l.next = row.U32(0, "long value chain pointer");
          }
          loose.push_back(l);
        }
      } catch (const JetError&) {
        continue;  // a page no structure reaches is no table's to read
      }
      if (live == 0 && Owner(p) < 0 && free_known && !free[p]) lost.push_back(p);
    }
    if ((!loose.empty() || !lost.empty()) && !EveryTableReadWhole()) {
      if (out != nullptr) out->unlisted.clear();
      return;
    }
    for (uint32_t p : lost) {
      if (out != nullptr) out->lost.push_back(p);
      TableCheck& to = result.front();
      to.warnings.push_back(CheckError{to.name, "", p, "",
                                       "long-value page holds no value, belongs to no table and is not marked "
                                       "free: its space is lost",
                                       true});
    }
    // One fault for each value left behind: a chain is named by its first row, the one no
    // other loose row leads to.
    auto find = [&](uint32_t packed) -> size_t {
      auto it = std::lower_bound(loose.begin(), loose.end(), packed,
                                 [](const Loose& l, uint32_t v) { return l.row < v; });
      return it != loose.end() && it->row == packed ? static_cast<size_t>(it - loose.begin()) : loose.size();
    };
    if (out != nullptr) {
      out->known = true;
      for (const Loose& l : loose) out->rows.push_back(RowId::Unpack(l.row));
    }
    std::vector<bool> led_to(loose.size(), false), done(loose.size(), false);
    for (const Loose& l : loose) {
      const size_t n = find(l.next);
      if (n < loose.size() && loose[n].row != l.row) led_to[n] = true;
    }
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < loose.size(); ++i) {
        // The second pass takes what only a loop of loose rows reaches.
        if (done[i] || (pass == 0 && led_to[i])) continue;
        uint64_t rows = 0, bytes = 0;
        for (size_t k = i; k < loose.size() && !done[k]; k = find(loose[k].next)) {
          done[k] = true;
          ++rows;
          bytes += loose[k].bytes;
        }
        const RowId head = RowId::Unpack(loose[i].row);
        const int owner = Owner(head.page);
        TableCheck& to = owner >= 0 ? Find(result, tables_[static_cast<size_t>(owner)]) : result.front();
        std::string what = rows == 1 ? "long value (" : "long value of " + std::to_string(rows) + " rows (";
        to.warnings.push_back(CheckError{to.name, "", head.page, LongValueAudit::Name(head),
                                         what + std::to_string(bytes) + " bytes) belongs to no row", true});
      }
    }
  }

 private:
  // Every page each table's usage map marks is a data page of that table, so its scan met
  // every row it holds.
  bool EveryTableReadWhole() {
    for (const auto& [owner, map] : scanned_) {
      try {
        const UsageMapWalk walk = WalkUsageMap(db_.pager(), db_.format(), map);
        if (!walk.past_end.empty()) return false;
        for (uint32_t page : walk.pages) {
          if (!IsDataPageOf(*db_.pager().Read(page), db_.format(), owner)) return false;
        }
      } catch (const JetError&) {
        return false;
      }
    }
    return true;
  }

  bool Referenced(uint32_t packed) const {
    auto it = std::lower_bound(refs_.begin(), refs_.end(), std::pair<uint32_t, int>{packed, -1});
    return it != refs_.end() && it->first == packed;
  }
  // The table whose map lists the page, else one whose rows point into it, else -1.
  int Owner(uint32_t page) const {
    if (map_owner_[page] >= 0) return map_owner_[page];
    auto it = std::lower_bound(refs_.begin(), refs_.end(), std::pair<uint32_t, int>{page << 8, -1});
    return it != refs_.end() && (it->first >> 8) == page ? it->second : -1;
  }
  static TableCheck& Find(std::vector<TableCheck>& result, const std::string& name) {
    for (TableCheck& t : result) {
      if (t.name == name) return t;
    }
    return result.front();
  }

  Database& db_;
  std::vector<std::string> tables_;
  std::vector<int> map_owner_;                // by page: the table whose long-value map lists it
  std::vector<std::pair<uint32_t, int>> refs_;  // packed row, table
  std::vector<std::pair<uint32_t, RowId>> scanned_;  // each table's definition page and usage map
  bool complete_ = true;
};

}  // namespace jet
