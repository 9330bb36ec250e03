/*
 * Tests the in-place sort, the stable sort, their pivot and swap helpers, the binary search and
 * the string comparator. Results are compared with std::stable_sort on records whose tag remembers
 * the starting position, so lost elements and reordered equal keys both show. A Probe travels
 * through the sorts as the comparator context and counts or logs the comparisons, which lets tests
 * fix their order and their cost. CountingHooks counts the memory calls made while it is in scope.
 */
#include "gen_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "counting_hooks.h"

namespace {

struct Record {
  int key;
  int tag;  // initial position
};

// The comparator context: counts calls, checks that the context came
// through, and optionally logs the compared elements as array indices.
struct Probe {
  // Null turns logging off. A test that wants positions sets this to the start of the very array
  // being sorted, before the sort runs.
  const void* base = nullptr;
  // Divides a byte distance into an index, so it must be the element size of the logged array.
  size_t size = sizeof(Record);
  int calls = 0;
  std::vector<std::pair<int, int>> log;
};

int compare_records(void* context, const void* a, const void* b) {
  Probe* probe = static_cast<Probe*>(context);
  ++probe->calls;
  if (probe->base) {
    // Gives a true index only while both elements lie inside the array, so a logged test also
    // relies on the sort comparing elements in place.
    auto index = [probe](const void* e) {
      return static_cast<int>((static_cast<const char*>(e) - static_cast<const char*>(probe->base)) /
                              static_cast<ptrdiff_t>(probe->size));
    };
    probe->log.emplace_back(index(a), index(b));
  }
  int ka = static_cast<const Record*>(a)->key;
  int kb = static_cast<const Record*>(b)->key;
  // Yields -1, 0 or 1 without the overflow a subtraction could cause: keys 2 and 5 give 0 - 1 =
  // -1.
  return (ka > kb) - (ka < kb);
}

int compare_ints(void* context, const void* a, const void* b) {
  // Some callers pass no context, so the count is optional here.
  if (context) ++static_cast<Probe*>(context)->calls;
  int x = *static_cast<const int*>(a);
  int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

enum class Keys { kRandom, kSorted, kReversed, kEqual, kFewDistinct };

const char* key_name(Keys keys) {
  switch (keys) {
    case Keys::kRandom: return "Random";
    case Keys::kSorted: return "Sorted";
    case Keys::kReversed: return "Reversed";
    case Keys::kEqual: return "Equal";
    case Keys::kFewDistinct: return "FewDistinct";
  }
  return "?";
}

// googletest finds this overload through the type's namespace and prints the name instead of a raw
// value.
void PrintTo(Keys keys, std::ostream* os) { *os << key_name(keys); }

// Equal arguments give equal records on every run, because the generator is seeded and its output
// is reduced with % rather than with a library distribution, whose results may vary between
// implementations.
std::vector<Record> make_records(size_t n, Keys keys, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Record> out(n);
  for (size_t i = 0; i < n; ++i) {
    int key = 0;
    switch (keys) {
      // The remainder is converted to int before 500 is taken off, since the unsigned value would
      // wrap; keys run from -500 to 499.
      case Keys::kRandom: key = static_cast<int>(rng() % 1000) - 500; break;
      case Keys::kSorted: key = static_cast<int>(i); break;
      case Keys::kReversed: key = static_cast<int>(n - i); break;
      case Keys::kEqual: key = 7; break;
      case Keys::kFewDistinct: key = static_cast<int>(rng() % 4); break;
    }
    out[i] = {key, static_cast<int>(i)};
  }
  return out;
}

// Takes its argument by value, so the caller's input stays unsorted for the sorts under test.
std::vector<Record> reference_sort(std::vector<Record> records) {
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.key < b.key; });
  return records;
}

std::vector<int> keys_of(const std::vector<Record>& records) {
  std::vector<int> out;
  for (const Record& r : records) out.push_back(r.key);
  return out;
}

std::vector<int> tags_of(const std::vector<Record>& records) {
  std::vector<int> out;
  for (const Record& r : records) out.push_back(r.tag);
  return out;
}

class GenSortSizes : public ::testing::TestWithParam<std::tuple<size_t, Keys>> {};

