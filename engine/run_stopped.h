// A failure past which a run cannot usefully go on: the medium beneath the bitmap tree failed
// (no space, a quota, a read-only file system, an I/O error), so every later row would fail the
// same way. It ends the run as an unhandled failure with its one message, instead of an error
// line for each row that is left.
#pragma once

#include <stdexcept>
#include <string>

namespace engine {

class RunStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace engine
