#pragma once
// String helpers over NUL-terminated byte strings. NULL is a legal argument
// unless a function says otherwise: equality treats NULL as equal only to
// NULL, ordering reads it as "", a NULL prefix or suffix always matches,
// searches in or for NULL find nothing, copies of NULL are NULL and
// concatenations skip NULL parts. New strings come zero-filled from the
// allocation hooks and belong to the caller; a `_free` function frees its
// first argument after building its result.
#include <cstdint>

// Character classes.
int gen_isspace(int c);
int gen_isalnum(int c);
int gen_isupper(int c);
int gen_isblank(int c);
int gen_isdelim(int c);
int gen_is_slash(int c);
int gen_is_word_char(int c);
int gen_operator_class(int c);
int gen_blank_class(int c);
int gen_char_kind(int c);

// Text tests.
int gen_is_blank_text(const char* s);
int gen_utf8_bom_length(const char* s);
int gen_letter_case(const char* s);
int32_t gen_strlen(const char* s);
int gen_quote_char_needed(const char* s);
int gen_break_class(int prev, int c, int next, int backslash_flag, int comment_flag);

// Equality: 1 or 0.
int gen_streq(const char* a, const char* b);
int gen_strequal(const char* a, const char* b);
int gen_strneq(const char* a, const char* b, uint64_t n);
int gen_strnequal(const char* a, const char* b, uint64_t n);

// Ordering. All but gen_strcmp compare signed characters and answer -1, 0, 1.
int gen_strcmp(const char* a, const char* b);
int gen_strcasecmp(const char* a, const char* b);
int gen_strncmp(const char* a, const char* b, int32_t n);
int gen_strncasecmp(const char* a, const char* b, int64_t n);

// Prefix and suffix: 1 or 0.
int gen_strprefix(const char* s, const char* prefix);
int gen_strnprefix(const char* s, const char* prefix, int32_t n);
int gen_strcaseprefix(const char* s, const char* prefix);
int gen_strncaseprefix(const char* s, const char* prefix, int32_t n);
int gen_strsuffix(const char* s, const char* suffix);

// Search: a pointer into hay, or NULL.
char* gen_strstr(const char* hay, const char* needle);
char* gen_strcasestr(const char* hay, const char* needle);
char* gen_strrstr(const char* hay, const char* needle);
char* gen_strrcasestr(const char* hay, const char* needle);

// Splitting in place.
char* gen_strtok_r(char* text, const char* delims, char** rest_out);
char* gen_strsep(char* text, const char* delims, char** rest_out);

// Patterns and words.
int gen_wildmatch_n(const char* pattern, const char* text, int64_t n, int case_sensitive);
void gen_first_word(const char* line, char** word_out, const char** rest_out);

// URL parts.
int gen_is_url(const char* s);
const char* gen_url_host_span(const char* s, int32_t* len_out);
char* gen_url_host(const char* s);
const char* gen_url_path(const char* s);
char* gen_url_scheme(const char* s);

// Copies and assignment.
char* gen_strdup(const char* s);
char* gen_strndup(const char* s, int64_t n);
char* gen_strdup_lower(const char* s);
char* gen_strdup_upper(const char* s);
char* gen_strdup_free_old(char* old, const char* s);
char* gen_strndup_free_old(char* old, const char* s, int64_t n);
char* gen_strassign(char** slot, const char* s);
// A copy without control characters (below 0x20 other than tab, and 0x7f),
// for messages that quote outside text.
char* gen_strdup_printable(const char* s);
char* gen_strnassign(char** slot, const char* s, int64_t n);

// Concatenation.
char* gen_strcat_new(const char* a, const char* b);
char* gen_strncat_new(const char* a, const char* b, int64_t n);
char* gen_strcat_free(char* a, const char* b);
char* gen_strncat_free(char* a, const char* b, int32_t n);
char* gen_strcat3_new(const char* a, const char* b, const char* c);
char* gen_strcat3_free(char* a, const char* b, const char* c);
char* gen_strjoin_char(const char* a, char sep, const char* b);
char* gen_strjoin_char_free(char* a, char sep, const char* b);
char* gen_strcat4_new(const char* a, const char* b, const char* c, const char* d);
char* gen_strcat5_new(const char* a, const char* b, const char* c, const char* d, const char* e);
char* gen_strcat6_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f);
char* gen_strcat7_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g);
char* gen_strcat8_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g, const char* h);
char* gen_strcat9_new(const char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                      const char* g, const char* h, const char* i);
char* gen_strcat4_free(char* a, const char* b, const char* c, const char* d);
char* gen_strcat5_free(char* a, const char* b, const char* c, const char* d, const char* e);
char* gen_strcat6_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f);
char* gen_strcat7_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g);
char* gen_strcat8_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g, const char* h);
char* gen_strcat9_free(char* a, const char* b, const char* c, const char* d, const char* e, const char* f,
                       const char* g, const char* h, const char* i);
// Numbers are 32-bit: "%d" for gen_strcat_int, "%ld" of a 32-bit long for the joins.
char* gen_strcat_int(const char* s, int32_t n);
char* gen_strjoin_char_int(const char* s, char sep, int32_t n);
char* gen_strcat_int_free(char* s, int32_t n);
char* gen_strjoin_char_int_free(char* s, char sep, int32_t n);

// Hashes: non-negative 31-bit values over n characters of s.
int32_t gen_strhash_sampled(const char* s, int32_t n);
int32_t gen_strhash_padded(const char* s, int32_t n);

// Counted string arrays: the array and its count are owned by the caller.
char*** gen_strlist_init(char*** array, int32_t* count);
void gen_strlist_free(char*** array, int32_t* count);
char* gen_strlist_add(char*** array, int32_t* count, const char* text);
char* gen_strlist_addn(char*** array, int32_t* count, const char* text, int64_t n);
char** gen_strlist_copy(char*** out, int32_t* count_out, char* const* source, int32_t count, int terminate);
int32_t gen_strlist_index(char* const* array, int32_t count, const char* text, int exact);
