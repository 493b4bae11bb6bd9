/*
 * Turns the field stored in a row into the value it stands for, copied into a buffer of its own.
 * ReadLongValue rejects an implausible length first, then takes the bytes from the field itself,
 * from one row or from a chain of rows. LongValueRow fetches those rows.
 */
#include "jet/long_value.h"

#include <string>
#include <unordered_set>

namespace jet {
namespace {

// The returned bytes lie in the page, so keep, which is the caller's, holds that page while they
// are in use; the next call with the same keep replaces it.
Bytes LongValueRow(Pager& pager, const Format& f, RowId id, PageRef& keep) {
  keep = pager.Read(id.page);
  DataPage page(keep, id.page, f);
  return page.RowBytes(page.Slot(id.row));
}

}  // namespace

std::vector<uint8_t> ReadLongValue(Pager& pager, const Format& f, const Bytes& field) {
  if (field.size() == 0) return {};
  if (field.size() < kLongValueFieldSize) ThrowPageError(field.page(), "long value field out of range");
  const uint32_t head = field.U32(0, "long value length");
  const uint32_t length = head & kLongValueLengthMask;
  const RowId first = RowId::Unpack(field.U32(4, "long value pointer"));
  std::vector<uint8_t> out;
  // Checked before anything is reserved, so a damaged length cannot ask for more memory than the
  // file has bytes.
  if (static_cast<uint64_t>(length) > static_cast<uint64_t>(pager.page_count()) * f.page_size) {
    ThrowPageError(field.page(), "long value length " + std::to_string(length) +
                                     " larger than the file");
  }
  if ((head & kLongValueInline) != 0) {
    const Bytes v = field.Sub(kLongValueFieldSize, length, "inline long value");
    out.assign(v.data(), v.data() + v.size());
    return out;
  }
  PageRef keep;
  if ((head & kLongValueSinglePage) != 0) {
    const Bytes row = LongValueRow(pager, f, first, keep);
    if (row.size() < length) {
      ThrowPageError(first.page, "long value row " + std::to_string(first.row) +
                                     " shorter than its stored length");
    }
    out.assign(row.data(), row.data() + length);
    return out;
  }
  // A chain: each row is a pointer to the next row, then data.
  out.reserve(length);
  // A row with a pointer alone adds nothing to out, so the length by itself would not end a loop
  // of such rows.
  std::unordered_set<uint32_t> seen;
  RowId at = first;
  while (out.size() < length) {
    if (at.page == 0) {
      ThrowPageError(field.page(), "long value of " + std::to_string(length) +
                                       " bytes ends after " + std::to_string(out.size()));
    }
    if (!seen.insert(at.Pack()).second) {
      ThrowPageError(at.page, "loop in a long value's chain at row " + std::to_string(at.row));
    }
    const Bytes row = LongValueRow(pager, f, at, keep);
    const uint32_t next = row.U32(0, "long value chain pointer");
    // Capped at what is still missing: with length 10, 6 bytes copied and a row of 12, take is
    // min(8, 4) = 4.
    const size_t take = std::min<size_t>(row.size() - 4, length - out.size());
    out.insert(out.end(), row.data() + 4, row.data() + 4 + take);
    at = RowId::Unpack(next);
  }
  return out;
}

}  // namespace jet
