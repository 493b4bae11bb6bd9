/*
 * Walks a table's rows in physical order and turns their stored bytes into values. First and Next
 * both go through Seek, which finds the next listed slot and hands it to LoadRow; LoadRow follows
 * move pointers and cracks the row into fields_, which values() decodes only when asked. A
 * position is an index into the table's cached page list plus a row number on that page.
 */
#include "jet/table.h"

#include <string>

#include "jet/long_value.h"
#include "jet/names.h"
#include "jet/text.h"
#include "jet/usage_map.h"

namespace jet {
namespace {

// A moved row points at its new place; that place is not expected to point on again, but a few
// steps are followed before the chain counts as damaged.
constexpr int kMaxMoves = 4;

}  // namespace

Table::Table(const ReadContext& ctx, std::string name, TableDef def)
    : ctx_(ctx), name_(std::move(name)), def_(std::move(def)) {}

// An exact match anywhere wins over one that ignores letter case: with columns "ID" and "id",
// asking for "id" gives the second, where a single loop on NamesEqual would give the first.
int Table::FindColumn(std::string_view name) const {
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    if (def_.columns[i].name == name) return static_cast<int>(i);
  }
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    if (NamesEqual(def_.columns[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

const std::vector<uint32_t>& Table::DataPages() {
  // The flag, not an empty list, tells that the map was read, so a table without pages is not
  // looked up on each call. It is set after the read, so a read that throws is tried again next
  // time.
  if (!pages_read_) {
    pages_ = ReadUsageMap(*ctx_.pager, *ctx_.format, def_.usage_map);
    pages_read_ = true;
  }
  return pages_;
}

Value Table::Decode(const ColumnDef& c, const RawField& field) const {
  // Tested before field.null because a boolean's mask bit is its value: it never decodes to null.
  if (c.type == ColumnType::kBoolean) return field.bit;
  if (field.null) return std::monostate{};
  const bool jet4 = ctx_.format->version == JetVersion::kJet4;
  auto text = [&](ByteSpan bytes) {
    if (jet4) return DecodeJet4Text(bytes);
    return DecodeCodePageText(bytes, c.code_page != 0 && IsSupportedCodePage(c.code_page)
                                         ? c.code_page
                                         : ctx_.code_page);
  };
  switch (c.type) {
    case ColumnType::kText:
      return text(field.bytes.span());
    case ColumnType::kMemo: {
      const std::vector<uint8_t> v = ReadLongValue(*ctx_.pager, *ctx_.format, field.bytes);
      return text(ByteSpan(v));
    }
    case ColumnType::kOle:
      return Binary{ReadLongValue(*ctx_.pager, *ctx_.format, field.bytes)};
    default:
      return DecodeFixedValue(c, field.bytes);
  }
}

bool Cursor::First() {
  decoded_ = false;
  return Seek(0, 0);
}

bool Cursor::Next() {
  if (at_end_) return false;
  decoded_ = false;
  // row_ + 1 may lie past the page's last row; Seek then goes on to the next page.
  return Seek(page_index_, row_ + 1);
}

bool Cursor::Seek(size_t page_index, uint32_t row) {
  const std::vector<uint32_t>& pages = table_.DataPages();
  Pager& pager = *table_.context().pager;
  const Format& f = *table_.context().format;
  // Only the starting page begins at the row passed in; the step to a further page resets it to 0.
  for (; page_index < pages.size(); ++page_index, row = 0) {
    const uint32_t number = pages[page_index];
    PageRef ref = pager.Read(number);
    if ((*ref)[0] != static_cast<uint8_t>(PageType::kData)) continue;
    DataPage page(ref, number, f);
    if (page.owner() != table_.def().page) continue;
    for (; row < page.row_count(); ++row) {
      const RowSlot slot = page.Slot(row);
      if (!slot.listed()) continue;
      page_index_ = page_index;
      row_ = row;
      page_ref_ = ref;
      // LoadRow reads row_id_, so the position is set before the call.
      row_id_ = RowId{number, static_cast<uint8_t>(row)};
      if (LoadRow(page, slot)) {
        at_end_ = false;
        return true;
      }
    }
  }
  at_end_ = true;
  page_index_ = pages.size();
  fields_.clear();
  values_.clear();
  return false;
}

bool Cursor::LoadRow(const DataPage& page, const RowSlot& slot) {
  Pager& pager = *table_.context().pager;
  const Format& f = *table_.context().format;
  Bytes bytes = page.RowBytes(slot);
  stored_at_ = row_id_;
  moved_ref_.reset();
  bool lookup = slot.moved();
  for (int moves = 0; lookup; ++moves) {
    // Four pointers are followed; a fourth target that is itself moved ends here. This also stops
    // loops that the check below misses because they never return to the first slot.
    if (moves == kMaxMoves) {
      ThrowPageError(row_id_.page, "row " + std::to_string(row_id_.row) + ": moved too many times");
    }
    const RowId to = RowId::Unpack(bytes.U32(0, "moved row pointer"));
    if (to == stored_at_ || to == row_id_) {
      ThrowPageError(stored_at_.page, "row " + std::to_string(stored_at_.row) + " points at itself");
    }
    moved_ref_ = pager.Read(to.page);
    DataPage target(moved_ref_, to.page, f);
    if (target.owner() != table_.def().page) {
      ThrowPageError(to.page, "moved row " + std::to_string(to.row) + " belongs to another table");
    }
    const RowSlot s = target.Slot(to.row);
    if (s.state == RowState::kDeleted) ThrowPageError(to.page, "moved row " + std::to_string(to.row) + " is deleted");
    bytes = target.RowBytes(s);
    lookup = s.moved();
    stored_at_ = to;
  }
  CrackRow(bytes, stored_at_.row, table_.def(), f, fields_);
  return true;
}

const std::vector<Value>& Cursor::values() {
  // Needs a current row: fields_ is indexed by column and is empty at the end of the scan.
  if (!decoded_) {
    const auto& cols = table_.columns();
    values_.resize(cols.size());
    for (size_t i = 0; i < cols.size(); ++i) values_[i] = table_.Decode(cols[i], fields_[i]);
    decoded_ = true;
  }
  return values_;
}

}  // namespace jet
