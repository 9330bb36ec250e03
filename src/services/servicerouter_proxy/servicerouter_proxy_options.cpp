// The router client's command-line options ("-connect_servicerouter" and the
// "-sr_" family), the start-up debugger and the debugging requests.
#include <cstring>

#include "gen_filestat.h"
#include "gen_fswrap.h"
#include "gen_number.h"
#include "gen_path.h"
#include "gen_progenv.h"
#include "gen_string.h"
#include "genout.h"
#include "indgen.h"
#include "servicerouter_proxy.h"
#include "stp_log.h"
#include "ut_launch.h"
#include "ut_system.h"

namespace {

bool is(const char* option, const char* name) { return std::strcmp(option, name) == 0; }

// Takes ownership of value, which must be a fresh allocation that gen_hook_free can release.
// Passing an argv pointer directly would break the next replacement.
void replace(char*& field, char* value) {
  gen_hook_free(field);
  field = value;
}

char* copy(const char* value) { return gen_strdup(value); }

// Base 0 lets the prefix choose the radix, as with strtoul: "0x10" gives 16 and "010" gives 8.
int32_t number(const char* value) { return static_cast<int32_t>(gen_strtoul(value, nullptr, 0)); }

// An absolute path as it stands (in its full form), a relative one joined
// to the current directory.
char* absoluteDirectory(const char* value) {
  if (gen_path_is_absolute(value)) return gen_os_fullpath(value);
  return gen_path_join_rel(gen_getcwd(), value);
}

// Closes the gap left by n entries, moving the final null along. With *argc 5, index 1 and n 2,
// entries 3 and 4 move to 1 and 2, *argc becomes 3 and argv[3] is null.
void removeEntries(int* argc, char** argv, int index, int n) {
  for (int i = index; i + n <= *argc; ++i) argv[i] = argv[i + n];
  *argc -= n;
  argv[*argc] = nullptr;
}

}  // namespace

// Takes the router options out of argv and leaves the rest in their order for the program's own
// parser. The scan starts at 1 to keep the program name.
void ServiceRouter_Proxy::parseCommandLine(int* argc, char** argv) {
  if (!argc || !argv) return;
  bool loggingChosen = false;
  int index = 1;
  while (index < *argc) {
    int entries = 0;
    if (!isServiceRouterOption(*argc, argv, index, &entries)) {
      ++index;
      continue;
    }
    // Two entries mean that the option carries a value in the next argument; otherwise value is
    // null. index does not advance after the removal, because the next argument has moved into its
    // place.
    applyOption(argv[index], entries == 2 ? argv[index + 1] : nullptr, loggingChosen);
    removeEntries(argc, argv, index, entries);
  }
  checkCommandLine();
}

