/*
 * Loads a whole table into memory on Open and walks the copy with a cursor, while insertions and
 * deletions go straight to the stored table. A new row lives in pending_, apart from rows_, until
 * Post stores it and adds it at the end. Delete only empties the row's slot, and Next then moves
 * each row it passes back over the gap, so rows_ may hold slots that are no records. Walking,
 * reading and writing need Open first; CheckActive throws otherwise.
 */
#include "catalogue_db/catalogue_table.h"

#include <utility>

#include "catalogue_db/db_error.h"
#include "catalogue_db/field_value.h"
#include "platform/text.h"

namespace catalogue_db {
namespace {

// Where a field name is kept in CatalogueTable::field_slots_: its length and its first and last
// letters, ASCII case folded.
size_t FieldSlot(std::string_view name) {
  // front() and back() are undefined on an empty view.
  if (name.empty()) return 0;
  auto fold = [](char c) { return static_cast<size_t>(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c)); };
  // The mask keeps the result within the 256 slots: "Name" gives 4*31 + 110*7 + 101 = 995, and 995
  // & 0xFF is 227.
  return (name.size() * 31 + fold(name.front()) * 7 + fold(name.back())) & 0xFF;
}

// Marks a slot that two or more columns fall into; FieldIndex then has to scan for the name.
constexpr uint16_t kSharedSlot = 0xFFFF;

// Names equal ignoring ASCII case; callers mostly spell them as the table does.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a == b || platform::EqualsIgnoreAsciiCase(a, b));
}

}  // namespace

CatalogueTable::CatalogueTable(std::string name, CatalogueDb& db) : name_(std::move(name)), db_(db) {}

void CatalogueTable::Open(const std::string& table_name) {
  Close();
  std::shared_ptr<Storage> storage = db_.storage();
  std::unique_ptr<StoredTable> table = storage->OpenTable(table_name);
  std::vector<StoredRow> rows = table->ReadAll();
  // Members are set only when storage, table and rows are all in hand, so a throw above leaves
  // this object closed, not half open.
  storage_ = std::move(storage);
  table_ = std::move(table);
  rows_ = std::move(rows);
  const auto& columns = table_->columns();
  distinct_names_ = true;
  for (size_t i = 0; i < columns.size() && distinct_names_; ++i) {
    for (size_t k = i + 1; k < columns.size(); ++k) {
      if (platform::EqualsIgnoreAsciiCase(columns[i].name, columns[k].name)) distinct_names_ = false;
    }
  }
  field_slots_.fill(0);
  // With repeated names the slots stay empty, and FieldIndex scans from column 0 so that the first
  // match wins.
  for (size_t i = 0; i < columns.size() && distinct_names_; ++i) {
    uint16_t& slot = field_slots_[FieldSlot(columns[i].name)];
    slot = slot == 0 ? static_cast<uint16_t>(i + 1) : kSharedSlot;
  }
  next_field_ = 0;
  table_name_ = table_name;
  gap_ = 0;
  position_ = 0;
  eof_ = rows_.empty();
}

void CatalogueTable::Close() {
  pending_.reset();
  // The table goes before the share of the storage that keeps its database.
  table_.reset();
  storage_.reset();
  rows_.clear();
  gap_ = 0;
  position_ = 0;
  eof_ = true;
}

void CatalogueTable::CloseGap() {
  if (gap_ == position_) return;  // always so past the end
  // With gap_ 1 and position_ 3, slots 1 and 2 go and the current row moves from index 3 to 1.
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(gap_), rows_.begin() + static_cast<std::ptrdiff_t>(position_));
  position_ = gap_;
}

void CatalogueTable::CheckActive() const {
  if (!table_) throw DbError(name_ + ": tabulka není otevřená");
}

void CatalogueTable::First() {
  CheckActive();
  pending_.reset();
  // Must come before the cursor is reset, or the emptied slots would turn up as rows in the new
  // walk.
  CloseGap();
  gap_ = 0;
  position_ = 0;
  eof_ = rows_.empty();
}

void CatalogueTable::Next() {
  CheckActive();
  pending_.reset();
  if (eof_) return;
  if (position_ + 1 < rows_.size()) {
    // For A B C D with B deleted, gap_ is 1 and position_ 2: C moves to slot 1, then gap_ is 2 and
    // position_ 3. Without a gap the test avoids moving a row onto itself.
    if (gap_ < position_) rows_[gap_] = std::move(rows_[position_]);
    ++gap_;
    ++position_;
  } else {
    // The walk ends on its last row: the gap (all behind it) closes with the row kept current.
    if (gap_ < position_) {
      rows_[gap_] = std::move(rows_[position_]);
      rows_.resize(gap_ + 1);
    }
    position_ = gap_ = rows_.size() - 1;
    eof_ = true;
  }
}

