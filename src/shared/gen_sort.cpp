#include "gen_sort.h"

#include <cstring>
#include <utility>

#include "gen_string.h"
#include "indgen.h"

namespace {

constexpr size_t kExchangeSortLimit = 5;
constexpr size_t kNinePointMinimum = 36;
constexpr int kStackDepth = 64;
constexpr size_t kLocalIndices = 64;

// Orders elements with the caller's comparator and swap.
class PlainOrder {
 public:
  PlainOrder(void* context, GenCompareFn compare, GenSwapFn swap, size_t size)
      : context_(context), compare_(compare), swap_(swap), size_(size) {}
  int compare(char* a, char* b) const { return compare_(context_, a, b); }
  void exchange(char* a, char* b) const { swap_(a, b, size_); }

 private:
  void* context_;
  GenCompareFn compare_;
  GenSwapFn swap_;
  size_t size_;
};

// Orders elements that compare equal by their initial positions, which
// travel with the elements in a parallel index array.
class StableOrder {
 public:
  StableOrder(const PlainOrder& plain, char* base, int32_t* indices, size_t size)
      : plain_(plain), base_(base), indices_(indices), size_(size) {}
  int compare(char* a, char* b) const {
    int result = plain_.compare(a, b);
    return result != 0 ? result : index(a) - index(b);
  }
  void exchange(char* a, char* b) const {
    plain_.exchange(a, b);
    std::swap(index(a), index(b));
  }

 private:
  int32_t& index(char* element) const { return indices_[static_cast<size_t>(element - base_) / size_]; }

