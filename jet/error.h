// The one exception type of the engine. Its message names what is wrong and where, so that a
// user can act on it: "not a Jet database", "page 123: row offset out of range".
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace jet {

class JetError : public std::runtime_error {
 public:
  explicit JetError(const std::string& message) : std::runtime_error(message) {}
};

// "page N: <message>"
[[noreturn]] void ThrowPageError(uint32_t page, const std::string& message);

}  // namespace jet
