/*
 * Carries one run from the argument list to an exit code. run_flashhost parses the arguments,
 * builds the simulated target and passes it to run_session, which issues the handles, settles the
 * chip database and the service's place, connects through the Connector it was given and runs one
 * command. Helpers hand failures back as a text, which fail prints. The target and the state files
 * belong to run_flashhost and so outlive the session: the flash is saved only after the connection
 * has ended.
 */
#include "flashhost_run.h"

#include <algorithm>

#include "flashhost_client.h"
#include "flashhost_commands.h"
#include "flashhost_files.h"
#include "flashhost_options.h"
#include "flashhost_paths.h"
#include "flashhost_router.h"
#include "flashhost_service.h"
#include "flashhost_state.h"
#include "flashhost_target.h"
#include "plat_file.h"
#include "so_connection.h"

namespace flashhost {

namespace {

// The client endpoint, released when the run ends (endpoints are reference
// counted, never deleted).
struct ClientRef {
  explicit ClientRef(FlashHostClient* c) : client(c) {}
  ~ClientRef() { client->release(); }
  // A copy would release the same reference a second time.
  ClientRef(const ClientRef&) = delete;
  ClientRef& operator=(const ClientRef&) = delete;
  FlashHostClient* client;
};

int fail(Console& console, const std::string& text) {
  console.error("flashhost: " + text);
  return kExitFailure;
}

// The chip database's directories, checked; "" or what is wrong.
std::string chip_database(const Options& options, ChipDirs& dirs) {
  // Each directory given is checked here, so that a mistyped one is reported by name before the
  // service is asked for anything.
  for (const std::string& dir : options.chipdb) {
    if (!is_directory(dir)) return "--chipdb " + dir + ": no such directory";
  }
  std::string fallback;
  if (options.chipdb.empty()) {
    fallback = default_chipdb_dir(executable_dir(), build_places());
    if (fallback.empty()) return "no chip database found beside the program: give --chipdb DIR";
  }
  dirs = chip_dirs(options.chipdb, fallback);
  return "";
}

// The simulated target with the flash that --sim-image gives, read under
// the state file's lock when --sim-dump names the same file.
std::unique_ptr<SimulatedTarget> make_target(const Options& options, Console& console, SimStateFiles& files,
                                             std::string& error) {
  std::unique_ptr<SimulatedTarget> target = SimulatedTarget::create(options.sim.config, error);
  if (!target) {
    error = "the simulated target cannot be built: " + error;
    return nullptr;
  }
  std::vector<uint8_t> image;
  // load learns the flash size from the target, so the target has to exist first. Without
  // --sim-image nothing is put into the flash, and it keeps the contents it was created with.
  error = files.load(options.sim.image, options.sim.dump, target->flash_bytes(), console, image);
  if (error.empty() && !options.sim.image.empty()) error = target->sim().load_flash(image).error;
  if (!error.empty()) {
    error = "--sim-image: " + error;
    return nullptr;
  }
  return target;
}

int run_session(const Options& options, Console& console, SimulatedTarget& target, const Connector& connect) {
  // The erase timer runs on the target's simulated time. The lambda holds a reference, so the
  // target must outlive the state.
  ClientState state([&target] { return target.now_ms(); });
  const uint64_t ti = state.add_target(target);
  // This cannot yield 0: the target handle was issued just above and has no bank yet.
  const uint64_t bi = state.add_bank(ti, 0, target.flash_base());
  ChipDirs dirs;
  // The info command runs without a chip database; dirs then stays empty.
  if (options.command != Command::info) {
    if (std::string problem = chip_database(options, dirs); !problem.empty()) return fail(console, problem);
  }
  ServiceSource source;
  source.router = options.router;
  // With a router the module path stays empty, and name() describes the router instead.
  if (!source.router.use) {
    source.module = options.module.empty() ? default_module_path(executable_dir()) : full_path(options.module);
  }
  // Declared before the connection and so destroyed after it: ending a router connection still
  // uses the endpoint, which must not have been released by then.
  ClientRef ref(new FlashHostClient(state, console));
  std::string error;
  std::unique_ptr<ServiceConnection> connection = connect(source, *ref.client, error, options.timeout_s);
  if (!connection) return fail(console, "cannot use the flash service " + source.name() + ": " + error);
  FlashService service(*ref.client);
  Session session{console, state, service, target, ti, bi, dirs, source.name()};
  return run_command(session, options);
}

class ModuleConnection : public ServiceConnection {
 public:
  SharedObjectConnection loaded;
};

}  // namespace

std::string ServiceSource::name() const {
  if (!router.use) return module;
  std::string text = std::string(kServiceName) + " through the service router";
  if (!router.zone.empty()) text += " in zone " + router.zone;
  // Port 0 means that no port was given: the router is then found by its port file.
  if (router.port != 0) text += " on port " + std::to_string(router.port);
  return text;
}

std::unique_ptr<ServiceConnection> connect_service(const ServiceSource& source, FlashDriver_client_Impl& client,
                                                   std::string& error, uint32_t timeout_s) {
  if (source.router.use) return connect_router(source.router, client, error, timeout_s);
  return connect_module(source.module, client, error, timeout_s);
}

std::unique_ptr<ServiceConnection> connect_module(const std::string& module, FlashDriver_client_Impl& client,
                                                  std::string& error, uint32_t timeout_s) {
  // Mode 4 asks for read access. Testing it first gives a missing or unreadable file a message of
  // its own, apart from one that is no loadable library.
  if (plat_access(module.c_str(), 4) != 0) {
    error = "no such readable file";
    return nullptr;
  }
  SharedObjectLoadOptions load;
  load.exactName = true;
  // The limit is cut to kMaxTimeoutS before the seconds become milliseconds: 30 gives 30000, and a
  // larger value than the maximum counts as the maximum.
  load.negotiationLimitMs = static_cast<int32_t>(std::min(timeout_s, kMaxTimeoutS) * 1000);
  auto connection = std::make_unique<ModuleConnection>();
  if (connection->loaded.connect(module.c_str(), kServiceName, &client, load)) return connection;
  // The causes are told apart in the order of the steps: no library name means that nothing was
  // loaded, then comes a time-out of the negotiation, then any other refusal. The connection is
  // still alive here, since its state is what tells them apart.
  if (!connection->loaded.getLibraryFileName()) {
    error = "it does not load as a shared library";
  } else if (connection->loaded.getNegotiationStatus().code == STP_STATUS_TIMEOUT) {
    error = std::string("its service ") + kServiceName + " did not announce its interface within " +
            std::to_string(timeout_s) + " s (--timeout gives it longer)";
  } else {
    error = std::string("its service ") + kServiceName + " did not connect and negotiate";
  }
  return nullptr;
}

int run_flashhost(const std::vector<std::string>& args, Console& console, const Connector& connect) {
  const ParseResult parsed = parse_command_line(args);
  if (!parsed.ok()) {
    console.error("flashhost: " + parsed.error + "\nTry 'flashhost --help' for more information.");
    return kExitUsage;
  }
  const Options& options = parsed.options;
  if (options.help) {
    console.print(help_text());
    return kExitOk;
  }
  console.set_verbose(options.verbose);
  std::string error;
  // One object serves both the load and the save, so it has to live across the whole session.
  SimStateFiles files;
  std::unique_ptr<SimulatedTarget> target = make_target(options, console, files, error);
  if (!target) return fail(console, error);
  int code = run_session(options, console, *target, connect);
  // The flash is saved whatever code the session returned, so the effects of a command that failed
  // halfway are kept too. A failed save turns even a successful run into a failure.
  if (!options.sim.dump.empty()) {
    if (std::string why = files.save(target->flash_contents()); !why.empty()) code = fail(console, "--sim-dump: " + why);
  }
  return code;
}

}  // namespace flashhost
