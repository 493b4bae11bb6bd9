/*
 * Decodes the stored bytes of fixed-size columns into typed values, and turns such values into
 * text or doubles. DecodeFixedValue chooses the decoding by the column's type and checks the
 * length of a fixed-width value before reading it. MONEY and NUMERIC are printed from whole-number
 * digits through one shared helper that places the point, so no digit is lost to floating point,
 * while dates pass through a day count and a calendar conversion. The functions share no state and
 * can be called in any order.
 */
#include "jet/value.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "jet/error.h"

namespace jet {
namespace {

// A number already wider than `width` is kept whole: Pad(5, 2) is "05", Pad(123, 2) stays "123".
std::string Pad(uint64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

// Inserts a decimal point before the last `scale` digits of an unsigned digit string.
std::string Scaled(std::string digits, uint8_t scale, bool negative) {
  // Zeros in front leave at least one digit before the point: "5" at scale 4 becomes "00005", then
  // "0.0005".
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  if (scale > 0) digits.insert(digits.size() - scale, 1, '.');
  if (negative) digits.insert(0, 1, '-');
  return digits;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
  // lengths follow one formula.
  z += 719468;
  // An era is 400 years, 146097 days. The adjustment for negative z makes the division round down,
  // which keeps doe in 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March (0) to February (11). For 1970-01-01, doy is 306 and mp 10, giving
  // d = 1 and m = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year but belong to the next calendar year: 1969
  // becomes 1970 in the example above.
  if (m <= 2) ++y;
}

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kEpochOffset = 25569;

}  // namespace

std::string FormatMoney(const Money& m) {
  const bool negative = m.units < 0;
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t mag = negative ? 0 - static_cast<uint64_t>(m.units) : static_cast<uint64_t>(m.units);
  return Scaled(std::to_string(mag), 4, negative);
}

std::string FormatNumeric(const Numeric& n) {
  std::array<uint32_t, 4> w = n.magnitude;
  std::string digits;
  auto zero = [&] { return w[0] == 0 && w[1] == 0 && w[2] == 0 && w[3] == 0; };
  if (zero()) digits = "0";
  // Long division of the 128-bit magnitude by 10, one pass for each digit. The remainders come out
  // last digit first, hence the reversal below.
  while (!zero()) {
    uint64_t rem = 0;
    for (int i = 3; i >= 0; --i) {
      // rem is below 10, so cur / 10 always fits back into 32 bits.
      const uint64_t cur = (rem << 32) | w[static_cast<size_t>(i)];
      w[static_cast<size_t>(i)] = static_cast<uint32_t>(cur / 10);
      rem = cur % 10;
    }
    digits.push_back(static_cast<char>('0' + rem));
  }
  std::string rev(digits.rbegin(), digits.rend());
  // A zero magnitude prints without a minus sign even if the value is flagged negative.
  return Scaled(rev, n.scale, n.negative && rev.find_first_not_of('0') != std::string::npos);
}

std::string FormatDateTime(const DateTime& dt) {
  const double v = dt.days;
  // The limits are the day numbers of 0100-01-01 and 10000-01-01. Testing first also keeps NaN and
  // huge values away from the integer casts below.
  if (!std::isfinite(v) || v < -657434.0 || v >= 2958466.0) {
    throw JetError("date value " + std::to_string(v) + " out of range");
  }
  double whole = std::trunc(v);
  // The absolute value is taken because the time of day runs forward even for days before
  // 1899-12-30.
  int64_t ms = std::llround(std::fabs(v - whole) * 86400000.0);
  if (ms >= 86400000) {  // rounded up to the next day
    ms -= 86400000;
    whole += v < 0 ? -1 : 1;
  }
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(whole) - kEpochOffset, y, m, d);
  std::string s = Pad(static_cast<uint64_t>(y), 4) + "-" + Pad(m, 2) + "-" + Pad(d, 2) + "T" +
                  Pad(static_cast<uint64_t>(ms / 3600000), 2) + ":" +
                  Pad(static_cast<uint64_t>(ms / 60000 % 60), 2) + ":" +
                  Pad(static_cast<uint64_t>(ms / 1000 % 60), 2);
  if (ms % 1000 != 0) s += "." + Pad(static_cast<uint64_t>(ms % 1000), 3);
  return s;
}

std::string FormatGuid(const Guid& g) {
  const auto& b = g.bytes;
  char buf[40];
  // The text is 38 characters, which with its terminator fits buf.
  std::snprintf(buf, sizeof buf,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3],
                b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return buf;
}

double ToDouble(const Value& v) {
  struct Visitor {
    double operator()(std::monostate) const { throw JetError("null is not a number"); }
    // True counts as -1, as it does in AsNumber (value_convert.cpp).
    double operator()(bool b) const { return b ? -1.0 : 0.0; }
    double operator()(uint8_t x) const { return x; }
    double operator()(int16_t x) const { return x; }
    double operator()(int32_t x) const { return x; }
    double operator()(float x) const { return x; }
    double operator()(double x) const { return x; }
    double operator()(const Money& m) const { return static_cast<double>(m.units) / 10000.0; }
    double operator()(const Numeric& n) const {
      double r = 0;
      // Takes the words from the most significant down, multiplying by 2^32 at each step.
      for (int i = 3; i >= 0; --i) r = r * 4294967296.0 + n.magnitude[static_cast<size_t>(i)];
      r /= std::pow(10.0, n.scale);
      return n.negative ? -r : r;
    }
    double operator()(const DateTime& d) const { return d.days; }
    double operator()(const std::string&) const { throw JetError("text is not a number"); }
    double operator()(const Binary&) const { throw JetError("binary data is not a number"); }
    double operator()(const Guid&) const { throw JetError("a GUID is not a number"); }
  };
  return std::visit(Visitor{}, v);
}

Value DecodeFixedValue(const ColumnDef& c, const Bytes& b) {
  // Sets a minimum only: bytes beyond n are ignored, and too few raise an error naming the page
  // and the column.
  auto need = [&](size_t n) {
    if (b.size() < n) {
      ThrowPageError(b.page(), "value of column \"" + c.name + "\" is " + std::to_string(b.size()) +
                                   " bytes, expected " + std::to_string(n));
    }
  };
  const uint8_t* p = b.data();
  switch (c.type) {
    case ColumnType::kByte:
      need(1);
      return p[0];
    case ColumnType::kInt:
      need(2);
      return static_cast<int16_t>(LoadU16(p));
    case ColumnType::kLong:
      need(4);
      return static_cast<int32_t>(LoadU32(p));
    case ColumnType::kMoney: {
      need(8);
      const uint64_t u = LoadU32(p) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
      return Money{static_cast<int64_t>(u)};
    }
    case ColumnType::kFloat: {
      need(4);
      float f;
      // Copied bytewise because p need not be aligned for a float.
      std::memcpy(&f, p, 4);
      return f;
    }
    case ColumnType::kDouble:
    case ColumnType::kDateTime: {
      need(8);
      double d;
      std::memcpy(&d, p, 8);
      if (c.type == ColumnType::kDateTime) return DateTime{d};
      return d;
    }
    case ColumnType::kGuid: {
      need(16);
      Guid g;
      std::memcpy(g.bytes.data(), p, 16);
      return g;
    }
    case ColumnType::kNumeric: {
      need(17);
      Numeric n;
      // Only the top bit is the sign; the other seven are ignored.
      n.negative = (p[0] & 0x80) != 0;
      // Most significant word first, each word little endian.
      for (size_t i = 0; i < 4; ++i) n.magnitude[i] = LoadU32(p + 1 + 4 * (3 - i));
      // The stored bytes carry neither precision nor scale, so both come from the column's
      // definition.
      n.precision = c.precision;
      n.scale = c.scale;
      return n;
    }
    case ColumnType::kBinary:
      // Takes every byte given, with no length check.
      return Binary{std::vector<uint8_t>(p, p + b.size())};
    default:
      ThrowPageError(b.page(), std::string("column \"") + c.name + "\" is not a fixed-size type");
  }
}

}  // namespace jet
