#include "jet/check_table.h"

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

class TableChecker {
 public:
  TableChecker(Database& db, Table& table, TableCheck& out, LongValueAudit* audit, CheckDepth depth)
      : db_(db), table_(table), out_(out), audit_(audit), depth_(depth) {}

  void Run() {
    const TableDef& def = table_.def();
    out_.indexes = def.indexes.size();
    if (depth_ == CheckDepth::kStructure) {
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
    if (depth_ == CheckDepth::kForWriting) {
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
    if (depth_ == CheckDepth::kWhole) return cursor.values();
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
  CheckDepth depth_;
  std::vector<bool> decode_;   // by column, for a writer's check
  std::vector<Value> values_;  // the row's, for a writer's check
  int audit_table_ = -1;
  std::vector<Expected> expected_;
  std::vector<uint8_t> key_;  // reused for each row's key
  bool have_auto_ = false;
  int64_t max_auto_ = 0;
};

}  // namespace

void CheckTable(Database& db, Table& table, TableCheck& out, LongValueAudit* audit, CheckDepth depth) {
  TableChecker(db, table, out, audit, depth).Run();
}

}  // namespace jet
