#include "jet/error.h"

namespace jet {

void ThrowPageError(uint32_t page, const std::string& message) {
  throw JetError("page " + std::to_string(page) + ": " + message);
}

}  // namespace jet
