// Test helper: reports how it was started. Writes its process id, arguments,
// working directory, the environment variables named in ARGV_PROBE_ENV
// (comma-separated) and whether the descriptors named in ARGV_PROBE_FDS
// (comma-separated numbers) are open, to the file ARGV_PROBE_OUT, or to
// standard output.
// ARGV_PROBE_STDERR is written to standard error, ARGV_PROBE_ECHO=1 copies
// standard input to standard output, ARGV_PROBE_HANG=1 never ends, and
// ARGV_PROBE_EXIT gives the exit code.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

void field(FILE* out, const char* tag, const std::string& value) {
  std::fprintf(out, "%s %zu:%s\n", tag, value.size(), value.c_str());
}

// Calls each on the comma-separated entries of the variable.
template <class Each>
void for_each_listed(const char* variable, Each each) {
  const char* names = std::getenv(variable);
  std::string list = names ? names : "";
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    each(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

void report_env(FILE* out) {
  for_each_listed("ARGV_PROBE_ENV", [out](const std::string& name) {
    const char* value = std::getenv(name.c_str());
    field(out, "env", name + (value ? "=" + std::string(value) : std::string(" unset")));
  });
}

// Taken before the report is opened, which could take a closed number.
std::vector<std::string> listed_fds() {
  std::vector<std::string> states;
  for_each_listed("ARGV_PROBE_FDS", [&states](const std::string& number) {
    bool open = fcntl(std::atoi(number.c_str()), F_GETFD) >= 0;
    states.push_back(number + (open ? " open" : " closed"));
  });
  return states;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> fds = listed_fds();
  const char* path = std::getenv("ARGV_PROBE_OUT");
  FILE* out = path ? std::fopen(path, "w") : stdout;
  if (!out) return 99;
  field(out, "pid", std::to_string(getpid()));
  for (int i = 0; i < argc; ++i) field(out, "arg", argv[i]);
  std::error_code error;
  field(out, "cwd", std::filesystem::current_path(error).string());
  report_env(out);
  for (const std::string& state : fds) field(out, "fd", state);
  if (out != stdout) std::fclose(out);
  std::fflush(stdout);
  if (const char* text = std::getenv("ARGV_PROBE_STDERR")) std::fputs(text, stderr);
  const char* echo = std::getenv("ARGV_PROBE_ECHO");
  if (echo && std::strcmp(echo, "1") == 0)
    for (int c; (c = std::getchar()) != EOF;) std::putchar(c);
  const char* hang = std::getenv("ARGV_PROBE_HANG");
  while (hang && std::strcmp(hang, "1") == 0) std::this_thread::sleep_for(std::chrono::hours(1));
  const char* code = std::getenv("ARGV_PROBE_EXIT");
  return code ? std::atoi(code) : 0;
}
