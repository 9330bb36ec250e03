#include "ut_launch.h"

#include <cstring>
#include <string>

#include "gen_asprintf.h"
#include "gen_bytes.h"
#include "gen_envtime.h"
#include "gen_fileops.h"
#include "gen_filestat.h"
#include "gen_path.h"
#include "gen_string.h"
#include "gen_tempname.h"
#include "gen_vpfile.h"
#include "indconfig.h"
#include "indgen.h"
#include "plat_file.h"
#include "plat_com.h"
#include "plat_spawn.h"
#include "ut_cmdline.h"
#include "ut_system.h"

namespace {

constexpr const char* kDefaultDebugger = "../win64-ide/quent.exe";
constexpr const char* kDefaultDebuggerOptions = "-sr_private -nosplash -P";
constexpr const char* kPosixShell = "/bin/sh";
constexpr const char* kBrowserError = "Error: Could not read Windows registry to find the default HTML browser.";
constexpr unsigned kCoinitFlags = 6;  // apartment threaded, OLE 1 DDE disabled
constexpr unsigned kAttachSpinCount = 0x8FFFFFFFu;

bool start_command(UTCommand& command) { return command.start(); }

UTLaunchStartFn launch_start = start_command;

bool launch(UTCommand& command) {
  command.setKillOnDelete(false);
  return launch_start(command);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

bool needs_quoting(const char* text) { return strpbrk(text, " \t\"'") != nullptr; }

// The text as one word of a command line split without options: in single
// quotes, each single quote of the text as '"'"'. A backslash keeps the
// character after it, and the splitter keeps both, so pairs pass unchanged.
std::string quote_word(const char* text) {
  if (!*text || !needs_quoting(text)) return text;
  std::string out = "'";
  for (const char* p = text; *p; ++p) {
    if (*p == '\\' && p[1]) {
      out += *p++;
      out += *p;
    } else if (*p == '\'') {
      out += "'\"'\"'";
    } else {
      out += *p;
    }
  }
  return out + "'";
}

// The quote that is open at the offset of a command line, or 0.
char quote_open_at(const char* text, size_t offset) {
  char open = 0;
  for (size_t i = 0; i < offset && text[i]; ++i) {
    if (text[i] == '\\' && text[i + 1]) {
      ++i;
    } else if (text[i] == '"' || text[i] == '\'') {
      if (!open)
        open = text[i];
      else if (open == text[i])
        open = 0;
    }
  }
  return open;
}

// A URL that ends in an unpaired backslash would take the character after it
// (a closing quote, the blank before the browser's next argument) into
// itself when the line is split: that backslash is sent as "%5C", the form a
// URL carries it in.
std::string url_text(const char* url) {
  std::string text = url ? url : "";
  size_t run = 0;
  while (run < text.size() && text[text.size() - 1 - run] == '\\') ++run;
  if (run % 2 == 1) text.replace(text.size() - 1, 1, "%5C");
  return text;
}

// The URL for the place of "%1": as it is where nothing in it would end or
// split the word there; otherwise the open quote is closed around its own
// quoted form, so the word stays one.
std::string url_in_place(const char* command, size_t offset, const char* url) {
  char open = quote_open_at(command, offset);
  if (!open) return quote_word(url);
  if (!strchr(url, open)) return url;
  return std::string(1, open) + quote_word(url) + open;
}

// COMSPEC, else cmd.exe under SYSTEMROOT or WINDIR; where none of them is
// set, the POSIX shell. Null for the POSIX shell, else a new text.
char* windows_interpreter() {
  const char* comspec = gen_getenv("COMSPEC", nullptr);
  if (comspec && *comspec) return gen_strdup(comspec);
  for (const char* root : {"SYSTEMROOT", "WINDIR"}) {
    const char* dir = gen_getenv(root, nullptr);
    if (dir && *dir) return gen_strcat_new(dir, "\\system32\\cmd.exe");
  }
  return nullptr;
}

// The command line that runs a script file: the interpreter with the file's
// name as one argument of its own, so that no character of the name (a
// blank, a ';') is read as command text.
char* script_command_line(const char* name) {
  char* interpreter = windows_interpreter();
  std::string line;
  if (interpreter) {
    std::string file = name;
    for (char& c : file)
      if (c == '/') c = '\\';
    line = quote_word(interpreter) + " /c " + quote_word(file.c_str());
  } else {
    line = quote_word(kPosixShell) + " " + quote_word(name);
  }
  gen_hook_free(interpreter);
  return gen_strdup(line.c_str());
}

}  // namespace

UTLaunchStartFn ut_set_launch_start(UTLaunchStartFn start) {
  UTLaunchStartFn old = launch_start;
  launch_start = start ? start : start_command;
  return old;
}

[[gnu::noinline]] void ut_debugger_attach_spin() { asm volatile(""); }

bool ut_launch_debugger_on(int pid, const char* debugger, const char* options) {
  char* executable = debugger ? gen_strdup(debugger) : gen_path_join_rel(gen_getinstalldir(4), kDefaultDebugger);
  if (!debugger && gen_exe_exists(executable) == 0) {
    gen_hook_free(executable);
    return false;
  }
  UTCommand command(nullptr);
  command.addArgument(executable);
  gen_hook_free(executable);
  int count = 0;
  char** words = ut_split_command_line(options ? options : kDefaultDebuggerOptions, &count, false, false);
  for (int i = 0; i < count; ++i) command.addArgument(words[i]);
  ut_free_argv(words);
  char* pid_text = gen_asprintf("%d", pid);
  command.addArgument(pid_text);
  gen_hook_free(pid_text);
  if (!launch(command)) return false;
  if (pid == gen_getpid()) {
    gen_sleep(1);
    for (unsigned i = 0; i < kAttachSpinCount; ++i) ut_debugger_attach_spin();
  }
  return true;
}

bool ut_launch_debugger(const char* debugger, const char* options) {
  return ut_launch_debugger_on(gen_getpid(), debugger, options);
}

char* ut_wrap_for_cmd(const char* command) {
  char* interpreter = windows_interpreter();
  bool posix = interpreter == nullptr;
  char* copy = gen_strdup(command ? command : "");
  for (char* p = copy; !posix && *p && !is_space(*p); ++p)
    if (*p == '/') *p = '\\';
  if (!strchr(copy, '"')) {
    char* quoted = gen_quote_sq(copy);
    gen_hook_free(copy);
    copy = quoted;
  }
  char* line =
      gen_asprintf("%s %s %s", quote_word(posix ? kPosixShell : interpreter).c_str(), posix ? "-c" : "/c", copy);
  gen_hook_free(copy);
  gen_hook_free(interpreter);
  return line;
}

char* ut_write_cmd_script(const char* command, char** command_line) {
  if (command_line) *command_line = nullptr;
  char* name = nullptr;
  int fd = gen_create_tempfile(nullptr, "cmd", &name);
  if (fd < 0) return nullptr;
  size_t length = command ? strlen(command) : 0;
  bool written = gen_write(fd, command, length) == static_cast<int64_t>(length);
  written = plat_close(fd) == 0 && written;
  if (!written) {
    gen_unlink(name);
    gen_hook_free(name);
    return nullptr;
  }
  gen_make_executable(name);
  if (command_line) *command_line = script_command_line(name);
  return name;
}

bool ut_command_line_too_long(const char* text) { return text && strlen(text) > 31999; }

char* ut_get_browser_command(const char** error) {
  const char* browser = gen_getenv("BROWSER", nullptr);
  if (browser && *browser) return gen_strdup(browser);
  if (!plat_search_path("xdg-open", nullptr).empty()) return gen_strdup("xdg-open");
  if (error) *error = kBrowserError;
  return nullptr;
}

char* ut_browser_command_for(const char* url, const char** error) {
  char* command = ut_get_browser_command(error);
  if (!command) return nullptr;
  std::string encoded = url_text(url);
  const char* text = encoded.c_str();
  const char* place = strstr(command, "%1");
  std::string line;
  if (place) {
    size_t offset = static_cast<size_t>(place - command);
    line.assign(command, offset);
    line += url_in_place(command, offset, text);
    line += place + 2;
  } else if (*text) {
    line = std::string(command) + " " + quote_word(text);
  } else {
    return command;
  }
  gen_hook_free(command);
  return gen_strdup(line.c_str());
}

bool ut_open_in_browser(const char* url, const char** error) {
  char* line = ut_browser_command_for(url, error);
  if (!line) return false;
  UTCommand command(nullptr);
  command.setCommandLine(line);
  gen_hook_free(line);
  return launch(command);
}

bool ut_shell_open(const char* file) {
  static bool com_ready = false;
  if (!com_ready) {
    plat_com_initialize(kCoinitFlags);
    com_ready = true;
  }
  if (!file || !*file) return false;
  UTCommand command(nullptr);
  command.addArgument("xdg-open");
  command.addArgument(file);
  return launch(command);
}
