// Test helper: prints "EXE=" and the path that the library finds for this
// program's own executable file, then a newline.
#include <cstdio>

#include "gen_progenv.h"
#include "indgen.h"

int main() {
  char* path = gen_executable_path();
  std::printf("EXE=%s\n", path ? path : "(null)");
  gen_hook_free(path);
  return path ? 0 : 1;
}