TEST_P(GenSortSizes, MatchesStableSort) {
  auto [n, keys] = GetParam();
  // The seed differs for each pair of size and key pattern: size 5 with kEqual, whose value is 3,
  // gives 5 * 31 + 3 = 158.
  std::vector<Record> input = make_records(n, keys, static_cast<unsigned>(n) * 31 + static_cast<unsigned>(keys));
  std::vector<Record> expected = reference_sort(input);
  std::vector<Record> plain = input;
  std::vector<Record> stable = input;
  Probe probe;

  int plain_allocations = 0;
  int stable_zallocs = 0;
  int stable_frees = 0;
  {
    CountingHooks hooks;
    gen_qsort(&probe, plain.data(), n, sizeof(Record), compare_records, nullptr);
    // Read before the stable sort runs, because the counters go on counting in the same scope.
    // Adding the frees means that a stray release would fail the test too.
    plain_allocations = hooks.allocations() + hooks.frees;
    gen_qsort_stable(&probe, stable.data(), n, sizeof(Record), compare_records, nullptr);
    stable_zallocs = hooks.zallocs;
    stable_frees = hooks.frees;
    EXPECT_EQ(hooks.reallocs, 0);
  }
  EXPECT_EQ(plain_allocations, 0);
  EXPECT_EQ(stable_zallocs, n > 64 ? 1 : 0);
  EXPECT_EQ(stable_frees, n > 64 ? 1 : 0);

  EXPECT_EQ(keys_of(plain), keys_of(expected));
  // The plain sort may reorder equal keys, so its tags are not compared with the reference.
  // Sorted, they must read 0 to n - 1, which shows that each element is still there exactly once.
  std::vector<int> tags = tags_of(plain);
  std::sort(tags.begin(), tags.end());
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(tags[i], static_cast<int>(i)) << "an element was lost or duplicated";
  EXPECT_EQ(keys_of(stable), keys_of(expected));
  // Equal tags in equal places prove stability: records with the same key kept their starting
  // order.
  EXPECT_EQ(tags_of(stable), tags_of(expected));
}

// The sizes sit on both sides of the points where the sort changes method: 5 and 6 for the
// exchange sort, 35 and 36 for the choice of pivot. Nine sizes and five patterns make 45 tests.
INSTANTIATE_TEST_SUITE_P(SizesAndKeys, GenSortSizes,
                         ::testing::Combine(::testing::Values<size_t>(0, 1, 2, 5, 6, 35, 36, 37, 10000),
                                            ::testing::Values(Keys::kRandom, Keys::kSorted, Keys::kReversed,
                                                              Keys::kEqual, Keys::kFewDistinct)),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, as in "36_Random".
                           return std::to_string(std::get<0>(info.param)) + "_" + key_name(std::get<1>(info.param));
                         });

