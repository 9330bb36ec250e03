/*
 * Declares the calls through which messages, plain output and newly formatted strings pass. A
 * message travels as a code, a printf-style format and its arguments to a function held in a
 * replaceable cell, so output is redirected by changing the cell. The program name and path
 * declared here also serve other code, such as the prefix of the out-of-memory report.
 */
#pragma once
// Diagnostic messages with levels, plain printing, and formatting into new
// strings through the library's own format engine.
#include <cstdarg>
#include <cstdint>
#include <cstdio>

using GenMessageCode = unsigned int;
enum : GenMessageCode {
  GEN_MSG_PLAIN = 0,
  GEN_MSG_DISASTER = 1,
  GEN_MSG_FATAL = 2,
  GEN_MSG_ERROR = 3,
  GEN_MSG_WARNING = 4,
  GEN_MSG_INFO = 5,
  GEN_MSG_BARE = 6,
  // Added to a level, so that gen_perror_exit sends 100 + 2 = 102 for a fatal message.
  GEN_MSG_WITH_ERRNO = 100,
};

using GenMessageHook = void (*)(GenMessageCode code, const char* format, va_list args);
using GenPrintHook = void (*)(const char* format, va_list args);
extern GenMessageHook gen_message_hook;
// gen_default_message calls this cell, so replacing gen_message_hook alone does not redirect the
// report of gen_assert.
extern GenMessageHook gen_default_message_hook;
extern GenPrintHook gen_print_hook;

void gen_message_handler(GenMessageCode code, const char* format, va_list args);

// Sends a message through the current message hook.
void gen_vmessage_code(GenMessageCode code, const char* format, va_list args);
// The attribute has the compiler check the arguments from the third on against the format in the
// second.
void gen_message_code(GenMessageCode code, const char* format, ...) __attribute__((format(printf, 2, 3)));

void gen_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gen_error_errno(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gen_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gen_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gen_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Program identity: null until the library is initialised.
const char* gen_getprogname();
const char* gen_setprogname(const char* name);
const char* gen_get_program_path();
const char* gen_set_program_path(const char* path);

int gen_vfprintf(FILE* stream, const char* format, va_list args);
int gen_fprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
char* gen_vmprintf(const char* format, va_list args);
char* gen_mprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gen_print_flush(const char* format, va_list args);
void gen_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
char* gen_str64(char* buffer, int64_t value, char format_char);
