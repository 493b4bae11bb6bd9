/*
 * Stores a value inline or as rows on long-value pages, and frees such rows again. Writing builds
 * a 12-byte field whose head carries the length and the form; freeing reads the form back from
 * that head to know whether to delete nothing, one row or a chain. Both change pages through the
 * page set and report the room left on them to the column's pool, which is asked first when a
 * later row needs a place.
 */
#include "jet/long_value_write.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "jet/error.h"
#include "jet/long_value.h"
#include "jet/row_encode.h"

namespace jet {
namespace {

void PutField(std::vector<uint8_t>& out, uint32_t head, uint32_t pointer) {
  const size_t at = out.size();
  out.resize(at + kLongValueFieldSize, 0);
  StoreU32(out.data() + at, head);
  StoreU32(out.data() + at + 4, pointer);
}

void Note(LongValueSpace& s, uint32_t page, const PageBuffer& buf) {
  if (!s.pool.Owns(page)) return;
  s.pool.Note(s.pages, s.alloc, page, UsableSpace(buf, s.format, page));
}

RowId PlaceLongValueRow(LongValueSpace& s, std::span<const uint8_t> row) {
  const uint32_t need = static_cast<uint32_t>(row.size());
  // A page the pool offers may still refuse the row. Noting its real room before the second search
  // lets the pool choose again, and after two refusals a new page is taken.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const uint32_t page = s.pool.Find(need);
    if (page == 0) break;
    PageBuffer& buf = s.pages.Modify(page);
    const int r = PlaceRow(buf, s.format, row);
    Note(s, page, buf);
    if (r >= 0) return RowId{page, static_cast<uint8_t>(r)};
  }
  const uint32_t page = s.alloc.NewPage(s.pages);
  PageBuffer& buf = s.pages.Modify(page);
  InitDataPage(buf, s.format, kLongValueTag);
  // Adopted before the room is noted, because Note passes over pages the pool does not own.
  s.pool.Adopt(s.pages, s.alloc, page);
  const int r = PlaceRow(buf, s.format, row);
  if (r < 0) throw JetError("long value part of " + std::to_string(row.size()) + " bytes does not fit a page");
  Note(s, page, buf);
  return RowId{page, static_cast<uint8_t>(r)};
}

}  // namespace

std::vector<uint8_t> InlineLongValueField(ByteSpan data) {
  std::vector<uint8_t> out;
  out.reserve(kLongValueFieldSize + data.size());
  PutField(out, static_cast<uint32_t>(data.size()) | kLongValueInline, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::vector<uint8_t> WriteLongValue(LongValueSpace& s, ByteSpan data) {
  // The length shares its 32 bits with two form flags, which leaves it 30.
  if (data.size() > kLongValueLengthMask) throw JetError("long value larger than 1 GB");
  const uint32_t length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> out;
  const uint32_t max_row = MaxRowSize(s.format);
  // An empty value takes this route too, as a row of zero bytes.
  if (length <= max_row) {
    const RowId at = PlaceLongValueRow(s, data);
    PutField(out, length | kLongValueSinglePage, at.Pack());
    return out;
  }
  // A chain, written from its last part so each row knows the next.
  const uint32_t part = max_row - 4;
  // Rounds up: with parts of 2000 bytes, a value of 4500 makes 3 rows, written with 500, 2000 and
  // 2000 bytes of it, and the field points at the last one written.
  const uint32_t parts = (length + part - 1) / part;
  uint32_t next = 0;
  std::vector<uint8_t> row;
  for (uint32_t k = parts; k-- > 0;) {
    const uint32_t from = k * part;
    const uint32_t n = std::min(part, length - from);
    row.assign(4, 0);
    StoreU32(row.data(), next);
    row.insert(row.end(), data.begin() + from, data.begin() + from + n);
    next = PlaceLongValueRow(s, row).Pack();
  }
  PutField(out, length, next);
  return out;
}

void FreeLongValue(LongValueSpace& s, ByteSpan field) {
  if (field.size() < kLongValueFieldSize) return;
  const uint32_t head = LoadU32(field.data());
  if ((head & kLongValueInline) != 0) return;
  const uint32_t length = head & kLongValueLengthMask;
  RowId at = RowId::Unpack(LoadU32(field.data() + 4));
  if ((head & kLongValueSinglePage) != 0) {
    PageBuffer& buf = s.pages.Modify(at.page);
    if (!IsDataPageOf(buf, s.format, kLongValueTag)) {
      ThrowPageError(at.page, "a long value points at a page that holds no long values");
    }
    MarkRowDeleted(buf, at.page, s.format, at.row);
    Note(s, at.page, buf);
    return;
  }
  std::unordered_set<uint32_t> seen;
  uint64_t taken = 0;
  while (taken < length) {
    if (at.page == 0) break;  // a short chain: what there is has been freed
    // A row holding only its pointer adds nothing to taken, so the length alone would not end a
    // loop of such rows.
    if (!seen.insert(at.Pack()).second) {
      ThrowPageError(at.page, "loop in a long value's chain at row " + std::to_string(at.row));
    }
    PageBuffer& buf = s.pages.Modify(at.page);
    if (!IsDataPageOf(buf, s.format, kLongValueTag)) {
      ThrowPageError(at.page, "a long value points at a page that holds no long values");
    }
    const std::span<uint8_t> row = StagedRow(buf, at.page, s.format, at.row);
    if (row.size() < 4) ThrowPageError(at.page, "long value row " + std::to_string(at.row) + " too short");
    // Read before the row is deleted, since row is a view into the buffer that the deletion
    // changes.
    const RowId next = RowId::Unpack(LoadU32(row.data()));
    taken += row.size() - 4;
    MarkRowDeleted(buf, at.page, s.format, at.row);
    Note(s, at.page, buf);
    at = next;
  }
}


}  // namespace jet
