#include "catalogue_db/field_value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "catalogue_db/db_error.h"

namespace catalogue_db {
namespace {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

std::string ShortestDouble(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::string ShortestFloat(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

UInt128 NumericMagnitude(const jet::Numeric& n) {
  UInt128 m = 0;
  for (int i = 3; i >= 0; --i) m = (m << 32) | n.magnitude[static_cast<size_t>(i)];
  return m;
}

UInt128 Pow10(int n) {
  UInt128 p = 1;
  for (int i = 0; i < n; ++i) p *= 10;
  return p;
}

[[noreturn]] void NoFit(const jet::ColumnDef& column, const std::string& value) {
  const char* type = jet::ColumnTypeName(column.type);
  throw DbError("Field '" + column.name + "' (" + (type ? type : "?") + "): the value " + value + " does not fit");
}

[[noreturn]] void NoConversion(const jet::ColumnDef& column, const jet::Value& value) {
  const char* type = jet::ColumnTypeName(column.type);
  throw DbError("Field '" + column.name + "' (" + (type ? type : "?") + "): the value '" + ValueText(value) +
                "' cannot be stored in it");
}

// A number as an exact decimal: value = mantissa / 10^scale, or a binary float.
struct Number {
  bool is_float = false;
  long double f = 0;
  Int128 mantissa = 0;
  int scale = 0;

  long double AsFloat() const {
    if (is_float) return f;
    return static_cast<long double>(mantissa) / static_cast<long double>(Pow10(scale));
  }
  std::string Text() const {
    if (is_float) return ShortestDouble(static_cast<double>(f));
    jet::Numeric n;
    const bool neg = mantissa < 0;
    UInt128 m = neg ? static_cast<UInt128>(-mantissa) : static_cast<UInt128>(mantissa);
    n.negative = neg;
    for (size_t i = 0; i < 4; ++i) {
      n.magnitude[i] = static_cast<uint32_t>(m);
      m >>= 32;
    }
    n.scale = static_cast<uint8_t>(scale);
    return jet::FormatNumeric(n);
  }
};

// Rounds to an integer count of 10^-scale units, ties to even; false when out of range.
bool ScaledInteger(const Number& n, int scale, Int128& out) {
  if (n.is_float) {
    if (!std::isfinite(n.f)) return false;
    const long double scaled = std::nearbyint(n.f * static_cast<long double>(Pow10(scale)));
    if (std::fabs(scaled) > 1e36L) return false;
    out = static_cast<Int128>(scaled);
    return true;
  }
  Int128 m = n.mantissa;
  if (scale >= n.scale) {
    const Int128 factor = static_cast<Int128>(Pow10(scale - n.scale));
    const Int128 limit = static_cast<Int128>(Pow10(36));
    if (m != 0 && (m > limit / factor || m < -limit / factor)) return false;
    out = m * factor;
    return true;
  }
  const Int128 div = static_cast<Int128>(Pow10(n.scale - scale));
  Int128 q = m / div;
  const Int128 r = m % div;
  const Int128 twice = (r < 0 ? -r : r) * 2;
  if (twice > div || (twice == div && (q % 2 != 0))) q += m < 0 ? -1 : 1;
  out = q;
  return true;
}

bool ParseNumber(const std::string& text, Number& out) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  const std::string t = text.substr(b, e - b);
  if (t.empty()) return false;
  // Exact decimals first, so "12.5" keeps every digit.
  size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
  Int128 m = 0;
  int scale = 0;
  bool digits = false, dot = false, exact = true;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      if (m > static_cast<Int128>(Pow10(36))) {
        exact = false;
        break;
      }
      m = m * 10 + (c - '0');
      if (dot) ++scale;
    } else if ((c == '.' || c == ',') && !dot) {
      dot = true;
    } else {
      exact = false;
      break;
    }
  }
  if (exact && digits) {
    out.is_float = false;
    out.mantissa = neg ? -m : m;
    out.scale = scale;
    return true;
  }
  std::string normal = t;
  for (char& c : normal) {
    if (c == ',') c = '.';
  }
  errno = 0;
  char* end = nullptr;
  const long double f = std::strtold(normal.c_str(), &end);
  if (end != normal.c_str() + normal.size() || errno == ERANGE) return false;
  out.is_float = true;
  out.f = f;
  return true;
}

// The value as a number; false when it is none.
bool AsNumber(const jet::Value& v, Number& n) {
  n = Number{};
  if (const auto* b = std::get_if<bool>(&v)) {
    n.mantissa = *b ? -1 : 0;
  } else if (const auto* u8 = std::get_if<uint8_t>(&v)) {
    n.mantissa = *u8;
  } else if (const auto* i16 = std::get_if<int16_t>(&v)) {
    n.mantissa = *i16;
  } else if (const auto* i32 = std::get_if<int32_t>(&v)) {
    n.mantissa = *i32;
  } else if (const auto* f = std::get_if<float>(&v)) {
    n.is_float = true;
    n.f = *f;
  } else if (const auto* d = std::get_if<double>(&v)) {
    n.is_float = true;
    n.f = *d;
  } else if (const auto* m = std::get_if<jet::Money>(&v)) {
    n.mantissa = m->units;
    n.scale = 4;
  } else if (const auto* num = std::get_if<jet::Numeric>(&v)) {
    const UInt128 mag = NumericMagnitude(*num);
    n.mantissa = num->negative ? -static_cast<Int128>(mag) : static_cast<Int128>(mag);
    n.scale = num->scale;
  } else if (const auto* dt = std::get_if<jet::DateTime>(&v)) {
    n.is_float = true;
    n.f = dt->days;
  } else if (const auto* s = std::get_if<std::string>(&v)) {
    return ParseNumber(*s, n);
  } else {
    return false;
  }
  return true;
}

jet::Value NumberForColumn(const jet::ColumnDef& column, const Number& n, const jet::Value& original) {
  Int128 whole = 0;
  switch (column.type) {
    case jet::ColumnType::kBoolean:
      return n.is_float ? n.f != 0 : n.mantissa != 0;
    case jet::ColumnType::kByte:
      if (!ScaledInteger(n, 0, whole) || whole < 0 || whole > 255) NoFit(column, n.Text());
      return static_cast<uint8_t>(whole);
    case jet::ColumnType::kInt:
      if (!ScaledInteger(n, 0, whole) || whole < std::numeric_limits<int16_t>::min() ||
          whole > std::numeric_limits<int16_t>::max()) {
        NoFit(column, n.Text());
      }
      return static_cast<int16_t>(whole);
    case jet::ColumnType::kLong:
      if (!ScaledInteger(n, 0, whole) || whole < std::numeric_limits<int32_t>::min() ||
          whole > std::numeric_limits<int32_t>::max()) {
        NoFit(column, n.Text());
      }
      return static_cast<int32_t>(whole);
    case jet::ColumnType::kFloat: {
      const long double f = n.AsFloat();
      if (std::isfinite(f) && std::fabs(f) > std::numeric_limits<float>::max()) NoFit(column, n.Text());
      return static_cast<float>(f);
    }
    case jet::ColumnType::kDouble: {
      const long double f = n.AsFloat();
      if (std::isfinite(f) && std::fabs(f) > std::numeric_limits<double>::max()) NoFit(column, n.Text());
      return static_cast<double>(f);
    }
    case jet::ColumnType::kMoney:
      if (!ScaledInteger(n, 4, whole) || whole < std::numeric_limits<int64_t>::min() ||
          whole > std::numeric_limits<int64_t>::max()) {
        NoFit(column, n.Text());
      }
      return jet::Money{static_cast<int64_t>(whole)};
    case jet::ColumnType::kNumeric: {
      if (!ScaledInteger(n, column.scale, whole)) NoFit(column, n.Text());
      const UInt128 mag = whole < 0 ? static_cast<UInt128>(-whole) : static_cast<UInt128>(whole);
      const int precision = column.precision ? column.precision : 18;
      if (mag >= Pow10(precision)) NoFit(column, n.Text());
      jet::Numeric out;
      out.negative = whole < 0;
      out.precision = static_cast<uint8_t>(precision);
      out.scale = column.scale;
      UInt128 m = mag;
      for (size_t i = 0; i < 4; ++i) {
        out.magnitude[i] = static_cast<uint32_t>(m);
        m >>= 32;
      }
      return out;
    }
    case jet::ColumnType::kDateTime: {
      const long double f = n.AsFloat();
      // Years 100 to 9999, the range dates may take.
      if (!std::isfinite(f) || f < -657434.0L || f >= 2958466.0L) NoFit(column, n.Text());
      return jet::DateTime{static_cast<double>(f)};
    }
    default:
      NoConversion(column, original);
  }
}

}  // namespace

