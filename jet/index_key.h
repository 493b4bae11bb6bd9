// The bytes Jet 4 stores as the key of an index entry, one column after the other.
//
// Every column key starts with an entry flag: 7f for a value in an ascending column, 80 in a
// descending one; a null is the flag alone, 00 ascending and ff descending. A descending
// column stores the ones' complement of the ascending bytes after the flag, so comparing
// whole entries byte by byte gives the index order, with three quirks Access has: a
// descending text key ends in one more 00, a GUID keeps its chunk marker 09 uncomplemented,
// and NUMERIC keeps its sign byte (index_key.cpp). A multi-column key is the column keys
// concatenated, each with its own flag; IndexKeyBuilder appends them.
//
// Text is encoded under the General sort order (the legacy one of Access 2000-2003, locale
// 1033) only; a caller must refuse columns with any other sort order before asking for keys.
// A character whose weight is not known, or which sits where its effect on the key has
// not been established, raises IndexKeyError naming it: this code never guesses a key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace jet {

using IndexKeyBytes = std::vector<std::uint8_t>;

enum class KeyOrder : std::uint8_t { kAscending, kDescending };

// A value that has no key: a character with no known weight, a NaN, bad UTF-8.
class IndexKeyError : public std::runtime_error {
 public:
  // `character` is the offending code point, or -1 when the problem is not one character.
  IndexKeyError(const std::string& message, long character)
      : std::runtime_error(message), character_(character) {}
  long character() const { return character_; }

 private:
  long character_;
};

// Appends one column key after another. Each Add* writes the entry flag and the value.
class IndexKeyBuilder {
 public:
  IndexKeyBuilder& AddNull(KeyOrder order);
  IndexKeyBuilder& AddByte(std::uint8_t value, KeyOrder order);    // BYTE
  IndexKeyBuilder& AddInteger(std::int16_t value, KeyOrder order); // INT
  IndexKeyBuilder& AddLong(std::int32_t value, KeyOrder order);    // LONG
  // MONEY, as the stored count of ten-thousandths.
  IndexKeyBuilder& AddMoney(std::int64_t ten_thousandths, KeyOrder order);
  IndexKeyBuilder& AddFloat(float value, KeyOrder order);          // FLOAT; NaN raises
  IndexKeyBuilder& AddDouble(double value, KeyOrder order);        // DOUBLE; NaN raises
  // SHORT_DATE_TIME, as the stored double: days since 1899-12-30, time of day as the
  // fraction (before 1899-12-30 the value is negative and the fraction counts the other way,
  // e.g. 1899-12-29 06:00 is -1.25).
  IndexKeyBuilder& AddDateTime(double stored_days, KeyOrder order);
  IndexKeyBuilder& AddBoolean(bool value, KeyOrder order);         // BOOLEAN
  // GUID, as its 16 bytes are stored in a row (the first three fields little-endian).
  IndexKeyBuilder& AddGuid(std::span<const std::uint8_t, 16> stored, KeyOrder order);
  // NUMERIC, as sign and the unscaled magnitude (value * 10^scale), big-endian. A negative
  // zero is keyed as zero.
  IndexKeyBuilder& AddNumeric(bool negative, const std::array<std::uint8_t, 16>& magnitude,
                              KeyOrder order);
  // TEXT or MEMO under the General sort order: the first 255 UTF-16 units, trailing spaces
  // dropped. Raises IndexKeyError for text it cannot key (see the file comment).
  IndexKeyBuilder& AddText(std::string_view utf8, KeyOrder order);
  IndexKeyBuilder& AddText(std::u16string_view utf16, KeyOrder order);

  const IndexKeyBytes& bytes() const { return bytes_; }
  IndexKeyBytes Take() { return std::move(bytes_); }

 private:
  IndexKeyBytes bytes_;
};

// The key of one text column; same rules as IndexKeyBuilder::AddText.
IndexKeyBytes TextIndexKey(std::string_view utf8, KeyOrder order);
IndexKeyBytes TextIndexKey(std::u16string_view utf16, KeyOrder order);

// The longest text prefix that is keyed, in UTF-16 units.
inline constexpr std::size_t kTextKeyMaxUnits = 255;

namespace index_key_detail {

// The character weights of the General sort order, generated into index_key_text_table.cpp
// by scripts/gen_text_key_table. Internal to the text encoder.
enum class TextWeightKind : std::uint8_t {
  kIgnored,      // writes nothing
  kWeighted,     // primary weights, and secondary weights for `places` places
  kKana,         // as kWeighted, and the key carries the kana group
  kSmallKana,    // as kKana, with the small-kana form of the group
  kModifier,     // no primary weight; adds its secondary to the last one written
  kUnprintable,  // writes an entry at its position in the unprintable group
  kContextual,   // weighed from its neighbours (repeat and prolonged sound marks): refused
  kUnknownMark,  // a mark whose weight, if any, has not been observed: refused
};

struct TextWeightRange {
  std::uint16_t first;
  std::uint16_t last;
  TextWeightKind kind;
  std::uint8_t step;           // 1: each code point after `first` counts the weight up by one
  std::uint8_t primary_len;    // bytes of `primary`
  std::uint32_t primary;       // primary weights of `first`, big-endian in primary_len bytes
  std::uint8_t places;         // secondary places it fills (unprintable offsets count these);
                               // 0: not known
  std::uint8_t secondary_len;  // bytes of `secondary`
  std::uint16_t secondary;     // secondary weights, big-endian (the rest are placeholders 02)
  std::uint8_t unprintable;    // weight in the unprintable group
};

std::span<const TextWeightRange> TextWeightRanges();

}  // namespace index_key_detail

}  // namespace jet
