// A loadable service made of the wire peer's own service half. It exports
// the four entry points of a shared-object service and answers the echo
// interface:
//   echo      replies with the request's fields unchanged;
//   echo_bin  reads text and value under the host's field numbers and
//             replies with them under its own, in the request's word order;
//   ask_host  sends the host a nested request "answer" with q and replies
//             with the host's a;
//   note      (one-way) sends the host a one-way "noted" with the same text;
//   whoami    replies with the service name, the module file name it was
//             given and the side name the host announced.
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "echo_module.h"
#include "wirepeer_inprocess.h"
#include "wirepeer_peer.h"

using namespace wirepeer;

namespace {

struct Connection {
  std::unique_ptr<Peer> peer;
  InProcessLink* link = nullptr;
  void (*wake)(int) = nullptr;
  int wakeArgument = 0;
};

std::map<int, Connection>& connections() {
  static std::map<int, Connection> table;
  return table;
}

Connection* find(int n) {
  const auto found = connections().find(n);
  return found == connections().end() ? nullptr : &found->second;
}

constexpr Millis kNestedLimit{20000};

void addHandlers(Peer& peer, const std::string& service, const std::string& file) {
  peer.handle("echo", [](const Packet& in, Packet* reply) {
    const std::string_view text = in.text();
    const size_t blank = text.find(' ');
    const std::string_view fields = blank == std::string_view::npos ? "" : text.substr(blank + 1);
    reply->body.assign(fields.begin(), fields.end());
  });
  peer.handle("echo_bin", [&peer](const Packet& in, Packet* reply) {
    BinaryReader r(in.body, in.lowWordFirst());
    const std::optional<std::string> text = r.string(peer.peerTag("text"));
    const std::optional<uint64_t> value = r.number(peer.peerTag("value"));
    BinaryWriter w(in.lowWordFirst());
    w.putString(peer.localTag("text"), text).putU64(peer.localTag("value"), value.value_or(0));
    reply->body = w.bytes();
    if (in.lowWordFirst()) reply->header.flags |= kFlagLowWordFirst;
  });
  peer.handle("ask_host", [&peer](const Packet& in, Packet* reply) {
    const std::optional<uint32_t> q = parseAscii(in.text()).u32("q");
    Packet nested = peer.ascii("answer", AsciiWriter().putInt("q", q.value_or(0)));
    const std::optional<Packet> answer = peer.request(nested, kNestedLimit);
    AsciiWriter w;
    if (const std::optional<uint32_t> a = answer ? parseAscii(answer->text()).u32("a") : std::nullopt) {
      w.putInt("a", *a);
    } else {
      w.putWord("a", "none");
    }
    reply->body = w.bytes();
  });
  peer.handle("note", [&peer](const Packet& in, Packet*) {
    Packet noted = peer.ascii("noted", AsciiWriter().putString("text", parseAscii(in.text()).string("text")),
                              kFlagOneWay);
    peer.send(noted);
  });
  peer.handle("whoami", [&peer, service, file](const Packet&, Packet* reply) {
    const std::optional<Announcement> host = peer.announcement();
    reply->body = AsciiWriter()
                      .putString("service", service)
                      .putString("file", file)
                      .putWord("host", host ? host->name : "unknown")
                      .bytes();
  });
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int initializeService(const char* service, int* hostStart, int* hostPending, int* hostCapacity,
                             char** hostStorage, void (*hostReady)(int), int hostArgument, int** start,
                             int** pending, int** capacity, char*** storage, void (**ready)(int), int* argument,
                             void (*wake)(int), int wakeArgument, const char* file) {
  static int lastNumber = 0;
  const bool quiet = std::strcmp(service, echo_module::kQuietService) == 0;
  if (!quiet && std::strcmp(service, echo_module::kService) != 0) return -1;
  auto peer = std::make_unique<Peer>(echo_module::moduleInterface(), 2, 1);
  peer->setAutoAnnounce(false);
  InProcessLink& link = peer->attachInProcess();
  link.attach(BufferFields{hostStart, hostPending, hostCapacity, hostStorage}, hostReady, hostArgument);
  link.setSignalling(!quiet);
  const BufferFields own = link.ownFields();
  *start = own.start;
  *pending = own.pending;
  *capacity = own.capacity;
  *storage = own.storage;
  *ready = InProcessLink::readyCallback();
  *argument = link.id();
  addHandlers(*peer, service, file);
  connections()[++lastNumber] = Connection{std::move(peer), &link, wake, wakeArgument};
  return lastNumber;
}

EXPORT bool negotiate(int n) {
  Connection* c = find(n);
  if (!c || c->peer->sendNegotiate() == 0) return false;
  return c->peer->awaitNegotiate(Millis(0));
}

EXPORT void driveIdle(int n) {
  Connection* c = find(n);
  if (!c || !c->link->otherHasOutput()) return;
  c->link->pull();
  if (c->link->hasQueuedOutput()) c->wake(c->wakeArgument);
}

EXPORT void shutdownService(int n) { connections().erase(n); }
