/*
 * Starts child processes from an argument vector or a shell-style command, waits for them and
 * collects exit codes. Either input is first turned into one Windows-style command line, which
 * gen_create_process hands to plat_spawn. Process handles travel as ints, with 0 for a failed
 * start; whoever receives one must wait on it and release it, as finish does for the calls that
 * run a command to its end. Two process-wide settings, hide_console and gen_spawn_quote_ampersand,
 * affect later calls.
 */
#include "gen_launch.h"

#include <cstdio>
#include <cstring>

#include "gen_bytes.h"
#include "gen_charbuf.h"
#include "gen_envtime.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_vpfile.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_spawn.h"
#include "plat_time.h"
#include "plat_wait.h"

// While nonzero, an '&' in an argument forces quotes around it. It is read for each argument, so a
// change takes effect at once.
int gen_spawn_quote_ampersand = 1;

namespace {

int hide_console = 0;

// Going through uint32_t zero-extends the handle, so an int with its top bit set does not turn
// into a sign-extended value in a wider handle type.
PlatHandle to_plat(int handle) { return static_cast<PlatHandle>(static_cast<uint32_t>(handle)); }

// A null from release becomes an allocated empty string, so callers can read and free the result
// without a check.
char* released(CharBuffer& buffer) {
  char* text = buffer.release(false);
  return text ? text : gen_strdup("");
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The new text may be built from the old one, as in the COMSPEC calls below: the argument is
// complete before the old text is freed here.
void replace_text(char** slot, char* text) {
  gen_hook_free(*slot);
  *slot = text;
}

// The name with ".exe" added when its base name has no extension.
char* with_exe(const char* name) {
  // "tool" becomes "tool.exe" and "run.bat" stays. Looking at the base name only means the dot in
  // "v1.2/tool" does not count as an extension.
  return gen_path_ext(gen_basename(name)) ? gen_strdup(name) : gen_add_ext(name, "exe");
}

bool needs_win_quotes(const char* arg) {
  // Without quotes an empty argument would vanish from the command line and shift the ones after
  // it.
  if (!*arg) return true;
  for (const char* p = arg; *p; ++p)
    if (is_blank(*p) || *p == '"' || *p == '\n' || (*p == '&' && gen_spawn_quote_ampersand)) return true;
  return false;
}

void append_win_arg(CharBuffer& line, const char* arg) {
  if (!needs_win_quotes(arg)) return line.appendString(arg);
  // gen_quote_win_arg returns an empty string for empty text, so the pair of quotes has to come
  // from here.
  if (!*arg) return line.appendString("\"\"");
  char* quoted = gen_quote_win_arg(arg);
  line.appendString(quoted);
  gen_hook_free(quoted);
}

// Start of the ';' that ends a "cd" directory, outside quotes; null when
// none or a quote stays open.
const char* find_directory_end(const char* p) {
  char quote = 0;
  for (; *p; ++p) {
    // Inside double quotes a backslash hides the next character, so \" does not close them. Inside
    // single quotes and outside quotes it is an ordinary character.
    if (quote == '"' && *p == '\\' && p[1])
      ++p;
    else if (quote && *p == quote)
      quote = 0;
    else if (!quote && (*p == '"' || *p == '\''))
      quote = *p;
    else if (!quote && *p == ';')
      return p;
  }
  return nullptr;
}

const char* skip_space(const char* p) {
  while (*p && gen_isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// The directory of a "cd DIR ;" prefix and the text after it; false when
// there is no ';' or nothing follows it.
bool split_directory(const char* text, char** directory_out, const char** rest_out) {
  // The caller has already matched "cd ", which is the 3 characters skipped.
  const char* start = skip_space(text + 3);
  const char* end = find_directory_end(start);
  if (!end || !*skip_space(end + 1)) return false;
  // Trims blanks before the ';': "cd my dir  ; make" gives the directory "my dir" and the rest
  // "make".
  const char* last = end;
  while (last > start && gen_isspace(static_cast<unsigned char>(last[-1]))) --last;
  char* raw = gen_strndup(start, last - start);
  *directory_out = (*raw == '"' || *raw == '\'') ? gen_unquote(raw) : gen_strdup(raw);
  gen_hook_free(raw);
  *rest_out = skip_space(end + 1);
  return true;
}

// The Windows command line of a shell-style command (after its "cd").
char* command_line_of(const char* command) {
  // Only the program word is rewritten: 'my tool' -x becomes "my tool.exe" -x. Quotes are
  // converted first, so the steps below need to look for double quotes only.
  char* converted = gen_shell_to_win_quotes(command);
  const char* p = converted;
  bool quoted = *p == '"';
  const char* word_start = quoted ? p + 1 : p;
  const char* word_end = quoted ? strchr(word_start, '"') : word_start;
  // An opening quote that is never closed makes the command unusable.
  if (!word_end) {
    gen_hook_free(converted);
    return nullptr;
  }
  if (!quoted)
    while (*word_end && !is_blank(*word_end)) ++word_end;
  // Moves past the closing quote of a quoted word. The blank it stops at stays in args and
  // separates program and arguments in the joined line.
  const char* args = word_end;
  while (*args && !is_blank(*args)) ++args;
  char* word = gen_strndup(word_start, word_end - word_start);
  char* program = with_exe(word);
  char* part = quoted ? gen_strcat3_new("\"", program, "\"") : gen_strdup(program);
  const char* comspec = gen_getenv_opt("COMSPEC");
  // A batch file is run by the interpreter named in COMSPEC: "run.bat x" becomes that name
  // followed by " /c run.bat x". If the variable is not set, the line stays as it is.
  if (gen_has_ext(word, "bat") && comspec) replace_text(&part, gen_strcat3_new(comspec, " /c ", part));
  char* line = gen_strcat_new(part, args);
  // args points into converted, so nothing may be freed before the line has been joined.
  for (char* s : {converted, word, program, part}) gen_hook_free(s);
  return line;
}

// Success returns the handle itself, which lets the wait functions pass the result straight on.
// exit_code may be null and is left alone on failure.
int exit_code_of(int handle, int* exit_code) {
  uint32_t code = 0;
  if (plat_process_exit_code(to_plat(handle), &code) != 1) return -1;
  if (exit_code) *exit_code = static_cast<int>(code);
  return handle;
}

// Waits for the one handle; the wait's result.
uint32_t wait_one(PlatHandle handle, int32_t timeout_ms) { return plat_wait(1, &handle, timeout_ms, 0, 0); }

// Waits for the handles one after another against a single deadline: with a timeout of 1000 ms, if
// the first takes 300, the second gets 700. A negative timeout waits without end. The exit code is
// that of the first handle only.
int wait_all(int* exit_code, int32_t timeout_ms, const int* handles, int count) {
  uint32_t start = plat_tick_msecs();
  for (int i = 0; i < count; ++i) {
    int32_t left = PLAT_INFINITE;
    if (timeout_ms >= 0) {
      // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
      // is 32 ms.
      int32_t spent = static_cast<int32_t>(plat_tick_msecs() - start);
      left = spent >= timeout_ms ? 0 : timeout_ms - spent;
    }
    uint32_t result = wait_one(to_plat(handles[i]), left);
    if (result == PLAT_WAIT_TIMEOUT) return 0;
    if (result != PLAT_WAIT_OBJECT_0) return -1;
  }
  return exit_code_of(handles[0], exit_code);
}

// Waits for the child without end and closes its handle: its exit code, or
// -1.
int finish(int handle) {
  int code = -1;
  if (wait_one(to_plat(handle), PLAT_INFINITE) != PLAT_WAIT_OBJECT_0 || exit_code_of(handle, &code) < 0) code = -1;
  // Released even when the wait or the exit code query failed, so the handle is dead after this
  // call.
  plat_release_process(to_plat(handle));
  return code;
}

}  // namespace

// Returns the previous value so that a caller can put it back later.
int gen_set_hide_console(int value) {
  int old = hide_console;
  hide_console = value;
  return old;
}

int gen_get_hide_console() { return hide_console; }

GenStartup gen_startup_record(uint32_t creation_flags, GenOsHandle in, GenOsHandle out, GenOsHandle err) {
  GenStartup record{creation_flags, GEN_STARTF_FORCEOFFFEEDBACK, 0};
  // The setting matters only for detached starts: the detached flag is exchanged for a new console
  // whose window is hidden.
  if (hide_console && (creation_flags & GEN_DETACHED_PROCESS)) {
    record.creation_flags = (creation_flags & ~GEN_DETACHED_PROCESS) | GEN_CREATE_NEW_CONSOLE;
    record.startf |= GEN_STARTF_USESHOWWINDOW;
    record.show = GEN_SW_HIDE;
  }
  // One real handle is enough to set the flag for all three streams.
  if (in != GEN_NO_HANDLE || out != GEN_NO_HANDLE || err != GEN_NO_HANDLE) record.startf |= GEN_STARTF_USESTDHANDLES;
  return record;
}

int gen_create_process(const char* program, const char* command_line, const char* directory, int* process_out,
                       GenOsHandle in, GenOsHandle out, GenOsHandle err, uint32_t flags, const char* environment) {
  GenStartup record = gen_startup_record(flags, in, out, err);
  // The spawn uses a name with a directory part as given and looks a bare
  // name up along PATH only: a file of that name in the current directory
  // is never run in its place.
  PlatSpawnRequest request;
  request.program = program;
  request.command_line = command_line;
  request.directory = directory;
  request.environment = environment;
  request.use_std_fds = (record.startf & GEN_STARTF_USESTDHANDLES) != 0;
  GenOsHandle handles[3] = {in, out, err};
  for (int i = 0; i < 3; ++i) request.std_fds[i] = static_cast<int>(handles[i]);
  PlatHandle process = plat_spawn(request);
  // On failure the caller's slot gets 0, matching the 0 returned below.
  if (process_out) *process_out = static_cast<int>(static_cast<uint32_t>(process));
  // A caller that takes no handle never waits: the child runs on alone and
  // is reaped once it has ended.
  if (!process_out && process != 0) plat_release_process(process);
  return process != 0;
}

// The first argument is always quoted and gets its extension, the others are quoted only if
// needed: {"cc", "-o", "a b"} gives "cc.exe" -o "a b". argv[0] must not be null, and the list ends
// at the first null.
char* gen_argv_command_line(char* const* argv) {
  CharBuffer line;
  char* first = with_exe(argv[0]);
  line.appendChar('"');
  line.appendString(first);
  line.appendChar('"');
  gen_hook_free(first);
  for (char* const* arg = argv + 1; *arg; ++arg) {
    line.appendChar(' ');
    append_win_arg(line, *arg);
  }
  return released(line);
}

int gen_spawn_argv(const char* program, char* const* argv, const char* directory, int* process_out, GenOsHandle in,
                   GenOsHandle out, GenOsHandle err, uint32_t flags, const char* environment) {
  // Cleared before the checks, so a refused call leaves no stale handle behind.
  if (process_out) *process_out = 0;
  if (!program || !argv || !argv[0]) return 0;
  char* line = gen_argv_command_line(argv);
  char* exe = with_exe(program);
  const char* comspec = gen_getenv_opt("COMSPEC");
  // Both the program and argv[0] must name a batch file. The interpreter then becomes the program,
  // and the line built so far becomes its argument.
  if (comspec && gen_has_ext(exe, "bat") && gen_has_ext(gen_basename(argv[0]), "bat")) {
    replace_text(&line, gen_strcat3_new(comspec, " /c ", line));
    exe = gen_strdup_free_old(exe, comspec);
  }
  int ok = gen_create_process(exe, line, directory, process_out, in, out, err, flags, environment);
  gen_hook_free(line);
  gen_hook_free(exe);
  return ok;
}

int gen_spawnv_dir(const char* program, char* const* argv, const char* directory, int* process_out, GenOsHandle in,
                   GenOsHandle out, GenOsHandle err, uint32_t flags) {
  return gen_spawn_argv(program, argv, directory, process_out, in, out, err, flags, nullptr);
}

int gen_spawnv(const char* program, char* const* argv, int* process_out, GenOsHandle in, GenOsHandle out,
               GenOsHandle err, uint32_t flags) {
  return gen_spawn_argv(program, argv, nullptr, process_out, in, out, err, flags, nullptr);
}

int gen_spawn_program(const char* program, int* process_out, GenOsHandle in, GenOsHandle out, GenOsHandle err,
                      uint32_t flags) {
  // The cast is only there to fit the type: the argument strings are read when the line is built,
  // never written.
  char* argv[2] = {const_cast<char*>(program), nullptr};
  return gen_spawnv(program, argv, process_out, in, out, err, flags);
}

// Returns 1 with a command line that the caller must free, and a directory to free as well when
// there was a "cd" prefix, else null. Any 0 leaves both outputs null.
int gen_parse_spawn_command(const char* text, char** directory_out, char** command_line_out) {
  *directory_out = nullptr;
  *command_line_out = nullptr;
  if (!text || !*text) return 0;
  const char* command = skip_space(text);
  if (!*command) return 0;
  // On success command itself is moved past the ';', so the line below sees only the text after
  // the prefix.
  if (strncmp(command, "cd ", 3) == 0 && !split_directory(command, directory_out, &command)) return 0;
  *command_line_out = command_line_of(command);
  if (*command_line_out) return 1;
  gen_free_and_null(reinterpret_cast<void**>(directory_out));
  return 0;
}

int gen_spawn_command(const char* text, int* process_out, GenOsHandle in, GenOsHandle out, GenOsHandle err,
                      uint32_t flags) {
  if (process_out) *process_out = 0;
  char* directory;
  char* line;
  // A failed parse leaves nothing to free.
  if (!gen_parse_spawn_command(text, &directory, &line)) return 0;
  // No program is named separately, since the command line already begins with it.
  int ok = gen_create_process(nullptr, line, directory, process_out, in, out, err, flags, nullptr);
  gen_hook_free(directory);
  gen_hook_free(line);
  return ok;
}

// Single quotes become double ones, and double quotes inside them are escaped: echo 'say "hi"'
// gives echo "say \"hi\"". A single quote inside double quotes is kept as text.
char* gen_shell_to_win_quotes(const char* text) {
  CharBuffer out;
  bool in_single = false;
  bool in_double = false;
  for (const char* p = text ? text : ""; *p; ++p) {
    // An escaped pair is copied whole, so its second character cannot open or close a quote. A
    // lone backslash at the end is copied by the last branch.
    if (*p == '\\' && p[1]) {
      out.appendChars(p, 2);
      ++p;
    } else if (*p == '"' && in_single) {
      out.appendString("\\\"");
    } else if (*p == '"') {
      out.appendChar('"');
      in_double = !in_double;
    } else if (*p == '\'' && !in_double) {
      out.appendChar('"');
      in_single = !in_single;
    } else {
      out.appendChar(*p);
    }
  }
  return released(out);
}

int gen_count_dquotes(const char* text) {
  int n = 0;
  for (const char* p = text ? text : ""; *p; ++p) n += *p == '"';
  return n;
}

char* gen_quote_win_arg(const char* text) {
  if (!text || !*text) return gen_strdup("");
  CharBuffer out;
  out.appendChar('"');
  for (const char* p = text; *p;) {
    int32_t run = 0;
    while (p[run] == '\\') ++run;
    if (run > 0 && (p[run] == '"' || p[run] == '\0')) {
      for (int32_t i = 0; i < run * 2; ++i) out.appendChar('\\');
      p += run;
    } else if (run > 0) {
      out.appendChars(p, run);
      p += run;
    } else {
      // Backslashes before this quote have already been doubled, so the one added here escapes the
      // quote alone: x\"y gives "x\\\"y".
      if (*p == '"') out.appendChar('\\');
      out.appendChar(*p++);
    }
  }
  out.appendChar('"');
  return released(out);
}

// Returns the handle that ended, 0 on a timeout and -1 on failure. With wait_all_flag it returns
// the first handle once all have ended. No handle is released here, so the caller still owns them.
int gen_wait_any(int* exit_code, int wait_all_flag, int32_t timeout_ms, const int* handles, int count) {
  // 64 is the size of the local list below.
  if (!handles || count < 1 || count > 64) return -1;
  if (wait_all_flag) return wait_all(exit_code, timeout_ms, handles, count);
  PlatHandle list[64];
  for (int i = 0; i < count; ++i) list[i] = to_plat(handles[i]);
  uint32_t result = plat_wait(static_cast<uint32_t>(count), list, timeout_ms, 0, 0);
  if (result == PLAT_WAIT_TIMEOUT) return 0;
  // The result is used as an index into handles, so any value outside the list counts as a
  // failure.
  if (result >= static_cast<uint32_t>(count)) return -1;
  return exit_code_of(handles[result], exit_code);
}

int gen_run_to_file(const char* command, const char* file) {
  int fd = -1;
  if (file) {
    // Truncated, so that no tail of a longer earlier output stays behind.
    fd = gen_open(file, PLAT_O_WRONLY | PLAT_O_CREAT | PLAT_O_TRUNC, 0666);
    if (fd < 0) return -1;
  }
  // Output still buffered here would otherwise appear after the child's when both go to the same
  // place.
  fflush(stdout);
  int handle = 0;
  // Without a file the child writes to this process's own standard output; its errors go to
  // descriptor 2 in both cases.
  int ok = gen_spawn_command(command, &handle, GEN_NO_HANDLE, fd >= 0 ? fd : 1, 2, 0);
  int code = ok ? finish(handle) : -1;
  if (fd >= 0) plat_close(fd);
  return code;
}

int gen_system_mode(const char* command_line, const char* mode) {
  fflush(stdout);
  fflush(stderr);
  // A 'q' anywhere in mode withholds all three standard streams from the child.
  bool quiet = mode && strchr(mode, 'q');
  GenOsHandle in = quiet ? GEN_NO_HANDLE : 0;
  GenOsHandle out = quiet ? GEN_NO_HANDLE : 1;
  GenOsHandle err = quiet ? GEN_NO_HANDLE : 2;
  int handle = 0;
  // The line is passed on as it stands: unlike gen_spawn_command, there is no "cd" prefix, quote
  // conversion or added extension.
  if (!gen_create_process(nullptr, command_line, nullptr, &handle, in, out, err, 0, nullptr)) return -1;
  return finish(handle);
}

int gen_system(const char* command_line) { return gen_system_mode(command_line, ""); }

int gen_execvp_quoted(const char* program, char* const* argv) {
  if (!program || !argv) return -1;
  CharBuffer line;
  for (char* const* arg = argv; *arg; ++arg) {
    if (arg != argv) line.appendChar(' ');
    // Each argument is quoted whether it needs it or not, the first one included, and an empty one
    // becomes a bare pair of quotes.
    char* quoted = **arg ? gen_quote_win_arg(*arg) : gen_strdup("\"\"");
    line.appendString(quoted);
    gen_hook_free(quoted);
  }
  char* text = released(line);
  int result = plat_exec_command_line(program, text);
  gen_hook_free(text);
  return result;
}
