/*
 * Turns JSON text into a tree of Json values and such a tree back into text. ParseJson runs a
 * recursive descent Parser over the input: one offset, pos_, moves through the text, and a helper
 * that meets something it cannot read throws JsonError with that offset. The tree is built through
 * the Json factories, Add and Push. Dump and Pretty walk it recursively and append to one string,
 * sharing AppendJsonString for names and string values.
 */
#include "tools/mdbtool/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "jet/text.h"

namespace mdbtool {
namespace {

// Holds a view, not a copy, so the text must outlive the parser. ParseObject, ParseArray,
// ParseString and ParseNumber start with pos_ on their first character and leave it just past
// their last.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Json ParseDocument() {
    Json v = ParseValue(0);
    SkipSpace();
    if (pos_ != s_.size()) Fail("unexpected text after the value");
    return v;
  }

 private:
  static constexpr int kMaxDepth = 200;

  [[noreturn]] void Fail(const std::string& what) const {
    throw JsonError("JSON: " + what + " at offset " + std::to_string(pos_));
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Consume(std::string_view word) {
    // substr shortens itself near the end, so a cut-off tru compares unequal instead of reading
    // past the text. Nothing here checks what follows the word; truex is refused by the caller,
    // which finds no comma, bracket or end.
    if (s_.substr(pos_, word.size()) == word) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  Json ParseValue(int depth) {
    // depth is the number of arrays and objects around the value. A value inside 200 of them is
    // read, one inside 201 is refused, which bounds the recursion and so the stack.
    if (depth > kMaxDepth) Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) Fail("unexpected end");
    const char c = s_[pos_];
    if (c == '{') return ParseObject(depth);
    if (c == '[') return ParseArray(depth);
    if (c == '"') return Json::String(ParseString());
    if (Consume("true")) return Json::Bool(true);
    if (Consume("false")) return Json::Bool(false);
    if (Consume("null")) return Json();
    if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
    Fail(std::string("unexpected character '") + c + "'");
  }

  Json ParseObject(int depth) {
    ++pos_;
    Json obj = Json::Object();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return obj;
    }
    for (;;) {
      SkipSpace();
      // Also reached after a comma, so {"a":1,} is refused: a name has to follow.
      if (pos_ >= s_.size() || s_[pos_] != '"') Fail("expected a member name");
      std::string name = ParseString();
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') Fail("expected ':'");
      ++pos_;
      obj.Add(std::move(name), ParseValue(depth + 1));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == '}') { ++pos_; return obj; }
      Fail("expected ',' or '}'");
    }
  }

  Json ParseArray(int depth) {
    ++pos_;
    Json arr = Json::Array();
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return arr;
    }
    for (;;) {
      // After a comma a value must follow: in [1,] ParseValue meets the ] and fails.
      arr.Push(ParseValue(depth + 1));
      SkipSpace();
      if (pos_ < s_.size() && s_[pos_] == ',') { ++pos_; continue; }
      if (pos_ < s_.size() && s_[pos_] == ']') { ++pos_; return arr; }
      Fail("expected ',' or ']'");
    }
  }

  Json ParseNumber() {
    const size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    // Each run of digits needs at least one, so -, 1. and 1e are all refused.
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == from) Fail("malformed number");
    };
    digits();
    if (pos_ < s_.size() && s_[pos_] == '.') { ++pos_; digits(); }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      digits();
    }
    std::string text(s_.substr(start, pos_ - start));
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) v = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return Json::Number(v, std::move(text));
  }

  // Reads exactly four hex digits, shifting the earlier ones up four bits each time: 00e9 goes 0,
  // 0, 0xe, 0xe9. The length is checked once, ahead of the loop.
  uint32_t Hex4() {
    if (pos_ + 4 > s_.size()) Fail("short \\u escape");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return v;
  }

  std::string ParseString() {
    ++pos_;  // opening quote
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) Fail("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') return out;
      // Without the cast a byte from 0x80 up would be negative where char is signed and be taken
      // for a control character, which would refuse UTF-8 text.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) Fail("unterminated string");
      const char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            const uint32_t lo = Hex4();
            if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            else pos_ = save;
          }
          // A half without its partner has no UTF-8 form, so the replacement character takes its
          // place.
          if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
          jet::AppendUtf8(out, cp);
          break;
        }
        default:
          Fail("bad escape");
      }
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

