#pragma once
// Scanning of configuration text: blanks, '#' comments, words, identifiers,
// numbers with size suffixes and double-quoted strings with C escapes, in
// both directions (decoding a literal read from a file, quoting a text for
// writing). Scanners take a position in a NUL-terminated text and return the
// position just behind what they recognised; the reading forms also return
// a new copy (allocation hooks, owned by the caller).
#include <cstdint>

// Character classes (C library letter and digit tests).
bool ut_is_word_start(int c);   // letter, digit, '_' or '"'
bool ut_is_ident_start(int c);  // letter or '_'
bool ut_is_digit(int c);
bool ut_is_digit_char(int c);
bool ut_is_dquote(int c);

// Blanks are the space and the tab.
const char* ut_skip_blanks(const char* text);
// The end of the text less its trailing blanks.
const char* ut_trim_end(const char* text);
// Where a '#' comment outside quotes begins, moved back over the blanks in
// front of it; the end of the text when there is none; null for null.
const char* ut_comment_start(const char* text);

// Word tokens: letters, digits, '_' and '/', or a double-quoted text up to
// the next double quote (or the first zero or line feed).
const char* ut_scan_word(const char* text);
// A quoted word loses both quotes, an unterminated one its opening quote.
char* ut_read_word(const char* text, const char** end);
const char* ut_scan_ident(const char* text);
char* ut_read_ident(const char* text, const char** end);

// Numbers through the unsigned 64-bit conversion: base 0 (0x hexadecimal,
// leading 0 octal, else decimal), or base 16 with an optional 0x.
const char* ut_scan_number(const char* text);
uint64_t ut_parse_number(const char* text, const char** end);
const char* ut_scan_hex_number(const char* text);
uint64_t ut_parse_hex_number(const char* text, const char** end);
// A base-0 number with a directly following upper-case 'K', 'M' or 'G'
// (times 2^10, 2^20, 2^30). Without a number: 0, and end = text.
const char* ut_scan_sized_number(const char* text);
uint64_t ut_parse_sized_number(const char* text, const char** end);

// The letter written after a back-slash for a character that must be
// escaped, 0 for one that need not be.
int ut_escape_letter(int c);
// Behind the closing quote of the literal at text (a back-slash takes the
// next character along); the end of the text when unterminated; text itself
// when it does not begin with '"'.
const char* ut_scan_string(const char* text);
// Decodes the literal at text (which begins with its opening quote) into
// destination, which may be text itself. Returns destination.
char* ut_unescape_string(char* destination, const char* text);
// Null when text does not begin with '"'; else the decoded literal and end.
char* ut_read_string(const char* text, const char** end);
// The text in double quotes with the escapes of ut_escape_letter; null for
// null. ut_unescape_string gives the text back.
char* ut_quote_string(const char* text);
