// mdbtool check DB: one line per table ("OK <table> rows=N indexes=K", or its ERROR lines),
// then "CHECK PASSED" or "CHECK FAILED (N errors)". Returns 0 when passed, 1 when not.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace mdbtool {

int CheckCommand(const std::vector<std::string>& args, std::ostream& out);

}  // namespace mdbtool
