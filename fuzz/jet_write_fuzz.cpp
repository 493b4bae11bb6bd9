// The writers against check, over damaged files: each input is a list of 4-byte patches
// (patch_input.h) to a seed database, by default WriteSeedDatabase() (write_agreement.h), or
// the database JET_FUZZ_BASE names (its first two user tables are written). On the patched file, an
// insert and a delete into each of the two tables must agree with check (write_agreement.h):
// refused => byte-identical; written => no new fault and the other table's rows unchanged; no
// write while check finds damage it relies on. A disagreement aborts (a finding), and so does
// any exception other than JetError. Findings are kept in tests/jet/write_corpus/, which an
// ordinary test replays (write_gate_test.cpp).
//
//   cmake -B build/fuzz -G Ninja -DUPDB_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
//   ninja -C build/fuzz jet_write_fuzz
//   build/fuzz/fuzz/jet_write_fuzz -max_total_time=1800 -jobs=4 -workers=4 CORPUS_DIR
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/jet/patch_input.h"
#include "tests/jet/write_agreement.h"

namespace {

std::string* base = nullptr;
std::vector<std::string>* tables = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base = new std::string;
  tables = new std::vector<std::string>{"Table1", "Table2"};
  if (std::optional<std::string> file = testing_support::FuzzBaseFromEnvironment()) {
    *base = std::move(*file);
    auto db = jet::Database::Open(std::make_unique<platform::MemoryFile>(*base), /*read_only=*/true);
    *tables = db->TableNames();
    if (tables->size() < 2) tables->resize(2);
  } else {
    *base = testing_support::WriteSeedDatabase();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string patched =
      testing_support::ApplyPatches(*base, std::string(reinterpret_cast<const char*>(data), size));
  const testing_support::Verdict verdict = testing_support::CheckVerdict(patched);
  for (size_t t = 0; t < 2; ++t) {
    const std::string& table = (*tables)[t];
    std::vector<std::string> others;
    for (size_t k = 0; k < tables->size(); ++k) {
      if (k != t) others.push_back((*tables)[k]);
    }
    testing_support::Before before{verdict, {}};
    for (const std::string& o : others) before.other_rows.push_back(testing_support::StoredRows(patched, o));
    for (testing_support::WriteKind kind : {testing_support::WriteKind::kInsert, testing_support::WriteKind::kDelete}) {
      std::string bytes = patched;
      const testing_support::WriteOutcome out = testing_support::WriteAgainstCheck(bytes, table, kind, others, 1, &before);
      if (!out.violation.empty()) {
        std::fprintf(stderr, "%s into '%s': %s\n", kind == testing_support::WriteKind::kInsert ? "insert" : "delete",
                     table.c_str(), out.violation.c_str());
        std::abort();
      }
    }
  }
  return 0;
}
