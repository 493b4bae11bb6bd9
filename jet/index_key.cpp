// Keys of the fixed-size types. All of these were checked against the entries Access 2000
// stores in ascending and descending indexes of textIndexCodes (positive, negative and zero
// values of every type, dates before and after 1899-12-30) and in two-column indexes:
// - integers and MONEY: big-endian with the sign bit flipped; BYTE as it is;
// - FLOAT, DOUBLE, SHORT_DATE_TIME: big-endian IEEE, sign bit set for positive values and
//   every bit complemented for negative ones;
// - BOOLEAN: true 00, false ff (Access's true is -1, so it sorts first);
// - GUID: the 16 bytes in the order the text form prints them, cut into two 8-byte chunks,
//   09 after the first and 08 (the length of the last chunk) at the end. Descending
//   complements the chunks and the final 08 but keeps the 09 between them;
// - NUMERIC: ff for positive values and zero, 00 for negative ones, then the 16-byte
//   magnitude, complemented for negative values. Descending complements the magnitude but
//   keeps the sign byte, so a descending NUMERIC index lists the negative values (from -0
//   down) before the positive ones (from the largest down): that is what Access stores.
// Not observed: negative zero and infinities (encoded by the same rule) and NaN (refused).
#include <bit>
#include <cmath>
#include <cstring>

#include "jet/index_key.h"

namespace jet {

namespace {

constexpr std::uint8_t kAscendingFlag = 0x7f;
constexpr std::uint8_t kDescendingFlag = 0x80;
constexpr std::uint8_t kNullAscending = 0x00;
constexpr std::uint8_t kNullDescending = 0xff;

// Writes the flag and `body`, complementing the body for a descending column.
void AppendColumn(IndexKeyBytes& out, const std::uint8_t* body, std::size_t n, KeyOrder order) {
  const bool desc = order == KeyOrder::kDescending;
  out.reserve(out.size() + 1 + n);
  out.push_back(desc ? kDescendingFlag : kAscendingFlag);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(desc ? static_cast<std::uint8_t>(~body[i]) : body[i]);
}

template <typename Unsigned>
void AppendBigEndian(IndexKeyBytes& out, Unsigned v, KeyOrder order) {
  std::uint8_t body[sizeof(Unsigned)];
  for (std::size_t i = 0; i < sizeof(Unsigned); ++i)
    body[i] = static_cast<std::uint8_t>(v >> (8 * (sizeof(Unsigned) - 1 - i)));
  AppendColumn(out, body, sizeof body, order);
}

// Ordered bits of an IEEE value: positives above negatives, both in value order.
template <typename Unsigned, typename Float>
Unsigned OrderedBits(Float value) {
  if (std::isnan(value))
    throw IndexKeyError("cannot build the index key of a floating-point value that is NaN", -1);
  const auto bits = std::bit_cast<Unsigned>(value);
  constexpr Unsigned kSign = Unsigned{1} << (8 * sizeof(Unsigned) - 1);
  return (bits & kSign) ? static_cast<Unsigned>(~bits) : static_cast<Unsigned>(bits | kSign);
}

}  // namespace

IndexKeyBuilder& IndexKeyBuilder::AddNull(KeyOrder order) {
  bytes_.push_back(order == KeyOrder::kDescending ? kNullDescending : kNullAscending);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddByte(std::uint8_t value, KeyOrder order) {
  AppendColumn(bytes_, &value, 1, order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddInteger(std::int16_t value, KeyOrder order) {
  AppendBigEndian(bytes_, static_cast<std::uint16_t>(static_cast<std::uint16_t>(value) ^ 0x8000u),
                  order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddLong(std::int32_t value, KeyOrder order) {
  AppendBigEndian(bytes_, static_cast<std::uint32_t>(value) ^ 0x80000000u, order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddMoney(std::int64_t ten_thousandths, KeyOrder order) {
  AppendBigEndian(bytes_, static_cast<std::uint64_t>(ten_thousandths) ^ (std::uint64_t{1} << 63),
                  order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddFloat(float value, KeyOrder order) {
  AppendBigEndian(bytes_, OrderedBits<std::uint32_t>(value), order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddDouble(double value, KeyOrder order) {
  AppendBigEndian(bytes_, OrderedBits<std::uint64_t>(value), order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddDateTime(double stored_days, KeyOrder order) {
  return AddDouble(stored_days, order);
}

IndexKeyBuilder& IndexKeyBuilder::AddBoolean(bool value, KeyOrder order) {
  const std::uint8_t body = value ? 0x00 : 0xff;
  AppendColumn(bytes_, &body, 1, order);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddGuid(std::span<const std::uint8_t, 16> stored,
                                          KeyOrder order) {
  // Row layout: a 4-byte, two 2-byte little-endian fields, then 8 bytes as they are.
  static constexpr std::size_t kPrinted[16] = {3, 2, 1, 0, 5, 4, 7, 6,
                                               8, 9, 10, 11, 12, 13, 14, 15};
  const bool desc = order == KeyOrder::kDescending;
  auto data = [&](std::size_t i) {
    const std::uint8_t b = stored[kPrinted[i]];
    return desc ? static_cast<std::uint8_t>(~b) : b;
  };
  bytes_.push_back(desc ? kDescendingFlag : kAscendingFlag);
  for (std::size_t i = 0; i < 8; ++i) bytes_.push_back(data(i));
  bytes_.push_back(0x09);
  for (std::size_t i = 8; i < 16; ++i) bytes_.push_back(data(i));
  bytes_.push_back(desc ? static_cast<std::uint8_t>(~0x08u) : 0x08);
  return *this;
}

IndexKeyBuilder& IndexKeyBuilder::AddNumeric(bool negative,
                                             const std::array<std::uint8_t, 16>& magnitude,
                                             KeyOrder order) {
  bool zero = true;
  for (std::uint8_t b : magnitude) zero = zero && b == 0;
  if (zero) negative = false;
  bytes_.push_back(order == KeyOrder::kDescending ? kDescendingFlag : kAscendingFlag);
  bytes_.push_back(negative ? 0x00 : 0xff);
  // Complemented once for a negative value and once for a descending column.
  const bool flip = negative != (order == KeyOrder::kDescending);
  for (std::uint8_t b : magnitude) bytes_.push_back(flip ? static_cast<std::uint8_t>(~b) : b);
  return *this;
}

}  // namespace jet
