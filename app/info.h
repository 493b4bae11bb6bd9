// The two arguments of UpdateDatabase that are not a job: "--help" (-h) and "--version" (-V),
// each only as the sole argument (with five arguments a producer named "--help" is still a job).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace app {

// The version from the build (CMake's project(VERSION)).
const char* Version();

// Prints the help or the version to out and returns exit code 0 when args (the counted
// arguments) ask for one; nullopt otherwise.
std::optional<int> AnswerInfoArguments(const std::vector<std::string>& args, std::ostream& out);

}  // namespace app
