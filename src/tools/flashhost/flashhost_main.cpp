// flashhost: the FlashDriver client program. See flashhost_run.h.
#include <string>
#include <vector>

#include "flashhost_console.h"
#include "flashhost_run.h"
#include "indgeninit.h"

int main(int argc, char** argv) {
  // gen_init gets the addresses of argc and argv and may change them, so the arguments are copied
  // only after it.
  gen_init(&argc, &argv, 0, 0);
  const std::vector<std::string> args(argv + 1, argv + argc);
  flashhost::Console console = flashhost::Console::standard(false);
  return flashhost::run_flashhost(args, console, flashhost::connect_service);
}
