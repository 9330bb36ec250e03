// A plugin for the tests of svc_router, on the generated plugin end of the
// ServiceRouter interface alone. It connects to the router (the port of
// --port or -sr_connect_servicerouter_port, else the port file of --zone),
// negotiates, and prints one line on standard output for each event the
// router sends it, then takes commands, one a line, from standard input:
//
//   register NAME...            RegisterServiceList
//   nonpersistent               PersistentService false
//   info                        GetConnectedPluginInfo  -> "info ID:PID:PERSISTENT:EXEC ..."
//   count                       NumPersistentServices   -> "count PERSISTENT TOTAL"
//   env NAME [VALUE]            SetEnvironmentVariable, or GetEnvironmentVariable -> "env VALUE"
//   location                    RequestLocation
//   service NAME COOKIE [DIRECT_PORT]   RequestServiceConnection
//   serviceon NAME PLUGIN COOKIE        RequestServiceConnection of that plugin's service
//   pluginfor NAME COOKIE       RequestPluginIdForService
//   value PLUGIN NAME           RequestValueOfNameOnPlugin
//   launch COOKIE CLIENTSTART PROGRAM ARG...   RequestPluginLaunch
//   connectplugin HOST PORT COOKIE             RequestPluginConnect
//   send L S COUNT BYTES        COUNT ascii messages of BYTES bytes from RN L to RN S,
//                               then "echoed COUNT" once all came back
//   drop L S                    DropServiceConnection
//   release RN                  ReleaseRN
//   shutdown                    ShutdownNow
//   disconnect                  RequestServiceRouterDisconnect
//   garbage                     writes bytes that are no STP packet
//   quit                        ends with code 0
//
// A connection request is accepted (unless started with --refuse) and the
// service echoes every ascii message to its sender. ShutdownNowEvent ends
// the program with code 0; the end of the router connection prints
// "router-closed" and ends it with code 3. With -sr_client_start_cookie it
// reports its start to the router.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gen_string.h"
#include "indgen.h"
#include "indgeninit.h"
#include "line_words.h"
#include "plat_file.h"
#include "plat_socket.h"
#include "plat_wait.h"
#include "servicerouter_plugin_impl.h"
#include "sr_portfile.h"
#include "stp_transport.h"

namespace {

// The flush matters when standard output is a pipe: the line would otherwise stay in the buffer
// while the process reading it waits for the event.
void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A null text becomes "-", because building a std::string from null is undefined and a left-out
// word would shift the ones after it.
std::string t(const char* s) { return s ? s : "-"; }

// Sends back every ascii message of one key, with sender and receiver
// swapped.
class Echo : public ResponseListener {
 public:
  // `local` is the service's RN and `remote` the requester's. The listener is registered with the
  // two the other way round, since it takes in what goes from remote to local.
  Echo(STPTransport* transport, int32_t local, int32_t remote) : m_transport(transport), m_local(local), m_remote(remote) {}
  bool handleMessage(STPIncomingMessage* message) override {
    STPMessage* m = m_transport->newMessage(m_local, m_remote, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    // The same number of content bytes (the body less its final zero word).
    const int32_t length = message->header.bodyLength > 4 ? message->header.bodyLength - 4 : 0;
    // Only the length is echoed, not the text: a body of 12 bytes is answered with 8 times 'e',
    // and a body of 4 or fewer with an empty text. The content is rebuilt only when the length
    // changes, so a series of equal messages reuses it.
    if (m_content.size() != static_cast<size_t>(length)) m_content.assign(static_cast<size_t>(length), 'e');
    m->buffer.putText(m_content.c_str());
    // The reply is queued here and goes out as the loops of this program service the transport;
    // serve() therefore checks for unwritten data before it waits.
    m_transport->enqueueMessage(m);
    delete m;
    return true;
  }
  const char* listenerName() override { return "echo"; }
  const char* messageName(STPIncomingMessage*) override { return "echo"; }

 private:
  STPTransport* m_transport;
  int32_t m_local;
  int32_t m_remote;
  std::string m_content;
};

// Counts what comes back to the client end of a connection.
class Counter : public ResponseListener {
 public:
  bool handleMessage(STPIncomingMessage*) override {
    ++count;
    return true;
  }
  const char* listenerName() override { return "counter"; }
  const char* messageName(STPIncomingMessage*) override { return "counter"; }
  // Grows for as long as the connection is used and is never reset; sendMessages() works with the
  // difference from its value at the start.
  int64_t count = 0;
};

// The plugin's end of the router interface. Its msg_ methods run while the transport is being
// serviced, on the one thread that also runs the commands, so they print and answer but must not
// wait for input.
class TestPlugin : public ServiceRouter_plugin_Impl {
 public:
  // Stays -1 until the router has sent the id; main() services the transport until it changes and
  // reads no command before that.
  int32_t pluginId = -1;
  bool refuse = false;
  // Both lists keep the listeners that were handed to the transport. Entries are not removed when
  // a connection is dropped, so the pointers the transport was given stay valid until the process
  // ends.
  std::vector<Echo*> echoes;
  std::vector<Counter*> counters;

