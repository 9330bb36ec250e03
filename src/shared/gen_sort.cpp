#include "gen_sort.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "gen_string.h"
#include "indgen.h"

namespace {

constexpr size_t kExchangeSortLimit = 5;
constexpr size_t kNinePointMinimum = 36;
constexpr int kStackDepth = 64;
constexpr size_t kLocalIndices = 64;

// Exchanges of two elements: through the caller's swap, or inline for the
// default one (a machine word, without a branch, where the element size
// allows). exchange_if exchanges them when `when` holds.
class CallerSwap {
 public:
  CallerSwap(GenSwapFn swap, size_t size) : m_swap(swap), m_size(size) {}
  void operator()(char* a, char* b) const { m_swap(a, b, m_size); }
  void exchange_if(bool when, char* a, char* b) const {
    if (when) m_swap(a, b, m_size);
  }

 private:
  GenSwapFn m_swap;
  size_t m_size;
};

template <class Word>
struct WordSwap {
  void operator()(char* a, char* b) const { exchange_if(true, a, b); }
  void exchange_if(bool when, char* a, char* b) const {
    Word x;
    Word y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    Word first = when ? y : x;
    Word second = when ? x : y;
    std::memcpy(a, &first, sizeof first);
    std::memcpy(b, &second, sizeof second);
  }
};

class BytesSwap {
 public:
  explicit BytesSwap(size_t size) : m_size(size) {}
  void operator()(char* a, char* b) const { gen_swap_bytes(a, b, m_size); }
  void exchange_if(bool when, char* a, char* b) const {
    if (when) gen_swap_bytes(a, b, m_size);
  }

 private:
  size_t m_size;
};

// Orders elements with the caller's comparator and an exchange.
template <class Swap>
class PlainOrder {
 public:
  PlainOrder(void* context, GenCompareFn compare, Swap swap) : m_context(context), m_compare(compare), m_swap(swap) {}
  int compare(char* a, char* b) const { return m_compare(m_context, a, b); }
  void exchange(char* a, char* b) const { m_swap(a, b); }
  void exchange_if(bool when, char* a, char* b) const { m_swap.exchange_if(when, a, b); }

 private:
  void* m_context;
  GenCompareFn m_compare;
  Swap m_swap;
};

// Orders elements that compare equal by their initial positions, which
// travel with the elements in a parallel index array: no two elements
// compare equal.
template <class Plain>
class StableOrder {
 public:
  StableOrder(const Plain& plain, char* base, int32_t* indices, size_t size)
      : m_plain(plain), m_base(base), m_indices(indices), m_size(size) {}
  int compare(char* a, char* b) const {
    int result = m_plain.compare(a, b);
    return result != 0 ? result : index(a) - index(b);
  }
  void exchange(char* a, char* b) const {
    m_plain.exchange(a, b);
    std::swap(index(a), index(b));
  }
  void exchange_if(bool when, char* a, char* b) const {
    if (when) exchange(a, b);
  }

 private:
  int32_t& index(char* element) const { return m_indices[static_cast<size_t>(element - m_base) / m_size]; }

  Plain m_plain;
  char* m_base;
  int32_t* m_indices;
  size_t m_size;
};

template <class Order>
void exchange_sort(const Order& order, char* lo, char* hi, size_t size) {
  for (char* i = lo; i < hi; i += size)
    for (char* j = i + size; j <= hi; j += size)
      order.exchange_if(order.compare(i, j) > 0, i, j);
}

struct Range {
  char* lo;
  char* hi;
};

// Exchanges the n elements from a with the n from b (ranges apart).
template <class Order>
void exchange_runs(const Order& order, char* a, char* b, size_t n, size_t size) {
  for (size_t k = 0; k < n; ++k, a += size, b += size) order.exchange(a, b);
}

// Moves the pivot p, and every element equal to it, to their final places
// in lo..hi and returns where they lie. The scans pass keys equal to the
// pivot to the ends of the range, and the ends join the pivot at the close,
// so that equal keys take no further part. Keys that never compare equal
// (the stable order's) meet exactly the comparisons and exchanges of a
// partition without that step.
template <class Order>
Range partition(const Order& order, char* lo, char* hi, char* p, size_t size) {
  char* i = lo;
  char* j = hi;
  char* left_equal = lo;   // lo.. before it: equal to the pivot
  char* right_equal = hi;  // past it ..hi: equal to the pivot
  while (i < j) {
    for (; i < p; i += size) {
      int r = order.compare(i, p);
      if (r > 0) break;
      if (r == 0) {
        if (i != left_equal) order.exchange(i, left_equal);
        left_equal += size;
      }
    }
    for (; j > p; j -= size) {
      int r = order.compare(p, j);
      if (r > 0) break;
      if (r == 0) {
        if (j != right_equal) order.exchange(j, right_equal);
        right_equal -= size;
      }
    }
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
  // lo: equal, less, the pivot, greater, equal :hi.
  size_t left_equals = static_cast<size_t>(left_equal - lo) / size;
  size_t less = static_cast<size_t>(p - left_equal) / size;
  size_t greater = static_cast<size_t>(right_equal - p) / size;
  size_t right_equals = static_cast<size_t>(hi - right_equal) / size;
  size_t n = std::min(left_equals, less);
  exchange_runs(order, lo, p - n * size, n, size);
  n = std::min(greater, right_equals);
  exchange_runs(order, p + size, hi + size - n * size, n, size);
  return {lo + less * size, p + right_equals * size};
}

// After a partition that left `equal` in place: continues with the smaller
// part needing work and defers the larger one (the left one on a tie).
// False when neither part needs work.
bool split(Range& current, Range equal, size_t size, Range* stack, int& depth) {
  size_t left_count = static_cast<size_t>(equal.lo - current.lo) / size;
  size_t right_count = static_cast<size_t>(current.hi - equal.hi) / size;
  bool left_works = left_count >= 2;
  bool right_works = right_count >= 2;
  if (!left_works && !right_works) return false;
  Range left = {current.lo, left_works ? equal.lo - size : equal.lo};
  Range right = {right_works ? equal.hi + size : equal.hi, current.hi};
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

template <class Swap>
void plain_sort(void* context, char* base, size_t count, size_t size, GenCompareFn compare, Swap swap) {
  sort_ranges(PlainOrder<Swap>(context, compare, swap), context, compare, base, count, size);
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
  if (swap != gen_swap_bytes) return plain_sort(context, base, count, size, compare, CallerSwap(swap, size));
  // The default exchange, inline.
  switch (size) {
    case 4: return plain_sort(context, base, count, size, compare, WordSwap<uint32_t>());
    case 8: return plain_sort(context, base, count, size, compare, WordSwap<uint64_t>());
    default: return plain_sort(context, base, count, size, compare, BytesSwap(size));
  }
}

void gen_qsort_stable_core(void* context, char* base, int32_t* indices, size_t count, size_t size,
                           GenCompareFn compare, GenSwapFn swap) {
  using Plain = PlainOrder<CallerSwap>;
  StableOrder<Plain> order(Plain(context, compare, CallerSwap(swap, size)), base, indices, size);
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
