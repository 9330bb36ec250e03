// The router's port file as the router client reads it: the input is the
// file's text, after one byte that chooses its permission bits (bit 0: group
// and others may write it, which must make the reader refuse it). Whatever
// the text, the reader answers 0 or a port of 1 to 65535, and a port only
// when the file names this process (the only process the input can name
// that is sure to live) or another live one.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "gen_tempname.h"
#include "plat_file.h"
#include "sr_portfile.h"

namespace {

const char* fuzzTempDir(const char*) { return fuzz_scratch_dir().c_str(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  gen_tempdir_hook = fuzzTempDir;
  FuzzBytes input(data, size);
  const uint8_t shape = input.byte();
  const std::string path = fuzz_write_file("svc_fuzz", input.rest());
  const bool loose = (shape & 1) != 0;
  plat_chmod(path.c_str(), loose ? 0666 : 0600);
  const int port = readServiceRouterPort("fuzz", nullptr, nullptr);
  FUZZ_CHECK("portfile.port_in_range", port >= 0 && port <= 65535);
  FUZZ_CHECK("portfile.loose_file_refused", !(loose && port != 0));
  fuzz_remove_file("svc_fuzz");
  return 0;
}
