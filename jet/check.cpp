#include "jet/check.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>

#include "jet/index_row_key.h"
#include "jet/index_tree_reader.h"
#include "jet/long_value.h"
#include "jet/names.h"
#include "jet/pages_in_use.h"
#include "jet/table_def.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

std::string RowName(RowId r) { return std::to_string(r.page) + ":" + std::to_string(r.row); }

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s.empty() ? "(empty)" : s;
}

uint64_t RowKey(RowId r) { return static_cast<uint64_t>(r.page) << 8 | r.row; }

// What the scan learnt about one index from the rows: for each row that belongs in it, in row
// order, its key (kept end to end in one buffer) and flags. Sorted vectors rather than a tree
// node per row keep the check linear in time and small in memory on large tables.
struct Expected {
  static constexpr uint8_t kUnknownKey = 1;  // the row's key could not be built
  static constexpr uint8_t kHasNull = 2;     // a null in some indexed column
  static constexpr uint8_t kSeen = 4;        // an entry points at the row
  static constexpr uint8_t kSeenTwice = 8;

  bool keys_known = true;  // false: no key comparison for this index
  std::vector<uint64_t> rows;
  std::vector<uint8_t> flags;
  std::vector<size_t> key_end;  // the row's key ends there in `keys`
  std::vector<uint8_t> keys;
  std::vector<uint64_t> null_in_required;
  std::vector<size_t> page_start;  // by page: the position of its first row (Sort)

  void Reserve(size_t n) {
    rows.reserve(n);
    flags.reserve(n);
    key_end.reserve(n);
  }
  void Add(uint64_t row, uint8_t row_flags, const std::vector<uint8_t>& key) {
    rows.push_back(row);
    flags.push_back(row_flags);
    keys.insert(keys.end(), key.begin(), key.end());
    key_end.push_back(keys.size());
  }
  std::span<const uint8_t> Key(size_t i) const {
    const size_t begin = i == 0 ? 0 : key_end[i - 1];
    return {keys.data() + begin, key_end[i] - begin};
  }
  // Position of the row, or npos. The rows of one page lie together: their page's first
  // position (page_start, see Sort) leaves a few rows to look at, whatever the table's size.
  size_t Find(uint64_t row) const {
    const uint64_t page = row >> 8;
    if (page + 1 >= page_start.size()) return npos;
    const auto begin = rows.begin() + static_cast<std::ptrdiff_t>(page_start[page]);
    const auto end = rows.begin() + static_cast<std::ptrdiff_t>(page_start[page + 1]);
    auto it = std::lower_bound(begin, end, row);
    return it != end && *it == row ? static_cast<size_t>(it - rows.begin()) : npos;
  }
  // A scan visits rows in row order; anything else (a usage map listing pages out of order)
  // is put in order here.
  void Sort(uint32_t page_count) {
    SortRows();
    page_start.assign(static_cast<size_t>(page_count) + 1, 0);
    size_t at = 0;
    for (uint32_t p = 0; p <= page_count; ++p) {
      while (at < rows.size() && (rows[at] >> 8) < p) ++at;
      page_start[p] = at;
    }
  }
  void SortRows() {
    if (std::is_sorted(rows.begin(), rows.end())) return;
    std::vector<size_t> order(rows.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rows[a] < rows[b]; });
    Expected sorted;
    sorted.keys_known = keys_known;
    sorted.null_in_required = std::move(null_in_required);
    for (size_t i : order) {
      const auto k = Key(i);
      sorted.rows.push_back(rows[i]);
      sorted.flags.push_back(flags[i]);
      sorted.keys.insert(sorted.keys.end(), k.begin(), k.end());
      sorted.key_end.push_back(sorted.keys.size());
    }
    *this = std::move(sorted);
  }
  static constexpr size_t npos = static_cast<size_t>(-1);
};

