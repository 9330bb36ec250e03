// gen_qsort beside the C library's qsort on ints, each through a comparator
// function: random keys, keys that are all equal, four distinct keys, and
// keys already sorted. Each timing includes the copy of the input, the same
// for both. Aim: at most qsort's time on random and on equal
// keys, with four distinct keys near n log n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gen_sort.h"

namespace {

int compare_ints(const void* a, const void* b) {
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

int compare_ints_context(void*, const void* a, const void* b) { return compare_ints(a, b); }

std::vector<int> random_keys(size_t n) {
  std::vector<int> keys(n);
  uint32_t state = 12345;
  for (int& key : keys) {
    state = state * 1103515245u + 12345u;
    key = static_cast<int>(state >> 1);
  }
  return keys;
}

std::vector<int> equal_keys(size_t n) { return std::vector<int>(n, 7); }

std::vector<int> four_keys(size_t n) {
  std::vector<int> keys = random_keys(n);
  for (int& key : keys) key = (key >> 16) % 4;
  return keys;
}

std::vector<int> sorted_keys(size_t n) {
  std::vector<int> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = static_cast<int>(i);
  return keys;
}

template <std::vector<int> (*Make)(size_t)>
void BM_GenQsort(benchmark::State& st) {
  const std::vector<int> input = Make(static_cast<size_t>(st.range(0)));
  std::vector<int> keys(input.size());
  for (auto _ : st) {
    keys = input;
    gen_qsort(nullptr, keys.data(), keys.size(), sizeof(int), compare_ints_context, nullptr);
    benchmark::DoNotOptimize(keys.data());
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

template <std::vector<int> (*Make)(size_t)>
void BM_Qsort(benchmark::State& st) {
  const std::vector<int> input = Make(static_cast<size_t>(st.range(0)));
  std::vector<int> keys(input.size());
  for (auto _ : st) {
    keys = input;
    std::qsort(keys.data(), keys.size(), sizeof(int), compare_ints);
    benchmark::DoNotOptimize(keys.data());
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * st.range(0));
}

BENCHMARK(BM_GenQsort<random_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qsort<random_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenQsort<equal_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qsort<equal_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenQsort<four_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qsort<four_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GenQsort<sorted_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Qsort<sorted_keys>)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
