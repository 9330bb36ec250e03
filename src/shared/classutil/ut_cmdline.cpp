/*
 * Splits command text in two passes over the same scanner: the first finds where each word ends
 * and makes a buffer for it, the second fills the buffers with the quotes removed. The lists keep
 * one shape throughout, a heap array of heap strings with a null entry behind the last one. The
 * editing functions that take a count rely on it matching that null entry and keep the two in
 * step. The command runners start a UTCommand, wait for it and then copy out what it collected.
 */
#include "ut_cmdline.h"

#include <cstring>

#include "gen_asprintf.h"
#include "gen_bytes.h"
#include "gen_charbuf.h"
#include "gen_string.h"
#include "indgen.h"
#include "ut_string.h"
#include "ut_stringlist.h"
#include "ut_system.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote(char c) { return c == '"' || c == '\''; }

// Scans one word from p; returns its end. quote is the open quote (0 none).
const char* scan_word(const char* p, char* quote) {
  // A blank inside an open quote belongs to the word, and a quote left open runs to the end of the
  // text.
  while (*p && (*quote || !is_blank(*p))) {
    // Both characters are passed at once, so an escaped quote neither opens nor closes anything
    // and an escaped blank does not end the word. A backslash at the very end counts as an
    // ordinary character.
    if (*p == '\\' && p[1]) {
      p += 2;
      continue;
    }
    if (is_quote(*p) && (!*quote || *quote == *p)) *quote = *quote ? 0 : *p;
    ++p;
  }
  return p;
}

const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Follows the quote and backslash rules of scan_word, which set the end, so the two must change
// together. Quotes that open or close are dropped, while the other kind inside them is copied:
// "it's" gives it's.
void fill_word(CharBuffer* word, const char* p, const char* end, char* quote, bool decode) {
  while (p < end) {
    if (*p == '\\' && p[1]) {
      if (decode) {
        const char* cursor = p;
        word->appendChar(static_cast<char>(gen_unescape_char(&cursor)));
        // An escape can take more than the two characters that scan_word stepped over, so the
        // cursor is held to the word's end.
        p = cursor > end ? end : cursor;
      } else {
        word->appendChars(p, 2);
        p += 2;
      }
    } else if (is_quote(*p) && (!*quote || *quote == *p)) {
      *quote = *quote ? 0 : *p;
      ++p;
    } else {
      word->appendChar(*p++);
    }
  }
}

// Zeroed, so a list is null-terminated from the start if one entry more than its strings is asked
// for.
char** new_list(int64_t entries) {
  return static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(entries), sizeof(char*)));
}

}  // namespace

char** ut_split_command_line(const char* text, int* count_out, bool leading_dash, bool decode_escapes) {
  const char* start = text ? text : "";
  int capacity = 10;
  int count = 0;
  CharBuffer** words = static_cast<CharBuffer**>(gen_hook_zalloc(capacity, sizeof(CharBuffer*)));
  char quote = 0;
  for (const char* p = start; *p;) {
    const char* end = scan_word(p, &quote);
    if (count == capacity) {
      words = static_cast<CharBuffer**>(gen_realloc_array(words, static_cast<uint64_t>(capacity) * 2, sizeof *words));
      capacity *= 2;
    }
    words[count] = new CharBuffer();
    words[count++]->initWithCapacity(static_cast<int32_t>(end - p + 1));
    p = skip_blanks(end);
  }
  quote = 0;
  const char* p = start;
  for (int i = 0; i < count && *p; ++i) {
    // The scan works on a copy of the quote state, because fill_word walks the same word again
    // from the state at its start.
    char scan_quote = quote;
    const char* end = scan_word(p, &scan_quote);
    if (i == 0 && leading_dash) words[i]->appendChar('-');
    fill_word(words[i], p, end, &quote, decode_escapes);
    p = skip_blanks(end);
  }
  char** list = new_list(count + 1);
  for (int i = 0; i < count; ++i) {
    char* word = words[i]->release(true);
    // An empty word must still be a string, since a null entry would end the list early.
    list[i] = word ? word : gen_strdup("");
  }
  gen_hook_free(words);
  if (count_out) *count_out = count;
  return list;
}

StringList* ut_split_command_line_to_list(const char* text, bool leading_dash) {
  int count = 0;
  char** words = ut_split_command_line(text, &count, leading_dash, true);
  StringList* list = nullptr;
  if (count > 0) {
    list = new StringList();
    // Prepending from the last word to the first keeps the order of the command line.
    for (int i = count - 1; i >= 0; --i) list->prepend(words[i]);
  }
  ut_free_argv(words);
  return list;
}