// Stores one option. The string fields own copies, so they do not depend on argv, and a repeated
// option frees the earlier value.
void ServiceRouter_Proxy::applyOption(const char* option, const char* value, bool& loggingChosen) {
  if (applyLogging(option, value, loggingChosen)) return;
  if (is(option, "-connect_servicerouter") || is(option, "-sr_connect_servicerouter_port")) {
    m_launchedByRouter = true;
    m_port = number(value);
  } else if (is(option, "-sr_connect_servicerouter_host")) {
    m_launchedByRouter = true;
    replace(m_host, copy(value));
  } else if (is(option, "-sr_log_full_message")) {
    m_logFullMessages = true;
  } else if (is(option, "-sr_log_router_internal")) {
    // An option that concerns the router's own behaviour also asks for a private router, as
    // "-sr_debug" and the router logs do.
    replace(m_routerInternalLog, absoluteDirectory(value));
    m_private = true;
  } else if (is(option, "-sr_zone")) {
    replace(m_zone, copy(value));
  } else if (is(option, "-sr_client_start_cookie")) {
    m_clientStartCookie = number(value);
    m_clientStartCookieGiven = true;
  } else if (is(option, "-sr_shared") || is(option, "-sr_private")) {
    // The last option wins. "-sr_debug x -sr_shared" ends with m_private false, while the reverse
    // order ends with true.
    m_private = is(option, "-sr_private");
  } else if (is(option, "-sr_reuse") || is(option, "-sr_new")) {
    m_new = is(option, "-sr_new");
  } else if (is(option, "-sr_debug")) {
    replace(m_debugPluginName, copy(value));
    m_private = true;
  } else if (is(option, "-sr_stop_debug")) {
    // Shares the plugin name field with "-sr_debug". The flag is what makes introduce() send the
    // debug request with false instead of true.
    m_stopDebugging = true;
    replace(m_debugPluginName, copy(value));
  } else if (is(option, "-sr_debugger")) {
    replace(m_debugger, copy(value));
  } else if (is(option, "-sr_debugger_opts")) {
    replace(m_debuggerOptions, copy(value));
  } else if (is(option, "-sr_debug_startup")) {
    m_debugStartup = true;
  } else if (is(option, "-sr_debug_debugger")) {
    replace(m_startupDebugger, copy(value));
  } else if (is(option, "-sr_debug_debugger_opts")) {
    replace(m_startupDebuggerOptions, copy(value));
  } else if (is(option, "-sr_dir")) {
    replace(m_routerDir, gen_os_fullpath(value));
  } else if (is(option, "-sr_debug_format")) {
    setDebugFormat(value);
  }
}

// "-sr_log", "-sr_log_router" and "-sr_log_all" choose the one kind of
// logging: the first applies, each later one is warned about and dropped.
bool ServiceRouter_Proxy::applyLogging(const char* option, const char* value, bool& loggingChosen) {
  // Returns true for a logging option even when it is dropped, so that applyOption does not look
  // at it further.
  const bool routerLog = is(option, "-sr_log_router") || is(option, "-sr_log_all");
  if (!routerLog && !is(option, "-sr_log")) return false;
  // Done before the conflict check, so a router log option that is then ignored still makes the
  // router private.
  if (routerLog) m_private = true;
  if (loggingChosen) {
    gen_warning("Not legal to specify multiple types of servicerouter logging. Ignoring %s\n", option);
    return true;
  }
  loggingChosen = true;
  if (routerLog) {
    replace(m_routerLogDir, absoluteDirectory(value));
  } else if (is(value, "-")) {
    setLog(new TimestampedSTPStdErrLog);
  } else {
    openLogFile(value);
  }
  return true;
}

// A file of an earlier parse is closed only once its log is gone; when the
// new file cannot be opened, the earlier log and its file stay.
void ServiceRouter_Proxy::openLogFile(const char* value) {
  // If no full path can be formed, the name is used as it was given.
  char* full = gen_fullpath(value);
  FILE* file = gen_fopen_vp(full ? full : value, "wt");
  gen_hook_free(full);
  if (!file) return;
  FILE* old = m_logFile;
  m_logFile = file;
  // setLog has to replace the earlier log before its file is closed, since that log may still
  // write to it.
  setLog(new TimestampedSTPFileLog(file, false));
  if (old) std::fclose(old);
}

// Leaves an empty list with count 0, so it can be called again or before a format has been set.
void ServiceRouter_Proxy::freeDebugFormat() {
  for (int32_t i = 0; i < m_debugFormatCount; ++i) gen_hook_free(m_debugFormat[i]);
  gen_hook_free(m_debugFormat);
  m_debugFormat = nullptr;
  m_debugFormatCount = 0;
}

