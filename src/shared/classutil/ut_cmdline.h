#pragma once
// Argument lists (null-terminated arrays of owned C strings): splitting a
// shell-style command line into one, editing and freeing lists, and running
// a command line to its end while capturing its output.
#include <cstdint>

class StringList;
class UTString;

// Words end at blanks outside quotes; a backslash hides the next character,
// and with decode_escapes a C escape is decoded. With leading_dash the first
// word gets a '-' in front.
char** ut_split_command_line(const char* text, int* count_out, bool leading_dash, bool decode_escapes);
StringList* ut_split_command_line_to_list(const char* text, bool leading_dash);

char** ut_copy_argv(char* const* list, int n);
void ut_free_argv(char** list);
void ut_argv_insert(char*** list, int* count, int index, const char* text);
void ut_argv_insert_all(char*** list, int* count, int index, const char* const* texts);
void ut_argv_remove_at(char*** list, int* count, int index);
bool ut_argv_remove(char*** list, int* count, const char* text);
char* ut_argv_take_option(char*** list, int* count, const char* name);
void ut_prefix_dash(char** text);

// Runs the command line to its end. The captured texts are new strings
// (null when nothing came); false when it cannot be started or its exit
// status cannot be read, with the outs left alone.
bool ut_run_command(const char* command_line, char** stdout_text, char** stderr_text, int* stdout_length,
                    int* stderr_length, int* exit_status);
bool ut_run_capture_text(UTString& text, const char* command_line, bool want_stdout, bool want_stderr,
                         bool* had_stderr, int* exit_status);
