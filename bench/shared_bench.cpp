// Throughput of the hot paths of the utility library: the format engine
// (every log line and message goes through it), the splay tree behind the
// transport's sets, the byte buffer that holds message bodies, and the
// wildcard match over outside patterns.
#include <benchmark/benchmark.h>

#include <cstdio>

#include <string>

#include "gen_format.h"
#include "gen_string.h"
#include "ut_bytebuffer.h"
#include "ut_splaytree.h"

namespace {

void BM_FormatEngine(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    int n = gen_snprintf(buf, sizeof buf, "%s: %08x %5d %-10s %.3f", "SEND", 0xbeefu, 42, "detect", 3.25);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_FormatEngine);

void BM_CLibrarySnprintf(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof buf, "%s: %08x %5d %-10s %.3f", "SEND", 0xbeefu, 42, "detect", 3.25);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_CLibrarySnprintf);

void BM_IntSetInsertFindErase(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    UTIntSet set;
    for (int i = 0; i < n; ++i) set.insert((i * 7919) % n);
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(set.find(i));
    for (int i = 0; i < n; ++i) {
      if (set.find(i)) set.eraseRoot();
    }
  }
  state.SetItemsProcessed(state.iterations() * n * 3);
}
BENCHMARK(BM_IntSetInsertFindErase)->Arg(64)->Arg(4096);

void BM_ByteBufferPutGet(benchmark::State& state) {
  for (auto _ : state) {
    ByteBuffer b;
    for (int i = 0; i < 1024; ++i) {
      b.putInt32(i);
      b.putInt64(static_cast<int64_t>(i) << 20);
    }
    uint64_t sum = 0;
    for (int i = 0; i < 1024; ++i) sum += b.getInt32() + b.getInt64();
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_ByteBufferPutGet);

// A wildcard pattern with many runs against a text it fails on at the end:
// the cost grows with pattern length times text length.
void BM_WildmatchManyStars(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string pattern;
  for (int i = 0; i < 8; ++i) pattern += "*a";
  pattern += "b";
  std::string text(static_cast<size_t>(n), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(gen_wildmatch_n(pattern.c_str(), text.c_str(), n, 0));
  state.SetComplexityN(n);
}
BENCHMARK(BM_WildmatchManyStars)->Arg(48)->Arg(480)->Arg(4800)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
