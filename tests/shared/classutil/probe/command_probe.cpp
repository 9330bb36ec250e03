// Test helper for the child-process tests: carries out its arguments in
// order.
//   out:TEXT / err:TEXT  write TEXT (escapes \n \r \\) to standard output / error
//   flood:N              N bytes to each of standard output and error, interleaved
//   echo:N               copy N bytes of standard input to standard output
//   hex:N                read N bytes of standard input, print them in hex
//   env:NAME             print "NAME=value" or "NAME unset" and a newline
//   cwd                  print the working directory and a newline
//   hang                 never end
//   exit:N               end with code N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

std::string unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\' || !p[1]) {
      out += *p;
      continue;
    }
    ++p;
    out += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p;
  }
  return out;
}

void put(FILE* stream, const std::string& bytes) {
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

// Both streams at once in 4 KiB pieces, so a parent that drains only one of
// them blocks this writer on the other.
void flood(long n) {
  std::string out(4096, 'o'), err(4096, 'e');
  out.back() = '\n';
  err.back() = '\n';
  for (long done = 0; done < n; done += 4096) {
    size_t piece = static_cast<size_t>(std::min<long>(4096, n - done));
    std::fwrite(out.data(), 1, piece, stdout);
    std::fwrite(err.data(), 1, piece, stderr);
  }
  std::fflush(stdout);
  std::fflush(stderr);
}

std::string read_input(long n) {
  std::string bytes(static_cast<size_t>(n), '\0');
  size_t got = std::fread(bytes.data(), 1, bytes.size(), stdin);
  bytes.resize(got);
  return bytes;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    size_t colon = arg.find(':');
    std::string verb = arg.substr(0, colon);
    const char* value = colon == std::string::npos ? "" : argv[i] + colon + 1;
    if (verb == "out") put(stdout, unescape(value));
    if (verb == "err") put(stderr, unescape(value));
    if (verb == "flood") flood(std::atol(value));
    if (verb == "echo") put(stdout, read_input(std::atol(value)));
    if (verb == "hex") put(stdout, hex(read_input(std::atol(value))) + "\n");
    if (verb == "env") {
      const char* found = std::getenv(value);
      put(stdout, std::string(value) + (found ? "=" + std::string(found) : std::string(" unset")) + "\n");
    }
    if (verb == "cwd") put(stdout, std::filesystem::current_path().string() + "\n");
    while (verb == "hang") std::this_thread::sleep_for(std::chrono::hours(1));
    if (verb == "exit") return std::atoi(value);
  }
  return 0;
}
