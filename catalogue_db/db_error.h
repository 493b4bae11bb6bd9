// The failure type of the catalogue database layer. Its message is what the user reads in a
// message box or an error-log line, in the tool's Czech, and names the component, field or
// value concerned; the kind and detail say the same for callers and tests. Failures of the
// database engine underneath arrive as jet::JetError (English, for mdbtool) and are passed on
// as they are: FailureText words them, and file-system failures, for this tool's users.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "jet/error.h"

namespace catalogue_db {

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message) : std::runtime_error(message) {}
  DbError(jet::ErrorKind kind, const std::string& message, jet::ErrorDetail detail = {})
      : std::runtime_error(message), kind_(kind), detail_(std::move(detail)) {}

  jet::ErrorKind kind() const { return kind_; }
  const jet::ErrorDetail& detail() const { return detail_; }

 private:
  jet::ErrorKind kind_ = jet::ErrorKind::kOther;
  jet::ErrorDetail detail_;
};

// A group of changes that could not be made durable: its commit (or a write of its pages
// before the commit) failed, and the whole group was rolled back. This is the medium's failure,
// not a row's: no space, a quota, a file too large, a read-only file system, an I/O error.
// lost_before: the changes made through this connection before the call that failed which went
// with the group (the failed call's own change is never stored either). The message names the
// file and the cause in Czech.
class CommitFailed : public DbError {
 public:
  CommitFailed(const std::string& file, const std::string& cause, int lost_before)
      : DbError("změny se nepodařilo uložit do databáze " + file + ": " + cause), file_(file), cause_(cause),
        lost_before_(lost_before) {}
  const std::string& file() const { return file_; }
  const std::string& cause() const { return cause_; }
  int lost_before() const { return lost_before_; }

 private:
  std::string file_, cause_;
  int lost_before_;
};

// The message of a failure as this tool's users read it: a DbError's own Czech message; a
// JetError worded in Czech by its kind ("tabulka 'X' neexistuje", "F: soubor není databáze
// Jet"), the engine's English text kept in parentheses only where it adds what the kind cannot
// say (which structure of a damaged file); a platform::FsError by its file and a Czech reason;
// any other exception's message as it stands.
std::string FailureText(const std::exception& e);

}  // namespace catalogue_db