void Dump(const Json& v, std::string& out) {
  switch (v.kind()) {
    case Json::Kind::kNull: out += "null"; break;
    case Json::Kind::kBool: out += v.boolean() ? "true" : "false"; break;
    case Json::Kind::kNumber: out += v.number_text(); break;
    case Json::Kind::kString: AppendJsonString(out, v.string()); break;
    case Json::Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : v.array()) {
        if (!first) out.push_back(',');
        first = false;
        Dump(item, out);
      }
      out.push_back(']');
      break;
    }
    case Json::Kind::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [name, item] : v.members()) {
        if (!first) out.push_back(',');
        first = false;
        AppendJsonString(out, name);
        out.push_back(':');
        Dump(item, out);
      }
      out.push_back('}');
      break;
    }
  }
}

void Pretty(const Json& v, std::string& out, int indent, int level) {
  const auto pad = [&](int l) { out.append(static_cast<size_t>(indent * l), ' '); };
  // Empty arrays and objects fall through to Dump and stay on one line as [] or {}. The opening
  // bracket gets no padding, because the caller has already written the indent or the name.
  if (v.kind() == Json::Kind::kArray && !v.array().empty()) {
    out += "[\n";
    for (size_t i = 0; i < v.array().size(); ++i) {
      pad(level + 1);
      Pretty(v.array()[i], out, indent, level + 1);
      out += i + 1 < v.array().size() ? ",\n" : "\n";
    }
    pad(level);
    out.push_back(']');
  } else if (v.kind() == Json::Kind::kObject && !v.members().empty()) {
    out += "{\n";
    for (size_t i = 0; i < v.members().size(); ++i) {
      pad(level + 1);
      AppendJsonString(out, v.members()[i].first);
      out += ": ";
      Pretty(v.members()[i].second, out, indent, level + 1);
      out += i + 1 < v.members().size() ? ",\n" : "\n";
    }
    pad(level);
    out.push_back('}');
  } else {
    Dump(v, out);
  }
}

}  // namespace

Json Json::Bool(bool b) {
  Json j;
  j.kind_ = Kind::kBool;
  j.bool_ = b;
  return j;
}

Json Json::Number(double v, std::string text) {
  Json j;
  j.kind_ = Kind::kNumber;
  j.number_ = v;
  // The parser passes its text along; a number made without one gets the shortest digits that read
  // back as the same double, which fit easily in 64 bytes.
  if (text.empty()) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.assign(buf, r.ptr);
  }
  j.text_ = std::move(text);
  return j;
}

Json Json::String(std::string s) {
  Json j;
  j.kind_ = Kind::kString;
  j.text_ = std::move(s);
  return j;
}

Json Json::Array() {
  Json j;
  j.kind_ = Kind::kArray;
  return j;
}

Json Json::Object() {
  Json j;
  j.kind_ = Kind::kObject;
  return j;
}

// This and the accessors below throw on a wrong kind instead of returning a default. number_text
// and string depend on it most, since both return text_.
bool Json::boolean() const {
  if (kind_ != Kind::kBool) throw JsonError("JSON: expected true or false");
  return bool_;
}
double Json::number() const {
  if (kind_ != Kind::kNumber) throw JsonError("JSON: expected a number");
  return number_;
}
const std::string& Json::number_text() const {
  if (kind_ != Kind::kNumber) throw JsonError("JSON: expected a number");
  return text_;
}
const std::string& Json::string() const {
  if (kind_ != Kind::kString) throw JsonError("JSON: expected a string");
  return text_;
}
const std::vector<Json>& Json::array() const {
  if (kind_ != Kind::kArray) throw JsonError("JSON: expected an array");
  return items_;
}
std::vector<Json>& Json::array() {
  if (kind_ != Kind::kArray) throw JsonError("JSON: expected an array");
  return items_;
}
const std::vector<Json::Member>& Json::members() const {
  if (kind_ != Kind::kObject) throw JsonError("JSON: expected an object");
  return members_;
}

// A linear search that returns the first of several equal names, as Add does not merge them. The
// pointer goes into members_, so a later Add can invalidate it. On a value that is not an object,
// members() throws; nullptr means that the name is absent.
const Json* Json::Find(std::string_view name) const {
  for (const auto& m : members()) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

void Json::Add(std::string name, Json value) {
  if (kind_ != Kind::kObject) throw JsonError("JSON: expected an object");
  members_.emplace_back(std::move(name), std::move(value));
}

void Json::Push(Json value) {
  if (kind_ != Kind::kArray) throw JsonError("JSON: expected an array");
  items_.push_back(std::move(value));
}

std::string Json::Dump() const {
  std::string out;
  // Qualified, because inside the class plain Dump would find this method and not the free
  // function.
  mdbtool::Dump(*this, out);
  return out;
}

std::string Json::Pretty(int indent) const {
  std::string out;
  mdbtool::Pretty(*this, out, indent, 0);
  return out;
}

Json ParseJson(std::string_view text) { return Parser(text).ParseDocument(); }

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace mdbtool