  PlainOrder plain_;
  char* base_;
  int32_t* indices_;
  size_t size_;
};

template <class Order>
void exchange_sort(const Order& order, char* lo, char* hi, size_t size) {
  for (char* i = lo; i < hi; i += size)
    for (char* j = i + size; j <= hi; j += size)
      if (order.compare(i, j) > 0) order.exchange(i, j);
}

// Moves the pivot p to its final place in lo..hi and returns that place.
// Both scans stop on elements equal to the pivot, so that a range of many
// equal keys splits near its middle instead of at one end. The stable order
// never has two elements equal, so it partitions as if the scans went on.
template <class Order>
char* partition(const Order& order, char* lo, char* hi, char* p, size_t size) {
  char* i = lo;
  char* j = hi;
  while (i < j) {
    while (i < p && order.compare(i, p) < 0) i += size;
    while (j > p && order.compare(p, j) < 0) j -= size;
    if (i == j) break;
    order.exchange(i, j);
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
  return p;
}

struct Range {
  char* lo;
  char* hi;
};

// After a partition at p: continues with the smaller part needing work and
// defers the larger one (the left one on a tie). False when neither part
// needs work.
bool split(Range& current, char* p, size_t size, Range* stack, int& depth) {
  size_t left_count = static_cast<size_t>(p - current.lo) / size;
  size_t right_count = static_cast<size_t>(current.hi - p) / size;
  bool left_works = left_count >= 2;
  bool right_works = right_count >= 2;
  if (!left_works && !right_works) return false;
  Range left = {current.lo, left_works ? p - size : p};
  Range right = {right_works ? p + size : p, current.hi};
  if (left_works && right_works) {
    bool left_larger = left_count >= right_count;
    stack[depth++] = left_larger ? left : right;
    current = left_larger ? right : left;
  } else {
    current = left_works ? left : right;
  }
  return true;
}

template <class Order>
void sort_ranges(const Order& order, void* context, GenCompareFn compare, char* base, size_t count, size_t size) {
  if (count < 2 || size == 0) return;
  Range stack[kStackDepth];
  int depth = 0;
  Range current = {base, base + (count - 1) * size};
  for (;;) {
    size_t n = static_cast<size_t>(current.hi - current.lo) / size + 1;
    if (n > kExchangeSortLimit) {
      char* pivot = gen_sort_pivot(context, compare, current.lo, current.hi, n, size);
      if (split(current, partition(order, current.lo, current.hi, pivot, size), size, stack, depth)) continue;
    } else {
      exchange_sort(order, current.lo, current.hi, size);
    }
    if (depth == 0) return;
    current = stack[--depth];
  }
}

}  // namespace

void gen_swap_bytes(void* a, void* b, size_t size) {
  char* x = static_cast<char*>(a);
  char* y = static_cast<char*>(b);
  if (reinterpret_cast<uintptr_t>(x) % 4 == 0 && reinterpret_cast<uintptr_t>(y) % 4 == 0 && size % 4 == 0) {
    for (size_t k = 0; k < size; k += 4) {
      uint32_t wx;
      uint32_t wy;
      std::memcpy(&wx, x + k, 4);
      std::memcpy(&wy, y + k, 4);
      std::memcpy(x + k, &wy, 4);
      std::memcpy(y + k, &wx, 4);
    }
    return;
  }
  for (size_t k = 0; k < size; ++k) std::swap(x[k], y[k]);
}

char* gen_sort_median3(void* context, GenCompareFn compare, char* a, char* b, char* c) {
  if (compare(context, a, b) > 0) {
    if (compare(context, b, c) >= 0) return b;
    return compare(context, a, c) <= 0 ? a : c;
  }
  if (compare(context, b, c) <= 0) return b;
  return compare(context, a, c) <= 0 ? c : a;
}

char* gen_sort_pivot(void* context, GenCompareFn compare, char* lo, char* hi, size_t n, size_t size) {
  char* middle = lo + (n + 1) / 2 * size;
  if (n >= kNinePointMinimum) {
    size_t d = n / 8 * size;
    lo = gen_sort_median3(context, compare, lo, lo + d, lo + 2 * d);
    middle = gen_sort_median3(context, compare, middle - d, middle, middle + d);
    hi = gen_sort_median3(context, compare, hi - 2 * d, hi - d, hi);
  }
  return gen_sort_median3(context, compare, lo, middle, hi);
}

void gen_qsort_core(void* context, char* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap) {
  sort_ranges(PlainOrder(context, compare, swap, size), context, compare, base, count, size);
}

void gen_qsort_stable_core(void* context, char* base, int32_t* indices, size_t count, size_t size,
                           GenCompareFn compare, GenSwapFn swap) {
  StableOrder order(PlainOrder(context, compare, swap, size), base, indices, size);
  sort_ranges(order, context, compare, base, count, size);
}

void gen_qsort(void* context, void* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap) {
  gen_qsort_core(context, static_cast<char*>(base), count, size, compare, swap ? swap : gen_swap_bytes);
}

void gen_qsort_stable(void* context, void* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap) {
  if (count == 0) return;
  // The indices are 32-bit, so their differences cannot overflow.
  if (count > INT32_MAX) gen_out_of_memory(count * sizeof(int32_t));
  int32_t local[kLocalIndices];
  int32_t* indices = local;
  if (count > kLocalIndices) {
    indices = static_cast<int32_t*>(gen_hook_zalloc(count, sizeof(int32_t)));
    if (!indices) return;
  }
  for (size_t i = 0; i < count; ++i) indices[i] = static_cast<int32_t>(i);
  gen_qsort_stable_core(context, static_cast<char*>(base), indices, count, size, compare, swap ? swap : gen_swap_bytes);
  if (indices != local) gen_hook_free(indices);
}

void* gen_bsearch(void* context, const void* key, const void* base, size_t count, size_t size,
                  GenCompareFn compare) {
  const char* lo = static_cast<const char*>(base);
  while (count > 0) {
    size_t half = count / 2;
    const char* middle = lo + half * size;
    int result = compare(context, key, middle);
    if (result == 0) return const_cast<char*>(middle);
    if (result < 0) {
      count = half;
    } else {
      lo = middle + size;
      count -= half + 1;
    }
  }
  return nullptr;
}

int gen_strcmp_ptrs(void*, const void* a, const void* b) {
  return gen_strcmp(*static_cast<const char* const*>(a), *static_cast<const char* const*>(b));
}
