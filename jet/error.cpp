/*
 * Builds and rewords JetError values, adding the file or page a failure belongs to, and turns
 * kinds into text.
 */
#include "jet/error.h"

namespace jet {

JetError JetError::InFile(const std::string& file) const {
  ErrorDetail d = detail_;
  // A file already named in the detail is kept, yet the message gains the prefix on each call, so
  // call it once per path.
  if (d.file.empty()) d.file = file;
  return JetError(kind_, file + ": " + what(), std::move(d));
}

void ThrowPageError(uint32_t page, const std::string& message) {
  ErrorDetail d;
  d.page = page;
  throw JetError(ErrorKind::kDamaged, "page " + std::to_string(page) + ": " + message, std::move(d));
}

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOther: return "other";
    case ErrorKind::kNotADatabase: return "not a Jet database";
    case ErrorKind::kUnsupportedFormat: return "unsupported format";
    case ErrorKind::kTableNotFound: return "table not found";
    case ErrorKind::kColumnNotFound: return "column not found";
    case ErrorKind::kValueDoesNotFit: return "value does not fit";
    case ErrorKind::kDamaged: return "damaged file";
    case ErrorKind::kLocked: return "database locked";
    case ErrorKind::kReadOnly: return "database read-only";
    case ErrorKind::kDuplicateKey: return "duplicate key";
    case ErrorKind::kForeignJournal: return "foreign journal";
  }
  // Reached for a value outside the enumerators, since the switch has no default.
  return "other";
}

}  // namespace jet
