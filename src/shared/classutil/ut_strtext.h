#pragma once
// Text operations on UTString: double-quoting, word wrap, hashing and
// formatting into a string through the library's format engine. The member
// functions are declared with the class in ut_string.h.
#include <cstddef>

#include "ut_string.h"

// True when one of the first n characters (up to a NUL) is a space, a double
// quote or a single quote.
bool ut_needs_quoting(const char* text, int n);
// Length of the quoted form of n characters: n + 2, plus one for every
// backslash and double quote among them.
int ut_quoted_length(const char* text, int n);
// Writes the n characters between double quotes, backslashes and double
// quotes escaped by a backslash; no NUL. Returns the position after the
// closing quote.
char* ut_write_quoted(char* out, const char* text, int n);

// Write cursor of the formatted append: the room's bounds and the first
// character, which is held back until the whole text is written.
struct UTStringCursor {
  char* next;
  char* end;
  char* first;
  char held;
};
// Format engine output function: stores the character at the cursor and
// advances it.
int ut_string_sink(int ch, void* cursor);
// The same for a run of characters.
void ut_string_span(const char* bytes, size_t n, void* cursor);
