// Repair of damaged files, over the same two kinds of input as jet_fuzz.cpp (a whole file, or
// with JET_FUZZ_BASE patches to a real database). A finding is a crash, a sanitizer report, an
// exception other than JetError, or a repair that breaks a promise (tests/jet/repair_property.h):
// a row read before the repair read differently after it, a mended file that fails its check.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/jet/patch_input.h"
#include "tests/jet/repair_property.h"

namespace {
std::string* base = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::optional<std::string> file = testing_support::FuzzBaseFromEnvironment()) base = new std::string(std::move(*file));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input = testing_support::FuzzedFile(base, data, size);
  const std::string broken = testing_support::RepairBreaks(std::move(input));
  if (!broken.empty()) {
    std::fprintf(stderr, "repair broke a promise: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
