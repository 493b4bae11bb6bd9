// The one exception type of the engine. Its message names what is wrong and where, so that a
// user can act on it: "not a Jet database", "page 123: row offset out of range". The message is
// English (mdbtool prints it as it stands); the kind and the detail let a caller word the
// failures its users meet in their own language without parsing the message.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace jet {

enum class ErrorKind {
  kOther,              // no kind of its own: only the message says what happened
  kNotADatabase,       // the file is no Jet database at all; detail: file
  kUnsupportedFormat,  // an Access 2007+ (.accdb) file; detail: file
  kTableNotFound,      // detail: table
  kColumnNotFound,     // detail: table (when known), column
  kValueDoesNotFit,    // a number outside a column's range; detail: column, type, value, range
  kDamaged,            // the file's structures contradict each other; detail: file, page (when known)
  kLocked,             // another program holds the database (a lock or an Access .ldb); detail: file
  kReadOnly,           // a write to a database opened read-only; detail: file
  kDuplicateKey,       // a unique index already holds the row's key; detail: table, column (the key's columns)
  kForeignJournal,     // a journal beside the file that was not written for it as it is now, or something
                       // other than a journal at its place: nothing is touched; detail: file, value (the journal)
};

// What a kind is about; fields a kind does not name stay empty.
struct ErrorDetail {
  std::string file = {};
  std::string table = {};
  std::string column = {};
  std::string type = {};   // the column's type name
  std::string value = {};  // the refused value as text
  std::string range = {};  // what the column holds, "0 to 255"
  int64_t page = -1;       // the page concerned, -1 when none
};

class JetError : public std::runtime_error {
 public:
  explicit JetError(const std::string& message) : std::runtime_error(message) {}
  JetError(ErrorKind kind, const std::string& message, ErrorDetail detail = {})
      : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

  ErrorKind kind() const { return kind_; }
  const ErrorDetail& detail() const { return detail_; }

  // The same failure seen from the file it happened in: the message gains "FILE: " in front and
  // the detail names the file unless it already does.
  JetError InFile(const std::string& file) const;

 private:
  ErrorKind kind_ = ErrorKind::kOther;
  ErrorDetail detail_;
};

// "page N: <message>", of kind kDamaged: a page that does not read as its role says.
[[noreturn]] void ThrowPageError(uint32_t page, const std::string& message);

// The kind's name in the engine's words ("table not found"), for logs and tests.
const char* ErrorKindName(ErrorKind kind);

}  // namespace jet