std::string ValueText(const jet::Value& value) {
  struct Visitor {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "True" : "False"; }
    std::string operator()(uint8_t v) const { return std::to_string(v); }
    std::string operator()(int16_t v) const { return std::to_string(v); }
    std::string operator()(int32_t v) const { return std::to_string(v); }
    std::string operator()(float v) const { return ShortestFloat(v); }
    std::string operator()(double v) const { return ShortestDouble(v); }
    std::string operator()(const jet::Money& v) const { return jet::FormatMoney(v); }
    std::string operator()(const jet::Numeric& v) const { return jet::FormatNumeric(v); }
    std::string operator()(const jet::DateTime& v) const {
      try {
        return jet::FormatDateTime(v);
      } catch (const std::exception&) {
        return ShortestDouble(v.days);
      }
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const jet::Binary& v) const { return std::string(v.bytes.begin(), v.bytes.end()); }
    std::string operator()(const jet::Guid& v) const { return jet::FormatGuid(v); }
  };
  return std::visit(Visitor{}, value);
}

jet::Value ConvertForColumn(const jet::ColumnDef& column, const jet::Value& value) {
  if (jet::IsNull(value)) return value;
  switch (column.type) {
    case jet::ColumnType::kText:
    case jet::ColumnType::kMemo:
      return ValueText(value);
    case jet::ColumnType::kBinary:
    case jet::ColumnType::kOle:
      if (std::holds_alternative<jet::Binary>(value)) return value;
      if (const auto* s = std::get_if<std::string>(&value)) return jet::Binary{{s->begin(), s->end()}};
      NoConversion(column, value);
    case jet::ColumnType::kGuid:
      if (std::holds_alternative<jet::Guid>(value)) return value;
      NoConversion(column, value);
    case jet::ColumnType::kBoolean:
      if (std::holds_alternative<bool>(value)) return value;
      if (const auto* s = std::get_if<std::string>(&value)) {
        if (*s == "True" || *s == "true" || *s == "TRUE") return true;
        if (*s == "False" || *s == "false" || *s == "FALSE") return false;
      }
      break;
    case jet::ColumnType::kDateTime:
      if (std::holds_alternative<jet::DateTime>(value)) return value;
      if (std::holds_alternative<std::string>(value)) NoConversion(column, value);
      break;
    default:
      break;
  }
  // Same numeric type: nothing to convert (NUMERIC only when the scale agrees).
  const bool same =
      (column.type == jet::ColumnType::kByte && std::holds_alternative<uint8_t>(value)) ||
      (column.type == jet::ColumnType::kInt && std::holds_alternative<int16_t>(value)) ||
      (column.type == jet::ColumnType::kLong && std::holds_alternative<int32_t>(value)) ||
      (column.type == jet::ColumnType::kFloat && std::holds_alternative<float>(value)) ||
      (column.type == jet::ColumnType::kDouble && std::holds_alternative<double>(value)) ||
      (column.type == jet::ColumnType::kMoney && std::holds_alternative<jet::Money>(value));
  if (same) return value;
  Number n;
  if (!AsNumber(value, n)) NoConversion(column, value);
  return NumberForColumn(column, n, value);
}

jet::Value IntegerForColumn(const jet::ColumnDef& column, int64_t value) {
  Number n;
  n.mantissa = value;
  if (column.type == jet::ColumnType::kText || column.type == jet::ColumnType::kMemo) return std::to_string(value);
  return NumberForColumn(column, n, jet::Value(std::to_string(value)));
}

}  // namespace catalogue_db
