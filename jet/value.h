// Column values as the engine hands them out, decoded from their stored bytes, and their text
// forms (the forms tools print).
//
//   MONEY      64-bit count of 1/10000 units;
//   NUMERIC    sign byte (0x80 = negative) and a 128-bit magnitude as four 32-bit words
//              (most significant first, each little endian),
//              scaled by the column's scale;
//   date/time  a double: days since 1899-12-30, the time of day as the fraction (its absolute
//              value: -1.25 is 1899-12-29 06:00);
//   GUID       16 bytes, the first three groups little endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "jet/row.h"
#include "jet/table_def.h"

namespace jet {

struct Money {
  int64_t units = 0;  // 1/10000
  friend bool operator==(const Money&, const Money&) = default;
};
struct Numeric {
  bool negative = false;
  std::array<uint32_t, 4> magnitude{};  // least significant word first
  uint8_t precision = 18;
  uint8_t scale = 0;
  friend bool operator==(const Numeric&, const Numeric&) = default;
};
struct DateTime {
  double days = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};
struct Guid {
  std::array<uint8_t, 16> bytes{};  // as stored
  friend bool operator==(const Guid&, const Guid&) = default;
};
struct Binary {
  std::vector<uint8_t> bytes;
  friend bool operator==(const Binary&, const Binary&) = default;
};

// monostate is null. TEXT and MEMO are UTF-8 strings.
using Value = std::variant<std::monostate, bool, uint8_t, int16_t, int32_t, float, double, Money,
                           Numeric, DateTime, std::string, Binary, Guid>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// "35000.5000", "-0.0100"
std::string FormatMoney(const Money& m);
// All of the scale's digits: "1.5000" for scale 4; "-12" for scale 0.
std::string FormatNumeric(const Numeric& n);
// "yyyy-MM-ddTHH:mm:ss" with ".fff" when the milliseconds are not zero. Throws JetError for a
// value outside years 1..9999 or not finite.
std::string FormatDateTime(const DateTime& d);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string FormatGuid(const Guid& g);
// Numbers of every kind as a double (NUMERIC and MONEY rounded); throws for other kinds.
double ToDouble(const Value& v);

// Decodes a fixed-size or inline value from its bytes. Text and long values need more context
// and are decoded by the table (see table.h); this handles every other type.
Value DecodeFixedValue(const ColumnDef& column, const Bytes& bytes);

}  // namespace jet
