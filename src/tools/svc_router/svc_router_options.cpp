/*
 * Turns the command line into an Options and supplies the help text. parseOptions walks the
 * arguments once, left to right, and hands the values of --port, --zone and --shared-object to
 * helpers that check them. The first bad argument ends the walk with a message in *error, while
 * settings read before it stay in *options.
 */
#include "svc_router_options.h"

#include <cstdlib>

namespace svc_router {

namespace {

constexpr long kHighestPort = 65535;

bool parsePort(const std::string& text, int32_t* port) {
  // The digits-only test refuses signs and spaces, which strtol would accept. Five characters at
  // most keep the value within 99999, so strtol cannot overflow; "00080" gives 80, but "000080" is
  // refused.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return false;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > kHighestPort) return false;
  *port = static_cast<int32_t>(value);
  return true;
}

// A zone becomes part of a file name: letters, digits, '-', '_' and '.'
// only, and not "." or "..".
bool zoneUsable(const std::string& zone) {
  if (zone.empty() || zone == "." || zone == "..") return false;
  for (char c : zone) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// SERVICE=MODULE, where MODULE is a bare file name: the plugins load it
// only from the directory of their own modules.
bool parseSharedObject(const std::string& value, Options* options, std::string* error) {
  // The first '=' splits the value, so "a=b=c" gives service "a" and module "b=c". With no '=',
  // both parts are empty and the next check refuses them.
  const size_t equals = value.find('=');
  const std::string service = equals == std::string::npos ? "" : value.substr(0, equals);
  const std::string module = equals == std::string::npos ? "" : value.substr(equals + 1);
  if (service.empty() || module.empty()) {
    *error = "--shared-object takes SERVICE=MODULE, not \"" + value + "\"";
    return false;
  }
  // Two dots are refused anywhere in the name, so "a..b" fails as well as "..".
  if (module.find_first_of("/\\") != std::string::npos || module.find("..") != std::string::npos) {
    *error = "--shared-object: the module \"" + module + "\" must be a bare file name, without a directory or \"..\"";
    return false;
  }
  // A repeated service name replaces its earlier module, so the last one given wins.
  options->sharedObjects[service] = module;
  return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    // Parsing goes on after --help, so a later unknown argument still makes the call fail.
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "-v" || arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--exit-when-idle") {
      options->exitWhenIdle = true;
    } else if (arg == "--port" || arg == "--zone" || arg == "--shared-object") {
      if (!hasValue) {
        *error = arg + " needs a value";
        return false;
      }
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again: "--zone -v" sets the zone to "-v" and leaves verbose
      // alone.
      const std::string& value = args[++i];
      // parsePort writes the port only on success, so a refused value leaves the earlier one in
      // place.
      if (arg == "--port" && !parsePort(value, &options->port)) {
        *error = "--port takes a TCP port from 0 to 65535, not \"" + value + "\"";
        return false;
      }
      if (arg == "--shared-object" && !parseSharedObject(value, options, error)) return false;
      if (arg == "--zone") {
        if (!zoneUsable(value)) {
          *error = "--zone takes a name of letters, digits, '-', '_' and '.', not \"" + value + "\"";
          return false;
        }
        options->zone = value;
      }
    } else {
      *error = "unknown argument \"" + arg + "\" (see --help)";
      return false;
    }
  }
  return true;
}

const char* usageText() {
  return "usage: svc_router [--port N] [--zone Z] [--shared-object SERVICE=MODULE]... [--exit-when-idle] [-v]\n"
         "\n"
         "The service router: plugins on this machine connect to it on 127.0.0.1,\n"
         "register their services, and reach each other's services through it.\n"
         "It publishes its port in the file \"svc\" (\"svc_Z\" with a zone) of the\n"
         "temporary directory (TMP, else TEMP), and removes it when it ends.\n"
         "\n"
         "  --port N          listen on port N (default 0: the system chooses)\n"
         "  --zone Z          serve zone Z: only plugins of that zone find this router\n"
         "  --shared-object SERVICE=MODULE\n"
         "                    offer SERVICE as the shared object MODULE (a bare file\n"
         "                    name), which the requesting plugin loads from the\n"
         "                    directory of its own modules; repeatable\n"
         "  --exit-when-idle  end once the last persistent plugin has gone\n"
         "  -v, --verbose     log every message routed to standard error\n"
         "  -h, --help        show this text\n"
         "\n"
         "SIGTERM or SIGINT end it: its plugins are told to shut down first.\n";
}

}  // namespace svc_router
