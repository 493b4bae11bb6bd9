/*
 * Reads and writes JSON through RapidJSON's event interfaces, with Json as the tree in between.
 * For reading, Parse drives a Builder, which keeps a stack of open containers and moves each
 * finished one into its parent. For writing, Write walks the tree recursively and feeds a
 * RapidJSON writer that appends to a string. Numbers keep their text both ways, and accessors
 * throw JsonError when a value is of another kind.
 */
#include "tools/mdbtool/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace mdbtool {
namespace {

// The reader recurses once a level, and so does Write on the resulting tree, so this bounds the
// stack that input can use. 200 nested containers are accepted; opening the 201st stops the parse.
constexpr int kMaxDepth = 200;

// RapidJSON's reader fills a Json through these events; numbers come as their text.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  Builder() = default;
  // Members of the outermost object go to each_member instead of into it.
  explicit Builder(const MemberReader* each_member) : each_member_(each_member) {}
  Json Take() { return std::move(root_); }

  bool Null() { return Put(Json()); }
  bool Bool(bool b) { return Put(Json::Bool(b)); }
  // The double may round while the text stays exact: 9007199254740993 has the value
  // 9007199254740992 but keeps its last digit in the text.
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
    double v = 0;
    const auto r = std::from_chars(text, text + length, v);
    if (r.ec == std::errc::result_out_of_range) v = text[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    return Put(Json::Number(v, std::string(text, length)));
  }
  bool String(const char* text, rapidjson::SizeType length, bool) { return Put(Json::String(Sound(text, length))); }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    // Held until the value arrives: Put uses it for a finished value, Open sets it aside for a
    // container.
    key_ = Sound(text, length);
    return true;
  }
  bool StartObject() { return Open(Json::Object()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool StartArray() { return Open(Json::Array()); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  bool too_deep() const { return too_deep_; }

 private:
  // A \u escape of a lone low surrogate reaches here encoded as if it were a character; it is
  // read as U+FFFD, as a lone high surrogate would be if the reader did not refuse it.
  static std::string Sound(const char* text, size_t length) {
    std::string out(text, length);
    for (size_t at = out.find('\xED'); at != std::string::npos && at + 2 < out.size(); at = out.find('\xED', at + 1)) {
      // After the lead byte ED, a second byte of A0 to BF means a surrogate, and 80 to 9F an
      // ordinary character. B0 masked with E0 gives A0 and is replaced; 9F gives 80 and is kept.
      // Both sequences are three bytes long, so the string keeps its length and the search can go
      // on from the next byte.
      if ((static_cast<unsigned char>(out[at + 1]) & 0xE0) == 0xA0) out.replace(at, 3, "\xEF\xBF\xBD");
    }
    return out;
  }
  // A value read: the document, an item of the open array, or the member named last.
  bool Put(Json v) {
    // The innermost open container decides where a value goes. With each_member_ set, a member of
    // the outermost object is handed over and then dropped, so that object stays empty. An
    // outermost array is caught by the array test first and keeps its items.
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (open_.back().kind() == Json::Kind::kArray) {
      open_.back().Push(std::move(v));
    } else if (each_member_ != nullptr && open_.size() == 1) {
      (*each_member_)(key_, v);
    } else {
      open_.back().Add(std::move(key_), std::move(v));
    }
    return true;
  }
  bool Open(Json container) {
    if (open_.size() >= kMaxDepth) {
      // Returning false makes the reader stop with a general termination error; this flag lets
      // Parse name the real cause.
      too_deep_ = true;
      return false;
    }
    open_.push_back(std::move(container));
    // Members read inside the container overwrite key_, so its own name waits here until Close. In
    // {"a":{"b":1}} key_ is b inside the inner object and a again when that object is put into its
    // parent.
    keys_.push_back(std::move(key_));
    return true;
  }
  bool Close() {
    Json done = std::move(open_.back());
    open_.pop_back();
    key_ = std::move(keys_.back());
    keys_.pop_back();
    return Put(std::move(done));
  }

  const MemberReader* each_member_ = nullptr;
  Json root_;
  std::vector<Json> open_;
  std::vector<std::string> keys_;  // per open container: the member name it goes under
  std::string key_;
  bool too_deep_ = false;
};

// The writer's output: appended to a string the caller owns.
struct StringSink {
  using Ch = char;
  std::string* out;
  void Put(char c) { out->push_back(c); }
  // RapidJSON expects this of an output stream; nothing is buffered here.
  void Flush() {}
};

template <typename Writer>
void Write(const Json& v, Writer& w) {
  switch (v.kind()) {
    case Json::Kind::kNull: w.Null(); break;
    case Json::Kind::kBool: w.Bool(v.boolean()); break;
    case Json::Kind::kNumber:
      // RawValue copies the text without validating it, so a text given to Json::Number must
      // already be a JSON number.
      w.RawValue(v.number_text().data(), v.number_text().size(), rapidjson::kNumberType);
      break;
    case Json::Kind::kString:
      w.String(v.string().data(), static_cast<rapidjson::SizeType>(v.string().size()));
      break;
    case Json::Kind::kArray:
      w.StartArray();
      for (const Json& item : v.array()) Write(item, w);
      w.EndArray();
      break;
    case Json::Kind::kObject:
      w.StartObject();
      for (const auto& [name, item] : v.members()) {
        w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        Write(item, w);
      }
      w.EndObject();
      break;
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
  // Without a text the shortest form is made: 0.1 gives 0.1, and 100000 gives 1e+05, which is
  // shorter than its plain digits. The value must be finite, since to_chars writes inf and nan,
  // which JSON does not have.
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
  // Strings and numbers share text_, so this test is what keeps a number's digits from passing as
  // a string.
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

// A linear search in which the first of several equal names wins, as Add does not replace:
// {"a":1,"a":2} yields 1. The pointer goes into members_, so a later Add may invalidate it.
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
  StringSink sink{&out};
  rapidjson::Writer<StringSink> w(sink);
  Write(*this, w);
  return out;
}

std::string Json::Pretty(int indent) const {
  std::string out;
  StringSink sink{&out};
  rapidjson::PrettyWriter<StringSink> w(sink);
  w.SetIndent(' ', static_cast<unsigned>(indent));
  Write(*this, w);
  return out;
}

namespace {

void Parse(std::string_view text, Builder& builder) {
  // The stream is bounded by the size, so the text needs no terminating null.
  rapidjson::MemoryStream bytes(text.data(), text.size());
  rapidjson::Reader reader;
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag;
  // Without a stop-when-done flag, anything but white space after the first value is an error.
  const rapidjson::ParseResult r = reader.Parse<kFlags>(bytes, builder);
  if (!r) {
    const std::string what = builder.too_deep() ? "nesting too deep" : rapidjson::GetParseError_En(r.Code());
    throw JsonError("JSON: " + what + " at offset " + std::to_string(r.Offset()));
  }
}

}  // namespace

Json ParseJson(std::string_view text) {
  Builder builder;
  Parse(text, builder);
  return builder.Take();
}

bool ParseJsonMembers(std::string_view text, const MemberReader& each_member) {
  Builder builder(&each_member);
  Parse(text, builder);
  // Only the kind matters here, as the members of an outermost object have already gone to
  // each_member.
  return builder.Take().kind() == Json::Kind::kObject;
}

void AppendJsonString(std::string& out, std::string_view s) {
  // One writer for every string a command prints; Reset lets it write one more root value.
  static thread_local StringSink sink{nullptr};
  static thread_local rapidjson::Writer<StringSink> w(sink);
  // The writer keeps pointing at the thread's one sink, so the target string must be set here
  // before each write. The pointer outlives the call but is replaced before its next use.
  sink.out = &out;
  w.Reset(sink);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}

}  // namespace mdbtool
