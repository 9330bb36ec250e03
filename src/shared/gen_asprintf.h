#pragma once
// Formatting into a new string owned by the caller, in one pass.
#include <cstdarg>
#include <cstdint>

#include "gen_format.h"

struct GenAsBuf {
  char inline_part[1024];
  int32_t inline_count;
  char* heap_part;
  int32_t heap_count;
  int32_t heap_capacity;
};

char* gen_asprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* gen_vasprintf(const char* format, va_list args);
int gen_format_checked(void* sink, const char* caller, GenOutputFn output, const char* format, va_list args);
int gen_asbuf_append(GenAsBuf* sink, const char* bytes, int n);
int gen_asbuf_putc(int ch, void* sink);
