/*
 * Converts a value into the type of the column it is assigned to, or throws an error naming that
 * column. Nulls, text, binary data and GUIDs are settled first; what remains becomes a Number,
 * either an exact decimal or a double, and one helper per group of target types rounds it, checks
 * its range and builds the result. Rounding comes before the range check, so a value that rounds
 * past a limit is refused. 64-bit integers have an entry of their own that joins the same helpers.
 * No state is kept between calls.
 */
#include "jet/value_convert.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <limits>
#include <string>

#include "jet/error.h"
#include "jet/text.h"

namespace jet {
namespace {

// __extension__ keeps the compiler from warning about the non-standard 128-bit type in pedantic
// builds.
__extension__ typedef unsigned __int128 U128;

// An exact decimal: (negative ? -1 : 1) * magnitude / 10^scale.
struct Decimal {
  // May be set while magnitude is 0, so code that prints or stores the sign has to test the
  // magnitude too.
  bool negative = false;
  U128 magnitude = 0;
  int scale = 0;
};

// n must be at most 38, since 10^39 no longer fits 128 bits and would wrap.
U128 Pow10(int n) {
  U128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// std::to_string has no 128-bit overload. Division yields the last digit first, so each one goes
// in at the front; zero needs its own case because the loop would leave the string empty.
std::string U128Text(U128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

std::string DecimalText(const Decimal& d) {
  std::string digits = U128Text(d.magnitude);
  if (d.scale > 0) {
    const auto scale = static_cast<size_t>(d.scale);
    // Keeps a digit before the point: magnitude 5 at scale 4 gives "0.0005".
    if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
    digits.insert(digits.size() - scale, 1, '.');
  }
  return (d.negative && d.magnitude != 0 ? "-" : "") + digits;
}

std::string DoubleText(double v) {
  char buf[64];
  // 17 significant digits tell any two doubles apart, so a message shows the value really held:
  // 0.1 appears as 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The column's type name, or "?" for a type code this engine has no name for.
std::string TypeName(const ColumnDef& c) {
  const char* name = ColumnTypeName(c.type);
  return name != nullptr ? name : "?";
}

// Used for numbers only. The parts of the message also travel as separate fields, so a caller can
// word the error itself. `value` is the source number before rounding, and `range` may be null or
// empty.
[[noreturn]] void DoesNotFit(const ColumnDef& c, const std::string& value, const char* range) {
  std::string msg = "value " + value + " does not fit column '" + c.name + "' (" + TypeName(c);
  if (range != nullptr && *range != '\0') msg += std::string(", ") + range;
  throw ValueOutOfRange(ErrorKind::kValueDoesNotFit, msg + ")",
                        {.column = c.name, .type = TypeName(c), .value = value, .range = range ? range : ""});
}

// Throws a plain JetError, not ValueOutOfRange, which is how callers tell a wrong kind of value
// from a number out of range.
[[noreturn]] void WrongKind(const ColumnDef& c, const char* kind) {
  throw JetError(std::string(kind) + " cannot be stored in column '" + c.name + "' (" +
                 TypeName(c) + ")");
}

// The magnitude rescaled to `scale` digits after the point, halves rounded to even.
U128 Rescale(const Decimal& d, int scale, bool& overflow) {
  overflow = false;
  // More digits after the point: the magnitude is multiplied, and only this branch can overflow.
  if (scale >= d.scale) {
    const U128 f = Pow10(scale - d.scale);
    const U128 max = ~static_cast<U128>(0);
    // Dividing the maximum tests the product without computing it, as it could wrap. The zero test
    // guards the division.
    if (d.magnitude != 0 && f > max / d.magnitude) {
      overflow = true;
      return 0;
    }
    return d.magnitude * f;
  }
  const U128 f = Pow10(d.scale - scale);
  U128 q = d.magnitude / f;
  const U128 r = d.magnitude % f;
  // At scale 2, 1.2350 (12350, scale 4) gives q = 123 and r = 50, a tie with q odd, so 124; 1.2250
  // gives q = 122, already even, and stays.
  if (r * 2 > f || (r * 2 == f && (q & 1) != 0)) ++q;
  return q;
}

// The magnitude of a finite double times 10^scale, halves rounded to even, computed exactly:
// |x| = m * 2^e with m below 2^53, and m * 5^scale stays below 2^118 for scales up to 28, so
// |x| * 10^scale = m * 5^scale * 2^(e + scale) is one shift away. False when it needs more
// than 128 bits.
bool ScaleDouble(double x, int scale, U128& out) {
  // x must be finite; both callers test that first.
  int e = 0;
  const double fraction = std::frexp(std::fabs(x), &e);  // in [0.5, 1), or 0
  // A double has 53 significant bits, so fraction * 2^53 is a whole number and the cast loses
  // nothing.
  U128 v = static_cast<U128>(static_cast<uint64_t>(std::ldexp(fraction, 53)));
  // 10^scale is 5^scale * 2^scale; the powers of two are left to the shift.
  for (int i = 0; i < scale; ++i) v *= 5;
  const int shift = e - 53 + scale;
  if (shift >= 0) {
    // Shifting by 128 or more is undefined, so that is ruled out first; then v is compared with
    // the largest value that survives the shift.
    if (shift >= 128 || v > (~static_cast<U128>(0) >> shift)) return false;
    out = v << shift;
    return true;
  }
  const int drop = -shift;
  if (drop >= 128) {  // below 2^-10, far under a half
    out = 0;
    return true;
  }
  // drop is 1 to 127 here, so both shifts are defined. For 2.5 at scale 0 the kept bits are 2 and
  // the rest equals half; 2 is even, so the result is 2, while 3.5 gives 4.
  const U128 half = static_cast<U128>(1) << (drop - 1);
  const U128 rest = v & ((half << 1) - 1);
  out = v >> drop;
  if (rest > half || (rest == half && (out & 1) != 0)) ++out;
  return true;
}

// What a source value is, numerically: exact, a double, or not a number at all.
struct Number {
  // kind says which of the two fields below holds the number. kNone remains for null, text, binary
  // data and GUIDs.
  enum Kind { kNone, kExact, kDouble } kind = kNone;
  Decimal exact;
  double real = 0;
};

Number AsNumber(const Value& v) {
  Number n;
  auto exact = [&](int64_t x) {
    n.kind = Number::kExact;
    n.exact.negative = x < 0;
    // Negated as unsigned so that the lowest int64_t works too.
    n.exact.magnitude = x < 0 ? static_cast<U128>(0 - static_cast<uint64_t>(x)) : static_cast<U128>(x);
  };
  // True is -1, so it is stored as -1 in a LONG column and refused by BYTE, whose range starts at
  // 0.
  if (const bool* b = std::get_if<bool>(&v)) exact(*b ? -1 : 0);
  else if (const uint8_t* u8 = std::get_if<uint8_t>(&v)) exact(*u8);
  else if (const int16_t* i16 = std::get_if<int16_t>(&v)) exact(*i16);
  else if (const int32_t* i32 = std::get_if<int32_t>(&v)) exact(*i32);
  else if (const Money* m = std::get_if<Money>(&v)) {
    exact(m->units);
    // units counts 1/10000, so 1.5 is magnitude 15000 at scale 4.
    n.exact.scale = 4;
  } else if (const Numeric* num = std::get_if<Numeric>(&v)) {
    n.kind = Number::kExact;
    n.exact.negative = num->negative;
    // The least significant word is at index 0, so the loop starts from the top one.
    for (int i = 3; i >= 0; --i) {
      n.exact.magnitude = (n.exact.magnitude << 32) | num->magnitude[static_cast<size_t>(i)];
    }
    n.exact.scale = num->scale;
  } else if (const float* f = std::get_if<float>(&v)) {
    n.kind = Number::kDouble;
    // Widening is exact, so a later decimal conversion sees the float's own binary value and not
    // the shorter decimal it was written from.
    n.real = *f;
  } else if (const double* d = std::get_if<double>(&v)) {
    n.kind = Number::kDouble;
    n.real = *d;
  } else if (const DateTime* dt = std::get_if<DateTime>(&v)) {
    n.kind = Number::kDouble;
    // A date counts as its number of days, so 1.25 days goes into a LONG column as 1.
    n.real = dt->days;
  }
  return n;
}

// In long double, so that a decimal's quotient keeps more than the target's digits before its
// one cast to FLOAT, DOUBLE or a date; a negative zero decimal is plain zero.
long double ToReal(const Number& n) {
  // Infinities and NaN pass through here; callers that cannot store them must test for them.
  if (n.kind == Number::kDouble) return n.real;
  const long double r = static_cast<long double>(n.exact.magnitude) /
                        static_cast<long double>(Pow10(n.exact.scale));
  return n.exact.negative && n.exact.magnitude != 0 ? -r : r;
}

std::string NumberText(const Number& n) {
  return n.kind == Number::kDouble ? DoubleText(n.real) : DecimalText(n.exact);
}

// The number as an integer, halves rounded to even; false when it is not finite or does not
// fit 64 bits.
bool ToInteger(const Number& n, int64_t& out) {
  if (n.kind == Number::kDouble) {
    if (!std::isfinite(n.real)) return false;
    const double r = std::nearbyint(n.real);  // the default rounding mode rounds halves to even
    // The upper bound is exclusive because 2^63 is a double but 2^63 - 1 is not. Casting a value
    // outside these bounds would be undefined.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(r);
    return true;
  }
  bool overflow;
  const U128 m = Rescale(n.exact, 0, overflow);
  if (overflow) return false;
  if (n.exact.negative) {
    // The negative side reaches one further, to 2^63, which the unsigned negation below turns into
    // the lowest int64_t.
    if (m > static_cast<U128>(1) << 63) return false;
    out = static_cast<int64_t>(0 - static_cast<uint64_t>(m));
  } else {
    if (m > static_cast<U128>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(m);
  }
  return true;
}

Value ToIntegerColumn(const ColumnDef& c, const Number& n) {
  int64_t lo, hi;
  const char* range;
  switch (c.type) {
    case ColumnType::kByte: lo = 0; hi = 255; range = "0 to 255"; break;
    case ColumnType::kInt: lo = -32768; hi = 32767; range = "-32768 to 32767"; break;
    // Stands for LONG; the callers pass only BYTE, INT and LONG.
    default: lo = INT32_MIN; hi = INT32_MAX; range = "-2147483648 to 2147483647"; break;
  }
  int64_t v = 0;
  // The range applies to the rounded number: for BYTE, 254.5 becomes 254 and is stored, while
  // 255.5 becomes 256 and is refused. The message quotes the number before rounding.
  if (!ToInteger(n, v) || v < lo || v > hi) DoesNotFit(c, NumberText(n), range);
  switch (c.type) {
    case ColumnType::kByte: return static_cast<uint8_t>(v);
    case ColumnType::kInt: return static_cast<int16_t>(v);
    default: return static_cast<int32_t>(v);
  }
}

Value ToMoney(const ColumnDef& c, const Number& n) {
  const char* range = "-922337203685477.5808 to 922337203685477.5807";
  U128 m = 0;
  bool negative, overflow;
  if (n.kind == Number::kDouble) {
    negative = n.real < 0;
    // The finite test must come first, since ScaleDouble relies on it.
    overflow = !std::isfinite(n.real) || !ScaleDouble(n.real, 4, m);
  } else {
    negative = n.exact.negative;
    // Works in units of 1/10000: an exact 1.23455 is a tie between 12345 and 12346 and becomes
    // 12346, the even one.
    m = Rescale(n.exact, 4, overflow);
  }
  // The sign is kept apart from the magnitude, so the limit depends on it: negative amounts reach
  // one unit further.
  const U128 limit = negative ? static_cast<U128>(1) << 63
                              : static_cast<U128>(std::numeric_limits<int64_t>::max());
  if (overflow || m > limit) DoesNotFit(c, NumberText(n), range);
  return Money{negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(m))
                        : static_cast<int64_t>(m)};
}

Value ToNumeric(const ColumnDef& c, const Number& n) {
  // Precision 0 is taken as 18. The cap of 28 also bounds the scale, which keeps ScaleDouble's
  // product and Pow10 within 128 bits.
  const int precision = c.precision == 0 ? 18 : std::min<int>(c.precision, 28);
  const int scale = std::min<int>(c.scale, precision);
  const std::string range = "at most " + std::to_string(precision) + " digits, " +
                            std::to_string(scale) + " after the point";
  Decimal d;
  if (n.kind == Number::kDouble) {
    if (!std::isfinite(n.real) || !ScaleDouble(n.real, scale, d.magnitude)) {
      DoesNotFit(c, NumberText(n), range.c_str());
    }
    d.negative = n.real < 0;
    d.scale = scale;
  } else {
    bool overflow;
    d.negative = n.exact.negative;
    d.magnitude = Rescale(n.exact, scale, overflow);
    d.scale = scale;
    if (overflow) DoesNotFit(c, NumberText(n), range.c_str());
  }
  // Checked after rounding, which can add a digit: 99.995 in a column of precision 4 and scale 2
  // rounds to 10000 and is refused.
  if (d.magnitude >= Pow10(precision)) DoesNotFit(c, NumberText(n), range.c_str());
  Numeric out;
  // A small negative that rounds to zero loses its sign: -0.001 at scale 2 is stored as plain 0.
  out.negative = d.negative && d.magnitude != 0;
  // Least significant word first, as Numeric holds it. A magnitude below 10^28 needs at most 94
  // bits, so the top word is 0.
  for (size_t i = 0; i < 4; ++i) out.magnitude[i] = static_cast<uint32_t>(d.magnitude >> (32 * i));
  // The value carries the limited precision and scale used above, which can differ from the
  // column's own.
  out.precision = static_cast<uint8_t>(precision);
  out.scale = static_cast<uint8_t>(scale);
  return out;
}

// Wording for WrongKind. Null would come out as "a number", but ConvertForColumn settles nulls
// before it calls this.
const char* KindName(const Value& v) {
  if (std::holds_alternative<std::string>(v)) return "text";
  if (std::holds_alternative<Binary>(v)) return "binary data";
  if (std::holds_alternative<Guid>(v)) return "a GUID";
  if (std::holds_alternative<bool>(v)) return "a boolean";
  if (std::holds_alternative<DateTime>(v)) return "a date";
  return "a number";
}

}  // namespace

uint32_t TextColumnCapacity(const ColumnDef& c) { return c.length / 2; }

Value ConvertForColumn(const ColumnDef& c, const Value& v) {
  // BOOLEAN comes before the general null test because it turns null into false; for the other
  // types null passes through unchanged.
  if (c.type == ColumnType::kBoolean) {
    if (IsNull(v)) return false;
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    const Number n = AsNumber(v);
    if (n.kind == Number::kNone) WrongKind(c, KindName(v));
    // Any number other than zero is true, however small, and so is NaN.
    if (n.kind == Number::kDouble) return n.real != 0;
    return n.exact.magnitude != 0;
  }
  if (IsNull(v)) return v;
  switch (c.type) {
    case ColumnType::kText:
    case ColumnType::kMemo: {
      const std::string* s = std::get_if<std::string>(&v);
      if (s == nullptr) WrongKind(c, KindName(v));
      // Runs for MEMO as well, although only TEXT has a length limit to compare with.
      const size_t units = Utf8Units(*s);  // also rejects invalid UTF-8
      if (c.type == ColumnType::kText && units > TextColumnCapacity(c)) {
        throw JetError("text of " + std::to_string(units) + " characters is too long for column '" +
                       c.name + "' (TEXT, at most " + std::to_string(TextColumnCapacity(c)) +
                       " characters)");
      }
      return v;
    }
    case ColumnType::kOle:
    case ColumnType::kBinary: {
      const Binary* b = std::get_if<Binary>(&v);
      if (b == nullptr) WrongKind(c, KindName(v));
      // Only BINARY is limited by the column's length; an OLE value of any size passes.
      if (c.type == ColumnType::kBinary && b->bytes.size() > c.length) {
        throw JetError(std::to_string(b->bytes.size()) + " bytes are too long for column '" +
                       c.name + "' (BINARY, at most " + std::to_string(c.length) + " bytes)");
      }
      return v;
    }
    case ColumnType::kGuid:
      if (!std::holds_alternative<Guid>(v)) WrongKind(c, KindName(v));
      return v;
    default:
      break;
  }
  const Number n = AsNumber(v);
  // Text, binary data or a GUID aimed at a numeric or date column ends here.
  if (n.kind == Number::kNone) WrongKind(c, KindName(v));
  switch (c.type) {
    case ColumnType::kByte:
    case ColumnType::kInt:
    case ColumnType::kLong:
      return ToIntegerColumn(c, n);
    case ColumnType::kMoney:
      return ToMoney(c, n);
    case ColumnType::kNumeric:
      return ToNumeric(c, n);
    case ColumnType::kFloat: {
      const long double r = ToReal(n);
      // Up to half a unit above the largest float still rounds to it.
      if (std::isfinite(r) && std::fabs(r) >= 3.4028235677973366e38) {
        DoesNotFit(c, NumberText(n), "at most 3.4028235e38 in magnitude");
      }
      return static_cast<float>(r);
    }
    case ColumnType::kDouble:
      return static_cast<double>(ToReal(n));
    case ColumnType::kDateTime: {
      const long double r = ToReal(n);
      // Years 100 to 9999, as the database's date type allows.
      if (!std::isfinite(r) || r < -657434.0 || r >= 2958466.0) {
        DoesNotFit(c, NumberText(n), "years 100 to 9999");
      }
      return DateTime{static_cast<double>(r)};
    }
    default:
      WrongKind(c, KindName(v));
  }
}

// Needed because Value has no 64-bit integer alternative. The Number is built directly, so MONEY
// and NUMERIC receive every digit without a detour through a double.
Value ConvertInt64ForColumn(const ColumnDef& c, int64_t v) {
  Number n;
  n.kind = Number::kExact;
  n.exact.negative = v < 0;
  n.exact.magnitude = v < 0 ? static_cast<U128>(0 - static_cast<uint64_t>(v)) : static_cast<U128>(v);
  switch (c.type) {
    case ColumnType::kBoolean: return v != 0;
    case ColumnType::kByte:
    case ColumnType::kInt:
    case ColumnType::kLong: return ToIntegerColumn(c, n);
    case ColumnType::kMoney: return ToMoney(c, n);
    case ColumnType::kNumeric: return ToNumeric(c, n);
    // No range check is needed: the largest magnitude, 2^63, is about 9.2e18, far below the float
    // limit. Digits beyond the float's precision are rounded off.
    case ColumnType::kFloat: return static_cast<float>(v);
    case ColumnType::kDouble: return static_cast<double>(v);
    // Goes through a double to reuse the date range check. Whole numbers are exact in a double up
    // to 2^53, far beyond the last date accepted.
    case ColumnType::kDateTime: return ConvertForColumn(c, static_cast<double>(v));
    default: WrongKind(c, "a number");
  }
}

}  // namespace jet
