#include "plat_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "plat_error.h"
#include "plat_file.h"
#include "plat_osname.h"

extern char** environ;

namespace {

struct ProcessInfo {
  int pid;
  bool ended;
  uint32_t code;
};

std::mutex& process_lock() {
  static std::mutex lock;
  return lock;
}
std::map<PlatHandle, ProcessInfo>& processes() {
  static std::map<PlatHandle, ProcessInfo> table;
  return table;
}
// Descriptors (pidfds) of released children that had not ended yet: each is
// reaped once it has ended, so that no zombie stays behind.
std::vector<int>& released() {
  static std::vector<int> children;
  return children;
}

// Reaps the released children that have ended; the caller holds the lock.
void reap_released() {
  std::vector<int>& children = released();
  for (size_t i = 0; i < children.size();) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int r = waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(children[i]), &info, WEXITED | WNOHANG);
    if (r == 0 && info.si_pid == 0) {
      ++i;
      continue;
    }
    close(children[i]);
    children.erase(children.begin() + static_cast<long>(i));
  }
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char* split_program_name(const char* p, std::string* word) {
  bool quoted = false;
  for (; *p && (quoted || !is_blank(*p)); ++p) {
    if (*p == '"')
      quoted = !quoted;
    else
      word->push_back(*p);
  }
  return p;
}

// One argument after the program name; returns the position behind it.
const char* split_argument(const char* p, bool* quoted, std::string* word) {
  for (;;) {
    size_t slashes = 0;
    while (*p == '\\') ++p, ++slashes;
    bool copy = true;
    if (*p == '"') {
      if (slashes % 2 == 0) {
        if (*quoted && p[1] == '"')
          ++p;
        else
          copy = false, *quoted = !*quoted;
      }
      slashes /= 2;
    }
    word->append(slashes, '\\');
    if (*p == '\0' || (!*quoted && is_blank(*p))) return p;
    if (copy) word->push_back(*p);
    ++p;
  }
}

bool is_file(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool has_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot != std::string::npos && dot > 0 && name.find('/', dot) == std::string::npos && name[dot - 1] != '/';
}

bool ends_with(const std::string& name, const char* ext) {
  size_t n = strlen(ext);
  return name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0;
}

bool ends_with_exe(const std::string& name) { return ends_with(name, ".exe"); }

bool has_directory(const std::string& name) { return name.find('/') != std::string::npos; }

// A relative name made absolute against the parent's directory, so that a
// new working directory of the child does not change which file runs.
std::string absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string cwd = plat_current_dir();
  return cwd.empty() ? path : cwd + "/" + path;
}

// The file to run for a name with a directory part: the name, else the name
// without a ".exe" that does not exist.
std::string resolve_with_directory(const std::string& name) {
  if (is_file(name) || !ends_with_exe(name)) return absolute(name);
  std::string bare = name.substr(0, name.size() - 4);
  return absolute(is_file(bare) ? bare : name);
}

// The file to run for a named program: a name with a directory part as
// given, a bare name only along PATH (never in the current directory or the
// child's working directory); empty when it is found nowhere.
std::string resolve_named(const std::string& name) {
  return has_directory(name) ? resolve_with_directory(name) : plat_search_path(name.c_str(), ".exe");
}

// The program taken from the command line: a name with a directory part is
// tried with ".exe" first, a bare name is searched along PATH.
std::string resolve_from_command_line(const std::string& word) {
  if (has_directory(word) && !has_extension(word) && is_file(word + ".exe")) return absolute(word + ".exe");
  return resolve_named(word);
}

// The environment block as an array; the first definition of a name wins.
std::vector<char*> environment_array(const char* block, std::vector<std::string>* names) {
  std::vector<char*> out;
  for (const char* p = block; *p; p += strlen(p) + 1) {
    const char* eq = strchr(p + 1, '=');
    std::string name(p, eq ? static_cast<size_t>(eq - p) : strlen(p));
    bool seen = false;
    for (const std::string& n : *names) seen = seen || n == name;
    if (seen) continue;
    names->push_back(name);
    out.push_back(const_cast<char*>(p));
  }
  out.push_back(nullptr);
  return out;
}