bool SameBytes(std::span<const uint8_t> a, const std::vector<uint8_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string Hex(std::span<const uint8_t> bytes) { return Hex(std::vector<uint8_t>(bytes.begin(), bytes.end())); }

bool HasTextColumn(const TableDef& def, const RealIndex& ri) {
  for (const IndexColumn& ic : ri.columns) {
    const ColumnDef* c = def.ColumnByNumber(ic.column_number);
    if (c != nullptr && (c->type == ColumnType::kText || c->type == ColumnType::kMemo)) return true;
  }
  return false;
}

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
        to.warnings.push_back(CheckError{to.name, "", head.page, RowName(head),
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

// How much of a table is checked.
enum class Depth {
  kWhole,       // everything (mdbtool check)
  kForWriting,  // what a writer relies on, the same faults as kWhole, but only the values an
                // index or the autonumber counter uses are decoded (see Values)
  kStructure,   // the maps and index trees alone, not the rows (system tables: no writer
                // changes their rows, and Access leaves their row counts behind)
};

class TableChecker {
 public:
  TableChecker(Database& db, Table& table, TableCheck& out, LongValueAudit* audit, Depth depth = Depth::kWhole)
      : db_(db), table_(table), out_(out), audit_(audit), depth_(depth) {}

  void Run() {
    const TableDef& def = table_.def();
    out_.indexes = def.indexes.size();
    if (depth_ == Depth::kStructure) {
      CheckMapPages();
      for (size_t i = 0; i < def.real_indexes.size(); ++i) {
        const RealIndex& ri = def.real_indexes[i];
        IndexContents tree = ReadIndexTree(db_.pager(), db_.format(), def.page, ri.first_page);
        for (const IndexFault& f : tree.faults) Error(IndexName(i), f.page, "", f.message);
        CheckUsageMap(IndexName(i), ri, tree.pages);
      }
      return;
    }
    expected_.resize(def.real_indexes.size());
    // Room for the rows the definition counts (a damaged count can claim no more than the
    // file could hold), so the vectors are not copied as they grow.
    const size_t expect = std::min<uint64_t>(def.row_count, uint64_t{db_.pager().page_count()} * 255);
    for (size_t i = 0; i < def.real_indexes.size(); ++i) {
      expected_[i].Reserve(expect);
      // Jet 3 text keys follow the code page's own sort order, which this engine does not build.
      if (db_.version() == JetVersion::kJet3 && HasTextColumn(def, def.real_indexes[i])) {
        expected_[i].keys_known = false;
      }
    }
    if (audit_ != nullptr) audit_table_ = audit_->AddTable(out_.name, def);
    if (depth_ == Depth::kForWriting) {
      decode_.assign(def.columns.size(), false);
      for (const RealIndex& ri : def.real_indexes) {
        for (const IndexColumn& ic : ri.columns) {
          for (size_t c = 0; c < def.columns.size(); ++c) {
            if (def.columns[c].number == ic.column_number) decode_[c] = true;
          }
        }
      }
      for (size_t c = 0; c < def.columns.size(); ++c) {
        if (def.columns[c].type == ColumnType::kLong && def.columns[c].auto_number()) decode_[c] = true;
      }
    }
    CheckMapPages();
    if (!Scan()) {
      if (audit_ != nullptr) audit_->Incomplete();
      return;
    }
    CheckCounts();
    for (size_t i = 0; i < def.real_indexes.size(); ++i) CheckIndex(i);
  }

 private:
  void Error(const std::string& index, uint32_t page, const std::string& row, const std::string& message) {
    out_.errors.push_back(CheckError{out_.name, index, page, row, message});
  }

  std::string IndexName(size_t real) const { return IndexNames(table_.def(), real); }

  bool PrimaryKey(size_t real) const {
    for (const IndexDef& ix : table_.def().indexes) {
      if (ix.real_index == real && ix.primary_key()) return true;
    }
    return false;
  }

  // Every page the table's usage map marks is a data page of the table, and every page a
  // long-value column's map marks a long-value page: a writer places rows on them. (A scan
  // passes over the others.) A map that cannot be read is left to the scan to name.
  void CheckMapPages() {
    const TableDef& def = table_.def();
    Pager& pager = db_.pager();
    auto check = [&](const std::vector<uint32_t>& pages, uint32_t owner, const std::string& map) {
      for (uint32_t p : pages) {
        const PageRef ref = pager.Read(p);
        if (!IsDataPageOf(*ref, db_.format(), owner)) {
          Error("", p, "", map + " marks this page, but it is " + DescribePage(*ref, db_.format()));
        }
      }
    };
    try {
      check(table_.DataPages(), def.page, "the table's usage map");
      for (const LongValueMaps& m : ReadLongValueMaps(def, db_.format())) {
        const ColumnDef* c = def.ColumnByNumber(m.column_number);
        check(ReadUsageMap(pager, db_.format(), m.usage_map), kLongValueTag,
              "the long-value map of column '" + (c != nullptr ? c->name : "?") + "'");
      }
    } catch (const JetError&) {
      // The scan names the table's map; the long-value audit stands aside for the others.
    }
  }

  bool Scan() {
    const TableDef& def = table_.def();
    Cursor cursor(table_);
    RowId last;
    try {
      for (bool ok = cursor.First(); ok; ok = cursor.Next()) {
        last = cursor.row_id();
        const std::vector<Value>& values = Values(cursor);
        ++out_.rows;
        NoteAutonumber(values);
        for (size_t i = 0; i < def.real_indexes.size(); ++i) NoteRow(i, cursor.row_id(), values);
        if (audit_ == nullptr) continue;
        const std::vector<RawField>& fields = cursor.fields();
        for (size_t c = 0; c < fields.size(); ++c) audit_->NoteField(audit_table_, def.columns[c], fields[c]);
      }
    } catch (const JetError& e) {
      Error("", last.page, last.page == 0 ? "" : RowName(last),
            std::string("table scan stopped: ") + e.what());
      return false;
    }
    return true;
  }

  // The row's values: all of them, long values read whole. For a writer's check only those an
  // index or the autonumber counter uses (the others null), with the faults decoding the others
  // would meet still found: a long value is read whole as bytes, a fixed-size field shorter
  // than its type is decoded to fail as it would; Jet 4 text decodes whatever its bytes are.
  const std::vector<Value>& Values(Cursor& cursor) {
    if (depth_ == Depth::kWhole) return cursor.values();
    const std::vector<RawField>& fields = cursor.fields();
    const std::vector<ColumnDef>& columns = table_.def().columns;
    values_.resize(fields.size());
    for (size_t c = 0; c < fields.size(); ++c) {
      if (decode_[c]) {
        values_[c] = table_.Decode(columns[c], fields[c]);
        continue;
      }
      values_[c] = Value{};
      if (fields[c].null) continue;
      if (IsLongValueType(columns[c].type)) {
        (void)ReadLongValue(db_.pager(), db_.format(), fields[c].bytes);
      } else if (fields[c].bytes.size() < FixedSize(columns[c].type)) {
        (void)table_.Decode(columns[c], fields[c]);  // throws as the whole check's decoding does
      }
    }
    return values_;
  }

  void NoteAutonumber(const std::vector<Value>& values) {
    const auto& cols = table_.columns();
    for (size_t c = 0; c < cols.size(); ++c) {
      if (cols[c].type != ColumnType::kLong || !cols[c].auto_number()) continue;
      if (const auto* v = std::get_if<int32_t>(&values[c])) {
        if (!have_auto_ || *v > max_auto_) max_auto_ = *v;
        have_auto_ = true;
      }
    }
  }

  void NoteRow(size_t i, RowId row, const std::vector<Value>& values) {
    const TableDef& def = table_.def();
    const RealIndex& ri = def.real_indexes[i];
    Expected& ex = expected_[i];
    if (!RowBelongsInIndex(def, ri, values)) return;
    uint8_t flags = 0;
    if (AnyIndexColumnNull(def, ri, values)) {
      flags |= Expected::kHasNull;
      if ((ri.flags & kIndexRequired) != 0 || PrimaryKey(i)) ex.null_in_required.push_back(RowKey(row));
    }
    key_.clear();
    if (ex.keys_known) {
      try {
        key_ = RowIndexKey(def, ri, values);
      } catch (const JetError&) {
        // A sort order or character without a known key: the row is still expected.
        flags |= Expected::kUnknownKey;
      }
    }
    ex.Add(RowKey(row), flags, key_);
  }

  void CheckCounts() {
    const TableDef& def = table_.def();
    if (def.row_count != out_.rows) {
      Error("", def.page, "", "stored row count is " + std::to_string(def.row_count) +
                                  ", the table holds " + std::to_string(out_.rows) + " rows");
    }
    if (have_auto_ && static_cast<int64_t>(def.next_autonumber) < max_auto_) {
      Error("", def.page, "", "autonumber counter is " + std::to_string(def.next_autonumber) +
                                  ", below the highest number " + std::to_string(max_auto_));
    }
  }

  void CheckIndex(size_t i) {
    const TableDef& def = table_.def();
    const RealIndex& ri = def.real_indexes[i];
    const std::string name = IndexName(i);
    Expected& ex = expected_[i];
    IndexContents tree = ReadIndexTree(db_.pager(), db_.format(), def.page, ri.first_page);
    for (const IndexFault& f : tree.faults) Error(name, f.page, "", f.message);
    CheckUsageMap(name, ri, tree.pages);
    // The definition's per-index count is not compared: Access keeps it as a statistic that
    // is often behind (it counts distinct keys and is refreshed by compaction).

    ex.Sort(db_.pager().page_count());
    for (size_t k = 0; k < tree.entries.size(); ++k) {
      const IndexEntry& e = tree.entries[k];
      const uint32_t page = tree.entry_pages[k];
      const size_t at = ex.Find(RowKey(e.row));
      if (at == Expected::npos) {
        Error(name, page, RowName(e.row), "entry " + Hex(e.key) + " points at no live row of the table");
        continue;
      }
      uint8_t& flags = ex.flags[at];
      if ((flags & Expected::kSeen) == 0) {
        flags |= Expected::kSeen;
      } else if ((flags & Expected::kSeenTwice) == 0) {
        flags |= Expected::kSeenTwice;
        Error(name, page, RowName(e.row), "row has more than one entry");
      }
      if (ex.keys_known && (flags & Expected::kUnknownKey) == 0 && !SameBytes(ex.Key(at), e.key)) {
        Error(name, page, RowName(e.row),
              "entry key " + Hex(e.key) + " differs from the row's key " + Hex(ex.Key(at)));
      }
    }
    for (size_t at = 0; at < ex.rows.size(); ++at) {
      if ((ex.flags[at] & Expected::kSeen) == 0) {
        Error(name, 0, RowName(RowId::Unpack(static_cast<uint32_t>(ex.rows[at]))), "row has no entry");
      }
    }
    for (uint64_t r : ex.null_in_required) {
      Error(name, 0, RowName(RowId::Unpack(static_cast<uint32_t>(r))),
            "null in a required or primary-key index");
    }
    if ((ri.flags & kIndexUnique) != 0) {
      for (size_t k = 1; k < tree.entries.size(); ++k) {
        const IndexEntry& a = tree.entries[k - 1];
        const IndexEntry& b = tree.entries[k];
        if (a.key != b.key) continue;
        // Keys with a null never collide.
        const size_t at = ex.Find(RowKey(b.row));
        if (at != Expected::npos && (ex.flags[at] & Expected::kHasNull) != 0) continue;
        Error(name, tree.entry_pages[k], RowName(b.row), "duplicate key " + Hex(b.key) + " in a unique index (also row " +
                                           RowName(a.row) + ")");
      }
    }
    ex = Expected{};  // what the next index needs is its own
  }

  // The index's usage map marks exactly the pages of its tree.
  void CheckUsageMap(const std::string& name, const RealIndex& ri, std::vector<uint32_t> pages) {
    std::vector<uint32_t> marked;
    try {
      marked = ReadUsageMap(db_.pager(), db_.format(), ri.usage_map);
    } catch (const JetError& e) {
      Error(name, ri.usage_map.page, "", std::string("usage map unreadable: ") + e.what());
      return;
    }
    std::sort(pages.begin(), pages.end());
    std::vector<uint32_t> missing, extra;
    std::set_difference(pages.begin(), pages.end(), marked.begin(), marked.end(), std::back_inserter(missing));
    std::set_difference(marked.begin(), marked.end(), pages.begin(), pages.end(), std::back_inserter(extra));
    for (uint32_t p : missing) Error(name, p, "", "index page not marked in the index's usage map");
    for (uint32_t p : extra) Error(name, p, "", "usage map marks a page that is not in the index tree");
  }

  Database& db_;
  Table& table_;
  TableCheck& out_;
  LongValueAudit* audit_;
  Depth depth_;
  std::vector<bool> decode_;   // by column, for a writer's check
  std::vector<Value> values_;  // the row's, for a writer's check
  int audit_table_ = -1;
  std::vector<Expected> expected_;
  std::vector<uint8_t> key_;  // reused for each row's key
  bool have_auto_ = false;
  int64_t max_auto_ = 0;
};

}  // namespace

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
      TableChecker(db, table, tc, nullptr, Depth::kStructure).Run();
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
      TableChecker(db, *table, tc, &audit).Run();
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
  auto check = [&](const std::string& name, Depth depth, const std::function<std::unique_ptr<Table>()>& open) {
    TableCheck tc;
    tc.name = name;
    try {
      std::unique_ptr<Table> t = open();
      TableChecker(db, *t, tc, nullptr, depth).Run();
    } catch (const JetError& e) {
      tc.errors.push_back(CheckError{name, "", 0, "", e.what()});
    }
    result.push_back(std::move(tc));
  };
  if (!table_alone) check("MSysObjects", Depth::kWhole, [&] { return db.OpenCatalogue(); });
  if (!table.empty() && !NamesEqual(table, "MSysObjects") && (result.empty() || result.front().errors.empty())) {
    check(table, Depth::kForWriting, [&] { return db.OpenTable(table); });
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
