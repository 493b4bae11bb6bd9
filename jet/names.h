// Object and column names compare ignoring letter case, as the database engine treats them:
// ASCII, Latin-1 and Latin Extended-A letters (every letter of Czech and the other Central
// European languages) fold to lower case; other characters must match exactly.
#pragma once

#include <string>
#include <string_view>

namespace jet {

bool NamesEqual(std::string_view a, std::string_view b);
// The folded form (for use as a map key).
std::string FoldName(std::string_view name);

}  // namespace jet