bool CatalogueTable::Eof() const {
  CheckActive();
  return eof_;
}

size_t CatalogueTable::RecordCount() const {
  CheckActive();
  // Emptied slots don't count: four slots with gap_ 1 and position_ 2 are three records.
  return rows_.size() - (position_ - gap_);
}

size_t CatalogueTable::FieldIndex(std::string_view field) const {
  CheckActive();
  const auto& columns = table_->columns();
  const size_t n = columns.size();
  if (distinct_names_) {
    const uint16_t slot = field_slots_[FieldSlot(field)];
    // Different names can share a slot number, so the name itself is still compared.
    if (slot != 0 && slot != kSharedSlot && SameName(columns[slot - 1u].name, field)) {
      next_field_ = slot;
      return slot - 1u;
    }
  }
  // The scan wraps around: from 3 among 5 columns it tries 3, 4, 0, 1, 2. After a match on the
  // last column next_field_ equals n, hence the range test.
  const size_t from = distinct_names_ && next_field_ < n ? next_field_ : 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = from + k < n ? from + k : from + k - n;
    if (SameName(columns[i].name, field)) {
      next_field_ = i + 1;
      return i;
    }
  }
  throw DbError(jet::ErrorKind::kColumnNotFound, name_ + ": Pole '" + std::string(field) + "' nebylo nalezeno",
                {.table = name_, .column = std::string(field)});
}

const std::vector<jet::Value>* CatalogueTable::CurrentValues() const {
  if (pending_) return &*pending_;
  // Past the end the last row stays current, as a forward walk leaves it.
  if (rows_.empty()) return nullptr;
  return &rows_[position_].values;
}

std::string CatalogueTable::FieldText(std::string_view field) const { return ValueText(FieldValue(field)); }

jet::Value CatalogueTable::FieldValue(std::string_view field) const {
  // Looked up before the row, so an unknown field throws even on an empty table, where a known one
  // reads as null.
  const size_t i = FieldIndex(field);
  const std::vector<jet::Value>* values = CurrentValues();
  if (!values) return {};
  return (*values)[i];
}

void CatalogueTable::SetFieldValue(std::string_view field, const jet::Value& value) {
  const size_t i = FieldIndex(field);
  if (!pending_) throw DbError(name_ + ": pole '" + std::string(field) + "' lze nastavit jen v novém záznamu");
  (*pending_)[i] = ConvertForColumn(table_->columns()[i], value);
}

void CatalogueTable::SetFieldInteger(std::string_view field, int64_t value) {
  const size_t i = FieldIndex(field);
  if (!pending_) throw DbError(name_ + ": pole '" + std::string(field) + "' lze nastavit jen v novém záznamu");
  (*pending_)[i] = IntegerForColumn(table_->columns()[i], value);
}

std::vector<std::string> CatalogueTable::ColumnNames() const {
  std::vector<std::string> names;
  for (const jet::ColumnDef& c : Columns()) names.push_back(c.name);
  return names;
}

const std::vector<jet::ColumnDef>& CatalogueTable::Columns() const {
  CheckActive();
  return table_->columns();
}

std::vector<std::string> CatalogueTable::PrimaryKey() const {
  CheckActive();
  return table_->PrimaryKey();
}

void CatalogueTable::Delete() {
  CheckActive();
  if (pending_) {
    pending_.reset();
    return;
  }
  if (eof_ || rows_.empty()) throw DbError(name_ + ": není vybrán žádný záznam ke smazání");
  // The stored row goes first; if that throws, the rows in memory and the cursor are unchanged.
  table_->Delete(rows_[position_].key);
  rows_[position_] = StoredRow{};
  ++position_;
  if (position_ == rows_.size()) {
    // Nothing follows: the gap (now reaching the end) goes, and the row before becomes current.
    rows_.resize(gap_);
    eof_ = true;
    // Deleting B from A B leaves A current at index 0 with eof_ set, so a further Delete throws
    // instead of taking A.
    position_ = gap_ = rows_.empty() ? 0 : rows_.size() - 1;
  }
}

void CatalogueTable::Append() {
  CheckActive();
  pending_.emplace(table_->columns().size());
}

void CatalogueTable::Post() {
  CheckActive();
  if (!pending_) return;
  std::vector<jet::Value> values = std::move(*pending_);
  // Cleared before Insert, so a row the table refuses is dropped, and the caller must Append again
  // to retry.
  pending_.reset();
  StoredRow row = table_->Insert(std::move(values));
  // Without this, setting gap_ to the new last row would leave emptied slots counted as records.
  CloseGap();
  rows_.push_back(std::move(row));
  position_ = gap_ = rows_.size() - 1;
  eof_ = false;
}

void CatalogueTable::Cancel() {
  CheckActive();
  pending_.reset();
}

}  // namespace catalogue_db
