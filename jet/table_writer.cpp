/*
 * Rows are added and removed by staging page changes in a PageSet and committing them together.
 * Load first learns which pages have room and refuses a table whose maps mark foreign pages. Stage
 * then converts the values, sends long ones to their own pages, encodes and places the row, and
 * updates the definition page and the indexes. Delete reads and decodes the old row before it
 * stages the reverse. The page pools are shared by these steps and carry staged notes of their
 * own, so an operation has to end in KeepOperation or DropOperation, in step with the commit.
 */
#include "jet/table_writer.h"

#include <random>
#include <string>

#include "jet/index_maintenance.h"
#include "jet/long_value.h"
#include "jet/row_encode.h"
#include "jet/text.h"
#include "jet/usage_map.h"
#include "jet/value_convert.h"

namespace jet {
namespace {

// Two 64-bit draws fill the sixteen bytes, low byte first, and six bits are then overwritten with
// the version and variant marks. The generator is seeded once and shared by all calls.
Guid NewGuid() {
  static std::mt19937_64 gen{std::random_device{}()};
  Guid g;
  for (size_t i = 0; i < 16; i += 8) {
    const uint64_t r = gen();
    for (size_t k = 0; k < 8; ++k) g.bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  // The version sits in byte 7, not 6, because the third group is stored low byte first: 0xAB
  // becomes 0x4B.
  g.bytes[7] = static_cast<uint8_t>((g.bytes[7] & 0x0F) | 0x40);  // version 4, stored order
  // The variant takes the top two bits as binary 10, so 0xFF becomes 0xBF.
  g.bytes[8] = static_cast<uint8_t>((g.bytes[8] & 0x3F) | 0x80);
  return g;
}

bool HasMap(RowId map) { return map.page != 0; }

// Serves error messages about possibly damaged definitions, so a number without a column yields
// text such as "#7" instead of failing.
std::string ColumnName(const TableDef& def, uint16_t number) {
  const ColumnDef* c = def.ColumnByNumber(number);
  return c != nullptr ? c->name : "#" + std::to_string(number);
}

std::string Misplaced(uint32_t page, const PageBuffer& buf, const Format& f, const std::string& map) {
  return "page " + std::to_string(page) + ": " + map + " marks it, but it is " + DescribePage(buf, f);
}

}  // namespace

TableWriter::TableWriter(Database& db, Table& table)
    : db_(db), table_(table), format_(db.format()) {
  if (db.read_only()) throw JetError(db.pager().path() + ": the database is open read-only");
  if (db.version() != JetVersion::kJet4) {
    throw JetError(db.pager().path() + ": writing Access 97 (Jet 3) databases is not supported");
  }
}

// Clearing loaded_ is what makes the next Load read the pages again; generation_ can stay as it
// is, since it is compared only while loaded_ is set.
void TableWriter::Forget() {
  loaded_ = false;
  rows_ = PagePool{};
  long_values_ = PagePool{};
  columns_.clear();
}

void TableWriter::KeepOperation() {
  rows_.Keep();
  long_values_.Keep();
  for (auto& [number, pool] : columns_) pool.Keep();
}

void TableWriter::DropOperation() {
  rows_.Drop();
  long_values_.Drop();
  for (auto& [number, pool] : columns_) pool.Drop();
}

// The choice rests on columns_, which Load fills, so Load must have run. Either pool is covered by
// KeepOperation and DropOperation.
LongValueSpace TableWriter::SpaceFor(PageSet& pages, const ColumnDef& column) {
  auto it = columns_.find(column.number);
  return LongValueSpace{pages, db_.allocator(), format_, it == columns_.end() ? long_values_ : it->second};
}

// Cheap to call before each operation: it returns at once while the pager's generation is the one
// last loaded.
void TableWriter::Load() {
  Pager& pager = db_.pager();
  if (loaded_ && generation_ == pager.generation()) return;
  if (loaded_) {
    // A rollback put the file back: what was learnt of it since is void.
    Forget();
    try {
      table_.mutable_def() = ReadTableDef(pager, format_, table_.def().page, db_.context().code_page);
    } catch (const JetError& e) {
      throw JetError("table '" + table_.name() + "' cannot be written: " + e.what());
    }
    table_.ForgetPages();
  }
  db_.RequireSoundForWriting(table_.name());
  generation_ = pager.generation();
  const TableDef& def = table_.def();
  // A page a map of the table marks that is not a data page of the table (or, for a long-value
  // map, a long-value page) belongs to another structure: the writer would place rows on it.
  std::string damage;
  // Misplaced pages are noted in damage and reported after the try block; thrown inside it, they
  // would be caught below and reworded as an ordinary "cannot be written" error.
  try {
    // The map of free pages must be there before a page can be taken from the file's end.
    {
      // The row's bytes are not used; it is read only so that an unreadable map raises its error
      // here, before anything is staged.
      const PageRef p1 = pager.Read(1);
      DataPage map_page(p1, 1, format_);
      map_page.RowBytes(map_page.Slot(0));
    }
    // Long-value columns with maps of their own list their pages there; the pages of the
    // others are found through the rows that point at them.
    for (const LongValueMaps& m : ReadLongValueMaps(def, format_)) {
      // The column is entered in columns_ even if its map lists no pages; its presence there is
      // what later marks it as having maps of its own.
      PagePool& pool = columns_[m.column_number] = PagePool(m.usage_map, m.free_map);
      for (uint32_t page : ReadUsageMap(pager, format_, m.usage_map)) {
        const PageRef ref = pager.Read(page);
        if (!IsDataPageOf(*ref, format_, kLongValueTag)) {
          damage = Misplaced(page, *ref, format_, "the long-value map of column '" + ColumnName(def, m.column_number) + "'");
          break;
        }
        pool.Learn(page, UsableSpace(*ref, format_, page));
      }
      for (uint32_t page : ReadUsageMap(pager, format_, m.free_map)) pool.LearnMarked(page);
    }
    // Decides whether rows must be read at all: when each long-value column has its own map, the
    // table's pages are only measured, not searched for pointers.
    bool unmapped_long_values = false;
    for (const ColumnDef& c : def.columns) {
      unmapped_long_values = unmapped_long_values || (IsLongValueType(c.type) && columns_.count(c.number) == 0);
    }
    rows_ = PagePool(def.usage_map, def.free_map);
    std::set<uint32_t> long_value_pages;
    std::vector<RawField> fields;
    // Once damage is known the loop gets an empty list, so the first finding is not overwritten by
    // one from the table's own map.
    for (uint32_t page : damage.empty() ? ReadUsageMap(pager, format_, def.usage_map) : std::vector<uint32_t>{}) {
      const PageRef ref = pager.Read(page);
      if (!IsDataPageOf(*ref, format_, def.page)) {
        damage = Misplaced(page, *ref, format_, "the usage map of table '" + table_.name() + "'");
        break;
      }
      const DataPage dp(ref, page, format_);
      rows_.Learn(page, UsableSpace(*ref, format_, page));
      if (!unmapped_long_values) continue;
      for (uint32_t r = 0; r < dp.row_count(); ++r) {
        const RowSlot slot = dp.Slot(r);
        if (slot.state != RowState::kStored) continue;
        CrackRow(dp.RowBytes(slot), slot.row, def, format_, fields);
        for (size_t i = 0; i < fields.size(); ++i) {
          const ColumnDef& c = def.columns[i];
          // Passed over are columns whose maps already list their pages, nulls, and fields too
          // short to hold the length and pointer read below.
          if (!IsLongValueType(c.type) || columns_.count(c.number) != 0 || fields[i].null ||
              fields[i].bytes.size() < kLongValueFieldSize) {
            continue;
          }
          // An inline value lies in the row itself, so it has no page to learn.
          if ((fields[i].bytes.U32(0, "long value length") & kLongValueInline) != 0) continue;
          // Many rows may point at one page; the set makes sure it is measured once.
          long_value_pages.insert(RowId::Unpack(fields[i].bytes.U32(4, "long value pointer")).page);
        }
      }
    }
    for (uint32_t page : long_value_pages) {
      // A pointer to page 0 or past the end of the file is ignored here, not treated as damage.
      // The page type is then tested before the page is opened as a data page.
      if (page == 0 || page >= pager.page_count()) continue;
      const PageRef ref = pager.Read(page);
      if ((*ref)[0] != static_cast<uint8_t>(PageType::kData)) continue;
      if (DataPage(ref, page, format_).owner() == kLongValueTag) long_values_.Learn(page, UsableSpace(*ref, format_, page));
    }
    if (HasMap(def.free_map)) {
      for (uint32_t page : ReadUsageMap(pager, format_, def.free_map)) rows_.LearnMarked(page);
    }
  } catch (const JetError& e) {
    // Half-filled pools must not survive a failed load, or a later operation could place rows by
    // them.
    Forget();
    throw JetError("table '" + table_.name() + "' cannot be written: " + e.what());
  }
  if (!damage.empty()) {
    Forget();
    db_.ThrowDamaged(damage);
  }
  loaded_ = true;
}

// The counter is passed by reference and moves as columns are visited. From 7, a null gets 8; a
// given 20 moves the counter to 20, while a given 5 leaves it alone.
std::vector<Value> TableWriter::Convert(const std::vector<Value>& in, uint32_t& autonumber) const {
  const TableDef& def = table_.def();
  if (in.size() != def.columns.size()) {
    throw JetError("table '" + table_.name() + "' has " + std::to_string(def.columns.size()) +
                   " columns, the row " + std::to_string(in.size()) + " values");
  }
  std::vector<Value> out(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    const ColumnDef& c = def.columns[i];
    if (c.auto_number() && IsNull(in[i])) {
      if (c.type == ColumnType::kGuid) {
        out[i] = NewGuid();
      } else {
        // Tested before the increment, so 2147483647 is the last number handed out and the cast to
        // a signed value cannot overflow.
        if (autonumber >= static_cast<uint32_t>(INT32_MAX)) {
          throw JetError("column '" + c.name + "': the autonumber counter is exhausted");
        }
        out[i] = static_cast<int32_t>(++autonumber);
      }
      continue;
    }
    out[i] = ConvertForColumn(c, in[i]);
    if (c.auto_number() && c.type == ColumnType::kLong) {
      const int32_t v = std::get<int32_t>(out[i]);
      // The sign is tested before the cast: -1 taken as unsigned would be 4294967295 and would
      // push the counter past its limit.
      if (v > 0 && static_cast<uint32_t>(v) > autonumber) autonumber = static_cast<uint32_t>(v);
    }
  }
  return out;
}

// Works on a local copy of the counter held in memory, so nothing is used up. A null GUID
// autonumber draws a new random value at each call.
std::vector<Value> TableWriter::Prepare(const std::vector<Value>& values) const {
  uint32_t autonumber = table_.def().next_autonumber;
  return Convert(values, autonumber);
}

// Measures the buffer as it stands, so it must be called after the page has been changed, not
// before.
void TableWriter::NoteSpace(PageSet& pages, uint32_t page, const PageBuffer& buf) {
  const uint32_t usable = UsableSpace(buf, format_, page);
  rows_.Note(pages, db_.allocator(), page, usable);
}

// Tries at most two remembered pages, then takes a new one. Find goes by noted space, and PlaceRow
// may still refuse the row with a negative result.
RowId TableWriter::PlaceDataRow(PageSet& pages, const std::vector<uint8_t>& row, bool& new_page) {
  const uint32_t need = static_cast<uint32_t>(row.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t page = rows_.Find(need);
    if (page == 0) break;
    PageBuffer& buf = pages.Modify(page);
    const int r = PlaceRow(buf, format_, row);
    // Noted even when the row was refused, so the second attempt searches with the page's measured
    // space instead of the old figure.
    NoteSpace(pages, page, buf);
    if (r >= 0) return RowId{page, static_cast<uint8_t>(r)};
  }
  const TableDef& def = table_.def();
  const uint32_t page = db_.allocator().NewPage(pages);
  {
    PageBuffer& buf = pages.Modify(page);
    InitDataPage(buf, format_, def.page);
  }
  rows_.Adopt(pages, db_.allocator(), page);
  new_page = true;
  // The buffer is fetched again because Adopt works on the same PageSet; no reference to a page is
  // held across that call.
  PageBuffer& buf = pages.Modify(page);
  const int r = PlaceRow(buf, format_, row);
  if (r < 0) throw JetError("a row of " + std::to_string(row.size()) + " bytes does not fit a page");
  NoteSpace(pages, page, buf);
  return RowId{page, static_cast<uint8_t>(r)};
}

RowId TableWriter::Append(const std::vector<Value>& in) {
  std::vector<Value> stored;
  return Append(in, stored);
}

RowId TableWriter::Append(const std::vector<Value>& in, std::vector<Value>& stored) {
  PageSet pages(db_.pager());
  const RowId id = Stage(pages, in, &stored);
  // Only a failed commit is handled here, since Stage drops its own notes when it throws.
  try {
    db_.pager().Commit(pages);
  } catch (...) {
    DropOperation();
    throw;
  }
  Committed();
  return id;
}

// Copies the results of the last Stage into the live definition. There is room for one result
// only, so each staged row needs its outcome reported before the next is staged. The cached page
// list is dropped only if the table gained a page.
void TableWriter::Committed() {
  KeepOperation();
  TableDef& live = table_.mutable_def();
  live.row_count = staged_row_count_;
  live.next_autonumber = staged_autonumber_;
  if (staged_new_page_) table_.ForgetPages();
}

RowId TableWriter::Stage(PageSet& pages, const std::vector<Value>& in, std::vector<Value>* stored) {
  const TableDef& def = table_.def();
  // The counter as stored: another writer of the table may have moved it on.
  uint32_t autonumber = LoadU32(db_.pager().Read(def.page)->data() + format_.tdef_autonumber_offset);
  const uint32_t stored_autonumber = autonumber;
  // Conversion comes before Load, so a value the column refuses is reported before the table's
  // pages are read.
  std::vector<Value> values = Convert(in, autonumber);
  Load();
  RowId id;
  bool new_page = false;
  uint32_t row_count = 0;
  try {
    // These buffers still hold the previous row, so each field is reset first; a leftover byte or
    // bit would otherwise end up in this row.
    std::vector<FieldBytes>& fields = fields_;
    fields.resize(values.size());
    for (FieldBytes& f : fields) {
      f.null = true;
      f.bit = false;
      f.bytes.clear();
    }
    std::vector<std::vector<uint8_t>> long_payloads(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      const ColumnDef& c = def.columns[i];
      FieldBytes& f = fields[i];
      // A boolean is never marked null: its value travels in the bit alone and it adds no bytes.
      if (c.type == ColumnType::kBoolean) {
        f.null = false;
        f.bit = std::get<bool>(values[i]);
        continue;
      }
      if (IsNull(values[i])) continue;
      f.null = false;
      if (IsLongValueType(c.type)) {
        long_payloads[i] = c.type == ColumnType::kMemo
                               ? EncodeJet4Text(std::get<std::string>(values[i]), c.compressed())
                               : std::get<Binary>(values[i]).bytes;
        // A longer payload leaves the field's bytes empty for now; the next loop writes it to its
        // own pages and fills in the pointer.
        if (long_payloads[i].size() <= kMaxInlineLongValue) f.bytes = InlineLongValueField(long_payloads[i]);
      } else {
        EncodeFieldValue(c, values[i], f.bytes);
      }
    }
    // Long values go to their own pages when large; small ones stay in the row unless the
    // row would then not fit a page, the largest leaving first.
    std::vector<bool> in_row(values.size(), false);
    for (size_t i = 0; i < values.size(); ++i) {
      if (!IsLongValueType(def.columns[i].type) || fields[i].null) continue;
      if (long_payloads[i].size() > kMaxInlineLongValue) {
        LongValueSpace lv = SpaceFor(pages, def.columns[i]);
        fields[i].bytes = WriteLongValue(lv, long_payloads[i]);
      } else {
        // An empty value is no candidate for leaving the row, as it has no payload to move out.
        in_row[i] = !long_payloads[i].empty();
      }
    }
    std::vector<uint8_t> row = EncodeRow(def, format_, fields, false);
    // Each round moves one value out and clears its flag, so the loop ends. With payloads of 900,
    // 400 and 600 bytes, the 900 leaves first, then the 600 if the row is still too long. On a tie
    // the earlier column goes.
    while (row.size() > MaxRowSize(format_)) {
      size_t largest = values.size();
      for (size_t i = 0; i < values.size(); ++i) {
        if (in_row[i] && (largest == values.size() || long_payloads[i].size() > long_payloads[largest].size())) {
          largest = i;
        }
      }
      if (largest == values.size()) break;  // EncodeRow below names the size
      LongValueSpace lv = SpaceFor(pages, def.columns[largest]);
      fields[largest].bytes = WriteLongValue(lv, long_payloads[largest]);
      in_row[largest] = false;
      row = EncodeRow(def, format_, fields, false);
    }
    if (row.size() > MaxRowSize(format_)) row = EncodeRow(def, format_, fields);  // throws, naming the size
    id = PlaceDataRow(pages, row, new_page);

    PageBuffer& tdef = pages.Modify(def.page);
    // Counted from the staged page, so changes already made to it in the same PageSet are
    // included.
    row_count = LoadU32(tdef.data() + format_.tdef_row_count_offset) + 1;
    StoreU32(tdef.data() + format_.tdef_row_count_offset, row_count);
    if (autonumber != stored_autonumber) StoreU32(tdef.data() + format_.tdef_autonumber_offset, autonumber);

    // Comes after placement because the index entries need the row's id. A throw here, as for a
    // duplicate key, drops the pool notes made above.
    IndexRowInserted(pages, table_, id, values);
  } catch (...) {
    DropOperation();
    throw;
  }
  // Set only after the last step that can fail in the try block, so a failed Stage leaves the
  // earlier results alone.
  staged_row_count_ = row_count;
  staged_autonumber_ = autonumber;
  staged_new_page_ = new_page;
  if (stored != nullptr) *stored = std::move(values);
  return id;
}

// The row is checked and decoded in full before a page is staged, because freeing long values and
// removing index entries both need its old contents.
void TableWriter::Delete(RowId id) {
  Load();
  Pager& pager = db_.pager();
  const TableDef& def = table_.def();
  std::vector<RawField> fields;
  std::vector<Value> values;
  RowId stored = id;
  // Declared outside the block to hold the pages beyond it: fields is used again below, when the
  // long values are freed.
  PageRef keep, keep_moved;
  {
    keep = pager.Read(id.page);
    const DataPage page(keep, id.page, format_);
    if (page.owner() != def.page) {
      ThrowPageError(id.page, "row " + std::to_string(id.row) + " is not a row of table '" + table_.name() + "'");
    }
    const RowSlot slot = page.Slot(id.row);
    if (!slot.listed()) ThrowPageError(id.page, "row " + std::to_string(id.row) + " is already deleted");
    Bytes bytes = page.RowBytes(slot);
    // A moved row leaves a pointer in its first slot. The target must belong to this table and
    // must not be the slot itself.
    if (slot.moved()) {
      stored = RowId::Unpack(bytes.U32(0, "moved row pointer"));
      keep_moved = pager.Read(stored.page);
      const DataPage target(keep_moved, stored.page, format_);
      if (target.owner() != def.page || stored == id) {
        ThrowPageError(id.page, "row " + std::to_string(id.row) + " points at a row of another table");
      }
      bytes = target.RowBytes(target.Slot(stored.row));
    }
    CrackRow(bytes, stored.row, def, format_, fields);
    values.resize(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) values[i] = table_.Decode(def.columns[i], fields[i]);
  }
  PageSet pages(pager);
  uint32_t row_count = 0;
  try {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (!IsLongValueType(def.columns[i].type) || fields[i].null) continue;
      LongValueSpace lv = SpaceFor(pages, def.columns[i]);
      FreeLongValue(lv, fields[i].bytes.span());
    }
    // A moved row takes two slots, and both are marked: with id on page 12 and the row stored on
    // page 40, each page is changed. Otherwise the loop stops after the first.
    for (const RowId r : {id, stored}) {
      PageBuffer& buf = pages.Modify(r.page);
      MarkRowDeleted(buf, r.page, format_, r.row);
      NoteSpace(pages, r.page, buf);
      if (stored == id) break;
    }
    PageBuffer& tdef = pages.Modify(def.page);
    row_count = LoadU32(tdef.data() + format_.tdef_row_count_offset);
    // A stored count of 0 stays 0; lowering it would wrap to 4294967295.
    if (row_count > 0) --row_count;
    StoreU32(tdef.data() + format_.tdef_row_count_offset, row_count);
    // The entries are removed under id, the place the row is known by, even when its bytes were
    // stored elsewhere.
    IndexRowDeleted(pages, table_, id, values);
    pager.Commit(pages);
  } catch (...) {
    DropOperation();
    throw;
  }
  KeepOperation();
  // Only the row count follows the commit. The autonumber counter is left alone, so deleting the
  // newest row does not free its number.
  table_.mutable_def().row_count = row_count;
}

}  // namespace jet