  void msg_RequestLogDump(const char*, bool, const char*, const char*, uint64_t) override {}
  void msg_LocationEvent(const char* hostname, int32_t port) override {
    say("LocationEvent " + t(hostname) + " " + std::to_string(port));
  }
  void msg_PluginId(int32_t plugin_id) override {
    pluginId = plugin_id;
    say("PluginId " + std::to_string(plugin_id));
  }
  void msg_ConnectionRequestedEvent(int32_t requesting_plugin_id, int32_t requesting_plugin_pid, int32_t serviceRN,
                                    int32_t remoteRN, SRStringArray pairs, bool direct_connect,
                                    int32_t direct_connect_port, const char* direct_connect_addr) override {
    std::string line = "ConnectionRequestedEvent " + std::to_string(requesting_plugin_id) + " " +
                       std::to_string(requesting_plugin_pid) + " " + std::to_string(serviceRN) + " " +
                       std::to_string(remoteRN) + " " + std::to_string(direct_connect) + " " +
                       std::to_string(direct_connect_port) + " " + t(direct_connect_addr);
    // Names and values come as one flat list, such as "who" followed by "test-plugin".
    for (int32_t i = 0; i < pairs.count; ++i) line += " " + t(pairs.data[i]);
    say(line);
    if (!refuse) {
      echoes.push_back(new Echo(getTransport(), serviceRN, remoteRN));
      // The echo must be listening before the acceptance below is sent, because the requester may
      // send its first message as soon as it learns of it.
      getTransport()->addListener(remoteRN, serviceRN, echoes.back(), STP_MSG_ASCII);
    }
    // A refusal is sent as well, with false in the same event, so the requester gets an answer
    // either way.
    send_ConnectionAcceptedEvent(serviceRN, remoteRN, !refuse, false);
  }
  void msg_ConnectionDroppedEvent(int32_t serviceRN, int32_t remoteRN) override {
    say("ConnectionDroppedEvent " + std::to_string(serviceRN) + " " + std::to_string(remoteRN));
  }
  void msg_ConnectionReplyEvent(const char* serviceName, int32_t localRN, bool wasFound, bool is_shared_object,
                                bool wasAccepted, int32_t serviceRN, int32_t plugin_id, int32_t plugin_pid,
                                const char* shared_object_name, int32_t client_cookie,
                                const char* error_msg) override {
    say("ConnectionReplyEvent " + t(serviceName) + " " + std::to_string(localRN) + " " + std::to_string(wasFound) +
        " " + std::to_string(is_shared_object) + " " + std::to_string(wasAccepted) + " " +
        std::to_string(serviceRN) + " " + std::to_string(plugin_id) + " " + std::to_string(plugin_pid) + " " +
        t(shared_object_name) + " " + std::to_string(client_cookie) + " " + t(error_msg));
    if (wasFound && wasAccepted) {
      // Only an accepted connection gets a counter. It listens from the service's RN to the local
      // one, the direction in which the echoes come back.
      counters.push_back(new Counter);
      getTransport()->addListener(serviceRN, localRN, counters.back(), STP_MSG_ASCII);
    }
  }
  void msg_PluginIdForServiceReplyEvent(int32_t cookie, const char* service_name, int32_t plugin_id,
                                        bool found) override {
    say("PluginIdForServiceReplyEvent " + std::to_string(cookie) + " " + t(service_name) + " " +
        std::to_string(plugin_id) + " " + std::to_string(found));
  }
  void msg_RNBlockReservedEvent(SRUint32Array rn_list) override {
    std::string line = "RNBlockReservedEvent";
    for (int32_t i = 0; i < rn_list.count; ++i) line += " " + std::to_string(rn_list.data[i]);
    say(line);
  }
  void msg_PluginConnectedEvent(int32_t cookie, int32_t pluginID, const char* errors) override {
    say("PluginConnectedEvent " + std::to_string(cookie) + " " + std::to_string(pluginID) + " " + t(errors));
  }
  void msg_ForwardedRequestValueOfNameOnPlugin(int32_t requesting_plugin_id, int32_t my_plugin_id,
                                               const char* name) override {
    say("ForwardedRequestValueOfNameOnPlugin " + std::to_string(requesting_plugin_id) + " " + t(name));
    // The value is made from the name, so a test can tell which question an answer belongs to:
    // "color" gives "value-of-color".
    const std::string value = "value-of-" + t(name);
    send_ValueOfNameOnPluginResponseEvent(requesting_plugin_id, my_plugin_id, name, value.c_str(), false);
  }
  void msg_ValueOfNameOnPluginEvent(int32_t plugin_id, const char* name, const char* value) override {
    say("ValueOfNameOnPluginEvent " + std::to_string(plugin_id) + " " + t(name) + " " + t(value));
  }
  void msg_StartPlugin(SRStringArray args, int32_t cookie, const char*, SRStringArray) override {
    std::string line = "StartPlugin " + std::to_string(cookie);
    for (int32_t i = 0; i < args.count; ++i) line += " " + t(args.data[i]);
    say(line);
    // Nothing is started, but the cookie goes back with false and a reason, so that whoever asked
    // is not left without an answer.
    send_StartPluginEvent(cookie, false, "not launched by the test plugin", false);
  }
  void msg_StartLogging(bool) override {}
  void msg_ShutdownNowEvent(const char* shutdown_message) override {
    say("ShutdownNowEvent " + t(shutdown_message));
    // Leaves from inside the callback, before serve() can see the connection go down. Code 0 thus
    // means an ordered shutdown, and code 3 a lost router.
    std::exit(0);
  }
};

struct Setup {
  // 0 means that no port was given, and main() then looks in the port file.
  int32_t port = 0;
  std::string zone;
  // -1 means that no cookie was given, and then no start is reported.
  int32_t startCookie = -1;
  bool listen = false;
};

// Unknown arguments are passed over without an error, and so is an option whose value is missing,
// since `more` keeps ++i inside argv. If an option is repeated, the last one counts.
Setup parseArgs(int argc, char** argv, TestPlugin& plugin) {
  Setup s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if ((a == "--port" || a == "-sr_connect_servicerouter_port") && more) {
      s.port = std::atoi(argv[++i]);
    } else if ((a == "--zone" || a == "-sr_zone") && more) {
      s.zone = argv[++i];
    } else if (a == "-sr_client_start_cookie" && more) {
      s.startCookie = std::atoi(argv[++i]);
    } else if (a == "-sr_connect_servicerouter_host" && more) {
      ++i;
    } else if (a == "--listen") {
      s.listen = true;
    } else if (a == "--refuse") {
      plugin.refuse = true;
    }
  }
  return s;
}

// Texts of a command for a string list field.
struct List {
  explicit List(std::vector<std::string> texts) : texts(std::move(texts)) {
    // `this->` is needed: the parameter of the same name was moved from, and a loop over it would
    // collect no pointers. The pointers lead into this object's own strings, so a List must stay
    // alive, unmoved and uncopied while its array() is in use.
    for (std::string& s : this->texts) pointers.push_back(s.data());
  }
  SRStringArray array() { return {static_cast<int32_t>(pointers.size()), pointers.empty() ? nullptr : pointers.data()}; }
  std::vector<std::string> texts;
  std::vector<char*> pointers;
};

// A word that is missing or no number counts as 0.
int32_t num(const std::vector<std::string>& w, size_t i) { return i < w.size() ? std::atoi(w[i].c_str()) : 0; }

// Sends the whole batch first and counts the echoes afterwards. They are counted on the connection
// accepted last, so this is the one to send on.
void sendMessages(TestPlugin& plugin, int32_t local, int32_t remote, int32_t count, int32_t bytes) {
  const std::string content(static_cast<size_t>(bytes), 'm');
  STPTransport* transport = plugin.getTransport();
  Counter* counter = nullptr;
  for (Counter* c : plugin.counters) counter = c;
  // Echoes of earlier sends are left out: with 10 counted before and 5 messages to send, the loop
  // below waits for 15 and the line says 5.
  const int64_t before = counter ? counter->count : 0;
  for (int32_t i = 0; i < count; ++i) {
    STPMessage* m = transport->newMessage(local, remote, STP_MSG_ASCII, 0, STP_FLAG_ONE_WAY);
    m->buffer.putText(content.c_str());
    transport->sendMessage(m, nullptr);
    delete m;
  }
  // The echoes are counted inside serviceOnce(). Without a counter there is nothing to wait for
  // and the result is 0; if the router goes away, the wait ends and the lower count is printed.
  while (counter && counter->count < before + count && transport->isConnected()) {
    transport->serviceOnce(STP_SERVICE_WAIT_MS);
  }
  say("echoed " + std::to_string(counter ? counter->count - before : 0));
}

// A command with an unknown name or the wrong number of words matches no branch but still ends in
// "done NAME", so a test waiting for that line does not hang. An empty line prints nothing.
void command(TestPlugin& plugin, const std::string& line) {
  const std::vector<std::string> w = lineWords(line);
  if (w.empty()) return;
  const std::string& c = w[0];
  // The start is held to the number of words, since an iterator past the end would be undefined.
  auto rest = [&](size_t from) { return std::vector<std::string>(w.begin() + static_cast<long>(std::min(from, w.size())), w.end()); };
  if (c == "register") {
    List names(rest(1));
    plugin.send_RegisterServiceList(names.array(), false);
  } else if (c == "nonpersistent") {
    plugin.send_PersistentService(false, false);
  } else if (c == "info") {
    ConnectedPluginInfoList list;
    // This call, like the ones for count and for reading a variable, has its answer in the output
    // arguments when it returns. The other requests are answered later by events, through the msg_
    // methods.
    plugin.send_GetConnectedPluginInfo(&list);
    std::string out = "info";
    for (int32_t i = 0; i < list.count; ++i) {
      const ConnectedPluginInfo& p = list.data[i];
      out += " " + std::to_string(p._pluginID) + ":" + std::to_string(p._pid) + ":" + std::to_string(p._persistent) +
             ":" + t(p._exec);
    }
    say(out);
  } else if (c == "count") {
    int32_t persistent = -1, total = -1;
    plugin.send_NumPersistentServices(&persistent, &total);
    say("count " + std::to_string(persistent) + " " + std::to_string(total));
  } else if (c == "env" && w.size() == 3) {
    plugin.send_SetEnvironmentVariable(w[1].c_str(), w[2].c_str(), false);
  } else if (c == "env" && w.size() == 2) {
    char* value = nullptr;
    plugin.send_GetEnvironmentVariable(w[1].c_str(), &value);
    say("env " + t(value));
    // The value belongs to the caller and is freed with the library's own function, after t() has
    // copied it into the line.
    gen_hook_free(value);
  } else if (c == "location") {
    plugin.send_RequestLocation(false);
  } else if (c == "service" && w.size() >= 3) {
    List pairs({"who", "test-plugin"});
    const bool direct = w.size() > 3;
    // The -1 leaves open which plugin offers the service, where serviceon names one. Giving a
    // fourth word asks for a direct connection; without it the port is -1.
    plugin.send_RequestServiceConnection(w[1].c_str(), -1, pairs.array(), nullptr, false, num(w, 2), false, false,
                                         direct, direct ? num(w, 3) : -1, false);
  } else if (c == "serviceon" && w.size() == 4) {
    List pairs({"who", "test-plugin"});
    plugin.send_RequestServiceConnection(w[1].c_str(), num(w, 2), pairs.array(), nullptr, false, num(w, 3), false,
                                         false, false, -1, false);
  } else if (c == "pluginfor" && w.size() == 3) {
    plugin.send_RequestPluginIdForService(num(w, 2), w[1].c_str(), nullptr, false, false);
  } else if (c == "value" && w.size() == 3) {
    plugin.send_RequestValueOfNameOnPlugin(num(w, 1), w[2].c_str(), false);
  } else if (c == "launch" && w.size() >= 4) {
    List argv(rest(3));
    plugin.send_RequestPluginLaunch(argv.array(), num(w, 1), num(w, 2) != 0, nullptr, false);
  } else if (c == "connectplugin" && w.size() == 4) {
    plugin.send_RequestPluginConnect(w[1].c_str(), num(w, 2), num(w, 3), false);
  } else if (c == "send" && w.size() == 5) {
    sendMessages(plugin, num(w, 1), num(w, 2), num(w, 3), num(w, 4));
  } else if (c == "drop" && w.size() == 3) {
    plugin.send_DropServiceConnection(num(w, 1), num(w, 2), false);
  } else if (c == "release" && w.size() == 2) {
    plugin.send_ReleaseRN(num(w, 1), false);
  } else if (c == "shutdown") {
    plugin.send_ShutdownNow("asked by a test plugin", false);
  } else if (c == "disconnect") {
    plugin.send_RequestServiceRouterDisconnect(false);
  } else if (c == "garbage") {
    static const char junk[] = "this is no STP packet, and its length words are nonsense............";
    // Goes straight to the socket, past the transport, which would have wrapped the bytes in a
    // proper packet.
    plat_socket_send(plugin.getTransport()->getSocket(), junk, sizeof junk);
  } else if (c == "quit") {
    // No "done" line follows this command; the end of the process is the sign.
    std::exit(0);
  }
  // "done" means that what the command sent is on its way.
  STPTransport* transport = plugin.getTransport();
  while (transport->needsWrite() && transport->isConnected()) transport->serviceOnce(STP_SERVICE_WAIT_MS);
  // Servicing the transport above may also deliver events, so their lines can come before this
  // one. It does not say that the router has answered.
  say("done " + c);
}

// Reads what standard input holds; false at its end.
bool readCommands(TestPlugin& plugin, std::string& pending) {
  char chunk[4096];
  // A read returns what is there, which may be part of a line or several lines. With "info\nco"
  // the first command runs and "co" stays in `pending` until the next read completes it. Text
  // without a final newline is never run.
  const long n = plat_read(0, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending.append(chunk, static_cast<size_t>(n));
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string line = pending.substr(0, end);
    // The line is taken out before it runs, so `pending` holds only what is still to do.
    pending.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    command(plugin, line);
  }
  return true;
}

int serve(TestPlugin& plugin) {
  STPTransport* transport = plugin.getTransport();
  std::string pending;
  // Turns false at the end of standard input. The plugin goes on serving the router, but a closed
  // input counts as readable at once, and waiting on it would make the loop spin.
  bool input = true;
  for (;;) {
    if (transport->isDown()) {
      say("router-closed");
      return 3;
    }
    // Work the transport already holds does not make the socket readable, so it has to be done
    // before the wait, which could otherwise sleep for up to 60 seconds on top of it.
    if (transport->needsWrite() || transport->hasPendingWork()) {
      transport->serviceOnce(0);
      continue;
    }
    // The socket comes first, so that a count of 1 leaves out standard input.
    const int fds[2] = {static_cast<int>(transport->getSocket()), 0};
    // A timeout or a failed wait only starts the next round, which looks again at whether the
    // connection is down.
    if (plat_wait_readable(fds, input ? 2 : 1, 60000) <= 0) continue;
    transport->serviceOnce(0);
    if (input) {
      const int stdinOnly[1] = {0};
      // The wait above does not tell which of the two is ready. Reading without asking again could
      // block on an empty input while router messages pile up.
      if (plat_wait_readable(stdinOnly, 1, 0) > 0) input = readCommands(plugin, pending);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Gets the addresses of argc and argv and may change them, so parseArgs() must run after it.
  gen_init(&argc, &argv, 0, 0);
  auto* plugin = new TestPlugin;
  const Setup setup = parseArgs(argc, argv, *plugin);
  auto* transport = new STPTransport();
  STPStatus status;
  if (setup.listen) {
    // The router comes to this plugin (RequestPluginConnect).
    int32_t port = 0;
    const PlatSocket listening = STPTransport::getListenSocket(&port, &status, true);
    // The port is picked while the socket is set up, so it has to be printed for a test to name it
    // in "connectplugin".
    say("listening " + std::to_string(port));
    const PlatSocket client = listening != 0 ? plat_socket_accept(listening, nullptr) : PLAT_INVALID_SOCKET;
    // The order counts: the accept above may block, but the socket must be non-blocking before the
    // transport takes it over, because one thread serves both the router and standard input.
    if (client == PLAT_INVALID_SOCKET || !plat_socket_set_blocking(client, false) || !transport->bindFD(client)) {
      say("no-router");
      return 2;
    }
  } else {
    const int32_t port = setup.port ? setup.port : readServiceRouterPort(setup.zone.c_str(), nullptr, nullptr);
    // Port 0 here means that the port file gave none either. Every failure to reach or negotiate
    // with the router ends with code 2.
    if (port == 0 || !transport->connect("127.0.0.1", port, &status)) {
      say("no-router");
      return 2;
    }
  }
  // The transport has to be in place first, as negotiate() talks over it.
  plugin->setTransport(transport, 2, 1, 0);
  plugin->negotiate(nullptr, &status);
  if (status.code != 0) {
    say("negotiation-failed");
    return 2;
  }
  while (plugin->pluginId == -1 && transport->isConnected()) transport->serviceOnce(STP_SERVICE_WAIT_MS);
  // The connection ended before an id came, which is reported just as serve() reports a later
  // loss.
  if (plugin->pluginId == -1) {
    say("router-closed");
    return 3;
  }
  // Sent only now, when the plugin has its id and is ready to take commands.
  if (setup.startCookie != -1) plugin->send_StartPluginEvent(setup.startCookie, true, "", false);
  return serve(*plugin);
}
