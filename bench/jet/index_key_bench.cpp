// Index key building speed: text keys of catalogue-like Czech values, and a three-column
// key (text, LONG, MONEY) of the kind a catalogue table's indexes need per appended row.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "jet/index_key.h"

namespace {

std::vector<std::string> Values() {
  const char* words[] = {"Čerpadla Brno, s.r.o.", "Židle dřevěná - buk", "Stůl 120×80",
                         "ŠKODA a.s.", "Hradec Králové", "chair_0001.aco"};
  std::vector<std::string> values;
  for (int i = 0; i < 10000; ++i) values.push_back(words[i % 6] + std::to_string(i));
  return values;
}

void BM_TextKey(benchmark::State& state) {
  const auto values = Values();
  std::size_t i = 0;
  for (auto _ : state) {
    auto key = jet::TextIndexKey(values[i++ % values.size()], jet::KeyOrder::kAscending);
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TextKey);

void BM_ThreeColumnKey(benchmark::State& state) {
  const auto values = Values();
  std::size_t i = 0;
  for (auto _ : state) {
    jet::IndexKeyBuilder b;
    b.AddText(values[i % values.size()], jet::KeyOrder::kAscending)
        .AddLong(static_cast<std::int32_t>(i), jet::KeyOrder::kAscending)
        .AddMoney(static_cast<std::int64_t>(i) * 100, jet::KeyOrder::kDescending);
    ++i;
    benchmark::DoNotOptimize(b.bytes());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ThreeColumnKey);

}  // namespace

BENCHMARK_MAIN();
