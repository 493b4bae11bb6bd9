// The failure type of the catalogue database layer. Its message is what the user reads in a
// message box or an error-log line, so it names the component, field or value concerned.
// Failures of the database engine underneath arrive as jet::JetError and are passed on as they are.
#pragma once

#include <stdexcept>
#include <string>

namespace catalogue_db {

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace catalogue_db