char** ut_copy_argv(char* const* list, int n) {
  if (n < 0) n = 0;
  // Widened before the addition, so that the largest int does not overflow.
  char** copy = new_list(static_cast<int64_t>(n) + 1);
  // The list ends at its null entry, whatever n says.
  for (int i = 0; i < n && list && list[i]; ++i) copy[i] = gen_strdup(list[i]);
  return copy;
}

void ut_free_argv(char** list) {
  if (!list) return;
  for (char** entry = list; *entry; ++entry) gen_hook_free(*entry);
  gen_hook_free(list);
}

void ut_argv_insert(char*** list, int* count, int index, const char* text) {
  const char* texts[2] = {text, nullptr};
  ut_argv_insert_all(list, count, index, texts);
}

void ut_argv_insert_all(char*** list, int* count, int index, const char* const* texts) {
  if (!list || !count || index < 0 || index > *count || !texts || !texts[0]) return;
  int m = 0;
  while (texts[m]) ++m;
  char** grown = new_list(static_cast<int64_t>(*count) + m + 1);
  char** old = *list;
  // The old strings move over by pointer and only the new ones are copied, which is why just the
  // old array is freed below. With 3 entries, index 1 and 2 texts, the new ones land at 1 and 2,
  // and the old entries 1 and 2 at 3 and 4.
  for (int i = 0; i < index; ++i) grown[i] = old[i];
  for (int i = 0; i < m; ++i) grown[index + i] = gen_strdup(texts[i]);
  for (int i = index; i < *count; ++i) grown[i + m] = old[i];
  gen_hook_free(old);
  *list = grown;
  *count += m;
}

void ut_argv_remove_at(char*** list, int* count, int index) {
  if (!list || !*list || !count || index < 0 || index >= *count) return;
  char** entries = *list;
  gen_hook_free(entries[index]);
  // The slots moved include the closing null: with 3 entries and index 1, two slots move, entry 2
  // and the null.
  memmove(entries + index, entries + index + 1, sizeof(char*) * static_cast<size_t>(*count - index));
  --*count;
}

bool ut_argv_remove(char*** list, int* count, const char* text) {
  if (!text || !list || !*list || !count) return false;
  for (int i = 0; i < *count; ++i) {
    if (strcmp((*list)[i], text) == 0) {
      ut_argv_remove_at(list, count, i);
      return true;
    }
  }
  return false;
}

char* ut_argv_take_option(char*** list, int* count, const char* name) {
  if (!name || !list || !*list || !count) return nullptr;
  // A name in the last place has no value behind it, so it is not matched and stays in the list.
  for (int i = 0; i + 1 < *count; ++i) {
    if (strcmp((*list)[i], name) != 0) continue;
    char* value = gen_strdup((*list)[i + 1]);
    // The value goes first, since removing the name would shift it down to index i. It was copied
    // above because removal frees it.
    ut_argv_remove_at(list, count, i + 1);
    ut_argv_remove_at(list, count, i);
    return value;
  }
  return nullptr;
}

void ut_prefix_dash(char** text) {
  if (!text || !*text) return;
  char* dashed = gen_asprintf("-%s", *text);
  gen_hook_free(*text);
  *text = dashed;
}

bool ut_run_command(const char* command_line, char** stdout_text, char** stderr_text, int* stdout_length,
                    int* stderr_length, int* exit_status) {
  UTCommand command(command_line);
  command.setCollectStdout(stdout_text != nullptr);
  command.setCollectStderr(stderr_text != nullptr);
  if (!command.start() || !command.wait(-1)) return false;
  if (exit_status) *exit_status = command.getExitStatus();
  int length = 0;
  if (stdout_text) *stdout_text = command.copyStdout(&length);
  if (stdout_length) *stdout_length = stdout_text ? length : 0;
  // Cleared so that the length of stdout cannot pass for that of stderr.
  length = 0;
  if (stderr_text) *stderr_text = command.copyStderr(&length);
  if (stderr_length) *stderr_length = stderr_text ? length : 0;
  return true;
}

bool ut_run_capture_text(UTString& text, const char* command_line, bool want_stdout, bool want_stderr,
                         bool* had_stderr, int* exit_status) {
  char* out = nullptr;
  char* err = nullptr;
  bool ok = ut_run_command(command_line, want_stdout ? &out : nullptr, want_stderr ? &err : nullptr, nullptr, nullptr,
                           exit_status);
  bool with_err = want_stderr && err && *err;
  if (had_stderr) *had_stderr = with_err;
  // Error output goes in front of standard output. After a failed run both are still null and the
  // text comes out empty.
  char* joined = gen_strcat_new(with_err ? err : nullptr, want_stdout && out && *out ? out : nullptr);
  if (joined && *joined)
    text = joined;
  else
    text = UTString();
  gen_hook_free(joined);
  gen_hook_free(out);
  gen_hook_free(err);
  return ok;
}
