#pragma once
// Array sort and binary search with a caller context handed to the
// comparator unchanged. The sort is an iterative quicksort with a fixed
// stack of deferred ranges; it never allocates. The stable variant breaks
// ties by initial position and allocates its index array only above 64
// elements.
#include <cstddef>
#include <cstdint>

// Negative when a orders before b, 0 when equal, positive when after.
using GenCompareFn = int (*)(void* context, const void* a, const void* b);
using GenSwapFn = void (*)(void* a, void* b, size_t size);

void gen_swap_bytes(void* a, void* b, size_t size);

// A null swap means gen_swap_bytes.
void gen_qsort(void* context, void* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap);
void gen_qsort_stable(void* context, void* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap);

// The comparator is called as (context, key, element). Returns an element
// that compares equal to the key, or null.
void* gen_bsearch(void* context, const void* key, const void* base, size_t count, size_t size,
                  GenCompareFn compare);

// Compares two elements that are C-string pointers with gen_strcmp.
int gen_strcmp_ptrs(void* context, const void* a, const void* b);

// The building blocks of the sorts.
char* gen_sort_median3(void* context, GenCompareFn compare, char* a, char* b, char* c);
char* gen_sort_pivot(void* context, GenCompareFn compare, char* lo, char* hi, size_t n, size_t size);
void gen_qsort_core(void* context, char* base, size_t count, size_t size, GenCompareFn compare, GenSwapFn swap);
void gen_qsort_stable_core(void* context, char* base, int32_t* indices, size_t count, size_t size,
                           GenCompareFn compare, GenSwapFn swap);