// The actions run in order, so a source among 0-2 that is not its own
// target would be replaced by an earlier action: such sources are copied
// above 2 first (close-on-exec copies, closed again after the spawn).
bool add_std_actions(posix_spawn_file_actions_t* actions, const PlatSpawnRequest& request, int copies[3]) {
  for (int target = 0; target < 3; ++target) {
    int fd = request.std_fds[target];
    if (fd >= 0 && fd < 3 && fd != target) fd = copies[target] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (request.std_fds[target] >= 0 && fd < 0) return false;
  }
  for (int target = 0; target < 3; ++target) {
    int fd = copies[target] >= 0 ? copies[target] : request.std_fds[target];
    int rc = fd >= 0 ? posix_spawn_file_actions_adddup2(actions, fd, target)
                     : posix_spawn_file_actions_addopen(actions, target, "/dev/null", target ? O_WRONLY : O_RDONLY, 0);
    if (rc != 0) return false;
  }
  return true;
}

PlatHandle remember(int pid) {
  PlatHandle handle = plat_open_process(pid);
  if (handle == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
  }
  std::lock_guard<std::mutex> guard(process_lock());
  processes()[handle] = ProcessInfo{pid, false, 0};
  return handle;
}

int spawn_now(const std::string& path, char* const* argv, char* const* envp, const PlatSpawnRequest& request) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int rc = 0;
  int copies[3] = {-1, -1, -1};
  if (request.use_std_fds && !add_std_actions(&actions, request, copies)) rc = ENOMEM;
  std::string dir = plat_os_name(request.directory);
  if (rc == 0 && request.directory) rc = posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  for (int copy : copies)
    if (copy >= 0) close(copy);
  if (rc != 0) {
    plat_set_last_error(plat_error_from_errno(rc));
    return -1;
  }
  return pid;
}

std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

std::string program_path(const char* program, const std::vector<std::string>& words) {
  if (program) return resolve_named(plat_os_name(program));
  return words.empty() ? std::string() : resolve_from_command_line(plat_os_name(words[0].c_str()));
}

// A program named with ".exe" that runs as the file without it is called
// by that file's name, so that the child finds itself (its directory, its
// name) from its argv[0].
void name_the_file_run(std::vector<std::string>& words, const std::string& path) {
  if (!words.empty() && ends_with_exe(words[0]) && !ends_with_exe(path)) words[0].resize(words[0].size() - 4);
}

}  // namespace

std::vector<std::string> plat_split_win_command_line(const char* line) {
  std::vector<std::string> out;
  if (!line) return out;
  std::string word;
  const char* p = split_program_name(line, &word);
  out.push_back(word);
  bool quoted = false;
  for (;;) {
    while (is_blank(*p)) ++p;
    if (*p == '\0') return out;
    word.clear();
    p = split_argument(p, &quoted, &word);
    out.push_back(word);
  }
}

PlatHandle plat_spawn(const PlatSpawnRequest& request) {
  {
    std::lock_guard<std::mutex> guard(process_lock());
    reap_released();
  }
  std::vector<std::string> words = plat_split_win_command_line(request.command_line);
  std::string path = program_path(request.program, words);
  if (path.empty() || words.empty()) {
    plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
    return 0;
  }
  name_the_file_run(words, path);
  std::vector<char*> argv = pointers(words);
  std::vector<std::string> names;
  std::vector<char*> envp;
  if (request.environment) envp = environment_array(request.environment, &names);
  int pid = spawn_now(path, argv.data(), request.environment ? envp.data() : environ, request);
  return pid < 0 ? 0 : remember(pid);
}

