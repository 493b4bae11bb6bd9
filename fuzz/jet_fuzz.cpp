// Open + export of every table, over inputs of two kinds:
//  - a whole file (it starts like a Jet header);
//  - with JET_FUZZ_BASE naming a real database, a list of 4-byte patches to it (24-bit offset,
//    little endian, modulo the file's size, and a byte XOR-ed in there), which reaches the
//    deep structures of a real file far more often than random files do.
// Only JetError is an expected outcome; anything else (a crash, a sanitizer report, another
// exception) is a finding.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "jet/database.h"
#include "tests/jet/patch_input.h"
#include "tests/jet/read_all.h"

namespace {
std::string* base = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::optional<std::string> file = testing_support::FuzzBaseFromEnvironment()) base = new std::string(std::move(*file));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = testing_support::FuzzedFile(base, data, size);
  testing_support::ReadAllTables(std::move(input));
  return 0;
}
