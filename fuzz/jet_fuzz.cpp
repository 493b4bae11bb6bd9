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
#include <fstream>
#include <sstream>
#include <string>

#include "jet/database.h"
#include "tests/jet/patch_input.h"
#include "tests/jet/read_all.h"

namespace {
std::string* base = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* path = std::getenv("JET_FUZZ_BASE")) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    base = new std::string(ss.str());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  if (base != nullptr && !testing_support::LooksLikeWholeFile(input)) {
    input = testing_support::ApplyPatches(*base, input);
  }
  testing_support::ReadAllTables(std::move(input));
  return 0;
}