std::string plat_search_path(const char* name, const char* ext) {
  const char* path = getenv("PATH");
  if (!name || !*name || !path) return std::string();
  std::string base = plat_os_name(name);
  std::vector<std::string> candidates;
  if (ext && !has_extension(base)) candidates.push_back(base + ext);
  candidates.push_back(base);
  if (ext && ends_with(base, ext)) candidates.push_back(base.substr(0, base.size() - strlen(ext)));
  for (const char* p = path;; ++p) {
    const char* end = strchr(p, ':');
    std::string dir(p, end ? static_cast<size_t>(end - p) : strlen(p));
    for (const std::string& candidate : candidates) {
      if (dir.empty()) break;
      std::string full = dir + "/" + candidate;
      if (is_file(full) && access(full.c_str(), X_OK) == 0) return absolute(full);
    }
    if (!end) return std::string();
    p = end;
  }
}

int plat_exec_command_line(const char* program, const char* command_line) {
  std::vector<std::string> words = plat_split_win_command_line(command_line);
  std::string path =
      words.empty() ? std::string() : resolve_from_command_line(plat_os_name(program ? program : words[0].c_str()));
  if (path.empty()) {
    plat_set_last_error(PLAT_ERROR_FILE_NOT_FOUND);
    return -1;
  }
  name_the_file_run(words, path);
  std::vector<char*> argv = pointers(words);
  execv(path.c_str(), argv.data());
  plat_set_last_error(plat_error_from_errno(errno));
  return -1;
}

int plat_process_exit_code(PlatHandle process, uint32_t* code) {
  *code = PLAT_STILL_ACTIVE;
  short events;
  int fd = plat_handle_poll_fd(process, &events);
  if (fd < 0) return -1;
  std::lock_guard<std::mutex> guard(process_lock());
  auto known = processes().find(process);
  if (known != processes().end() && known->second.ended) {
    *code = known->second.code;
    return 1;
  }
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) != 0) {
    plat_set_last_error(plat_error_from_errno(errno));
    return -1;
  }
  if (info.si_pid == 0) return 0;
  uint32_t status = static_cast<uint32_t>(info.si_status);
  *code = info.si_code == CLD_EXITED ? status : 128 + status;
  ProcessInfo& entry = processes()[process];
  if (entry.pid == 0) entry.pid = info.si_pid;
  entry.ended = true;
  entry.code = *code;
  return 1;
}

bool plat_release_process(PlatHandle process) {
  short events;
  int fd = plat_handle_poll_fd(process, &events);
  if (fd < 0) return false;
  {
    std::lock_guard<std::mutex> guard(process_lock());
    auto known = processes().find(process);
    if (known != processes().end()) {
      int copy = known->second.ended ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 3);
      if (copy >= 0) released().push_back(copy);
      processes().erase(known);
    }
    reap_released();
  }
  return plat_close_handle(process);
}

bool plat_terminate_process(PlatHandle process) {
  short events;
  int fd = plat_handle_poll_fd(process, &events);
  if (fd < 0) return false;
  if (syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0) return true;
  plat_set_last_error(PLAT_ERROR_ACCESS_DENIED);
  return false;
}

int plat_process_id(PlatHandle process) {
  {
    std::lock_guard<std::mutex> guard(process_lock());
    auto known = processes().find(process);
    if (known != processes().end()) return known->second.pid;
  }
  short events;
  int fd = plat_handle_poll_fd(process, &events);
  if (fd < 0) return 0;
  std::string info_path = "/proc/self/fdinfo/" + std::to_string(fd);
  FILE* info = fopen(info_path.c_str(), "r");
  if (!info) return 0;
  char line[256];
  int pid = 0;
  while (fgets(line, sizeof line, info))
    if (strncmp(line, "Pid:", 4) == 0) pid = atoi(line + 4);
  fclose(info);
  return pid > 0 ? pid : 0;
}

const char* const* plat_environment() { return environ; }