TEST(GenSort, StableIndexArrayIsOnTheStackUpTo64Elements) {
  for (size_t n : {size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
    // Four distinct keys make many ties, so a mistake in the index handling would show in the
    // tags.
    std::vector<Record> records = make_records(n, Keys::kFewDistinct, 3);
    std::vector<Record> expected = reference_sort(records);
    Probe probe;
    int zallocs = 0;
    int reallocs = 0;
    int frees = 0;
    uint64_t count = 0;
    uint64_t size = 0;
    {
      CountingHooks hooks;
      gen_qsort_stable(&probe, records.data(), n, sizeof(Record), compare_records, nullptr);
      zallocs = hooks.zallocs;
      reallocs = hooks.reallocs;
      frees = hooks.frees;
      count = hooks.last_count;
      size = hooks.last_size;
    }
    EXPECT_EQ(tags_of(records), tags_of(expected)) << n;
    EXPECT_EQ(zallocs, n > 64 ? 1 : 0) << n;
    EXPECT_EQ(reallocs, 0) << n;
    EXPECT_EQ(frees, n > 64 ? 1 : 0) << n;
    // The one allocation asks for an int32_t for each element: with 65 records, 65 entries of 4
    // bytes, or 260 bytes.
    if (n > 64) {
      EXPECT_EQ(count, n);
      EXPECT_EQ(size, sizeof(int32_t));
    }
  }
}

TEST(GenSort, NothingHappensForZeroOrOneElementOrAZeroSize) {
  Probe probe;
  Record one = {5, 0};
  gen_qsort(&probe, &one, 1, sizeof(Record), compare_records, nullptr);
  gen_qsort_stable(&probe, &one, 1, sizeof(Record), compare_records, nullptr);
  gen_qsort(&probe, nullptr, 0, sizeof(Record), compare_records, nullptr);
  gen_qsort_stable(&probe, nullptr, 0, sizeof(Record), compare_records, nullptr);
  // The pair is out of order on purpose: an element size of 0 must leave it so without a single
  // comparison.
  Record two[2] = {{2, 0}, {1, 1}};
  gen_qsort(&probe, two, 2, 0, compare_records, nullptr);
  gen_qsort_stable(&probe, two, 2, 0, compare_records, nullptr);
  EXPECT_EQ(probe.calls, 0);
  EXPECT_EQ(two[0].key, 2);
  EXPECT_EQ(one.key, 5);
}

TEST(GenSort, ExchangeSortOfThreeComparesInItsFixedOrder) {
  std::vector<Record> records = {{3, 0}, {1, 1}, {2, 2}};
  Probe probe;
  // Must be set before the sort, since the log turns addresses into positions relative to it.
  probe.base = records.data();
  gen_qsort(&probe, records.data(), 3, sizeof(Record), compare_records, nullptr);
  EXPECT_EQ(keys_of(records), (std::vector<int>{1, 2, 3}));
  // Positions compared: (0,1) swaps 3 and 1, (0,2) compares 1 with 2, (1,2) swaps 3 and 2.
  EXPECT_EQ(probe.log, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
}

TEST(GenSort, PivotCandidatesFollowTheRangeSize) {
  auto first_calls = [](size_t n, size_t k) {
    std::vector<Record> records = make_records(n, Keys::kRandom, 5);
    Probe probe;
    probe.base = records.data();
    gen_qsort(&probe, records.data(), n, sizeof(Record), compare_records, nullptr);
    // Keeps only the opening comparisons, which belong to the pivot choice made before elements
    // move, so the logged positions are those of the input.
    probe.log.resize(k);
    return probe.log;
  };
  // Six elements: median of elements 0, 3 and 5; the first two calls show it.
  auto six = first_calls(6, 2);
  EXPECT_EQ(six[0], std::make_pair(0, 3));
  EXPECT_EQ(six[1].first, 3);
  EXPECT_EQ(six[1].second, 5);
  // 35 elements: plain median of three, middle index 18.
  auto small = first_calls(35, 1);
  // Both middle indices equal (n + 1) / 2 rounded down: 7 / 2 gives 3 for six elements, 36 / 2
  // gives 18 for 35.
  EXPECT_EQ(small[0], std::make_pair(0, 18));
  // 36 elements: the first median of nine uses 0, 4, 8 (d = 4) and the
  // second one 14, 18, 22.
  auto large = first_calls(36, 8);
  EXPECT_EQ(large[0], std::make_pair(0, 4));
  bool saw_middle = false;
  // Where the second median starts depends on how many comparisons the first one needed, so the
  // pair is searched for among the first eight calls.
  for (auto& call : large) saw_middle = saw_middle || call == std::make_pair(14, 18);
  EXPECT_TRUE(saw_middle);
}

// The sort loop with the partition whose scans run past keys equal to the
// pivot, written out separately: for keys that are all distinct the library
// sort must make exactly its comparisons and reach exactly its order.
void reference_plain_sort(Probe* probe, char* base, size_t count, size_t size) {
  auto compare = [&](char* a, char* b) { return compare_records(probe, a, b); };
  struct Span {
    char* lo;
    char* hi;
  };
  std::vector<Span> stack;
  Span current{base, base + (count - 1) * size};
  for (;;) {
    size_t n = static_cast<size_t>(current.hi - current.lo) / size + 1;
    if (n <= 5) {
      // Up to five elements are sorted by exchange: each position is compared with every later
      // one, which takes 10 comparisons for five elements.
      for (char* i = current.lo; i < current.hi; i += size)
        for (char* j = i + size; j <= current.hi; j += size)
          if (compare(i, j) > 0) gen_swap_bytes(i, j, size);
    } else {
      // Taking the pivot from the library's own helper puts its comparisons into the reference log
      // as well; without them the logs would differ from the first entry on.
      char* p = gen_sort_pivot(probe, compare_records, current.lo, current.hi, n, size);
      char* i = current.lo;
      char* j = current.hi;
      // The pivot stays inside the range while the scans run. Neither scan passes it, so i <= p <=
      // j holds, and the two can meet only at the pivot.
      while (i < j) {
        while (i < p && compare(i, p) <= 0) i += size;
        while (j > p && compare(p, j) <= 0) j -= size;
        if (i == j) break;
        gen_swap_bytes(i, j, size);
        // The swap has just moved the pivot to j, so p follows it there and only i advances. With
        // i = p = 3 and j = 5, the pivot is then at 5, i is 4 and j stays at 5, so element 4 is
        // still compared.
        if (i == p) {
          p = j;
          i += size;
        } else if (j == p) {
          p = i;
          j -= size;
        } else {
          i += size;
          j -= size;
        }
      }
      // The pivot is now in its final place; these count the elements before and after it, and a
      // side with fewer than two needs no more work.
      size_t left = static_cast<size_t>(p - current.lo) / size;
      size_t right = static_cast<size_t>(current.hi - p) / size;
      Span low{current.lo, p - size};
      Span high{p + size, current.hi};
      if (left >= 2 && right >= 2) {
        // The larger side waits while the smaller is sorted first, which keeps the stack to about
        // log2(n) entries. With 7 elements on the left and 3 on the right, the left part waits.
        // The choice also fixes the order of the later comparisons, so it has to match the
        // library's.
        stack.push_back(left >= right ? low : high);
        current = left >= right ? high : low;
        continue;
      }
      if (left >= 2 || right >= 2) {
        current = left >= 2 ? low : high;
        continue;
      }
    }
    // The current range is finished; with no range waiting, the whole array is sorted.
    if (stack.empty()) return;
    current = stack.back();
    stack.pop_back();
  }
}

TEST(GenSort, DistinctKeysTakeThePartitionsComparisonsAndSwaps) {
  for (size_t n : {size_t{6}, size_t{36}, size_t{500}}) {
    std::vector<Record> input(n);
    // Key and tag are the same number, so comparing the tags afterwards compares the complete
    // order.
    for (size_t i = 0; i < n; ++i) input[i] = {static_cast<int>(i), static_cast<int>(i)};
    // The shuffle may differ between standard libraries, which does no harm because both sorts
    // start from the same input.
    std::shuffle(input.begin(), input.end(), std::mt19937(static_cast<unsigned>(n)));
    std::vector<Record> expected = input;
    Probe reference;
    // Each sort works on its own copy and needs its own base; positions are then comparable
    // although the addresses differ.
    reference.base = expected.data();
    reference_plain_sort(&reference, reinterpret_cast<char*>(expected.data()), n, sizeof(Record));
    std::vector<Record> sorted = input;
    Probe probe;
    probe.base = sorted.data();
    gen_qsort(&probe, sorted.data(), n, sizeof(Record), compare_records, nullptr);
    EXPECT_EQ(probe.log, reference.log) << n;
    EXPECT_EQ(tags_of(sorted), tags_of(expected)) << n;
  }
}

// Stopping both scans on keys equal to the pivot keeps ranges of equal keys
// splitting near their middle: the comparisons grow as n log n, where
// scans that ran past them made about n*n/8 for four distinct keys.
TEST(GenSort, ManyEqualKeysCostNLogNComparisons) {
  const size_t n = 20000;
  for (Keys keys : {Keys::kEqual, Keys::kFewDistinct}) {
    std::vector<Record> records = make_records(n, keys, 17);
    std::vector<Record> expected = reference_sort(records);
    Probe probe;
    gen_qsort(&probe, records.data(), n, sizeof(Record), compare_records, nullptr);
    EXPECT_EQ(keys_of(records), keys_of(expected)) << key_name(keys);
    // The limit is 3 * 15 * 20000 = 900,000 comparisons, against 50,000,000 for n * n / 8.
    EXPECT_LT(probe.calls, 3 * 15 * static_cast<int>(n)) << key_name(keys);  // log2(20000) < 15
  }
  std::vector<int> saw(n);
  // Counts 0 to 99 over and over, so each key occurs 200 times, spread evenly over the array.
  for (size_t i = 0; i < n; ++i) saw[i] = static_cast<int>(i % 100);
  Probe probe;
  gen_qsort(&probe, saw.data(), n, sizeof(int), compare_ints, nullptr);
  EXPECT_TRUE(std::is_sorted(saw.begin(), saw.end()));
  EXPECT_LT(probe.calls, 3 * 15 * static_cast<int>(n)) << "sawtooth";
}

// Keys equal to the pivot leave the range with it: keys that are all equal
// take one pass, four distinct keys a few, where partitions that only split
// them would take n log n comparisons.
TEST(GenSort, KeysEqualToThePivotTakeNoFurtherPart) {
  const size_t n = 20000;
  // The limits are 40,000 comparisons for equal keys and 80,000 for four distinct ones. Merely
  // splitting the range would take about 14 * 20000 = 280,000.
  const struct {
    Keys keys;
    size_t most;
  } cases[] = {{Keys::kEqual, 2 * n}, {Keys::kFewDistinct, 4 * n}};
  for (const auto& c : cases) {
    std::vector<Record> records = make_records(n, c.keys, 23);
    std::vector<Record> expected = reference_sort(records);
    Probe probe;
    gen_qsort(&probe, records.data(), n, sizeof(Record), compare_records, nullptr);
    EXPECT_EQ(keys_of(records), keys_of(expected)) << key_name(c.keys);
    EXPECT_LT(static_cast<size_t>(probe.calls), c.most) << key_name(c.keys);
  }
}

TEST(GenSort, MedianOfThree) {
  // All six orders of three distinct values, then ties.
  int values[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}, {2, 3, 1}, {1, 3, 2}, {3, 1, 2}, {2, 2, 2}, {1, 1, 2}};
  for (auto& v : values) {
    int* median = reinterpret_cast<int*>(gen_sort_median3(nullptr, compare_ints, reinterpret_cast<char*>(&v[0]),
                                                          reinterpret_cast<char*>(&v[1]),
                                                          reinterpret_cast<char*>(&v[2])));
    std::vector<int> sorted(v, v + 3);
    std::sort(sorted.begin(), sorted.end());
    // Compares values, not addresses, since with a tie two candidates hold the median.
    EXPECT_EQ(*median, sorted[1]) << v[0] << v[1] << v[2];
  }
  // Ties keep the middle candidate.
  int equal[3] = {4, 4, 4};
  EXPECT_EQ(gen_sort_median3(nullptr, compare_ints, reinterpret_cast<char*>(&equal[0]),
                             reinterpret_cast<char*>(&equal[1]), reinterpret_cast<char*>(&equal[2])),
            reinterpret_cast<char*>(&equal[1]));
}

// A swap that records its use and exchanges Records.
int swaps = 0;
// googletest's ASSERT macros return from the function, which therefore has to be void; a wrong
// size leaves the records unswapped and fails the test.
void swap_records(void* a, void* b, size_t size) {
  ++swaps;
  ASSERT_EQ(size, sizeof(Record));
  std::swap(*static_cast<Record*>(a), *static_cast<Record*>(b));
}

TEST(GenSort, CallerSwapIsUsedByBothSorts) {
  std::vector<Record> records = make_records(100, Keys::kRandom, 9);
  std::vector<Record> expected = reference_sort(records);
  Probe probe;
  swaps = 0;
  std::vector<Record> plain = records;
  gen_qsort(&probe, plain.data(), plain.size(), sizeof(Record), compare_records, swap_records);
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(keys_of(plain), keys_of(expected));
  // Reset so that the second check counts only the stable sort's swaps. With 100 records that sort
  // is also past the 64 elements it handles without allocating.
  swaps = 0;
  gen_qsort_stable(&probe, records.data(), records.size(), sizeof(Record), compare_records, swap_records);
  EXPECT_GT(swaps, 0);
  EXPECT_EQ(tags_of(records), tags_of(expected));
}

TEST(GenSort, SwapBytesHandlesWordsAndOddSizes) {
  // The alignment makes the first swap start on a word boundary and the later ones, at a + 1,
  // start off it.
  alignas(8) unsigned char a[16];
  alignas(8) unsigned char b[16];
  for (int i = 0; i < 16; ++i) {
    a[i] = static_cast<unsigned char>(i);
    b[i] = static_cast<unsigned char>(100 + i);
  }
  gen_swap_bytes(a, b, 8);
  EXPECT_EQ(a[0], 100);
  EXPECT_EQ(a[7], 107);
  EXPECT_EQ(a[8], 8);
  EXPECT_EQ(b[7], 7);
  // Bytes 1 to 3 go back to 1, 2, 3, while a[4] keeps 104 from the first swap, which shows that
  // the swap stops after three bytes.
  gen_swap_bytes(a + 1, b + 1, 3);
  EXPECT_EQ(a[1], 1);
  EXPECT_EQ(a[3], 3);
  EXPECT_EQ(a[4], 104);
  // Eight bytes from an odd address cover indices 1 to 8: a[1] takes back 101, and a[8] and b[8]
  // exchange 8 and 108.
  gen_swap_bytes(a + 1, b + 1, 8);
  EXPECT_EQ(a[1], 101);
  EXPECT_EQ(a[8], 108);
  EXPECT_EQ(b[8], 8);

  // Sorting three-byte elements goes through the byte swap.
  unsigned char triples[] = {9, 'a', 'b', 3, 'c', 'd', 6, 'e', 'f', 1, 'g', 'h', 8, 'i', 'j', 2, 'k', 'l', 5, 'm', 'n'};
  gen_qsort(
      nullptr, triples, 7, 3,
      [](void*, const void* x, const void* y) {
        return *static_cast<const unsigned char*>(x) - *static_cast<const unsigned char*>(y);
      },
      nullptr);
  const unsigned char expected[] = {1, 'g', 'h', 2, 'k', 'l', 3, 'c', 'd', 5, 'm', 'n', 6, 'e', 'f', 8, 'i', 'j',
                                    9, 'a', 'b'};
  EXPECT_EQ(std::memcmp(triples, expected, sizeof expected), 0);
}

TEST(GenBsearch, FindsPresentKeysOnly) {
  Probe probe;
  int key = 3;
  EXPECT_EQ(gen_bsearch(&probe, &key, nullptr, 0, sizeof(int), compare_ints), nullptr);
  EXPECT_EQ(probe.calls, 0);

  // The array holds the even numbers 0 to 2n - 2, so odd keys fall into the gaps and -1 and 2n lie
  // outside. For n = 3 the keys 0, 2 and 4 are found, and -1, 1, 3, 5 and 6 are not.
  for (size_t n = 1; n <= 17; ++n) {
    std::vector<int> values;
    for (size_t i = 0; i < n; ++i) values.push_back(static_cast<int>(2 * i));
    for (int k = -1; k <= static_cast<int>(2 * n); ++k) {
      int* found = static_cast<int*>(gen_bsearch(&probe, &k, values.data(), n, sizeof(int), compare_ints));
      if (k >= 0 && k % 2 == 0 && k < static_cast<int>(2 * n)) {
        ASSERT_NE(found, nullptr) << "n=" << n << " key=" << k;
        EXPECT_EQ(*found, k);
      } else {
        EXPECT_EQ(found, nullptr) << "n=" << n << " key=" << k;
      }
    }
  }
  std::vector<int> runs = {1, 2, 2, 2, 2, 3};
  key = 2;
  int* found = static_cast<int*>(gen_bsearch(nullptr, &key, runs.data(), runs.size(), sizeof(int), compare_ints));
  ASSERT_NE(found, nullptr);
  // Any of the four equal elements is a valid result, so only the value is checked.
  EXPECT_EQ(*found, 2);
}

TEST(GenStrcmpPtrs, SortsStringPointersWithNullAsEmpty) {
  const char* names[] = {"beta", nullptr, "Alpha", "alpha", "", "\xE9t\xE9"};
  // The elements are pointers, so the comparator receives addresses of pointers. Null ties with ""
  // and comes first only because it stood earlier and the sort is stable. Capitals precede small
  // letters, and the text starting with byte 0xE9 ends up last, as it does when bytes compare as
  // unsigned.
  gen_qsort_stable(nullptr, names, 6, sizeof(const char*), gen_strcmp_ptrs, nullptr);
  EXPECT_EQ(names[0], nullptr);
  EXPECT_STREQ(names[1], "");
  EXPECT_STREQ(names[2], "Alpha");
  EXPECT_STREQ(names[3], "alpha");
  EXPECT_STREQ(names[4], "beta");
  EXPECT_STREQ(names[5], "\xE9t\xE9");
}

}  // namespace
