#include "catalogue_db/field_value.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "catalogue_db/db_error.h"
#include "jet/value_convert.h"

namespace catalogue_db {
namespace {

__extension__ typedef unsigned __int128 UInt128;

// Digits after the point that text keeps exactly: 10^38 still fits 128 bits.
constexpr int kMaxExactScale = 38;

template <typename Real>
std::string Shortest(Real v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

[[noreturn]] void NoFit(const jet::ColumnDef& column, const std::string& value) {
  const char* type = jet::ColumnTypeName(column.type);
  throw DbError(jet::ErrorKind::kValueDoesNotFit,
                "Pole '" + column.name + "' (" + (type ? type : "?") + "): hodnota " + value + " se do něj nevejde",
                {.column = column.name, .type = type ? type : "?", .value = value});
}

[[noreturn]] void NoConversion(const jet::ColumnDef& column, const jet::Value& value) {
  const char* type = jet::ColumnTypeName(column.type);
  throw DbError("Pole '" + column.name + "' (" + (type ? type : "?") + "): hodnotu '" + ValueText(value) +
                "' do něj nelze uložit");
}

// A number as a message shows it: booleans as -1/0, binary floats and dates by their exact
// double, every other number as its text form.
std::string NumberText(const jet::Value& number) {
  if (const auto* b = std::get_if<bool>(&number)) return *b ? "-1" : "0";
  if (const auto* f = std::get_if<float>(&number)) return Shortest(static_cast<double>(*f));
  if (const auto* dt = std::get_if<jet::DateTime>(&number)) return Shortest(dt->days);
  return ValueText(number);
}

// Text read as a number: a decimal (a comma may stand for the point) stays exact as a NUMERIC
// (the engine reads its sign, magnitude and scale), so "12.50" keeps every digit; anything else
// strtold reads becomes a double.
struct TextNumber {
  jet::Value value;
  bool nonzero = false;        // also for text too small for a double
  bool beyond_double = false;  // the double is then infinite
};

// False when the text is no number.
bool ParseNumber(const std::string& text, TextNumber& out) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  const std::string t = text.substr(b, e - b);
  if (t.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (t[i] == '+' || t[i] == '-') neg = t[i++] == '-';
  UInt128 m = 0;
  int scale = 0;
  bool digits = false, dot = false, exact = true;
  constexpr UInt128 kLimit = static_cast<UInt128>(1000000000000000000ULL) * 1000000000000000000ULL;  // 10^36
  for (; i < t.size() && exact; ++i) {
    const char c = t[i];
    if (c >= '0' && c <= '9') {
      digits = true;
      exact = m <= kLimit && scale < kMaxExactScale;
      m = m * 10 + static_cast<unsigned>(c - '0');
      if (dot) ++scale;
    } else if ((c == '.' || c == ',') && !dot) {
      dot = true;
    } else {
      exact = false;
    }
  }
  if (exact && digits) {
    jet::Numeric n;
    n.negative = neg;
    for (size_t k = 0; k < 4; ++k) n.magnitude[k] = static_cast<uint32_t>(m >> (32 * k));
    n.scale = static_cast<uint8_t>(scale);
    out.value = n;
    out.nonzero = m != 0;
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
  out.value = static_cast<double>(f);
  out.nonzero = f != 0;
  out.beyond_double = std::isfinite(f) && std::fabs(f) > std::numeric_limits<double>::max();
  return true;
}

// Runs one of the engine's conversions, which own every range, the rounding and the fit, and
// words its refusal for this layer: `shown` gives the number as the message names it.
template <typename Convert, typename Shown>
jet::Value Converted(const jet::ColumnDef& column, const jet::Value& original, Convert convert, Shown shown) {
  try {
    return convert();
  } catch (const jet::ValueOutOfRange&) {
    NoFit(column, shown());
  } catch (const jet::JetError&) {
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
    std::string operator()(float v) const { return Shortest(v); }
    std::string operator()(double v) const { return Shortest(v); }
    std::string operator()(const jet::Money& v) const { return jet::FormatMoney(v); }
    std::string operator()(const jet::Numeric& v) const { return jet::FormatNumeric(v); }
    std::string operator()(const jet::DateTime& v) const {
      try {
        return jet::FormatDateTime(v);
      } catch (const std::exception&) {
        return Shortest(v.days);
      }
    }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const jet::Binary& v) const { return std::string(v.bytes.begin(), v.bytes.end()); }
    std::string operator()(const jet::Guid& v) const { return jet::FormatGuid(v); }
  };
  return std::visit(Visitor{}, value);
}

jet::Value ConvertForColumn(const jet::ColumnDef& column, const jet::Value& value) {
  if (jet::IsNull(value)) return value;  // even in a boolean field, unlike the engine's conversion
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
      // A date is kept as it is, even outside the years the engine would take from a number.
      if (std::holds_alternative<jet::DateTime>(value)) return value;
      if (std::holds_alternative<std::string>(value)) NoConversion(column, value);
      break;
    default:
      break;
  }
  const jet::Value* number = &value;
  TextNumber parsed;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (!ParseNumber(*s, parsed)) NoConversion(column, value);
    if (column.type == jet::ColumnType::kBoolean) return parsed.nonzero;  // any number but zero
    // The engine would store such text as an infinity in FLOAT and DOUBLE.
    if (parsed.beyond_double && (column.type == jet::ColumnType::kFloat || column.type == jet::ColumnType::kDouble)) {
      NoFit(column, NumberText(parsed.value));
    }
    number = &parsed.value;
  }
  return Converted(
      column, value, [&] { return jet::ConvertForColumn(column, *number); }, [&] { return NumberText(*number); });
}

jet::Value IntegerForColumn(const jet::ColumnDef& column, int64_t value) {
  if (column.type == jet::ColumnType::kText || column.type == jet::ColumnType::kMemo) return std::to_string(value);
  return Converted(
      column, jet::Value(std::to_string(value)), [&] { return jet::ConvertInt64ForColumn(column, value); },
      [&] { return std::to_string(value); });
}

}  // namespace catalogue_db
