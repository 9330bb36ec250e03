// svc_router's command line: the input is the arguments, separated by NUL
// bytes. Whatever they are, the parser answers: a port it accepts is 0 to
// 65535, a zone it accepts holds no path separator and is neither "." nor
// "..", and a refusal always says why.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "svc_router_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_init();
  FuzzArgs pieces(std::string_view(reinterpret_cast<const char*>(data), size));
  svc_router::Options options;
  std::string error;
  const bool ok = svc_router::parseOptions(pieces.texts, &options, &error);
  FUZZ_CHECK("svc_router_cmdline.refusal_says_why", ok || !error.empty());
  if (ok) {
    FUZZ_CHECK("svc_router_cmdline.port_in_range", options.port >= 0 && options.port <= 65535);
    FUZZ_CHECK("svc_router_cmdline.zone_no_separator",
               options.zone.find('/') == std::string::npos && options.zone.find('\\') == std::string::npos);
    FUZZ_CHECK("svc_router_cmdline.zone_not_dots", options.zone != "." && options.zone != "..");
  }
  return 0;
}
