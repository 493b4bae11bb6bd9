// A small JSON reader and writer: enough for mdbtool's rows, schemas and definition files.
// Objects keep their members in the order read or inserted. Numbers keep their text as well as
// their value, so integers beyond a double's precision survive a read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mdbtool {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Json {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Member = std::pair<std::string, Json>;

  Json() = default;
  static Json Bool(bool b);
  static Json Number(double v, std::string text = {});
  static Json String(std::string s);
  static Json Array();
  static Json Object();

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool boolean() const;
  double number() const;
  // The number's text as read (or as written by Number()).
  const std::string& number_text() const;
  const std::string& string() const;
  const std::vector<Json>& array() const;
  std::vector<Json>& array();
  const std::vector<Member>& members() const;

  // Member by name, or nullptr (objects only).
  const Json* Find(std::string_view name) const;
  void Add(std::string name, Json value);  // object
  void Push(Json value);                   // array

  // Compact text.
  std::string Dump() const;
  // Indented text: one member or item a line, `indent` spaces a level.
  std::string Pretty(int indent = 1) const;

 private:
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string text_;  // string value or number text
  std::vector<Json> items_;
  std::vector<Member> members_;
};

// Parses one JSON text (surrounding white space allowed). Throws JsonError with the offset.
Json ParseJson(std::string_view text);

// Parses one JSON text; the members of an object at its top are handed to each_member in
// order instead of being kept. False when the text is JSON but no object. Throws JsonError as
// ParseJson does (the members before the fault have been handed on).
using MemberReader = std::function<void(const std::string& name, const Json& value)>;
bool ParseJsonMembers(std::string_view text, const MemberReader& each_member);

// Appends s as a JSON string literal (quotes included) to out.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace mdbtool