// The value split at every separator (tab, line feed, form feed, carriage
// return, space; not vertical tab): consecutive separators give empty words.
void ServiceRouter_Proxy::setDebugFormat(const char* value) {
  freeDebugFormat();
  char* text = gen_strdup(value);
  // One word more than there are separators: "a  b" has two spaces and gives "a", an empty word
  // and "b". An empty value gives one empty word.
  int32_t count = 1;
  for (const char* p = text; *p; ++p) count += gen_isspace(static_cast<unsigned char>(*p)) && *p != '\v' ? 1 : 0;
  m_debugFormat = static_cast<char**>(gen_hook_zalloc(static_cast<uint64_t>(count), sizeof(char*)));
  m_debugFormatCount = count;
  int32_t i = count;
  // Walks backwards and fills the array from its end. For "a b" the space at offset 1 first yields
  // "b" for slot 1 and is then overwritten with a terminator, which leaves "a" for slot 0.
  for (size_t at = std::strlen(text); at > 0; --at) {
    char& c = text[at - 1];
    if (!gen_isspace(static_cast<unsigned char>(c)) || c == '\v') continue;
    m_debugFormat[--i] = gen_strdup(&c + 1);
    c = '\0';
  }
  // The first word has no separator before it, so the loop leaves it over. Storing it must bring i
  // to 0, or the two passes disagreed on what a separator is.
  m_debugFormat[--i] = gen_strdup(text);
  GEN_ASSERT(i == 0);
  gen_hook_free(text);
}

// Runs each check even after one has failed, so that the user sees the full set of warnings.
// parseCommandLine ignores the result: an inconsistent set of options is reported but stays in
// effect.
bool ServiceRouter_Proxy::checkCommandLine() {
  bool ok = true;
  auto warn = [&ok](const char* text) {
    gen_warning("%s", text);
    ok = false;
  };
  if (m_debugger && !m_debugPluginName) warn("Must specify -sr_debug for -sr_debugger to have meaning.");
  if (m_debuggerOptions && !m_debugPluginName) warn("Must specify -sr_debug for -sr_debugger_opts to have meaning.");
  if (m_debugStartup && (!m_startupDebugger || !m_startupDebuggerOptions)) {
    warn("Must specify both -sr_debug_debugger and -sr_debug_debugger_opts when -sr_debug_startup is passed.");
  }
  if (!m_debugStartup && (m_startupDebugger || m_startupDebuggerOptions)) {
    warn("Must specify -sr_debug_startup with -sr_debug_debugger and -sr_debug_debugger_opts.");
  }
  return ok;
}

// Does nothing unless the flag and both strings are present, the same combination that
// checkCommandLine asks for.
void ServiceRouter_Proxy::launchStartupDebugger() {
  if (m_debugStartup && m_startupDebugger && m_startupDebuggerOptions) {
    ut_launch_debugger(m_startupDebugger, m_startupDebuggerOptions);
  }
}

// Sends the stored debug format but no debugger or options, unlike the request in introduce(). The
// result is true once the send call has returned; it does not show that the plugin was reached.
bool ServiceRouter_Proxy::debugPlugin(const char* pluginName, bool doDebug) {
  send_DebugPlugin(pluginName, doDebug, nullptr, nullptr, SRStringArray{m_debugFormatCount, m_debugFormat}, false);
  return true;
}

bool ServiceRouter_Proxy::dumpPluginLog(int32_t pluginId, const char* reason, bool trace, const char* traceFilename,
                                        const char* historyDir, uint64_t historyBufSize) {
  send_DumpPluginLog(pluginId, reason, trace, traceFilename, historyDir, historyBufSize, true);
  return true;
}

std::vector<int32_t> ServiceRouter_Proxy::getLaunchedPluginPids() const {
  std::vector<int32_t> pids;
  for (const UTCommand* command : m_launchedPlugins) pids.push_back(command->getPid(false));
  return pids;
}

// The handle is the process id under which launchForRouter filed the plugin. Deleting the command
// does not end the plugin, because the launch turned off kill-on-delete.
bool ServiceRouter_Proxy::forgetLaunchedPlugin(int32_t handle) {
  for (auto it = m_launchedPlugins.begin(); it != m_launchedPlugins.end(); ++it) {
    if ((*it)->getPid(false) != handle) continue;
    delete *it;
    // The erase invalidates the iterator, so the function returns without continuing the loop.
    m_launchedPlugins.erase(it);
    m_launchedPluginNames.erase(handle);
    return true;
  }
  return false;
}
